// Who the account dialog names: metadata name before the real e-mail, the synthetic address never
// shown, and an initial that is a whole character; and which links belong to the account.
#include "app/i18n/tr.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/ui/account/account_dialog.h"

#include <gtest/gtest.h>

using namespace tivomer;
using namespace Qt::StringLiterals;

namespace {

// Each row runs accountLabel, realEmail and accountInitial on the same user. The initial is taken
// from the computed label, not from the expected one, so a wrong label usually fails two checks.
TEST(AccountTexts, LabelEmailAndInitialByTable)
{
    // Built from the domain constant, so the test follows that constant when it changes.
    const QString synthetic = u"a1b2@"_s + QLatin1String(kSyntheticEmailDomain);
    // The fallback label goes through tr, and its expected initial is cut from the result, so
    // these rows hold in whichever language is active.
    const QString signedIn = tivomer::tr(u"로그인됨"_s);
    const QString signedInInitial = signedIn.left(1).toUpper();
    struct Case
    {
        const char* name;
        QString email;
        QJsonObject metadata;
        QString label;
        std::optional<QString> real;
        QString initial;
    };
    // A full_name of "  김하나 " is trimmed to "김하나". A full_name of blanks still counts as present,
    // so the label goes on to the e-mail instead of trying name.
    const Case cases[] = {
        {"full name wins", u"kim@example.com"_s, {{u"full_name"_s, u"  김하나 "_s}, {u"name"_s, u"other"_s}}, u"김하나"_s,
         u"kim@example.com"_s, u"김"_s},
        {"name when no full name", u"kim@example.com"_s, {{u"name"_s, u"dana"_s}}, u"dana"_s, u"kim@example.com"_s,
         u"D"_s},
        {"blank full name falls to e-mail, name not consulted", u"kim@example.com"_s,
         {{u"full_name"_s, u"  "_s}, {u"name"_s, u"dana"_s}}, u"kim@example.com"_s, u"kim@example.com"_s, u"K"_s},
        {"a name that is no text", u"kim@example.com"_s, {{u"name"_s, 12}}, u"kim@example.com"_s, u"kim@example.com"_s,
         u"K"_s},
        {"synthetic address only", synthetic, {}, signedIn, std::nullopt, signedInInitial},
        {"synthetic in other case", synthetic.toUpper(), {}, signedIn, std::nullopt, signedInInitial},
        {"no e-mail", QString(), {}, signedIn, std::nullopt, signedInInitial},
        {"a combined character stays whole", QString(), {{u"name"_s, u"e\u0301mile"_s}}, u"e\u0301mile"_s, std::nullopt,
         u"E\u0301"_s},
    };
    for (const Case& c : cases) {
        const CloudUser user{u"id"_s, c.email, c.metadata};
        EXPECT_EQ(accountLabel(user), c.label) << c.name;
        EXPECT_EQ(realEmail(user), c.real) << c.name;
        EXPECT_EQ(accountInitial(accountLabel(user)), c.initial) << c.name;
    }
    EXPECT_EQ(accountInitial(QString()), u"?"_s);
}

TEST(AccountTexts, AccountLinks)
{
    // Scheme, host and path decide together: team/join also carries a code and is refused.
    // Surrounding blanks are ignored, and a callback that reports an error still counts.
    EXPECT_TRUE(isAccountLink(u"mirovat://auth/callback?code=abc"_s));
    EXPECT_TRUE(isAccountLink(u" mirovat://auth/callback#error=access_denied "_s));
    EXPECT_FALSE(isAccountLink(u"mirovat://team/join?code=abcdefghijklmnopqrstu"_s));
    EXPECT_FALSE(isAccountLink(u"mirovat://memo/drop?x=1&y=2"_s));
    EXPECT_FALSE(isAccountLink(u"https://auth/callback"_s));
}

} // namespace
