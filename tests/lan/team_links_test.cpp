/*
 * Checks how invite links and codes are recognised and turned into membership of a team, and how
 * the mirovat scheme is written into the user's desktop settings. The link and quoting tests call
 * plain functions, and the scheme test works on a temporary home folder. The relay tests run a
 * real LanTeams whose hooks are lambdas that reply before they return, so most results can be
 * asserted right after the call. Only joining by code waits for its callback, because it may first
 * search the local network. A test sets a hook just before the step that needs it, since a missing
 * hook is a case of its own.
 */
#include "app/i18n/app_lang.h"
#include "app/sync/lan/lan_teams.h"
#include "app/sync/lan/team_links.h"
#include "common/uuid.h"
#include "support/lan_test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace tivomer {
namespace {

TEST(TeamLinks, InviteLinksAndTokens)
{
    // Scheme, host, path and a non-empty code must all match, while spaces around the link are
    // ignored. The code's length does not matter here: "short" passes although linkToken would
    // refuse a code of that size.
    const std::pair<const char*, bool> links[] = {
        {"mirovat://team/join?code=abcdefghijklmnopqrstuvwx", true},
        {"  mirovat://team/join?code=short ", true},
        {"mirovat://team/join?code=", false},
        {"mirovat://team/join", false},
        {"mirovat://memo/drop?id=1", false},
        {"https://team/join?code=abc", false},
        {"mirovat://team/leave?code=abc", false},
    };
    for (const auto& [link, invite] : links)
        EXPECT_EQ(isTeamInviteLink(QString::fromLatin1(link)), invite) << link;

    // 24 characters that mix capitals, a digit, '_' and '-'. linkToken takes the code from a web
    // address or an app link, or the bare text once it is trimmed. A six-digit number or text with
    // spaces inside is no link token.
    const QString token24 = u"Ab0_-cdefghijklmnopqrstu"_s;
    const std::pair<QString, std::optional<QString>> tokens[] = {
        {u"https://x.supabase.co/storage/v1/object/public/releases/join.html?code="_s + token24, token24},
        {u"mirovat://team/join?code="_s + token24, token24},
        {u"  "_s + token24 + u"\n"_s, token24},
        {u"abcdefghijklmnopqrs"_s, std::nullopt}, // 19 characters
        {u"123-456"_s, std::nullopt},
        {u"abc def ghi jkl mno pqr stu"_s, std::nullopt},
    };
    for (const auto& [text, token] : tokens)
        EXPECT_EQ(LanTeams::linkToken(text), token) << text.toStdString();
}

TEST(TeamLinks, DesktopExecQuoting)
{
    // Two layers of escaping meet in an Exec line. A quote, backtick, dollar or backslash first
    // gets a backslash for the quoted argument, then every backslash is doubled for the desktop
    // file's string value. So $ becomes \$ and then \\$, and one backslash ends as four. A literal
    // % is doubled, because %u is the field that receives the opened link.
    EXPECT_EQ(desktopExecLine(u"/opt/Tivomer/mirovat_sync"_s), u"\"/opt/Tivomer/mirovat_sync\" %u"_s);
    EXPECT_EQ(desktopExecLine(u"/home/a b/$x`y\"z\\w%1"_s),
              u"\"/home/a b/\\\\$x\\\\`y\\\\\"z\\\\\\\\w%%1\" %u"_s);
}

// Tells whether a file was replaced: one swapped in by a rename has another inode. The comparison
// relies on that, since a rewrite in place keeps the number. A failed stat gives 0, so both files
// must exist before the first numbers are taken.
ino_t inode(const QString& path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

TEST(TeamLinks, SchemeHandlerInTheUsersFolders)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Both variables must be set before the first registration, or it would work on the real
    // folders of whoever runs the test. They hold for the whole process, so the end of the test
    // removes them again.
    qputenv("XDG_DATA_HOME", home.filePath(u"data"_s).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(u"config"_s).toUtf8());
    // Only the config folder is made here. data/applications does not exist yet, so registering
    // has to create it.
    QDir().mkpath(home.filePath(u"config"_s));
    QFile mime(home.filePath(u"config/mimeapps.list"_s));
    ASSERT_TRUE(mime.open(QIODevice::WriteOnly));
    mime.write("[Default Applications]\ntext/html=browser.desktop\n[Added Associations]\nimage/png=viewer.desktop\n");
    mime.close();

    const QString desktop = home.filePath(u"data/applications/tivomer-mirovat.desktop"_s);
    // The space in the folder name makes the quotes in the Exec line necessary.
    ASSERT_TRUE(registerMirovatScheme(u"/opt/Tivomer 1/mirovat_sync"_s));
    QFile file(desktop);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    file.close();
    EXPECT_TRUE(text.contains("Exec=\"/opt/Tivomer 1/mirovat_sync\" %u\n"));
    EXPECT_TRUE(text.contains("MimeType=x-scheme-handler/mirovat;\n"));
    ASSERT_TRUE(mime.open(QIODevice::ReadOnly));
    // The whole file is compared: the new default goes directly under its section heading, and the
    // user's other associations stay byte for byte.
    EXPECT_EQ(mime.readAll(), QByteArray("[Default Applications]\nx-scheme-handler/mirovat=tivomer-mirovat.desktop\n"
                                         "text/html=browser.desktop\n[Added Associations]\nimage/png=viewer.desktop\n"));
    mime.close();

    // Registered already: nothing is written again.
    const ino_t before = inode(desktop);
    const ino_t mimeBefore = inode(mime.fileName());
    ASSERT_TRUE(registerMirovatScheme(u"/opt/Tivomer 1/mirovat_sync"_s));
    EXPECT_EQ(inode(desktop), before);
    EXPECT_EQ(inode(mime.fileName()), mimeBefore);
    // The program moved: the next start writes the new path.
    ASSERT_TRUE(registerMirovatScheme(u"/usr/lib/tivomer/mirovat_sync"_s));
    // The QFile was closed above, so this open looks up the path again and reads the new content
    // even if the file was replaced.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Exec=\"/usr/lib/tivomer/mirovat_sync\" %u\n"));
    // A path that would start a second line is refused.
    EXPECT_FALSE(registerMirovatScheme(u"/tmp/x\nExec=/bin/sh"_s));
    qunsetenv("XDG_DATA_HOME");
    qunsetenv("XDG_CONFIG_HOME");
}

// The cloud relay's hooks, played by a test double.
class RelayHooksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        LanSettings s = loopbackSettings(freeUdpPort());
        s.joinPasses = 2;
        teams = std::make_unique<LanTeams>(dir.filePath(u"t"_s), s);
        teams->start();
        // A team that this LanTeams has not joined and does not administer, in the form that the
        // redeem hooks hand back. SetUp runs for each test, so each starts without it.
        other = TeamCalendar(3, newUuid(), u"0123456789abcdef0123456789abcdef"_s, u"동호회"_s, u"ffffffffffffffff"_s)
                    .toJson(false);
    }

    // Turns the callback into a return value. An empty result means success and a text is the
    // error to show. A callback that never came would also leave the result empty, so the wait
    // itself is checked.
    std::optional<QString> join(const QString& text)
    {
        bool done = false;
        std::optional<QString> result;
        teams->join(text, [&](std::optional<QString> e) {
            result = e;
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done; }));
        return result;
    }

    // The messages are compared in Korean, so the language is fixed before the teams start.
    ScopedAppLangForTesting korean{AppLang::ko};
    // Declared before teams, so that teams is destroyed first, while its folder still exists.
    QTemporaryDir dir;
    std::unique_ptr<LanTeams> teams;
    QJsonObject other;
};

TEST_F(RelayHooksTest, CodesAndLinksThroughTheRelay)
{
    // This reference is used to the end of the test, so a team must keep its address while others
    // are joined and adopted.
    TeamCalendar& mine = teams->createTeam(u"가족"_s);
    std::optional<QString> published;
    // The hook has to run inside invite(), because the code is compared as soon as that returns.
    teams->onInvite = [&](TeamCalendar&, const QString& code, const UtcInstant&) { published = code; };
    const auto code = teams->invite(mine);
    EXPECT_EQ(published, code);

    // No team for the code in the cloud: the local network is asked, and nobody answers.
    QStringList asked;
    // The flag in the reply says whether the lookup itself failed. False without a team means that
    // the relay knows no such code, and join then goes on to the local network.
    teams->redeemCode = [&](const QString& c, std::function<void(std::optional<QJsonObject>, bool)> reply) {
        asked.append(c);
        reply(c == u"654321"_s ? std::optional(other) : std::nullopt, false);
    };
    // The space is taken out before the hook sees the code: "111 111" is asked as "111111".
    EXPECT_EQ(join(u"111 111"_s), u"번호가 맞지 않거나 시간이 지났어요. 새 번호를 받아 주세요."_s);
    EXPECT_EQ(join(u"654321"_s), std::nullopt);
    EXPECT_EQ(asked, (QStringList{u"111111"_s, u"654321"_s}));
    ASSERT_NE(teams->team(other.value("id"_L1).toString()), nullptr);

    // Links: admins only, and only with the hook.
    std::optional<QString> link = u"unset"_s;
    // The variable starts as "unset", so an empty value afterwards proves that the callback ran
    // and did not just stay away.
    teams->inviteLink(mine, [&](std::optional<QString> l) { link = l; });
    EXPECT_EQ(link, std::nullopt);
    teams->createLink = [](TeamCalendar& t, std::function<void(std::optional<QString>)> reply) {
        reply(u"https://x/join.html?code="_s + t.id);
    };
    teams->inviteLink(mine, [&](std::optional<QString> l) { link = l; });
    EXPECT_EQ(link, u"https://x/join.html?code="_s + mine.id);
    // The hook is still set here, so the empty answer comes from the admin check.
    teams->inviteLink(*teams->team(other.value("id"_L1).toString()), [&](std::optional<QString> l) { link = l; });
    EXPECT_EQ(link, std::nullopt) << "not an admin there";

    // Adopting from the account list tells the relay; a team already here is returned as it is.
    int relayed = 0;
    teams->onTeamChanged = [&relayed](TeamCalendar&) { ++relayed; };
    // The id decides: the same team object comes back, the new name is ignored and the relay hears
    // nothing.
    EXPECT_EQ(teams->adopt(0, mine.id, mine.key, u"바뀐 이름"_s, QString()), &mine);
    EXPECT_EQ(mine.name, u"가족"_s);
    EXPECT_EQ(relayed, 0);
    TeamCalendar* adopted = teams->adopt(1, newUuid(), u"00112233445566778899aabbccddeeff"_s, u"새 팀"_s, QString());
    ASSERT_NE(adopted, nullptr);
    EXPECT_GE(relayed, 1);
}

TEST_F(RelayHooksTest, OpeningInviteLinks)
{
    const QString token = u"Ab0_-cdefghijklmnopqrstu"_s;
    QStringList messages;
    int confirms = 0;
    bool accept = false;
    const auto show = [&messages](const QString& m) { messages.append(m); };
    const auto confirm = [&](const QString& name, std::function<void(bool)> answer) {
        ++confirms;
        EXPECT_EQ(name, u"동호회"_s);
        answer(accept);
    };
    // No redeemLink hook is set yet. Three calls leave two messages: the memo link is no invite
    // link at all, the ten-character code belongs to an invite link but is no token, and the full
    // token meets the missing connection.
    openTeamInviteLink(*teams, u"mirovat://memo/drop?id=1"_s, confirm, show);
    openTeamInviteLink(*teams, u"mirovat://team/join?code=0123456789"_s, confirm, show);
    openTeamInviteLink(*teams, u"mirovat://team/join?code="_s + token, confirm, show);
    EXPECT_EQ(messages, (QStringList{u"초대 링크가 올바르지 않아요."_s, u"인터넷에 연결돼 있어야 링크로 들어올 수 있어요."_s}));

    int lookups = 0;
    bool fail = false;
    // fail is captured by reference, so changing it later switches this same hook from a found
    // team to a failed lookup.
    teams->redeemLink = [&](const QString& t, std::function<void(std::optional<QJsonObject>, bool)> reply) {
        ++lookups;
        EXPECT_EQ(t, token);
        reply(fail ? std::nullopt : std::optional(other), fail);
    };
    messages.clear();
    // The lookup comes before the question, because the name in the question is that of the team
    // it found.
    openTeamInviteLink(*teams, u"mirovat://team/join?code="_s + token, confirm, show);
    EXPECT_TRUE(messages.isEmpty()) << "cancelled: no join, no message";
    EXPECT_TRUE(teams->teams().isEmpty());
    accept = true;
    // The first call joins. The second finds the team already there and reports that without
    // asking.
    openTeamInviteLink(*teams, u"mirovat://team/join?code="_s + token, confirm, show);
    openTeamInviteLink(*teams, u"mirovat://team/join?code="_s + token, confirm, show);
    fail = true;
    openTeamInviteLink(*teams, u"mirovat://team/join?code="_s + token, confirm, show);
    EXPECT_EQ(messages, (QStringList{u"\"동호회\" 팀 달력에 들어왔어요."_s, u"이미 들어가 있는 달력이에요."_s,
                                     u"인터넷에 연결하지 못했어요. 잠시 뒤 다시 눌러 주세요."_s}));
    // Only the cancelled and the accepted call get as far as the question. All four look the token
    // up, the repeated one too, since the token alone does not tell which team it belongs to.
    EXPECT_EQ(confirms, 2);
    EXPECT_EQ(lookups, 4);
    EXPECT_EQ(teams->teams().size(), 1);
}

} // namespace
} // namespace tivomer
