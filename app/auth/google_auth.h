#pragma once

#include "app/auth/google_services.h"
#include "app/net/http_transport.h"
#include "common/utc_instant.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

namespace tivomer {

// The result of a browser sign-in. The refresh token is a secret: its owner keeps it only in
// the credential store.
struct GoogleLogin
{
    QString refreshToken;
    QString email; // empty without an ID token or its claim
    std::optional<QString> idToken;
    QString accessToken;

    friend bool operator==(const GoogleLogin&, const GoogleLogin&) = default;
};

// Google sign-in for installed applications: the system browser shows the consent page, Google
// redirects to a loopback server of this run, and the code is exchanged with a PKCE verifier
// (S256) and no client secret. Access tokens are cached in memory per refresh token.
// Failures a person sees are DavException with a translated text.
class GoogleAuth final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GoogleAuth)

public:
    using OpenBrowser = std::function<bool(const QUrl&)>;

    struct Options
    {
        GoogleServices services = GoogleServices::build();
        // httpTransport with 20 s to connect and 40 s for the answer when empty.
        HttpTransport transport{};
        // The system's default browser when empty.
        OpenBrowser openBrowser{};
        // How long the loopback server waits for Google's redirect.
        std::chrono::milliseconds signInTimeout{300'000};
    };

    explicit GoogleAuth(Options options, QObject* parent = nullptr);
    explicit GoogleAuth(QObject* parent = nullptr) : GoogleAuth(Options{}, parent) {}
    ~GoogleAuth() override;

    // None when the user did not complete the sign-in in time or Google sent no code.
    QCoro::Task<std::optional<GoogleLogin>> signIn();
    // A valid access token; the cached one while it has more than 60 s left, unless fresh.
    QCoro::Task<QString> accessToken(QString refreshToken, bool fresh = false);
    // Forgets the cached access token and asks Google to end the grant; failures are ignored.
    QCoro::Task<> revoke(QString token);

    const GoogleServices& services() const { return _options.services; }

    // n characters from RFC 3986's 66 unreserved ones, from the secure random source.
    static QString randomString(int n);
    // Base64url of SHA-256 of the verifier, without padding.
    static QString challengeOf(const QString& verifier);
    // The "email" claim of an ID token; its signature is not checked here (the cloud checks it).
    static std::optional<QString> emailFrom(const std::optional<QString>& idToken);
    QUrl loginUrl(const QString& redirectUri, const QString& challenge, const QString& state) const;
    // The page the browser shows after the redirect.
    static QByteArray donePage(bool good);

private:
    QCoro::Task<QJsonObject> _token(QList<QPair<QString, QString>> params);
    QString _remember(const QString& refreshToken, const QJsonObject& answer);

    Options _options;
    QHash<QString, QPair<QString, UtcInstant>> _tokens;
};

} // namespace tivomer
