// Sessions of the local cloud server end for good: once signed out (here or everywhere) or
// ended by refresh-token reuse, their access tokens open neither REST nor realtime; a token
// reused within the interval gets the live one back; a Google ID token signs in once, only
// when every audience is ours and its times are plain and short.
#include "cloud/devserver/jwt.h"
#include "cloud_fixture.h"

#include <QDateTime>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QUuid>
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

using tivomer::clouddev::base64Url;
using tivomer::testing::CloudServer;
using tivomer::testing::HttpResult;
using tivomer::testing::RealtimeClient;
using tivomer::testing::Session;

namespace {

// Compact form keeps the text free of line breaks and padding. Request bodies and the two JSON
// parts of a signed token both go through here.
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

// Sends no access token; the refresh token in the body is the sole credential. It returns the raw
// result, as callers expect 200 in some places and 400 in others.
HttpResult refresh(const CloudServer& s, const QString& token)
{
    return s.request("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                     json(QJsonObject{{"refresh_token", token}}));
}

// Takes just the two tokens from the answer and carries user id and email over from the session
// before. A failed answer would give empty tokens, so check the status before relying on the
// result.
Session refreshed(const HttpResult& r, const Session& before)
{
    const QJsonObject o = r.json().object();
    return Session{o.value("access_token").toString(), o.value("refresh_token").toString(), before.userId,
                   before.email};
}

bool isChange(const QJsonObject& m)
{
    return m.value("event").toString() == QLatin1String("postgres_changes");
}

// The join payload carries the token itself, so a join is judged by this token and not by who
// opened the socket. It asks for changes of any kind on public.entries, the table writeEntry
// writes to.
QJsonObject changesJoin(const QString& token)
{
    return QJsonObject{
        {"config",
         QJsonObject{{"postgres_changes",
                      QJsonArray{QJsonObject{{"event", "*"}, {"schema", "public"}, {"table", "entries"}}}}}},
        {"access_token", token}};
}

// Upserts one row and returns the HTTP status alone: 201 when the write is taken, 401 when the
// session is refused. With merge-duplicates, writing an id that already exists updates the row
// instead of failing on the key.
int writeEntry(const CloudServer& s, const Session& who, const QString& id)
{
    const QJsonArray rows{QJsonObject{
        {"id", id}, {"day", "2025-03-07"}, {"title", "t"}, {"modified_at", "2025-03-07T10:00:00Z"}}};
    return s
        .rest("POST", QStringLiteral("entries"), who, QJsonDocument(rows).toJson(QJsonDocument::Compact),
              {{"Prefer", "resolution=merge-duplicates,return=minimal"}})
        .status;
}

// Each way of ending a session goes through the same steps: show that the token works, end the
// session, show that its tokens are refused, then show that its open channel is closed and stays
// silent while a new session of the same user gets changes.
TEST(CloudSession, AnEndedSessionsAccessTokenOpensNothing)
{
    // No reuse interval, so a second use of a rotated refresh token ends its session at once.
    CloudServer s(CloudServer::Options{{QStringLiteral("--refresh-reuse-seconds"), QStringLiteral("0")}});
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    const struct
    {
        const char* name;
        // Ends the session of `victim`; the access tokens that must be refused after.
        std::function<QStringList(const Session& victim)> end;
    } ways[] = {
        {"local sign-out",
         [&](const Session& v) {
             // Signs out with the victim's own token, so one access token is affected and
             // returned.
             EXPECT_EQ(s.request("POST", QStringLiteral("/auth/v1/logout?scope=local"), {}, {}, v.accessToken)
                           .status,
                       204);
             return QStringList{v.accessToken};
         }},
        {"global sign-out from another session",
         [&](const Session& v) {
             // A second sign-in with the same email gives the user two sessions. The sign-out
             // below names no scope and is sent by the other one, yet both access tokens must be
             // dead afterwards.
             const Session other = s.signIn(v.email);
             EXPECT_EQ(s.request("POST", QStringLiteral("/auth/v1/logout"), {}, {}, other.accessToken).status,
                       204);
             return QStringList{v.accessToken, other.accessToken};
         }},
        {"refresh-token reuse",
         [&](const Session& v) {
             // The first use rotates the token and succeeds. The second use of the same token is
             // the reuse: it gets 400 and ends the session.
             const HttpResult r = refresh(s, v.refreshToken);
             EXPECT_EQ(r.status, 200) << r.body.toStdString();
             EXPECT_EQ(refresh(s, v.refreshToken).status, 400);
             // The access token handed out by the successful rotation belongs to the same session,
             // so it must be refused along with the original one.
             return QStringList{v.accessToken, refreshed(r, v).accessToken};
         }},
    };
    // A failed ASSERT leaves the whole test, so the ways after it don't run; a failed EXPECT lets
    // the loop go on. The trace names the way in either case.
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // A new user for each way, so a session ended in one round can't influence the next.
        const Session victim = s.signIn(unique("ended"));
        ASSERT_FALSE(victim.accessToken.isEmpty());
        const QString topic = QStringLiteral("realtime:mine");
        // This client joins while the session is alive. The join and the read below must succeed
        // first, or the refusals later would prove nothing about ending the session.
        RealtimeClient c(s);
        ASSERT_EQ(c.call(topic, QStringLiteral("phx_join"), changesJoin(victim.accessToken))
                      .value("status")
                      .toString(),
                  QStringLiteral("ok"));
        ASSERT_EQ(s.rest("GET", QStringLiteral("entries"), victim).status, 200);

        const QStringList ended = way.end(victim);
        for (const QString& token : ended) {
            // Just the token is filled in, so the answer depends on it and not on the user id or
            // email.
            const HttpResult r = s.rest("GET", QStringLiteral("entries"), Session{token, {}, {}, {}});
            EXPECT_EQ(r.status, 401) << r.body.toStdString();
            EXPECT_EQ(writeEntry(s, Session{token, {}, {}, {}}, QStringLiteral("refused")), 401);
            // A new client per token, as `c` already holds a channel from before the end; this
            // checks that a new join is refused too.
            RealtimeClient late(s);
            EXPECT_EQ(
                late.call(QStringLiteral("realtime:late"), QStringLiteral("phx_join"), changesJoin(token))
                    .value("status")
                    .toString(),
                QStringLiteral("error"));
        }
        // The channel joined before is closed, and no change reaches it after.
        EXPECT_FALSE(c.waitFor(
                          [&](const QJsonObject& m) {
                              // Both event and topic must match, so the close of some other
                              // channel doesn't count.
                              return m.value("event").toString() == QLatin1String("phx_close") &&
                                     m.value("topic").toString() == topic;
                          },
                          10000)
                         .isEmpty());
        // Drops what arrived up to the close, so the loop at the end judges later messages alone.
        c.clear();
        const Session again = s.signIn(victim.email);
        // The witness joins before the write, on the same topic name and as the same user. Once it
        // has its change, the change is known to have been sent out, so silence on `c` means it
        // was withheld and not merely late.
        RealtimeClient witness(s);
        ASSERT_EQ(witness.call(topic, QStringLiteral("phx_join"), changesJoin(again.accessToken))
                      .value("status")
                      .toString(),
                  QStringLiteral("ok"));
        ASSERT_EQ(writeEntry(s, again, QStringLiteral("after-end")), 201);
        EXPECT_FALSE(witness.waitFor(isChange).isEmpty()) << "a live session gets its changes";
        // Drained after the witness has its change and before the list is read; checking earlier
        // could pass just because nothing had arrived yet.
        ASSERT_TRUE(c.drain());
        for (const QJsonObject& m : c.received())
            EXPECT_FALSE(isChange(m)) << "a change reached an ended session";
    }
}

TEST(CloudSession, ARefreshTokenReusedWithinTheIntervalGetsTheLiveOne)
{
    CloudServer& s = CloudServer::shared(); // the hosted service's 10 s interval
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    const Session first = s.signIn(unique("reuse"));
    // The tokens form a chain: first is rotated into second, and second into third. The steps must
    // stay in this order and within the interval, as each one depends on which token is live at
    // that moment.
    HttpResult r = refresh(s, first.refreshToken);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const Session second = refreshed(r, first);

    // A lost answer: the same token again gets the same successor.
    r = refresh(s, first.refreshToken);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(refreshed(r, first).refreshToken, second.refreshToken);

    // Two tabs: one has rotated on, the other still holds the first token; it gets the token
    // that is live now, and the session goes on.
    r = refresh(s, second.refreshToken);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const Session third = refreshed(r, second);
    r = refresh(s, first.refreshToken);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    // The answer is the third token, not the second: a late reuse gets the end of the chain, not
    // its own direct successor.
    EXPECT_EQ(refreshed(r, first).refreshToken, third.refreshToken);
    EXPECT_EQ(s.rest("GET", QStringLiteral("entries"), refreshed(r, first)).status, 200);
    // Checks the oldest access token, which would get 401 here if the reuse had ended the session.
    EXPECT_EQ(s.rest("GET", QStringLiteral("entries"), first).status, 200) << "the session has not ended";
    r = refresh(s, third.refreshToken);
    EXPECT_EQ(r.status, 200) << "the live token still rotates: " << r.body.toStdString();

    // A token that was never issued gets nothing.
    EXPECT_EQ(refresh(s, QStringLiteral("never-issued")).status, 400);
}

// A fake Google issuer: an RSA key, its JWKS served over loopback, and signed ID tokens.
class FakeIssuer final
{
public:
    // Makes the key, publishes its public half as a JWKS and starts serving it, so jwksUrl() is
    // usable as soon as the object exists.
    FakeIssuer()
    {
        _key = EVP_RSA_gen(2048);
        // OpenSSL allocates the number when the pointer passed in is null, and the caller then
        // owns it; hence the null start and the BN_free calls below.
        BIGNUM* n = nullptr;
        BIGNUM* e = nullptr;
        EVP_PKEY_get_bn_param(_key, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(_key, OSSL_PKEY_PARAM_RSA_E, &e);
        auto bytes = [](const BIGNUM* b) {
            // Sized to the number without leading zeros, the form a JWKS wants: 256 bytes for a
            // 2048-bit modulus, 3 bytes for the exponent 65537.
            QByteArray out(BN_num_bytes(b), Qt::Uninitialized);
            BN_bn2bin(b, reinterpret_cast<unsigned char*>(out.data()));
            return out;
        };
        _jwks =
            QJsonObject{{"keys", QJsonArray{QJsonObject{{"kty", "RSA"},
                                                        {"kid", "test-key"},
                                                        {"alg", "RS256"},
                                                        {"use", "sig"},
                                                        {"n", QString::fromLatin1(base64Url(bytes(n)))},
                                                        {"e", QString::fromLatin1(base64Url(bytes(e)))}}}}};
        BN_free(n);
        BN_free(e);
        // The handler captures `this`, so the object must stay where it is; copying is deleted
        // below.
        _http.route(QStringLiteral("/certs"), [this] { return QHttpServerResponse(_jwks); });
        // Port 0 lets the system pick a free one, which avoids clashes between parallel runs. The
        // port chosen is kept for jwksUrl().
        _port = _http.listen(QHostAddress::LocalHost, 0);
    }
    ~FakeIssuer() { EVP_PKEY_free(_key); }
    FakeIssuer(const FakeIssuer&) = delete;
    FakeIssuer& operator=(const FakeIssuer&) = delete;
    QString jwksUrl() const { return QStringLiteral("http://127.0.0.1:%1/certs").arg(_port); }

    // Signs whatever claims it is given without checking them, so a test can make a token that is
    // wrong in one claim but has a valid signature.
    QString token(const QJsonObject& claims) const
    {
        // The key id must equal the one in the JWKS, as that is how a verifier picks the key.
        const QJsonObject header{{"alg", "RS256"}, {"typ", "JWT"}, {"kid", "test-key"}};
        // The signature covers the encoded text with its dot, not the raw JSON.
        const QByteArray input = base64Url(json(header)) + '.' + base64Url(json(claims));
        EVP_MD_CTX* md = EVP_MD_CTX_new();
        size_t size = 0;
        EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, _key);
        // Called with a null buffer, this signs nothing and just reports the space needed, 256
        // bytes for this key. The second call fills the buffer and sets the size really used,
        // which is why the result is cut to `size`.
        EVP_DigestSign(md, nullptr, &size, reinterpret_cast<const unsigned char*>(input.constData()),
                       size_t(input.size()));
        QByteArray sig(qsizetype(size), Qt::Uninitialized);
        EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &size,
                       reinterpret_cast<const unsigned char*>(input.constData()), size_t(input.size()));
        EVP_MD_CTX_free(md);
        return QString::fromLatin1(input + '.' + base64Url(sig.left(qsizetype(size))));
    }

    // Claims of a fresh token, as Google issues them (each one differs, as Google's do).
    static QJsonObject claims(const QString& email)
    {
        // Read once for both times, so the token lives exactly 3600 seconds.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The subject is derived from the email, so two calls with one email describe the same
        // account, while the random jti keeps the tokens distinct.
        return QJsonObject{{"iss", "https://accounts.google.com"},
                           {"aud", "test-client.apps.example"},
                           {"sub", QStringLiteral("g-") + email},
                           {"email", email},
                           {"email_verified", true},
                           {"jti", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                           {"iat", double(now)},
                           {"exp", double(now + 3600)}};
    }

private:
    EVP_PKEY* _key = nullptr;
    // Declared before the server whose handler reads it, so it is destroyed after the server.
    QJsonObject _jwks;
    QHttpServer _http;
    quint16 _port = 0;
};

HttpResult idTokenSignIn(const CloudServer& s, const QString& idToken)
{
    return s.request("POST", QStringLiteral("/auth/v1/token?grant_type=id_token"),
                     json(QJsonObject{{"provider", "google"}, {"id_token", idToken}}));
}

TEST(CloudSessionGoogle, IdTokensSignInOnceForUsAloneAndLiveShort)
{
    // Must come before the server, which takes the JWKS address, with its port, as a start option.
    FakeIssuer issuer;
    // The client id option is given twice, which makes two audiences ours; the accepted list
    // further down uses both.
    CloudServer s(CloudServer::Options{
        {QStringLiteral("--google-jwks"), issuer.jwksUrl(), QStringLiteral("--google-client-id"),
         QStringLiteral("test-client.apps.example"), QStringLiteral("--google-client-id"),
         QStringLiteral("second.apps.example")}});
    ASSERT_TRUE(s.ok()) << s.error().toStdString();
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Changes one claim of an otherwise good token for a new account, so a refusal can be put down
    // to that claim. `now` is read before the claims are made, so their iat may be slightly later;
    // the spare minute in the longest-day case absorbs that: 86460 seconds against a day of 86400.
    auto with = [&](const char* key, const QJsonValue& v) {
        QJsonObject c = FakeIssuer::claims(unique("google"));
        c.insert(QLatin1String(key), v);
        return c;
    };

    // Counted before the refused tokens and compared after them: a refusal must not leave a user
    // behind.
    const QString before = s.sql(QStringLiteral("select count(*) from auth.users"));
    const struct
    {
        const char* name;
        QJsonObject claims;
    } refused[] = {
        {"an audience we do not trust beside ours",
         with("aud", QJsonArray{"test-client.apps.example", "someone-else.apps.example"})},
        {"an empty audience list", with("aud", QJsonArray{})},
        {"iat as a string", with("iat", QString::number(now))},
        {"exp as a string", with("exp", QString::number(now + 600))},
        {"nbf as a string", with("nbf", QString::number(now))},
        {"no iat",
         [&] {
             // Built by hand, as `with` can set a claim but not remove one.
             QJsonObject c = FakeIssuer::claims(unique("google"));
             c.remove("iat");
             return c;
         }()},
        {"three years long", with("exp", double(now + 3 * 365 * 24 * 3600))},
        {"a day and a minute long", with("exp", double(now + 24 * 3600 + 60))},
    };
    for (const auto& c : refused) {
        const HttpResult r = idTokenSignIn(s, issuer.token(c.claims));
        EXPECT_EQ(r.status, 400) << c.name << ": " << r.body.left(200).toStdString();
        // The refusal must also carry a message, not just the status.
        EXPECT_FALSE(r.json().object().value("msg").toString().isEmpty()) << c.name;
    }
    EXPECT_EQ(s.sql(QStringLiteral("select count(*) from auth.users")), before);

    // Only our audiences, in a list, is fine; and a token signs in once.
    const QString token =
        issuer.token(with("aud", QJsonArray{"test-client.apps.example", "second.apps.example"}));
    HttpResult r = idTokenSignIn(s, token);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    r = idTokenSignIn(s, token);
    EXPECT_EQ(r.status, 400) << "the same token signed in twice";
    // A fresh token of the same account signs in again, as the same user.
    QJsonObject one = FakeIssuer::claims(unique("again"));
    // Signed before the jti is changed, so the two tokens share subject, email and times and
    // differ in jti; that alone must be enough for the second to be accepted.
    const QString first = issuer.token(one);
    one.insert("jti", QStringLiteral("another"));
    ASSERT_EQ(idTokenSignIn(s, first).status, 200);
    EXPECT_EQ(idTokenSignIn(s, issuer.token(one)).status, 200);
}

} // namespace
