/*
 * Implements the sign-in, session refresh and table and procedure calls of the cloud client as
 * coroutines over one network manager. Sign-ins by code, token or link end in _signIn, which posts
 * the request and hands the answered session to _setSession; that one method replaces the session
 * in memory, re-arms the refresh timer, tells the realtime client, updates the credential store
 * and announces the change. Table, procedure and function calls go through _rest, which adds token
 * renewal around the plain _send. The session can change at each co_await, so code that resumes
 * checks it again before relying on it. Failures reach callers as CloudError, while an unreachable
 * credential store is only logged.
 */
#include "app/sync/cloud/cloud_client.h"

#include "app/platform/error_boundary.h"
#include "app/platform/secure_secret_store.h"
#include "app/sync/cloud/realtime_client.h"
#include "app/platform/signal_wait.h"

#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>

#ifndef TIVOMER_CLOUD_URL
// Used when the build defines no address of its own: a server on the same machine, over plain
// http, so realtimeUrl then gives a ws address.
#define TIVOMER_CLOUD_URL "http://127.0.0.1:54321"
#endif
#ifndef TIVOMER_CLOUD_KEY
#define TIVOMER_CLOUD_KEY "sb_publishable_tivomerLocalDevelopmentOnlyKey0"
#endif

namespace tivomer {

namespace {

// PKCE wants the URL-safe alphabet without padding, for the verifier and for the hash made from
// it.
QByteArray base64Url(const QByteArray& raw)
{
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The system generator is the cryptographically secure one; the verifier must not be guessable,
// since whoever holds it and the link's code can complete the sign-in.
QString randomVerifier()
{
    QByteArray raw(48, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(base64Url(raw)); // 64 characters
}

// A body that is not JSON, or is JSON but no object, gives an empty object, so callers see missing
// fields and need no parse check of their own.
QJsonObject jsonObjectOf(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

// A refresh token the server no longer knows: the session is over.
bool sessionGone(int status, const QString& code)
{
    // Status and code must both fit. A 500 with any code, or a 400 with an unrelated one, gives
    // false, and _refresh then keeps the session and tries again later.
    if (status == 400 || status == 401 || status == 403 || status == 404)
        return code.startsWith(QLatin1String("refresh_token")) ||
               code == QLatin1String("session_not_found") || code == QLatin1String("invalid_grant") ||
               code == QLatin1String("user_not_found");
    return false;
}

// Built outside the coroutines: GCC 12 cannot keep an initializer list alive across a suspension.
QList<std::pair<QByteArray, QByteArray>> mergeHeaders()
{
    // merge-duplicates turns the insert into an upsert, and return=minimal spares sending the
    // written rows back.
    return {{"Prefer", "resolution=merge-duplicates,return=minimal"}};
}

} // namespace

CloudConfig CloudConfig::fromBuild()
{
    return {QStringLiteral(TIVOMER_CLOUD_URL), QStringLiteral(TIVOMER_CLOUD_KEY)};
}

QString CloudConfig::projectRef() const
{
    const QString host = QUrl(baseUrl).host();
    return host.section(QLatin1Char('.'), 0, 0);
}

// Uses the field names of the cloud's own session answer, so that fromJson reads both a stored
// session and a fresh reply. The two must change together.
QJsonObject CloudSession::toJson() const
{
    return {{"access_token", accessToken},
            {"refresh_token", refreshToken},
            {"expires_at", double(expiresAt)},
            {"token_type", "bearer"},
            {"user", QJsonObject{{"id", user.id}, {"email", user.email}, {"user_metadata", user.metadata}}}};
}

// Missing or mistyped fields come out empty or zero instead of failing. Only the tokens and the
// user's id are required; without an expiry, expiresAt is 0, which counts as long expired and
// makes _armRefresh refresh at once.
std::optional<CloudSession> CloudSession::fromJson(const QJsonObject& o)
{
    CloudSession s;
    s.accessToken = o.value("access_token").toString();
    s.refreshToken = o.value("refresh_token").toString();
    s.expiresAt = qint64(o.value("expires_at").toDouble());
    const QJsonObject user = o.value("user").toObject();
    s.user.id = user.value("id").toString();
    s.user.email = user.value("email").toString();
    s.user.metadata = user.value("user_metadata").toObject();
    if (s.accessToken.isEmpty() || s.refreshToken.isEmpty() || s.user.id.isEmpty())
        return std::nullopt;
    return s;
}

CloudError::CloudError(int s, QString c, const QString& message)
    : std::runtime_error(message.toStdString()), status(s), code(std::move(c))
{}

CloudClient::CloudClient(CloudConfig config, const SecureSecretStore* sessions, SyncClock& clock,
                         QObject* parent, bool autoRefresh)
    : QObject(parent), _config(std::move(config)), _sessions(sessions), _clock(clock),
      _autoRefresh(autoRefresh), _network(std::make_unique<QNetworkAccessManager>())
{
    // The paths given to _url begin with a slash; one left at the end of the base address would
    // double it.
    while (_config.baseUrl.endsWith(QLatin1Char('/')))
        _config.baseUrl.chop(1);
    // A redirect is handed back as its 3xx status, which callers treat as a failure, instead of
    // the request being repeated at another address.
    _network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

CloudClient::~CloudClient() = default;

std::optional<QString> CloudClient::userId() const
{
    if (!_session)
        return std::nullopt;
    return _session->user.id;
}

QUrl CloudClient::_url(const QString& path) const
{
    return QUrl(_config.baseUrl + path);
}

// Keeps the security of the base address: https becomes wss, anything else ws.
QUrl CloudClient::realtimeUrl() const
{
    QUrl url = _url(QStringLiteral("/realtime/v1/websocket"));
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("apikey"), _config.publishableKey);
    q.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
    url.setQuery(q);
    return url;
}

// Created on first use with the token of that moment. Later tokens reach it through _setSession,
// so the connection need not be made again after a refresh.
RealtimeClient& CloudClient::realtime()
{
    if (!_realtime)
        _realtime = std::make_unique<RealtimeClient>(realtimeUrl(), _config.publishableKey, _clock,
                                                     _session ? _session->accessToken : QString());
    return *_realtime;
}

// The one place where requests leave. It doesn't throw for an HTTP error or a lost connection:
// both come back in Reply, and the caller decides what counts as success.
QCoro::Task<CloudClient::Reply> CloudClient::_send(QByteArray verb, QUrl url, QByteArray body,
                                                   QList<std::pair<QByteArray, QByteArray>> headers,
                                                   bool withSession, int timeoutMs)
{
    QNetworkRequest request(url);
    // When the time-out aborts the transfer before an answer came, the reply ends like any other
    // network failure, with status 0.
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("apikey", _config.publishableKey.toUtf8());
    // The token is read here, at sending time, so a repeat by _rest after a refresh carries the
    // new one without being told.
    const QString bearer = withSession && _session ? _session->accessToken : _config.publishableKey;
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    // Set last, so a caller's header replaces a default of the same name.
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply* reply = _network->sendCustomRequest(request, verb, body);
    co_await reply;
    Reply out;
    // Without an HTTP answer the attribute is missing and converts to 0, the value that _errorOf
    // and CloudError::offline take as no answer.
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    if (out.status == 0)
        out.networkError = reply->errorString();
    reply->deleteLater();
    co_return out;
}

// The cloud's services name their error fields differently, so the code is looked for in
// error_code, then in code when it is text, then in error; the message in msg, message,
// error_description. A body with none of them still gives an error with the status.
CloudError CloudClient::_errorOf(const Reply& reply)
{
    if (reply.status == 0)
        return CloudError(0, QStringLiteral("network"),
                          QStringLiteral("no answer from the cloud: ") + reply.networkError);
    const QJsonObject o = jsonObjectOf(reply.body);
    QString code = o.value("error_code").toString();
    if (code.isEmpty())
        code = o.value("code").isString() ? o.value("code").toString() : o.value("error").toString();
    QString message = o.value("msg").toString();
    if (message.isEmpty())
        message = o.value("message").toString();
    if (message.isEmpty())
        message = o.value("error_description").toString();
    // The two-text form of arg fills both places in one pass, so a %3 inside the code isn't taken
    // for a place to fill. The message is cut to 300 characters to keep an answered page out of
    // logs.
    return CloudError(
        reply.status, code,
        QStringLiteral("the cloud answered %1 %2: %3").arg(reply.status).arg(code, message.left(300)));
}

// An answer may give only a lifetime. It is turned into a point in time here, as a lifetime means
// nothing once stored: expires_in 3600 received at second 1000 becomes expires_at 4600.
std::optional<CloudSession> CloudClient::_sessionFromReply(const QJsonObject& body)
{
    QJsonObject o = body;
    if (!o.contains("expires_at") && o.contains("expires_in"))
        o.insert("expires_at",
                 double(QDateTime::currentSecsSinceEpoch() + o.value("expires_in").toInteger()));
    return CloudSession::fromJson(o);
}

// Each way of finding nothing usable leaves the client signed out and returns normally. The
// session is set directly, not through _setSession, as it came from the store and needn't be
// written back.
QCoro::Task<> CloudClient::loadSession()
{
    if (!_sessions)
        co_return;
    const QString key = _config.sessionKey();
    const SecretRead read = co_await _sessions->read(key);
    if (!read.error.isEmpty())
        qDebug("the credential store was not reached (%s); signed out", qPrintable(read.error));
    const std::optional<QString>& stored = read.secret;
    if (!stored)
        co_return;
    std::optional<CloudSession> s =
        CloudSession::fromJson(QJsonDocument::fromJson(stored->toUtf8()).object());
    if (!s) {
        qDebug("the stored cloud session cannot be read; signed out");
        co_return;
    }
    _session = std::move(s);
    // A session that expired while the program was not running is accepted too; its refresh is
    // then due at once.
    _armRefresh();
    emit authStateChanged(AuthEvent::SignedIn);
}

// Takes none to sign out. Memory, timer and realtime client are changed before the first co_await,
// so whoever runs while the store is busy already sees the new state; the signal comes last, after
// the store.
QCoro::Task<> CloudClient::_setSession(std::optional<CloudSession> session, AuthEvent event)
{
    _session = std::move(session);
    _armRefresh();
    if (_realtime)
        _realtime->setAccessToken(_session ? _session->accessToken : QString());
    // A failed write doesn't undo the sign-in: the session then lasts for this run only.
    if (_sessions) {
        if (_session) {
            const QString key = _config.sessionKey();
            const QString kept =
                QString::fromUtf8(QJsonDocument(_session->toJson()).toJson(QJsonDocument::Compact));
            const SecretWrite written = co_await _sessions->write(key, kept);
            if (!written)
                qDebug("the cloud session could not be kept in the credential store: %s",
                       qPrintable(written.detail));
        } else {
            const QString key = _config.sessionKey();
            co_await _sessions->remove(key);
        }
    }
    // A completed sign-in, by link or by code, ends the one under way: its link must not sign in
    // again later.
    if (event == AuthEvent::SignedIn)
        co_await _forgetVerifier();
    emit authStateChanged(event);
}

// Called after each change of session. The old timer is dropped first, so signing out leaves none
// that would refresh a session that is gone.
void CloudClient::_armRefresh()
{
    _refreshTimer.reset();
    if (!_session || !_autoRefresh)
        return;
    // Seconds become milliseconds before the margin is taken off: with expiresAt 5000 and the
    // clock at 4'000'000 ms, the refresh is due in 5'000'000 - 60'000 - 4'000'000 = 940'000 ms. A
    // time already past is raised to 0.
    const qint64 due = _session->expiresAt * 1000 - refreshMarginMs - _clock.nowMs();
    _refreshTimer = _clock.singleShot(qMax<qint64>(0, due), [this] {
        guardedTask({}, QStringLiteral("cloud session refresh failed"), _refresh());
    });
}

// Starts the PKCE exchange: the cloud gets only the verifier's SHA-256 hash, and exchangeCode
// later proves with the verifier itself that the link belongs to this client.
QCoro::Task<> CloudClient::sendEmailCode(QString email, QString redirectTo)
{
    const QString verifier = randomVerifier();
    const QByteArray challenge =
        base64Url(QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256));
    QUrl url = _url(QStringLiteral("/auth/v1/otp"));
    // The address is fully percent-encoded, so its own ? and & stay inside the one value;
    // StrictMode keeps those escapes as written.
    if (!redirectTo.isEmpty())
        url.setQuery(QString::fromLatin1("redirect_to=" + QUrl::toPercentEncoding(redirectTo)),
                     QUrl::StrictMode);
    const QJsonObject body{{"email", email.trimmed()},
                           {"create_user", true},
                           {"code_challenge", QString::fromLatin1(challenge)},
                           {"code_challenge_method", "s256"}};
    const QByteArray post("POST");
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QList<std::pair<QByteArray, QByteArray>> noHeaders;
    const Reply reply = co_await _send(post, url, payload, noHeaders, false, requestTimeoutMs);
    // Integer division accepts any 2xx: 200 and 204 both give 2.
    if (reply.status / 100 != 2)
        throw _errorOf(reply);
    // Kept only once the cloud took the challenge: a failed request leaves the last mail's link
    // working.
    _verifier = verifier;
    if (_sessions) {
        const QString key = _config.verifierKey();
        const SecretWrite kept = co_await _sessions->write(key, verifier);
        if (!kept)
            qDebug("the sign-in link can complete only while this run lasts: %s", qPrintable(kept.detail));
    }
}

QCoro::Task<> CloudClient::verifyEmailCode(QString email, QString code)
{
    const QJsonObject body{{"email", email.trimmed()}, {"token", code.trimmed()}, {"type", "email"}};
    const QUrl url = _url(QStringLiteral("/auth/v1/verify"));
    co_await _signIn(url, body);
}

QCoro::Task<> CloudClient::verifyTokenHash(QString tokenHash, QString type)
{
    const QJsonObject body{{"token_hash", tokenHash}, {"type", type}};
    const QUrl url = _url(QStringLiteral("/auth/v1/verify"));
    co_await _signIn(url, body);
}

QCoro::Task<> CloudClient::signInWithIdToken(QString provider, QString idToken, QString accessToken)
{
    QJsonObject body{{"provider", provider}, {"id_token", idToken}};
    if (!accessToken.isEmpty())
        body.insert("access_token", accessToken);
    const QUrl url = _url(QStringLiteral("/auth/v1/token?grant_type=id_token"));
    co_await _signIn(url, body);
}

// The verifier in memory wins, being that of the latest mail sent in this run. The store is asked
// only when there is none, which is the case of a link opened in a later run.
QCoro::Task<std::optional<QString>> CloudClient::_pendingVerifier()
{
    if (_verifier || !_sessions)
        co_return _verifier;
    const QString key = _config.verifierKey();
    const SecretRead read = co_await _sessions->read(key);
    if (!read.error.isEmpty())
        qDebug("the credential store was not reached (%s); no sign-in under way", qPrintable(read.error));
    co_return read.secret;
}

// Clears both copies; one left in the store would be found again by _pendingVerifier.
QCoro::Task<> CloudClient::_forgetVerifier()
{
    _verifier.reset();
    if (_sessions) {
        const QString key = _config.verifierKey();
        co_await _sessions->remove(key);
    }
}

bool CloudClient::isSignInLink(const QUrl& link) const
{
    return link.scheme().compare(QLatin1String("mirovat"), Qt::CaseInsensitive) == 0 &&
           link.host().compare(QLatin1String("auth"), Qt::CaseInsensitive) == 0 &&
           QUrlQuery(link).hasQueryItem(QStringLiteral("code"));
}

// True comes only after the exchange succeeded. A refused or failed exchange leaves as the
// CloudError of exchangeCode, so false means just that the link is none of ours.
QCoro::Task<bool> CloudClient::handleLink(QUrl link)
{
    if (!isSignInLink(link))
        co_return false;
    const QString code = QUrlQuery(link).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    co_await exchangeCode(code);
    co_return true;
}

// The verifier is not dropped here but by _setSession after success, so a try that failed on the
// network can be repeated with the same link.
QCoro::Task<> CloudClient::exchangeCode(QString authCode)
{
    // Only a sign-in begun on this PC can complete: a link with a code but no verifier here is
    // someone else's, or was used already.
    const std::optional<QString> verifier = co_await _pendingVerifier();
    if (!verifier)
        throw CloudError(400, QStringLiteral("flow_state_not_found"),
                         QStringLiteral("this sign-in link was not asked for on this PC or was used already; "
                                        "ask for a new link"));
    const QJsonObject body{{"auth_code", authCode}, {"code_verifier", *verifier}};
    QUrl url = _url(QStringLiteral("/auth/v1/token"));
    url.setQuery(QStringLiteral("grant_type=pkce"));
    co_await _signIn(url, body);
}

QCoro::Task<> CloudClient::_signIn(QUrl url, QJsonObject body)
{
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QByteArray post("POST");
    const QList<std::pair<QByteArray, QByteArray>> noHeaders;
    const Reply reply = co_await _send(post, url, payload, noHeaders, false, requestTimeoutMs);
    // Exactly 200, since the answer must bring a session; a 204 would have no body to read one
    // from.
    if (reply.status != 200)
        throw _errorOf(reply);
    std::optional<CloudSession> s = _sessionFromReply(jsonObjectOf(reply.body));
    if (!s)
        throw CloudError(reply.status, QStringLiteral("bad_session"),
                         QStringLiteral("the cloud sent no session"));
    co_await _setSession(std::move(s), AuthEvent::SignedIn);
}

QCoro::Task<> CloudClient::refreshSession()
{
    co_await _refresh();
}

// Only one refresh runs at a time, because each may rotate the refresh token and two at once would
// spend the same one. A caller that arrives meanwhile waits for the end of the first and returns
// without its error, so it must look at the session to learn the outcome.
QCoro::Task<> CloudClient::_refresh()
{
    if (_refreshing) {
        auto ended = awaitSignal(this, &CloudClient::_refreshEnded);
        co_await ended;
        co_return;
    }
    if (!_session)
        co_return;
    _refreshing = true;
    // The copy also serves as the mark of this session: after each wait, a different refresh token
    // means that the session was replaced, and the answer must not touch it.
    const QString token = _session->refreshToken;
    QUrl url = _url(QStringLiteral("/auth/v1/token"));
    url.setQuery(QStringLiteral("grant_type=refresh_token"));
    const QByteArray body =
        QJsonDocument(QJsonObject{{"refresh_token", token}}).toJson(QJsonDocument::Compact);
    const QByteArray post("POST");
    const QList<std::pair<QByteArray, QByteArray>> noHeaders;
    // The same token again while the answer is lost: the cloud answers a repeat within its reuse
    // time with the successor it already made.
    Reply reply;
    // Tries 1 and 2 wait 3 s each and the third 20 s, so the third leaves about 6 s after the
    // first, still within the 10 s in which the cloud accepts the repeat.
    for (int attempt = 1; attempt <= refreshTries; ++attempt) {
        const int timeoutMs = attempt < refreshTries ? refreshTryTimeoutMs : requestTimeoutMs;
        reply = co_await _send(post, url, body, noHeaders, false, timeoutMs);
        // Any HTTP answer ends the loop, even a refusal; only silence is worth an immediate
        // repeat.
        if (reply.status != 0 || !_session || _session->refreshToken != token)
            break;
    }
    std::optional<CloudError> failure;
    bool retry = false;
    if (!_session || _session->refreshToken != token) {
        // Signed out or in anew meanwhile: this answer belongs to a session that is gone.
    } else if (reply.status == 200) {
        std::optional<CloudSession> s = _sessionFromReply(jsonObjectOf(reply.body));
        if (s) {
            co_await _setSession(std::move(s), AuthEvent::TokenRefreshed);
        } else {
            // Not the cloud's answer (a portal's page, say): the session is not in question.
            failure =
                CloudError(200, QStringLiteral("bad_session"), QStringLiteral("the cloud sent no session"));
            retry = true;
        }
    } else {
        failure = _errorOf(reply);
        if (sessionGone(reply.status, failure->code)) {
            // Only a definite refusal ends the session kept on this PC; no answer never does.
            qDebug("the cloud ended the session (%s); signed out", qPrintable(failure->code));
            const std::optional<CloudSession> none;
            co_await _setSession(none, AuthEvent::SignedOut);
            emit sessionEndedByCloud();
        } else {
            retry = true;
        }
    }
    // After success _setSession has armed the next refresh already. Here the old session is still
    // in place with its timer spent or overtaken, so without this nothing would try again on its
    // own. The token is compared once more before arming.
    if (retry && _autoRefresh && _session && _session->refreshToken == token) {
        _refreshTimer = _clock.singleShot(refreshRetryMs, [this] {
            guardedTask({}, QStringLiteral("cloud session refresh failed"), _refresh());
        });
    }
    // Cleared before the signal, so that a woken caller which asks for a refresh starts one and
    // doesn't wait for a signal that has passed.
    _refreshing = false;
    emit _refreshEnded();
    // Thrown last: leaving earlier would keep the flag set and the waiting callers asleep.
    if (failure)
        throw *failure;
}

// The request goes through _send, not _rest, so an expired token is not refreshed merely to be
// given up. Whatever the answer, the local session ends.
QCoro::Task<> CloudClient::signOut()
{
    if (!_session)
        co_return;
    QUrl url = _url(QStringLiteral("/auth/v1/logout"));
    url.setQuery(QStringLiteral("scope=local"));
    const QByteArray post("POST");
    const QByteArray noBody;
    const QList<std::pair<QByteArray, QByteArray>> noHeaders;
    const Reply reply = co_await _send(post, url, noBody, noHeaders, true, requestTimeoutMs);
    // With 401, 403 or 404 there is nothing to log; other failures, such as status 0 when offline,
    // are noted.
    if (reply.status / 100 != 2 && reply.status != 401 && reply.status != 403 && reply.status != 404)
        qDebug("the cloud did not confirm the sign-out (%d); signed out here", reply.status);
    // _setSession drops the verifier only on SignedIn, so it is done here: a link mailed before
    // the sign-out can't sign in afterwards.
    co_await _forgetVerifier();
    const std::optional<CloudSession> none;
    co_await _setSession(none, AuthEvent::SignedOut);
}

// Backs up the timer, which normally refreshes 60 s before expiry, for when it ran late or its
// refresh failed. With 30'001 ms left the token is used as it is; with 30'000 or fewer it is
// refreshed first.
QCoro::Task<> CloudClient::_ensureFresh()
{
    if (!_session || !_autoRefresh)
        co_return;
    if (_session->expiresAt * 1000 - _clock.nowMs() > 30'000)
        co_return;
    try {
        co_await _refresh();
    } catch (const CloudError&) {
        // The request goes with the token there is; its own answer tells.
    }
}

// Sends with the session's token and repeats once at most, after a 401 and a refresh. Arguments
// are passed on as copies since the second sending needs them again.
QCoro::Task<CloudClient::Reply> CloudClient::_rest(QByteArray verb, QUrl url, QByteArray body,
                                                   QList<std::pair<QByteArray, QByteArray>> headers,
                                                   int timeoutMs)
{
    co_await _ensureFresh();
    Reply reply = co_await _send(verb, url, body, headers, true, timeoutMs);
    if (reply.status == 401 && _session && _autoRefresh) {
        bool refreshed = true;
        try {
            co_await _refresh();
        } catch (const CloudError&) {
            refreshed = false;
        }
        // The refresh may have ended the session. A repeat would then go out with the publishable
        // key as bearer, as a signed-out caller, so the 401 is returned instead.
        if (refreshed && _session)
            reply = co_await _send(verb, url, body, headers, true, timeoutMs);
    }
    co_return reply;
}

// An empty list is a normal result. A 200 whose body is no JSON array, such as a portal's page,
// becomes bad_body, so that it isn't mistaken for a table without rows.
QCoro::Task<QJsonArray> CloudClient::select(QString table, QString query)
{
    QUrl url = _url(QStringLiteral("/rest/v1/") + table);
    url.setQuery(query);
    const QByteArray get("GET");
    const QByteArray noBody;
    const QList<std::pair<QByteArray, QByteArray>> noHeaders;
    const Reply reply = co_await _rest(get, url, noBody, noHeaders, requestTimeoutMs);
    if (reply.status != 200)
        throw _errorOf(reply);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        throw CloudError(reply.status, QStringLiteral("bad_body"),
                         QStringLiteral("the cloud sent no list of rows"));
    co_return doc.array();
}

QCoro::Task<> CloudClient::upsert(QString table, QJsonArray rows, QStringList columns)
{
    QStringList quoted;
    // Quoted names keep special characters from being read as syntax. The columns id and name
    // become "id","name" and, encoded, %22id%22%2C%22name%22, which StrictMode leaves as it is.
    for (const QString& c : columns)
        quoted.append(QLatin1Char('"') + c + QLatin1Char('"'));
    QUrl url = _url(QStringLiteral("/rest/v1/") + table);
    url.setQuery(QString::fromLatin1("columns=" + QUrl::toPercentEncoding(quoted.join(QLatin1Char(',')))),
                 QUrl::StrictMode);
    const QList<std::pair<QByteArray, QByteArray>> headers = mergeHeaders();
    const QByteArray post("POST");
    const QByteArray payload = QJsonDocument(rows).toJson(QJsonDocument::Compact);
    const Reply reply = co_await _rest(post, url, payload, headers, requestTimeoutMs);
    if (reply.status / 100 != 2)
        throw _errorOf(reply);
}

// The filter is sent as given and is all that limits the deletion. No rows come back, so a filter
// that matches nothing also counts as success.
QCoro::Task<> CloudClient::remove(QString table, QString query)
{
    QUrl url = _url(QStringLiteral("/rest/v1/") + table);
    url.setQuery(query, QUrl::StrictMode);
    const QList<std::pair<QByteArray, QByteArray>> headers{{"Prefer", "return=minimal"}};
    const QByteArray verb("DELETE");
    const QByteArray noBody;
    const Reply reply = co_await _rest(verb, url, noBody, headers, requestTimeoutMs);
    if (reply.status / 100 != 2)
        throw _errorOf(reply);
}

QCoro::Task<QJsonValue> CloudClient::rpc(QString name, QJsonObject args, int timeoutMs)
{
    const QByteArray post("POST");
    const QUrl url = _url(QStringLiteral("/rest/v1/rpc/") + name);
    const QByteArray payload = QJsonDocument(args).toJson(QJsonDocument::Compact);
    const QList<std::pair<QByteArray, QByteArray>> noHeaders;
    const Reply reply = co_await _rest(post, url, payload, noHeaders, timeoutMs);
    if (reply.status / 100 != 2)
        throw _errorOf(reply);
    // A procedure that returns nothing answers with an empty body, which gives a null value rather
    // than an error.
    if (reply.body.trimmed().isEmpty())
        co_return QJsonValue();
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body);
    if (doc.isArray())
        co_return QJsonValue(doc.array());
    if (doc.isObject())
        co_return QJsonValue(doc.object());
    // A procedure's text, number or null: a document holds only objects and arrays.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + reply.body + "]");
    co_return wrapped.isArray() && wrapped.array().size() == 1 ? wrapped.array().at(0) : QJsonValue();
}

// Uses _rest like the table calls, with the same token renewal, but returns the body unparsed,
// since a function may answer with something other than JSON.
QCoro::Task<QByteArray> CloudClient::invokeFunction(QString name, QJsonObject body, int timeoutMs)
{
    const QByteArray post("POST");
    const QUrl url = _url(QStringLiteral("/functions/v1/") + name);
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    const Reply reply = co_await _rest(post, url, payload, headers, timeoutMs);
    if (reply.status / 100 != 2)
        throw _errorOf(reply);
    co_return reply.body;
}

} // namespace tivomer
