#pragma once

#include "app/sync/sync_clock.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;
class QNetworkRequest;

namespace tivomer {

class RealtimeClient;
class SecureSecretStore;

// The cloud project a build talks to. Neither value is a secret.
struct CloudConfig
{
    QString baseUrl;
    QString publishableKey;

    // The values the build was configured with (CMake cache variables).
    static CloudConfig fromBuild();
    // The first label of the base address's host.
    QString projectRef() const;
    // The credential store's key of the session.
    QString sessionKey() const
    {
        return QStringLiteral("sb-") + projectRef() + QStringLiteral("-auth-token");
    }
    // Beside the session: the verifier of the sign-in under way, so that its link still completes
    // when it starts the calendar anew.
    QString verifierKey() const { return sessionKey() + QStringLiteral("-code-verifier"); }
};

struct CloudUser
{
    QString id;
    QString email;
    QJsonObject metadata;
};

struct CloudSession
{
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0; // seconds since the epoch
    CloudUser user;

    QJsonObject toJson() const;
    // None unless both tokens and the user's id are there.
    static std::optional<CloudSession> fromJson(const QJsonObject& object);
};

// A refused or failed call to the cloud. status 0: no answer (network, time-out). The text never
// holds a token.
class CloudError final : public std::runtime_error
{
public:
    CloudError(int status, QString code, const QString& message);
    int status;
    QString code;
    bool offline() const { return status == 0; }
};

// The client of the cloud back end: authentication with PKCE (e-mail code and magic link), the
// session kept in the credential store and refreshed before it expires, REST table access and
// procedures, and the realtime connection. Every request carries the publishable key as apikey and
// the access token (or the key when signed out) as bearer.
class CloudClient final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CloudClient)

public:
    enum class AuthEvent
    {
        SignedIn,
        SignedOut,
        TokenRefreshed
    };
    Q_ENUM(AuthEvent)

    // A refresh runs this long before the access token expires.
    static constexpr qint64 refreshMarginMs = 60'000;
    // After a refresh that got no answer, the next try.
    static constexpr qint64 refreshRetryMs = 15'000;
    static constexpr int requestTimeoutMs = 20'000;
    // The cloud hands a rotated refresh token's successor back to that token for 10 s only, so a
    // refresh whose answer was lost is tried again at once, within that time: a few short tries,
    // the last one with the full time-out for a slow network.
    static constexpr int refreshTries = 3;
    static constexpr int refreshTryTimeoutMs = 3'000;

    // The session is kept only in the credential store; with none (or none reachable) it lasts
    // this run. autoRefresh off keeps the token as it is, for a client that never signs in.
    CloudClient(CloudConfig config, const SecureSecretStore* sessions, SyncClock& clock = SyncClock::system(),
                QObject* parent = nullptr, bool autoRefresh = true);
    ~CloudClient() override;

    const CloudConfig& config() const { return _config; }
    QString baseUrl() const { return _config.baseUrl; }
    SyncClock& clock() const { return _clock; }

    // Reads the stored session; a due refresh then runs in the background. Completes signed in or
    // out, never with an error.
    QCoro::Task<> loadSession();
    const std::optional<CloudSession>& session() const { return _session; }
    std::optional<QString> userId() const;

    // E-mail sign-in. The mail holds a code and a link; the link's result reaches handleLink, the
    // code goes to verifyEmailCode. redirectTo is the application link the magic link opens. The
    // verifier of the link is kept in the credential store until a sign-in completes, so the link
    // also completes in a later run over the same store.
    QCoro::Task<> sendEmailCode(QString email, QString redirectTo = {});
    QCoro::Task<> verifyEmailCode(QString email, QString code);
    // A one-time token handed over by the cloud (the phone sign-in of a PC), of the given type.
    QCoro::Task<> verifyTokenHash(QString tokenHash, QString type = QStringLiteral("magiclink"));
    // Sign-in with an identity provider's ID token (Google's), which the cloud verifies itself;
    // the access token binds it when the token names one. A refusal is a CloudError.
    QCoro::Task<> signInWithIdToken(QString provider, QString idToken, QString accessToken = {});
    // A link that carries a sign-in result (a PKCE code): completes the sign-in and gives true; any
    // other link gives false at once. A link this PC did not ask for (no verifier held or kept) is
    // refused without asking the cloud.
    bool isSignInLink(const QUrl& link) const;
    QCoro::Task<bool> handleLink(QUrl link);
    QCoro::Task<> exchangeCode(QString authCode);
    // Refreshes now (rotating the refresh token). A refused refresh token signs out.
    QCoro::Task<> refreshSession();
    // Ends the session on the server when it answers, and always here.
    QCoro::Task<> signOut();

    // REST under /rest/v1 (schema public). The token is refreshed first when it is about to expire,
    // and once more when the server finds it expired.
    // query is already percent-encoded (PostgREST filters keep their own quoting).
    QCoro::Task<QJsonArray> select(QString table, QString query);
    // Inserts, merging rows whose key exists (only the named columns change).
    QCoro::Task<> upsert(QString table, QJsonArray rows, QStringList columns);
    // Deletes the rows the filter (percent-encoded, as in select) names.
    QCoro::Task<> remove(QString table, QString query);
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject args, int timeoutMs = requestTimeoutMs);
    // A server function under /functions/v1, posted a JSON body; the reply's body.
    QCoro::Task<QByteArray> invokeFunction(QString name, QJsonObject body, int timeoutMs = requestTimeoutMs);

    RealtimeClient& realtime();

    // The realtime service's address, with the key; without the token.
    QUrl realtimeUrl() const;

signals:
    void authStateChanged(tivomer::CloudClient::AuthEvent event);
    // The cloud refused the session's refresh token (it ended the session): signed out without
    // the person asking, who must be told.
    void sessionEndedByCloud();

private:
    struct Reply
    {
        int status = 0;
        QByteArray body;
        QString networkError;
    };
    QCoro::Task<Reply> _send(QByteArray verb, QUrl url, QByteArray body,
                             QList<std::pair<QByteArray, QByteArray>> headers, bool withSession,
                             int timeoutMs);
    QCoro::Task<Reply> _rest(QByteArray verb, QUrl url, QByteArray body,
                             QList<std::pair<QByteArray, QByteArray>> headers, int timeoutMs);
    QCoro::Task<> _ensureFresh();
    QCoro::Task<> _refresh();
    QCoro::Task<> _setSession(std::optional<CloudSession> session, AuthEvent event);
    // Posts a sign-in request; the session it answers becomes this client's.
    QCoro::Task<> _signIn(QUrl url, QJsonObject body);
    QCoro::Task<std::optional<QString>> _pendingVerifier();
    QCoro::Task<> _forgetVerifier();
    void _armRefresh();
    QUrl _url(const QString& path) const;
    static CloudError _errorOf(const Reply& reply);
    static std::optional<CloudSession> _sessionFromReply(const QJsonObject& body);

    CloudConfig _config;
    const SecureSecretStore* _sessions;
    SyncClock& _clock;
    bool _autoRefresh;
    std::unique_ptr<QNetworkAccessManager> _network;
    std::optional<CloudSession> _session;
    std::optional<QString> _verifier; // held (and kept in the store) until a sign-in completes
    std::unique_ptr<ClockTimer> _refreshTimer;
    bool _refreshing = false;
    std::unique_ptr<RealtimeClient> _realtime;

signals:
    void _refreshEnded(); // internal: wakes callers waiting for a refresh under way
};

} // namespace tivomer
