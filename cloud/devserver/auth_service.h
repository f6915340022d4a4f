#pragma once

#include "cloud/devserver/http_reply.h"
#include "cloud/devserver/http_request.h"
#include "cloud/devserver/server_context.h"

#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <future>

#include <QJsonArray>
#include <QJsonObject>
#include <QHash>
#include <QString>
#include <mutex>

namespace tivomer::clouddev {

// The authentication endpoints under /auth/v1: e-mail codes, magic-link and PKCE sign-in,
// Google ID tokens, refresh with rotation, the user and sign-out.
class AuthService final
{
    Q_DISABLE_COPY_MOVE(AuthService)

public:
    // Made on the thread with the event loop; `handle` may then be called from any thread.
    explicit AuthService(ServerContext& server);
    ~AuthService();

    HttpReply handle(const HttpRequest& request, const QString& path);

private:
    HttpReply sendOtp(const HttpRequest& request, const QJsonObject& body);
    HttpReply verifyPost(const QJsonObject& body);
    HttpReply verifyGet(const HttpRequest& request);
    HttpReply token(const QString& grant, const QJsonObject& body);
    HttpReply refresh(const QJsonObject& body);
    HttpReply pkce(const QJsonObject& body);
    HttpReply idToken(const QJsonObject& body);
    HttpReply user(const HttpRequest& request);
    HttpReply logout(const HttpRequest& request);

    // A new session for the user with its first refresh token; the session object answered.
    bool newSession(const QString& userId, const QString& method, QJsonObject* session, HttpReply* error);
    QJsonObject sessionObject(const QString& userId, const QString& sessionId, const QString& refreshToken,
                              const QString& method, HttpReply* error);
    QJsonObject userObject(const QString& userId, bool* ok);
    // Takes a one-time link token; one of a PKCE sign-in only when `withPkce`.
    bool consumeLinkToken(const QString& tokenHash, bool withPkce, QString* userId, QString* challenge,
                          QString* method);
    // Seconds until the address may get another code, 0 when it may now (and is counted).
    int otpWait(const QString& email);
    bool jwkFor(const QString& kid, QJsonObject* jwk);
    QCoro::Task<> fetchKeys(std::shared_ptr<std::promise<QJsonArray>> promise);
    // A valid access token whose session still exists.
    bool sessionCaller(const QByteArray& token, Caller* caller);
    bool redirectAllowed(const QString& url) const;

    ServerContext& _server;
    QObject _home; // lives on the event loop's thread
    std::unique_ptr<QNetworkAccessManager> _network;
    std::mutex _jwksMutex;
    QJsonArray _jwksCache;
    qint64 _jwksFetchedAt = 0;
    std::mutex _otpMutex;
    QHash<QByteArray, qint64> _otpSentAt; // SHA-256 of the address: when its last code went
};

} // namespace tivomer::clouddev
