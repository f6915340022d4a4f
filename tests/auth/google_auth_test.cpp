/*
 * Runs the Google sign-in and token code against a fake server in the same process, with plain
 * network loads in place of the browser. The fixture puts the fake's addresses, a recording
 * openBrowser callback and a settable clock into the code under test. A sign-in test starts
 * signIn(), takes the opened address from the callback, loads it to get the consent redirect, and
 * loads that redirect so the waiting loopback server can finish the login. The order matters: the
 * address exists once signIn() has run, and the redirect answers while the login still waits. The
 * later tests move the clock and script token answers to check caching, refusals and revoking.
 */
#include "app/auth/google_auth.h"
#include "app/i18n/app_lang.h"
#include "app/net/dav_exception.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_google_server.h"
#include "tests/support/qt_printers.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;
using testing::FakeGoogleServer;
using testing::finish;
using testing::spinUntil;
using testing::watch;

namespace {

struct Page
{
    // An attribute that was never set turns into 0 through toInt(), so a refused connection ends
    // up here. The tests read 0 as proof that the loopback server has closed.
    int status = 0; // 0: no connection
    QByteArray location;
    QString body;
};

// The user's browser: loads one address without following redirects.
Page load(const QUrl& url)
{
    // A new manager holds no kept-alive connection from an earlier load, so loading a closed port
    // has to connect again and fails.
    QNetworkAccessManager nam;
    QNetworkRequest request(url);
    // Qt 6 follows redirects by default; consent() needs the 302 itself and its Location header.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = nam.get(request);
    // The reply advances while the event loop runs, hence the spin. EXPECT is used because ASSERT
    // needs a function returning void.
    EXPECT_TRUE(spinUntil([reply] { return reply->isFinished(); }));
    Page page{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
              reply->rawHeader("Location"), QString::fromUtf8(reply->readAll())};
    // The reply is a child of the manager. Deleting it here detaches it first, and everything
    // needed has been copied into the page.
    delete reply;
    return page;
}

// Replaces the whole query on a copy of the address. A null query removes it together with the
// question mark.
QUrl withQuery(const QUrl& base, const QString& query)
{
    QUrl url = base;
    url.setQuery(query);
    return url;
}

// Members are destroyed in reverse order, so _auth goes before the options and the fake server it
// talks to.
class GoogleAuthTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The expected messages below are Korean literals, so the language must not depend on the
        // machine.
        setAppLangForTesting(AppLang::ko);
        // A failed assertion in SetUp skips the test body, which would have no server to talk to.
        ASSERT_TRUE(google.ok());
        options.services =
            GoogleServices::at(QUrl(google.base()), QString::fromLatin1(FakeGoogleServer::clientId));
        // The callback reads browserWorks when it is called, so a test can change the flag after
        // the options are set.
        options.openBrowser = [this](const QUrl& url) {
            opened.append(url);
            return browserWorks;
        };
        // The clock reads the member at each call. Assigning now moves time forward without any
        // sleeping.
        setClockForTesting([this] { return now; });
    }
    // Both hooks outlive the fixture unless they are reset, and the clock lambda would then read a
    // destroyed object.
    void TearDown() override
    {
        setClockForTesting({});
        setAppLangForTesting(std::nullopt);
    }

    // Built on first use, so a test can change the options beforehand. Later calls return the same
    // object, which lets one call see what an earlier one cached.
    GoogleAuth& auth()
    {
        if (!_auth)
            _auth = std::make_unique<GoogleAuth>(options);
        return *_auth;
    }

    // The consent page's redirect, where the browser is sent next.
    QUrl consent()
    {
        // signIn() may reach the browser step some time after it starts, so this waits for the
        // first recorded address.
        EXPECT_TRUE(spinUntil([this] { return !opened.isEmpty(); }));
        const Page page = load(opened.last());
        EXPECT_EQ(page.status, 302) << page.body.toStdString();
        return QUrl::fromEncoded(page.location);
    }

    FakeGoogleServer google;
    GoogleAuth::Options options;
    QList<QUrl> opened;
    bool browserWorks = true;
    UtcInstant now = *UtcInstant::fromText(u"2026-03-02T09:00:00Z");

private:
    std::unique_ptr<GoogleAuth> _auth;
};

TEST(GoogleAuthParts, RandomTextsChallengeAndLoginUrl)
{
    static const QRegularExpression unreserved(u"^[A-Za-z0-9._~-]*$"_s);
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString verifier = GoogleAuth::randomString(64);
        EXPECT_EQ(verifier.size(), 64);
        EXPECT_TRUE(unreserved.match(verifier).hasMatch()) << verifier.toStdString();
        seen.insert(verifier);
        const QString challenge = GoogleAuth::challengeOf(verifier);
        // A SHA-256 digest has 32 bytes, or 256 bits. At six bits a character that takes 43
        // characters, and the padding sign is left off.
        EXPECT_EQ(challenge.size(), 43);
        EXPECT_FALSE(challenge.contains(u'='));
    }
    // The set drops repeats, so 50 entries mean that no verifier came twice.
    EXPECT_EQ(seen.size(), 50);
    EXPECT_EQ(GoogleAuth::randomString(24).size(), 24);
    // The example pair of RFC 7636.
    EXPECT_EQ(GoogleAuth::challengeOf(u"dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"_s),
              u"E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"_s);

    GoogleAuth::Options options;
    options.services = GoogleServices::at(QUrl(u"https://accounts.test"_s), u"id-1"_s);
    const GoogleAuth auth(options);
    const QUrl url = auth.loginUrl(u"http://127.0.0.1:5000"_s, u"ch"_s, u"st~"_s);
    // Comparing the encoded text pins the parameter order and the escaping: colons and slashes in
    // values become %3A and %2F, spaces in the scope become plus signs, and the tilde of the state
    // stays as it is.
    EXPECT_EQ(
        url.toString(QUrl::FullyEncoded),
        u"https://accounts.test/o/oauth2/v2/auth?client_id=id-1&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000"
        "&response_type=code&scope=openid+email+https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar+"
        "https%3A%2F%2Fwww.googleapis.com%2Fauth%2Ftasks&code_challenge=ch&code_challenge_method=S256"
        "&state=st~&access_type=offline&prompt=consent"_s);
}

TEST(GoogleAuthParts, EmailOfAnIdToken)
{
    // Builds a three-part token in which the payload alone varies. The signature is a dummy word,
    // so reading the address cannot depend on verifying it.
    auto token = [](const QByteArray& payload, bool padded) {
        QByteArray b64 =
            payload.toBase64(QByteArray::Base64UrlEncoding |
                             (padded ? QByteArray::KeepTrailingEquals : QByteArray::OmitTrailingEquals));
        return std::optional(u"eyJhbGciOiJSUzI1NiJ9."_s + QString::fromLatin1(b64) + u".sig"_s);
    };
    // This payload has 27 bytes, and its question mark (0x3F) ends a group of three. Its low six
    // bits are 63, written as an underscore in the URL alphabet, which the standard alphabet does
    // not have.
    EXPECT_EQ(GoogleAuth::emailFrom(token(R"({"email":"a@b.kr","x":"?>"})", false)), u"a@b.kr"_s);
    // 23 bytes leave a remainder of two, so this token really carries one padding sign. It also
    // checks that the name is read as UTF-8.
    EXPECT_EQ(GoogleAuth::emailFrom(token(R"({"email":"민지@b.kr"})", true)), u"민지@b.kr"_s);
    EXPECT_EQ(GoogleAuth::emailFrom(token(R"({"email":7})", false)), std::nullopt);
    EXPECT_EQ(GoogleAuth::emailFrom(token("not json", false)), std::nullopt);
    EXPECT_EQ(GoogleAuth::emailFrom(u"no-dots"_s), std::nullopt);
    EXPECT_EQ(GoogleAuth::emailFrom(u"a.%%%.c"_s), std::nullopt);
    EXPECT_EQ(GoogleAuth::emailFrom(std::nullopt), std::nullopt);
}

TEST_F(GoogleAuthTest, SignInWithTheRightStateExchangesTheCode)
{
    auto login = watch(auth().signIn());
    const QUrl redirect = consent();
    EXPECT_EQ(redirect.host(), u"127.0.0.1"_s);
    EXPECT_EQ(redirect.path(), QString());
    const Page done = load(redirect);
    EXPECT_EQ(done.status, 200);
    EXPECT_TRUE(done.body.contains(u"<h2>구글 캘린더를 연결했어요</h2>"_s)) << done.body.toStdString();
    EXPECT_TRUE(done.body.contains(u"이 창을 닫고 티보메르로 돌아가 주세요."_s));
    EXPECT_TRUE(done.body.contains(u"<title>티보메르</title>"_s));
    ASSERT_TRUE(finish(login));
    // There are two layers: the outer value says that the task returned, the inner one that it
    // returned a login. A cancelled sign-in fills the outer and leaves the inner empty.
    ASSERT_TRUE(login->value->has_value());

    const GoogleLogin& l = **login->value;
    EXPECT_EQ(l.refreshToken, u"rt-2"_s);
    EXPECT_EQ(l.email, u"minji@example.com"_s);
    EXPECT_TRUE(l.idToken.has_value());
    EXPECT_EQ(l.accessToken, u"at-rt-2-1"_s);
    // The form, in its order; the fake accepted the verifier against the challenge.
    QStringList keys;
    for (const auto& [k, v] : google.lastTokenForm)
        keys << k;
    EXPECT_EQ(keys, (QStringList{u"client_id"_s, u"grant_type"_s, u"code"_s, u"code_verifier"_s,
                                 u"redirect_uri"_s}));
    // Index 4 is redirect_uri in the order just checked. It has to name the port the consent page
    // redirected to.
    EXPECT_EQ(google.lastTokenForm[4].second, u"http://127.0.0.1:"_s + QString::number(redirect.port()));
    EXPECT_EQ(google.lastAuthorize.queryItemValue(u"code_challenge_method"_s), u"S256"_s);

    // The sign-in's access token is cached; the loopback server is gone.
    const int requests = google.tokenRequests;
    auto token = watch(auth().accessToken(l.refreshToken));
    ASSERT_TRUE(finish(token));
    EXPECT_EQ(*token->value, l.accessToken);
    // The unchanged count shows that the token came from memory, not from a second request.
    EXPECT_EQ(google.tokenRequests, requests);
    EXPECT_EQ(load(redirect).status, 0);
}

TEST_F(GoogleAuthTest, OtherRequestsGet404AndTheWaitGoesOn)
{
    auto login = watch(auth().signIn());
    const QUrl redirect = consent();
    const QString state = QUrlQuery(redirect).queryItemValue(u"state"_s);
    const QUrl root = withQuery(redirect, {}).adjusted(QUrl::RemoveQuery);
    QUrl favicon = root;
    favicon.setPath(u"/favicon.ico"_s);
    // Browsers ask for an icon on their own, and such a request must not use up the wait.
    EXPECT_EQ(load(favicon).status, 404);
    // A code with a guessed state is turned away like any unknown request, so it cannot end the
    // login.
    EXPECT_EQ(load(withQuery(root, u"state=guess&code=stolen"_s)).status, 404);
    EXPECT_EQ(load(root).status, 404);
    // The right state on another path is not the redirect either.
    QUrl elsewhere = redirect;
    elsewhere.setPath(u"/cb"_s);
    EXPECT_EQ(load(elsewhere).status, 404);
    // None of the four wrong requests has finished the task, and the real redirect below still
    // works.
    EXPECT_FALSE(login->done);

    EXPECT_EQ(load(redirect).status, 200);
    ASSERT_TRUE(finish(login));
    ASSERT_TRUE(login->value->has_value());
    EXPECT_FALSE((*login->value)->refreshToken.isEmpty());
    EXPECT_FALSE(state.isEmpty());
}

TEST_F(GoogleAuthTest, ConsentRefusedOrNoRedirectIsCancelled)
{
    {
        SCOPED_TRACE("access denied");
        google.consent = FakeGoogleServer::Consent::deny;
        auto login = watch(auth().signIn());
        const Page done = load(consent());
        // A refusal still gets a proper page. The difference shows in its heading and in the empty
        // login, which is no error.
        EXPECT_EQ(done.status, 200);
        EXPECT_TRUE(done.body.contains(u"<h2>연결하지 못했어요</h2>"_s));
        ASSERT_TRUE(finish(login));
        EXPECT_EQ(*login->value, std::nullopt);
        EXPECT_EQ(google.tokenRequests, 0);
    }
    {
        SCOPED_TRACE("wrong state, then nothing");
        // The 300 ms wait needs an object of its own, because auth() has already built one from
        // the earlier options.
        options.signInTimeout = std::chrono::milliseconds(300);
        GoogleAuth shortWait(options);
        google.consent = FakeGoogleServer::Consent::grant;
        auto login = watch(shortWait.signIn());
        QUrl redirect = consent();
        QUrlQuery query(redirect);
        // addQueryItem appends, so without this removal the query would hold the right state next
        // to the wrong one.
        query.removeQueryItem(u"state"_s);
        query.addQueryItem(u"state"_s, u"another"_s);
        redirect.setQuery(query);
        EXPECT_EQ(load(redirect).status, 404);
        ASSERT_TRUE(finish(login));
        EXPECT_EQ(*login->value, std::nullopt);
        // Closed at the end of the wait.
        EXPECT_EQ(load(redirect).status, 0);
        EXPECT_EQ(google.tokenRequests, 0);
    }
}

TEST_F(GoogleAuthTest, BrowserThatDoesNotOpen)
{
    browserWorks = false;
    auto login = watch(auth().signIn());
    // This task ends by throwing, so the test waits for done and rethrows the stored exception to
    // read its message.
    ASSERT_TRUE(spinUntil([&] { return login->done; }));
    try {
        std::rethrow_exception(login->error);
    } catch (const DavException& e) {
        EXPECT_EQ(e.message(), u"브라우저를 열지 못했어요."_s);
    }
}

TEST_F(GoogleAuthTest, TokenEndpointFailures)
{
    struct Case
    {
        const char* what;
        std::function<void()> arrange;
        QString message; // empty: not a DavException
        std::optional<int> code;
    };
    // A 400 from the token endpoint is reported with code 401 and the same text as a real 401,
    // while other statuses keep their own number.
    const Case cases[] = {
        {"400", [&] { google.scriptedTokenStatus = {400}; },
         u"구글 연결이 끊겼어요. 연동을 끊고 다시 연결해 주세요."_s, 401},
        {"401", [&] { google.scriptedTokenStatus = {401}; },
         u"구글 연결이 끊겼어요. 연동을 끊고 다시 연결해 주세요."_s, 401},
        {"403", [&] { google.scriptedTokenStatus = {403}; }, u"구글이 응답하지 않아요 (403)."_s, 403},
        {"500", [&] { google.scriptedTokenStatus = {500}; }, u"구글이 응답하지 않아요 (500)."_s, 500},
        {"no refresh token", [&] { google.sendRefreshToken = false; },
         u"구글이 열쇠를 주지 않았어요. 다시 해 주세요."_s, std::nullopt},
        {"not JSON", [&] { google.scriptedTokenBody = "<html>"; }, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Restored before arrange() runs, since the case without a refresh token switches it off
        // and would spoil the one after it.
        google.sendRefreshToken = true;
        c.arrange();
        // consent() waits for a non-empty list, so an address left from the last case would end
        // that wait too early.
        opened.clear();
        auto login = watch(auth().signIn());
        load(consent());
        ASSERT_TRUE(spinUntil([&] { return login->done; }));
        ASSERT_TRUE(login->error);
        try {
            std::rethrow_exception(login->error);
        } catch (const DavException& e) {
            EXPECT_EQ(e.message(), c.message);
            EXPECT_EQ(e.code(), c.code);
        } catch (const std::exception& e) {
            EXPECT_TRUE(c.message.isEmpty()) << e.what();
        }
    }

    // No server at all.
    quint16 deadPort = 0;
    {
        // The server takes a free port and gives it up at the end of the block, which leaves a
        // port number where nothing answers.
        testing::HttpTestServer gone;
        deadPort = gone.port();
    }
    options.services = GoogleServices::at(QUrl(u"http://127.0.0.1:%1"_s.arg(deadPort)), u"x"_s);
    GoogleAuth offline(options);
    auto token = watch(offline.accessToken(u"rt"_s));
    ASSERT_TRUE(spinUntil([&] { return token->done; }));
    try {
        std::rethrow_exception(token->error);
    } catch (const DavException& e) {
        EXPECT_EQ(e.message(), u"인터넷 연결을 확인해 주세요."_s);
    }
}

TEST_F(GoogleAuthTest, AccessTokensAreCachedUntilAMinuteBeforeExpiry)
{
    const QString refresh = google.grant();
    // Passing true asks for a new token even while the cached one is still good. A failed call
    // yields an empty text, which then fails the comparison.
    auto get = [&](bool fresh = false) {
        auto t = watch(auth().accessToken(refresh, fresh));
        EXPECT_TRUE(finish(t));
        return t->value.value_or(QString());
    };
    const UtcInstant start = now;
    EXPECT_EQ(get(), u"at-rt-known-1"_s);
    EXPECT_EQ(google.lastTokenForm, (QList<QPair<QString, QString>>{
                                        {u"client_id"_s, QString::fromLatin1(FakeGoogleServer::clientId)},
                                        {u"grant_type"_s, u"refresh_token"_s},
                                        {u"refresh_token"_s, refresh}}));
    // 3539 seconds in, 61 are left and the cached token is still used. Two seconds later 59 are
    // left, below the one-minute margin, and a new one is fetched.
    now = start.addSecs(3600 - 61);
    EXPECT_EQ(get(), u"at-rt-known-1"_s);
    EXPECT_EQ(google.tokenRequests, 1);
    now = start.addSecs(3600 - 59);
    EXPECT_EQ(get(), u"at-rt-known-2"_s);
    EXPECT_EQ(google.tokenRequests, 2);
    EXPECT_EQ(get(true), u"at-rt-known-3"_s);
    EXPECT_EQ(google.tokenRequests, 3);

    // Without a lifetime the token lasts an hour; a failed request caches nothing.
    google.expiresIn.reset();
    const UtcInstant second = now;
    EXPECT_EQ(get(true), u"at-rt-known-4"_s);
    now = second.addSecs(3600 - 61);
    EXPECT_EQ(get(), u"at-rt-known-4"_s);
    google.scriptedTokenStatus = {401};
    auto refused = watch(auth().accessToken(refresh, true));
    ASSERT_TRUE(spinUntil([&] { return refused->done; }));
    EXPECT_TRUE(refused->error);
    // The clock has not moved since token 4 was last served, so the refused request must have left
    // that cached entry alone.
    EXPECT_EQ(get(), u"at-rt-known-4"_s);
}

TEST_F(GoogleAuthTest, RevokeForgetsTheTokenAndIgnoresFailures)
{
    // The space, plus and slash test the form encoding: an unescaped plus would arrive as a space
    // and name another token.
    const QString refresh = google.grant(u"rt a+b/c"_s);
    auto first = watch(auth().accessToken(refresh));
    ASSERT_TRUE(finish(first));
    ASSERT_TRUE(finish(auth().revoke(refresh)));
    EXPECT_EQ(google.revoked, QStringList{refresh});
    EXPECT_FALSE(google.knows(refresh));
    // Gone from the cache: the next call asks, and Google no longer knows the grant.
    auto after = watch(auth().accessToken(refresh));
    ASSERT_TRUE(spinUntil([&] { return after->done; }));
    EXPECT_TRUE(after->error);
    // Unknown to Google, or Google unreachable: quiet either way.
    ASSERT_TRUE(finish(auth().revoke(u"never-issued"_s)));
    options.services.revoke = QUrl(u"http://127.0.0.1:1/revoke"_s);
    GoogleAuth offline(options);
    ASSERT_TRUE(finish(offline.revoke(refresh)));
}

} // namespace

} // namespace tivomer
