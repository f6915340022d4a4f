// Sign-in flows of the local cloud server over real HTTP: e-mail codes, magic links, PKCE,
// Google ID tokens from a fake issuer, refresh rotation, expiry and sign-out.
#include "cloud/devserver/jwt.h"
#include "cloud_fixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>
#include <QUrlQuery>
#include <QUuid>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

using tivomer::clouddev::base64Url;
using tivomer::testing::CloudServer;
using tivomer::testing::HttpResult;
using tivomer::testing::Session;

namespace {

// The same compact bytes serve as HTTP request bodies and as the header and payload of the signed
// tokens below. No stray whitespace enters what gets encoded and signed.
QByteArray json(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString unique(const char* prefix)
{
    static int n = 0;
    return QStringLiteral("%1-%2-%3@example.com")
        .arg(QLatin1String(prefix))
        .arg(QDateTime::currentMSecsSinceEpoch())
        .arg(++n);
}

// Asks for a code with sign-up switched on. Fields in extra are inserted last, so one with the
// same key replaces the default, while PKCE fields are simply added. The query is appended as it
// stands: the caller supplies the leading '?' and any percent-encoding.
HttpResult sendCode(const CloudServer& s, const QString& email, const QJsonObject& extra = {},
                    const QString& query = {})
{
    QJsonObject body{{"email", email}, {"create_user", true}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        body.insert(it.key(), it.value());
    return s.request("POST", QStringLiteral("/auth/v1/otp") + query, json(body));
}

// Redeems the short code from a mail, which needs the address beside it. The token hash from the
// same mail goes to the same endpoint under the type "magiclink" instead and needs no address.
HttpResult verifyCode(const CloudServer& s, const QString& email, const QString& code)
{
    return s.request("POST", QStringLiteral("/auth/v1/verify"),
                     json(QJsonObject{{"type", "email"}, {"email", email}, {"token", code}}));
}

// The grant type travels in the query and the token in the body. No access token is sent, so this
// also works after the access token has expired.
HttpResult refresh(const CloudServer& s, const QString& token)
{
    return s.request("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                     json(QJsonObject{{"refresh_token", token}}));
}

// Gives an empty string when the body is not a JSON object or has no "msg" text, so a check for a
// non-empty message also proves that the error came back as JSON.
QString message(const HttpResult& r)
{
    return r.json().object().value("msg").toString();
}

// Tests on this fixture use the server from CloudServer::shared(), so accounts, mails and sessions
// may remain from earlier tests. Each test therefore makes its own addresses. Tests that need
// other server options start their own CloudServer instead.
class CloudAuth : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so a server that did not start is
    // reported with its own error and not as a row of failed requests.
    void SetUp() override { ASSERT_TRUE(server().ok()) << server().error().toStdString(); }
    static CloudServer& server() { return CloudServer::shared(); }
};

TEST_F(CloudAuth, EmailCodeSignsInOnceAndWrongCodesRunOut)
{
    const QString email = unique("code");
    ASSERT_EQ(sendCode(server(), email).status, 200);
    const QString code = server().lastMail(email).value("code").toString();
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d{6}$")).match(code).hasMatch()) << code.toStdString();

    // The guess must differ from the real code, which is random: if the mail happened to say
    // 000000, the guess becomes 000001.
    const QString wrong =
        code == QLatin1String("000000") ? QStringLiteral("000001") : QStringLiteral("000000");
    // One wrong guess costs an attempt but leaves the code usable, which the successful sign-in
    // just below proves.
    HttpResult r = verifyCode(server(), email, wrong);
    EXPECT_EQ(r.status, 403);
    EXPECT_FALSE(message(r).isEmpty());

    // The address is sent in capitals although the code was requested in lower case. The server
    // has to match the two, and the user it returns must carry the lower-case form.
    r = verifyCode(server(), email.toUpper(), code);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const QJsonObject session = r.json().object();
    EXPECT_FALSE(session.value("access_token").toString().isEmpty());
    EXPECT_FALSE(session.value("refresh_token").toString().isEmpty());
    EXPECT_EQ(session.value("token_type").toString(), QStringLiteral("bearer"));
    EXPECT_EQ(session.value("expires_in").toInt(), 3600);
    EXPECT_EQ(session.value("user").toObject().value("email").toString(), email);

    // Uses the new access token as the bearer for a real call. Matching ids show that the token
    // belongs to the user named in the sign-in answer.
    r = server().request("GET", QStringLiteral("/auth/v1/user"), {}, {},
                         session.value("access_token").toString());
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(r.json().object().value("id").toString(),
              session.value("user").toObject().value("id").toString());

    // A code works once.
    EXPECT_EQ(verifyCode(server(), email, code).status, 403);

    // Five wrong guesses end a code, so the right one no longer works afterwards.
    ASSERT_EQ(sendCode(server(), email).status, 200);
    // lastMail has to be read again after each sendCode, because the new mail brings a new code.
    // The shared server accepts these quick repeats; the strict server further down answers 429 to
    // them.
    const QString second = server().lastMail(email).value("code").toString();
    const QString bad =
        second == QLatin1String("999999") ? QStringLiteral("999998") : QStringLiteral("999999");
    // These five refusals use up the attempts, so the sixth request is refused even though it
    // carries the correct code. With four rounds the code would still be within its limit.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(verifyCode(server(), email, bad).status, 403);
    EXPECT_EQ(verifyCode(server(), email, second).status, 403);

    // The same address signs in to the same user again.
    ASSERT_EQ(sendCode(server(), email).status, 200);
    r = verifyCode(server(), email, server().lastMail(email).value("code").toString());
    ASSERT_EQ(r.status, 200);
    // Compared with the id from the first sign-in, so a repeated sign-in that made a second
    // account for the address would fail here.
    EXPECT_EQ(r.json().object().value("user").toObject().value("id"),
              session.value("user").toObject().value("id"));
}

TEST_F(CloudAuth, CodeRequestsAreChecked)
{
    // Bodies are raw bytes and not JSON objects, so that a cut-off document such as {"email": can
    // be sent too. Each row is refused with 400 and must also explain itself in "msg"; the name
    // labels a failing row.
    const struct
    {
        const char* name;
        QByteArray body;
        int status;
    } cases[] = {
        {"no address", R"({"create_user":true})", 400},
        {"not an address", R"({"email":"nobody","create_user":true})", 400},
        {"malformed json", R"({"email":)", 400},
        {"phone", R"({"phone":"+10000000000"})", 400},
        {"bad challenge method",
         json(QJsonObject{{"email", unique("m")}, {"code_challenge", "x"}, {"code_challenge_method", "md5"}}),
         400},
    };
    for (const auto& c : cases) {
        const HttpResult r = server().request("POST", QStringLiteral("/auth/v1/otp"), c.body);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body.toStdString();
        EXPECT_FALSE(message(r).isEmpty()) << c.name;
    }
    // The body is valid here, so the 401 comes from the foreign apikey header alone. The rows
    // above end in 400 because their key is accepted and their content is not.
    EXPECT_EQ(server()
                  .request("POST", QStringLiteral("/auth/v1/otp"), json(QJsonObject{{"email", unique("k")}}),
                           {{"apikey", "sb_publishable_someone_else"}})
                  .status,
              401);
    // A known address and an unknown one get the same answer without sign-up, and the
    // unknown one neither gets a code nor becomes an account.
    const QString known = unique("known");
    // signIn creates the account, which makes this address the known one. The other address is
    // made up below and never signed up.
    ASSERT_FALSE(server().signIn(known).accessToken.isEmpty());
    const QString unknown = unique("unknown");
    const HttpResult forKnown = server().request(
        "POST", QStringLiteral("/auth/v1/otp"), json(QJsonObject{{"email", known}, {"create_user", false}}));
    const HttpResult forUnknown = server().request(
        "POST", QStringLiteral("/auth/v1/otp"), json(QJsonObject{{"email", unknown}, {"create_user", false}}));
    // The known address is first held to 200 and the unknown one then compared with it. Two equal
    // errors would therefore not pass as equal treatment.
    EXPECT_EQ(forKnown.status, 200) << forKnown.body.toStdString();
    EXPECT_EQ(forUnknown.status, forKnown.status);
    // The bodies are compared byte for byte, so even a small difference in wording or field order
    // would give away which address has an account.
    EXPECT_EQ(forUnknown.body, forKnown.body);
    EXPECT_TRUE(server().lastMail(unknown).isEmpty());
    EXPECT_EQ(server().sql(QStringLiteral("select count(*) from auth.users where email = '%1'").arg(unknown)),
              QStringLiteral("0"));
    // Guessing a code must not reveal the account either: the status for an address that was never
    // mailed has to equal the one for an address that was.
    EXPECT_EQ(verifyCode(server(), unknown, QStringLiteral("123456")).status,
              verifyCode(server(), known, QStringLiteral("123456")).status);

    const QString redirectEmail = unique("redir");
    EXPECT_EQ(
        sendCode(server(), redirectEmail, {}, QStringLiteral("?redirect_to=https%3A%2F%2Fevil.example%2F"))
            .status,
        400);
    EXPECT_TRUE(server().lastMail(redirectEmail).isEmpty());
}

// A QString carries its length, but code that handles text as a C string stops at the first NUL.
// Cut there, the address below would become bob's own and the refresh token would become his valid
// one, so the server has to refuse the whole value.
TEST_F(CloudAuth, ANulInAnAddressIsRefusedNotCutShort)
{
    const QString bob = unique("bob");
    const Session s = server().signIn(bob);
    ASSERT_FALSE(s.accessToken.isEmpty());
    // Taken before the odd requests, so that a later comparison shows whether another mail went to
    // bob.
    const QJsonObject bobsMail = server().lastMail(bob);
    const QString cut = bob + QChar(0) + QStringLiteral(".evil.example");
    // Both values are tried because the refusal must not depend on whether sign-up is allowed: the
    // address is malformed either way.
    for (bool create : {false, true}) {
        const HttpResult r = server().request(
            "POST", QStringLiteral("/auth/v1/otp"), json(QJsonObject{{"email", cut}, {"create_user", create}}));
        EXPECT_EQ(r.status, 400) << r.body.toStdString();
    }
    EXPECT_EQ(server().lastMail(bob), bobsMail) << "no code went out for bob's account";
    // The status is 400, for malformed input, and not the 403 given to a wrong or used code. The
    // value is thus turned down as an address before any code is compared.
    EXPECT_EQ(verifyCode(server(), cut, bobsMail.value("code").toString()).status, 400);
    // Shortened at the NUL, this would be the valid token of the session above and would be
    // answered with 200.
    EXPECT_EQ(server()
                  .request("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                           json(QJsonObject{{"refresh_token", s.refreshToken + QChar(0) + QStringLiteral("x")}}))
                  .status,
              400);
    // The wildcards find the tail anywhere in a stored address, so an account saved under the full
    // odd address would be counted as well.
    EXPECT_EQ(server().sql(QStringLiteral("select count(*) from auth.users where email like '%evil.example%'")),
              QStringLiteral("0"));
}

TEST_F(CloudAuth, MagicLinkTokenHashAndLinkRedirect)
{
    const QString email = unique("link");
    ASSERT_EQ(sendCode(server(), email).status, 200);
    const QJsonObject mail = server().lastMail(email);
    // The hash alone identifies the sign-in. A POST answers with the session as JSON, while the
    // GET further down answers the same kind of token with a redirect.
    HttpResult r =
        server().request("POST", QStringLiteral("/auth/v1/verify"),
                         json(QJsonObject{{"type", "magiclink"}, {"token_hash", mail.value("token_hash")}}));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(r.json().object().value("user").toObject().value("email").toString(), email);
    // Used up, and the code of the same mail with it.
    EXPECT_EQ(server()
                  .request("POST", QStringLiteral("/auth/v1/verify"),
                           json(QJsonObject{{"type", "magiclink"}, {"token_hash", mail.value("token_hash")}}))
                  .status,
              403);
    // The mail offers two ways in for one sign-in, so spending the hash has to spend the code as
    // well. Otherwise one mail could open two sessions.
    EXPECT_EQ(verifyCode(server(), email, mail.value("code").toString()).status, 403);
    EXPECT_EQ(server()
                  .request("POST", QStringLiteral("/auth/v1/verify"),
                           json(QJsonObject{{"type", "magiclink"}, {"token_hash", "made-up"}}))
                  .status,
              403);

    // The mailed link signs in by redirect, tokens in the fragment, only to an allowed address.
    ASSERT_EQ(sendCode(server(), email).status, 200);
    // This token is used three times: with a refused target, with an allowed one, and again once
    // spent. The refused request must not consume it, or the second one could not return tokens.
    const QString token = server().lastMail(email).value("token_hash").toString();
    // The two-argument arg() fills both markers in a single pass, so sequences such as %2F inside
    // the encoded address are not mistaken for the marker %2.
    r = server().request(
        "GET",
        QStringLiteral("/auth/v1/verify?type=magiclink&token=%1&redirect_to=%2")
            .arg(token, QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("https://evil.example/")))));
    EXPECT_EQ(r.status, 400);
    r = server().request("GET", QStringLiteral("/auth/v1/verify?type=magiclink&token=%1&redirect_to=%2")
                                    .arg(token, QString::fromUtf8(QUrl::toPercentEncoding(
                                                    QStringLiteral("mirovat://auth/callback")))));
    ASSERT_EQ(r.status, 303) << r.body.toStdString();
    // Kept in its own variable because r is overwritten by the request for the spent link, while
    // the tokens in this first redirect are examined at the end of the test.
    const QUrl location(QString::fromUtf8(r.header("Location")));
    EXPECT_EQ(location.scheme(), QStringLiteral("mirovat"));
    // A spent link still lands in the app, with the reason.
    r = server().request("GET", QStringLiteral("/auth/v1/verify?type=magiclink&token=%1&redirect_to=%2")
                                    .arg(token, QString::fromUtf8(QUrl::toPercentEncoding(
                                                    QStringLiteral("mirovat://auth/callback")))));
    EXPECT_EQ(r.status, 303);
    // The fragment is written like a query string, so QUrlQuery can take it apart. The error
    // arrives in the same place where the tokens would have been.
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromUtf8(r.header("Location"))).fragment())
                  .queryItemValue(QStringLiteral("error_code")),
              QStringLiteral("otp_expired"));
    // Back to the first redirect, the one that succeeded: its access token has to work on a real
    // call, and not merely be present.
    const QUrlQuery fragment(location.fragment());
    const QString access = fragment.queryItemValue(QStringLiteral("access_token"));
    ASSERT_FALSE(access.isEmpty());
    EXPECT_EQ(server().request("GET", QStringLiteral("/auth/v1/user"), {}, {}, access).status, 200);
}

TEST_F(CloudAuth, TheMailedLinkWorksInABrowser)
{
    // A browser sends no project key: exactly the request a mail client's link makes.
    const QString email = unique("browser");
    ASSERT_EQ(sendCode(server(), email, {},
                       QStringLiteral("?redirect_to=") +
                           QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("mirovat://auth/callback"))))
                  .status,
              200);
    // The link is used exactly as the server wrote it, so this also covers the path, host and
    // encoding it puts into mails.
    const QUrl link(server().lastMail(email).value("link").toString());
    ASSERT_TRUE(link.isValid());
    // Writing the request by hand ensures that no project key is added. FullyEncoded keeps the
    // escapes in the query; decoded, the redirect address nested in it could break the request
    // line or be split into separate parameters. The authority includes the port, as the Host
    // header requires.
    const HttpResult r = server().raw("GET " + link.path().toUtf8() + '?' + link.query(QUrl::FullyEncoded).toUtf8() +
                                      " HTTP/1.1\r\nHost: " + link.authority().toUtf8() +
                                      "\r\nAccept: text/html\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(r.status, 303) << r.body.toStdString();
    EXPECT_TRUE(r.body.contains("access_token=")) << r.body.toStdString();
    // Other auth calls still need the key.
    EXPECT_EQ(server()
                  .raw("POST /auth/v1/otp HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                       "Content-Length: 2\r\nConnection: close\r\n\r\n{}")
                  .status,
              401);
}

// The client keeps a verifier and sends only its SHA-256 hash as the challenge. Opening the link
// then yields a code in place of tokens, and that code becomes a session only together with the
// verifier.
TEST_F(CloudAuth, PkceCodeNeedsItsVerifier)
{
    const QString email = unique("pkce");
    // PKCE asks for 43 to 128 characters. This one has 50 and the wrong one used later has 48, so
    // that one is refused for not matching and not for its length.
    const QByteArray verifier = "a-verifier-that-is-long-enough-for-pkce-0123456789";
    const QString challenge =
        QString::fromLatin1(base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)));
    const QString redirect =
        QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("mirovat://auth/callback")));

    // Each call requests a new mail and opens its link, so each gives a fresh code. The checks
    // inside are EXPECT because a fatal ASSERT works only in functions returning void; on failure
    // the result may be an empty string, which the caller has to deal with.
    auto codeFromLink = [&]() {
        EXPECT_EQ(sendCode(server(), email,
                           QJsonObject{{"code_challenge", challenge}, {"code_challenge_method", "s256"}},
                           QStringLiteral("?redirect_to=") + redirect)
                      .status,
                  200);
        const QUrl link(server().lastMail(email).value("link").toString());
        const HttpResult r =
            server().request("GET", link.path() + QLatin1Char('?') + link.query(QUrl::FullyEncoded));
        EXPECT_EQ(r.status, 303) << r.body.toStdString();
        const QUrl location(QString::fromUtf8(r.header("Location")));
        EXPECT_TRUE(location.fragment().isEmpty()) << "no tokens travel in a PKCE link";
        // The code stands in the query, where the app can read it, whereas tokens of a sign-in
        // without PKCE stand in the fragment.
        return QUrlQuery(location).queryItemValue(QStringLiteral("code"));
    };
    // Sends the verifier itself, not its hash. The server hashes it and compares the result with
    // the challenge stored when the mail was requested.
    auto exchange = [&](const QString& code, const QByteArray& v) {
        return server().request(
            "POST", QStringLiteral("/auth/v1/token?grant_type=pkce"),
            json(QJsonObject{{"auth_code", code}, {"code_verifier", QString::fromLatin1(v)}}));
    };

    // The mailed token hash of a PKCE sign-in gives no session without the verifier, and
    // leaves the link usable.
    ASSERT_EQ(sendCode(server(), email,
                       QJsonObject{{"code_challenge", challenge}, {"code_challenge_method", "s256"}},
                       QStringLiteral("?redirect_to=") + redirect)
                  .status,
              200);
    const QJsonObject mail = server().lastMail(email);
    HttpResult r =
        server().request("POST", QStringLiteral("/auth/v1/verify"),
                         json(QJsonObject{{"type", "magiclink"}, {"token_hash", mail.value("token_hash")}}));
    EXPECT_EQ(r.status, 403) << r.body.toStdString();
    EXPECT_FALSE(r.json().object().contains("access_token"));
    const QUrl mailed(mail.value("link").toString());
    r = server().request("GET", mailed.path() + QLatin1Char('?') + mailed.query(QUrl::FullyEncoded));
    EXPECT_EQ(r.status, 303) << r.body.toStdString();

    QString code = codeFromLink();
    ASSERT_FALSE(code.isEmpty());
    // The order shows two different refusals. The wrong verifier gives 400 and uses up the code,
    // so the right verifier then meets a code that no longer exists and gets 404.
    r = exchange(code, "the-wrong-verifier-the-wrong-verifier-0123456789");
    EXPECT_EQ(r.status, 400) << r.body.toStdString();
    EXPECT_EQ(exchange(code, verifier).status, 404) << "a code is spent by a failed exchange too";

    // A new link is needed because the failed exchange above spent the previous code.
    code = codeFromLink();
    r = exchange(code, verifier);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(r.json().object().value("user").toObject().value("email").toString(), email);
    EXPECT_EQ(exchange(code, verifier).status, 404);
    // An empty code is an incomplete request and gets 400, while a code that was filled in but is
    // already spent gets 404.
    EXPECT_EQ(exchange(QString(), verifier).status, 400);
}

TEST_F(CloudAuth, MailedCodeAfterItsLinkWasOpenedIsRefusedPromptly)
{
    // One mail carries both a code and a link; once the link is spent, the code is an
    // answered refusal, also when the sign-in went through PKCE, and also the second time.
    const QByteArray verifier = "a-verifier-that-is-long-enough-for-pkce-0123456789";
    const QString challenge =
        QString::fromLatin1(base64Url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)));
    const QString redirect =
        QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral("mirovat://auth/callback")));
    for (const bool withPkce : {true, false}) {
        SCOPED_TRACE(withPkce ? "pkce" : "implicit");
        // A new address for each round keeps codes and sessions of the PKCE round from influencing
        // the round without it.
        const QString email = unique("link-then-code");
        const QJsonObject extra =
            withPkce ? QJsonObject{{"code_challenge", challenge}, {"code_challenge_method", "s256"}}
                     : QJsonObject{};
        ASSERT_EQ(sendCode(server(), email, extra, QStringLiteral("?redirect_to=") + redirect).status, 200);
        const QJsonObject mail = server().lastMail(email);
        const QUrl link(mail.value("link").toString());
        HttpResult r = server().request("GET", link.path() + QLatin1Char('?') + link.query(QUrl::FullyEncoded));
        ASSERT_EQ(r.status, 303) << r.body.toStdString();
        const QUrl location(QString::fromUtf8(r.header("Location")));
        // The sign-in is completed in both variants before the mailed code is tried: with PKCE
        // through the exchange, without it by the tokens already in the fragment.
        if (withPkce) {
            r = server().request("POST", QStringLiteral("/auth/v1/token?grant_type=pkce"),
                                 json(QJsonObject{{"auth_code", QUrlQuery(location).queryItemValue("code")},
                                                  {"code_verifier", QString::fromLatin1(verifier)}}));
            ASSERT_EQ(r.status, 200) << r.body.toStdString();
        } else {
            ASSERT_TRUE(location.fragment().contains(QLatin1String("access_token=")));
        }
        // The second round repeats the same request, since a first refusal that left the server
        // stuck would show up only in the request after it.
        for (int attempt = 0; attempt < 2; ++attempt) {
            r = verifyCode(server(), email, mail.value("code").toString());
            EXPECT_EQ(r.status, 403) << "attempt " << attempt << ": " << r.body.toStdString();
            EXPECT_FALSE(r.json().object().contains("access_token"));
        }
        // The server still serves this address afterwards.
        EXPECT_EQ(sendCode(server(), email).status, 200);
        // Reads the new mail, not the one kept above, whose code is spent. A fresh code has to
        // sign in despite the two refusals just before.
        r = verifyCode(server(), email, server().lastMail(email).value("code").toString());
        EXPECT_EQ(r.status, 200) << r.body.toStdString();
    }
}

// Calling the tokens A, B and C: refreshing A gives B, and A again still gives B. Refreshing B
// gives C, after which A gives C, the live end of the chain. Throughout, the access token obtained
// with B stays valid, because rotation replaces only the refresh token.
TEST_F(CloudAuth, RefreshRotatesAndOnlyAReuseOutsideTheIntervalEndsTheSession)
{
    const Session s = server().signIn(unique("rotate"));
    ASSERT_FALSE(s.refreshToken.isEmpty());
    HttpResult r = refresh(server(), s.refreshToken);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const QString next = r.json().object().value("refresh_token").toString();
    const QString access = r.json().object().value("access_token").toString();
    EXPECT_NE(next, s.refreshToken);
    EXPECT_EQ(server().request("GET", QStringLiteral("/auth/v1/user"), {}, {}, access).status, 200);

    // The old token again right after its rotation (a lost answer, a second tab): the same
    // successor, as the hosted service answers within its reuse interval.
    r = refresh(server(), s.refreshToken);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(r.json().object().value("refresh_token").toString(), next);
    EXPECT_EQ(server().rest("GET", QStringLiteral("entries"), s).status, 200)
        << "a still-valid access token keeps working";

    // Once the successor has rotated too, the first token within the interval gets the live one.
    r = refresh(server(), next);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const QString third = r.json().object().value("refresh_token").toString();
    r = refresh(server(), s.refreshToken);
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(r.json().object().value("refresh_token").toString(), third);
    EXPECT_EQ(server().request("GET", QStringLiteral("/auth/v1/user"), {}, {}, access).status, 200);

    // An unknown token and an unsupported grant type are both plain 400 answers and touch no
    // session.
    EXPECT_EQ(refresh(server(), QStringLiteral("never-issued")).status, 400);
    EXPECT_EQ(server().request("POST", QStringLiteral("/auth/v1/token?grant_type=password"), "{}").status,
              400);
}

TEST_F(CloudAuth, SignOutEndsTheSessionAndItsAccessTokens)
{
    const Session s = server().signIn(unique("logout"));
    // Signing in again with the same address gives the same user a second, independent session,
    // which is needed to tell a local sign-out from a global one.
    const Session other = server().signIn(s.email);
    // Establishes that the token works on the data endpoint before the sign-out, so the later
    // refusal can be put down to the sign-out.
    EXPECT_EQ(server().rest("GET", QStringLiteral("entries"), s).status, 200);
    EXPECT_EQ(
        server().request("POST", QStringLiteral("/auth/v1/logout?scope=local"), {}, {}, s.accessToken).status,
        204);
    // An ended session is reported differently by each endpoint: 403 for the user call, 400 for a
    // refresh, and 401 for data requests and for another sign-out.
    EXPECT_EQ(server().request("GET", QStringLiteral("/auth/v1/user"), {}, {}, s.accessToken).status, 403);
    EXPECT_EQ(refresh(server(), s.refreshToken).status, 400);
    // Stricter than the hosted service: an ended session's access token is refused.
    EXPECT_EQ(server().rest("GET", QStringLiteral("entries"), s).status, 401);
    // A local sign-out leaves the user's other session alone; a global one ends it.
    EXPECT_EQ(server().request("GET", QStringLiteral("/auth/v1/user"), {}, {}, other.accessToken).status, 200);
    // Without a scope in the query the sign-out is global.
    EXPECT_EQ(server().request("POST", QStringLiteral("/auth/v1/logout"), {}, {}, other.accessToken).status,
              204);
    EXPECT_EQ(server().request("GET", QStringLiteral("/auth/v1/user"), {}, {}, other.accessToken).status, 403);
    EXPECT_EQ(refresh(server(), other.refreshToken).status, 400);
    EXPECT_EQ(server().request("POST", QStringLiteral("/auth/v1/logout"), {}, {}, other.accessToken).status,
              401);
}

// Needs a server of its own: a 60-second gap between codes, tokens that live five seconds and no
// reuse interval would break the tests on the shared server, which request codes back to back and
// repeat a rotated token.
TEST(CloudAuthLimits, AccessTokensExpireAndCodesAreRateLimited)
{
    // A token's expiry is a whole second past the second it was issued in, so a one-second token
    // may be dead within milliseconds; five leave a loaded machine room for the requests that
    // expect it alive.
    CloudServer strict(
        CloudServer::Options{{QStringLiteral("--access-token-seconds"), QStringLiteral("5"),
                              QStringLiteral("--otp-interval-seconds"), QStringLiteral("60"),
                              QStringLiteral("--refresh-reuse-seconds"), QStringLiteral("0")}});
    ASSERT_TRUE(strict.ok()) << strict.error().toStdString();
    const Session s = strict.signIn(unique("expiry"));
    ASSERT_FALSE(s.accessToken.isEmpty());
    EXPECT_EQ(strict.rest("GET", QStringLiteral("entries"), s).status, 200);

    // signIn has just requested a code for this address, so this second request falls within the
    // 60 seconds and gets 429.
    const HttpResult again = sendCode(strict, s.email);
    EXPECT_EQ(again.status, 429);
    EXPECT_FALSE(message(again).isEmpty());
    // An unknown address is limited the same way, so the limit tells nothing about accounts.
    const QString unknown = unique("nobody");
    // The same request is sent twice: the first is accepted although no such account exists, the
    // second hits the limit.
    for (int status : {200, 429}) {
        EXPECT_EQ(strict
                      .request("POST", QStringLiteral("/auth/v1/otp"),
                               json(QJsonObject{{"email", unknown}, {"create_user", false}}))
                      .status,
                  status);
    }

    // Waits for the expiry itself: the token's own second has passed.
    const qint64 exp = [&] {
        tivomer::clouddev::JwtParts parts;
        tivomer::clouddev::splitJwt(s.accessToken.toUtf8(), &parts);
        // JSON numbers are doubles, which hold a time in whole seconds exactly, so the conversion
        // to qint64 loses nothing.
        return qint64(parts.claims.value("exp").toDouble());
    }();
    HttpResult r;
    // Bounds the wait: the token lives about five seconds, so after twenty the loop gives up and
    // the status check below fails instead of the test hanging.
    QDeadlineTimer deadline(20000);
    // Asks at least once, so r is filled in, and stops at the first answer other than 200. That
    // answer is then checked to be the 401 of an expired token, so another kind of error would not
    // pass for expiry.
    do {
        QThread::msleep(50);
        r = strict.rest("GET", QStringLiteral("entries"), s);
    } while (r.status == 200 && !deadline.hasExpired());
    // Guards against a refusal that comes too early: if exp is 105 and the clock still reads 104
    // when the token is turned down, this fails.
    EXPECT_GE(QDateTime::currentSecsSinceEpoch(), exp);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json().object().value("code").toString(), QStringLiteral("PGRST303"));
    EXPECT_EQ(strict.request("GET", QStringLiteral("/auth/v1/user"), {}, {}, s.accessToken).status, 403);
    // The refresh token still gets a fresh access token.
    r = refresh(strict, s.refreshToken);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    // Outside the reuse interval (none here) the rotated token is reuse, and ends the session.
    EXPECT_EQ(refresh(strict, s.refreshToken).status, 400);
    // The refused reuse is not stored in r, which still holds the answer of the successful
    // refresh. Its refresh token was never used, yet it has to fail too, because reuse ends the
    // session as a whole.
    EXPECT_EQ(refresh(strict, r.json().object().value("refresh_token").toString()).status, 400);
    // This access token was issued a moment ago with five seconds to live, so the 401 comes from
    // the ended session. Only the token matters for the request, hence the otherwise empty
    // Session.
    EXPECT_EQ(strict
                  .rest("GET", QStringLiteral("entries"),
                        Session{r.json().object().value("access_token").toString(), {}, {}, {}})
                  .status,
              401);
}

// A fake Google issuer: an RSA key, its JWKS served over loopback, and signed ID tokens.
class FakeIssuer final
{
public:
    // Generates a new key pair, publishes its public half as a key set and starts listening, so
    // jwksUrl() is usable as soon as the object exists.
    FakeIssuer()
    {
        _key = EVP_RSA_gen(2048);
        // With a null pointer passed in, EVP_PKEY_get_bn_param allocates the number itself. The
        // caller then owns it, hence the two BN_free calls once the key set is built.
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        EVP_PKEY_get_bn_param(_key, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(_key, OSSL_PKEY_PARAM_RSA_E, &e);
        // A key set wants the modulus and exponent as big-endian bytes without leading zeros,
        // which is what BN_bn2bin writes. The usual exponent 65537 becomes the three bytes 01 00
        // 01, or "AQAB" once encoded.
        auto bytes = [](const BIGNUM* b) {
            QByteArray out(BN_num_bytes(b), Qt::Uninitialized);
            BN_bn2bin(b, reinterpret_cast<unsigned char*>(out.data()));
            return out;
        };
        // The kid has to equal the default in token(), because a verifier picks the key by that
        // name.
        _jwks =
            QJsonObject{{"keys", QJsonArray{QJsonObject{{"kty", "RSA"},
                                                        {"kid", "test-key"},
                                                        {"alg", "RS256"},
                                                        {"use", "sig"},
                                                        {"n", QString::fromLatin1(base64Url(bytes(n)))},
                                                        {"e", QString::fromLatin1(base64Url(bytes(e)))}}}}};
        BN_free(n);
        BN_free(e);
        // The handler runs in the event loop of the thread that created this object. That thread
        // has to keep processing events while a server fetches the keys, or the fetch gets no
        // answer.
        _http.route(QStringLiteral("/certs"), [this] { return QHttpServerResponse(_jwks); });
        // Port 0 lets the system choose a free one, so parallel runs do not collide; listen
        // returns the port actually taken.
        _port = _http.listen(QHostAddress::LocalHost, 0);
    }
    ~FakeIssuer() { EVP_PKEY_free(_key); }
    QString jwksUrl() const { return QStringLiteral("http://127.0.0.1:%1/certs").arg(_port); }

    // The kid goes into the header only, and the signature is always made with the one real key. A
    // token with another kid is thus correctly signed but names a key the issuer does not publish.
    QString token(QJsonObject claims, const QString& kid = QStringLiteral("test-key"),
                  bool corrupt = false) const
    {
        const QJsonObject header{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", kid}};
        // A JWT signature covers the encoded text of header and payload with the dot between them,
        // not the raw JSON.
        const QByteArray input = base64Url(json(header)) + '.' + base64Url(json(claims));
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        size_t size = 0;
        EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, _key);
        // With no output buffer this call only reports the largest possible signature size, 256
        // bytes for a 2048-bit key. The second call signs and sets size to the length really
        // written.
        EVP_DigestSign(md, nullptr, &size, reinterpret_cast<const unsigned char*>(input.constData()),
                       size_t(input.size()));
        QByteArray sig(qsizetype(size), Qt::Uninitialized);
        EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &size,
                       reinterpret_cast<const unsigned char*>(input.constData()), size_t(input.size()));
        EVP_MD_CTX_free(md);
        // Flips bits in one byte after signing. Length and encoding stay valid, so the token can
        // be refused only by checking the signature itself.
        if (corrupt)
            sig[10] = char(sig[10] ^ 0x5a);
        return QString::fromLatin1(input + '.' + base64Url(sig.left(qsizetype(size))));
    }

    // A complete set of claims that the server accepts, valid for ten minutes. Tests for refusals
    // start from it and change one thing. The audience has to equal the client ID given to the
    // server at its start.
    static QJsonObject claims(const QString& sub, const QString& email)
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        return QJsonObject{{"iss", "https://accounts.google.com"},
                           {"aud", "test-client.apps.example"},
                           {"sub", sub},
                           {"email", email},
                           {"email_verified", true},
                           {"name", "Test Person"},
                           {"jti", QUuid::createUuid().toString()}, // each token differs, as Google's do
                           {"iat", double(now)},
                           {"exp", double(now + 600)}};
    }

private:
    // Owned by this object and freed in the destructor. The QHttpServer member cannot be copied,
    // so neither can the issuer, and the key has a single owner.
    EVP_PKEY* _key = nullptr;
    QJsonObject _jwks;
    QHttpServer _http;
    quint16 _port = 0;
};

// Leaves access_token out entirely when none is given, since an empty field would be a different
// request from an absent one.
HttpResult idTokenSignIn(const CloudServer& s, const QString& idToken, const QString& accessToken = {})
{
    QJsonObject body{{"provider", "google"}, {"id_token", idToken}};
    if (!accessToken.isEmpty())
        body.insert("access_token", accessToken);
    return s.request("POST", QStringLiteral("/auth/v1/token?grant_type=id_token"), json(body));
}

TEST(CloudAuthGoogle, IdTokensAreCheckedAgainstTheIssuer)
{
    // Created before the server because its URL is one of the server's options. Being declared
    // first, it is also destroyed last and so outlives the server that fetches keys from it.
    FakeIssuer issuer;
    CloudServer s(CloudServer::Options{{QStringLiteral("--google-jwks"), issuer.jwksUrl(),
                                        QStringLiteral("--google-client-id"),
                                        QStringLiteral("test-client.apps.example")}});
    ASSERT_TRUE(s.ok()) << s.error().toStdString();

    const QString email = unique("google");
    HttpResult r = idTokenSignIn(s, issuer.token(FakeIssuer::claims(QStringLiteral("g-1"), email)));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    // The "name" claim of the token has to reappear as full_name in the user's metadata, and the
    // identity has to name its provider.
    const QJsonObject user = r.json().object().value("user").toObject();
    EXPECT_EQ(user.value("email").toString(), email);
    EXPECT_EQ(user.value("user_metadata").toObject().value("full_name").toString(),
              QStringLiteral("Test Person"));
    EXPECT_EQ(user.value("identities").toArray().at(0).toObject().value("provider").toString(),
              QStringLiteral("google"));
    // The same Google account is the same user.
    r = idTokenSignIn(s, issuer.token(FakeIssuer::claims(QStringLiteral("g-1"), email)));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json().object().value("user").toObject().value("id"), user.value("id"));

    // An address that signed in by code before is linked, not duplicated.
    const Session byCode = s.signIn(unique("both"));
    // The subject g-2 is new to the server, so the existing user can be found only through the
    // address.
    r = idTokenSignIn(s, issuer.token(FakeIssuer::claims(QStringLiteral("g-2"), byCode.email)));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(r.json().object().value("user").toObject().value("id").toString(), byCode.userId);

    // at_hash binds the access token when both are given.
    QJsonObject bound = FakeIssuer::claims(QStringLiteral("g-1"), email);
    // OpenID Connect defines at_hash as the left half of the access token's hash: 16 of the 32
    // bytes of SHA-256, base64url encoded. With the matching token the sign-in works; with a
    // different one it is refused although the ID token is still correctly signed.
    bound.insert("at_hash",
                 QString::fromLatin1(
                     base64Url(QCryptographicHash::hash("ya29.token", QCryptographicHash::Sha256).left(16))));
    EXPECT_EQ(idTokenSignIn(s, issuer.token(bound), QStringLiteral("ya29.token")).status, 200);
    EXPECT_EQ(idTokenSignIn(s, issuer.token(bound), QStringLiteral("ya29.other")).status, 400);

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Replaces a single claim in an otherwise acceptable set, so a refusal points to that claim.
    // Each call uses a new address, so an account left by one case could not affect another.
    auto with = [&](const char* key, const QJsonValue& v) {
        QJsonObject c = FakeIssuer::claims(QStringLiteral("g-3"), unique("bad"));
        c.insert(QLatin1String(key), v);
        return c;
    };
    // The claim is removed and not just left empty, which covers a token that does not mention an
    // address at all.
    QJsonObject noEmail = FakeIssuer::claims(QStringLiteral("g-4"), QString());
    noEmail.remove("email");
    // The rows cover wrong claims first, then signature trouble, then text that is no token. The
    // expired one ended ten seconds ago, so a server that tolerated that much clock difference
    // would fail here. The unsigned one names a published key but declares the algorithm "none"
    // and ends in a dot with nothing after it.
    const struct
    {
        const char* name;
        QString token;
    } refused[] = {
        {"other audience", issuer.token(with("aud", "someone-else"))},
        {"other issuer", issuer.token(with("iss", "https://issuer.example"))},
        {"expired", issuer.token(with("exp", double(now - 10)))},
        {"unverified address", issuer.token(with("email_verified", false))},
        {"no address", issuer.token(noEmail)},
        {"unknown key",
         issuer.token(FakeIssuer::claims(QStringLiteral("g-5"), unique("kid")), QStringLiteral("other-key"))},
        {"bad signature", issuer.token(FakeIssuer::claims(QStringLiteral("g-6"), unique("sig")),
                                       QStringLiteral("test-key"), true)},
        {"unsigned", QString::fromLatin1(
                         base64Url(R"({"alg":"none","kid":"test-key"})") + '.' +
                         base64Url(json(FakeIssuer::claims(QStringLiteral("g-7"), unique("none")))) + '.')},
        {"garbage", QStringLiteral("not-a-token")},
    };
    // Counted after the successful sign-ins, so an unchanged number at the end shows that none of
    // the refused tokens left an account behind.
    const QString before = s.sql(QStringLiteral("select count(*) from auth.users"));
    for (const auto& c : refused) {
        r = idTokenSignIn(s, c.token);
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.body.toStdString();
        EXPECT_FALSE(message(r).isEmpty()) << c.name;
    }
    EXPECT_EQ(s.sql(QStringLiteral("select count(*) from auth.users")), before);
}

TEST_F(CloudAuth, GoogleProviderSwitchedOffSaysSo)
{
    // The shared server answers about the provider before it looks at the token, so a meaningless
    // token is enough here.
    const HttpResult r = idTokenSignIn(server(), QStringLiteral("a.b.c"));
    EXPECT_EQ(r.status, 400);
    // Lower-casing leaves the capitalisation of the message free; what is fixed is that it names
    // the provider and says "not enabled".
    const QString lower = message(r).toLower();
    EXPECT_TRUE(lower.contains(QStringLiteral("provider")) && lower.contains(QStringLiteral("not enabled")))
        << lower.toStdString();
}

TEST_F(CloudAuth, SecretsStayOwnerOnly)
{
    const QFileInfo secret(QDir(server().dataDir()).filePath(QStringLiteral("jwt_secret")));
    ASSERT_TRUE(secret.exists());
    // Masks out everything but the group and other read and write bits and expects nothing to
    // remain. The owner's own permissions are not part of the check.
    EXPECT_EQ(secret.permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
    EXPECT_GE(secret.size(), 32);
    // Only hashes of refresh tokens and one-time tokens are stored.
    const Session s = server().signIn(unique("hashes"));
    // Looks for the token as the client holds it, which must find no row. The zero means something
    // only together with the next query, which finds the same token once under its SHA-256 hash in
    // hex, proving that the row exists.
    EXPECT_EQ(server().sql(QStringLiteral("select count(*) from auth.refresh_tokens where token_hash = '%1'")
                               .arg(s.refreshToken)),
              QStringLiteral("0"));
    EXPECT_EQ(
        server().sql(
            QStringLiteral(
                "select count(*) from auth.refresh_tokens where token_hash = encode(sha256('%1'), 'hex')")
                .arg(s.refreshToken)),
        QStringLiteral("1"));
}

} // namespace
