#include "app/auth/google_auth.h"

#include "app/auth/loopback_redirect.h"
#include "app/i18n/tr.h"
#include "app/net/dav_exception.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <stdexcept>

namespace tivomer {

namespace {

using namespace Qt::StringLiterals;

constexpr char kUnreserved[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
static_assert(sizeof(kUnreserved) - 1 == 66);

// application/x-www-form-urlencoded: blanks as "+", everything but the unreserved characters
// percent-encoded.
QByteArray formEncode(const QString& text)
{
    return QUrl::toPercentEncoding(text).replace("%20", "+");
}

QByteArray formBody(const QList<QPair<QString, QString>>& params)
{
    QByteArray out;
    for (const auto& [key, value] : params) {
        if (!out.isEmpty())
            out += '&';
        out += formEncode(key) + '=' + formEncode(value);
    }
    return out;
}

const DavHeaders kFormHeaders{{u"Content-Type"_s, u"application/x-www-form-urlencoded"_s}};

} // namespace

GoogleAuth::GoogleAuth(Options options, QObject* parent) : QObject(parent), _options(std::move(options))
{
    if (!_options.transport)
        _options.transport =
            httpTransportWith({.connect = std::chrono::seconds(20), .head = std::chrono::seconds(40)});
    if (!_options.openBrowser)
        _options.openBrowser = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

GoogleAuth::~GoogleAuth() = default;

QString GoogleAuth::randomString(int n)
{
    QString out;
    out.reserve(n);
    QRandomGenerator* secure = QRandomGenerator::system();
    for (int i = 0; i < n; ++i)
        out += QLatin1Char(kUnreserved[secure->bounded(66)]);
    return out;
}

QString GoogleAuth::challengeOf(const QString& verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QString> GoogleAuth::emailFrom(const std::optional<QString>& idToken)
{
    if (!idToken)
        return std::nullopt;
    const QStringList parts = idToken->split(u'.');
    if (parts.size() < 2)
        return std::nullopt;
    QByteArray payload = parts[1].toLatin1();
    while (payload.endsWith('='))
        payload.chop(1);
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::Base64UrlEncoding |
                                                                     QByteArray::OmitTrailingEquals |
                                                                     QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*decoded);
    const QJsonValue email = doc.object().value("email"_L1);
    if (!doc.isObject() || !email.isString())
        return std::nullopt;
    return email.toString();
}

QUrl GoogleAuth::loginUrl(const QString& redirectUri, const QString& challenge, const QString& state) const
{
    const QList<QPair<QString, QString>> params{
        {u"client_id"_s, _options.services.clientId},
        {u"redirect_uri"_s, redirectUri},
        {u"response_type"_s, u"code"_s},
        {u"scope"_s, u"openid email "_s + QLatin1String(GoogleServices::calendarScope) + u' ' +
                         QLatin1String(GoogleServices::tasksScope)},
        {u"code_challenge"_s, challenge},
        {u"code_challenge_method"_s, u"S256"_s},
        {u"state"_s, state},
        {u"access_type"_s, u"offline"_s},
        {u"prompt"_s, u"consent"_s},
    };
    QUrl url = _options.services.authorize;
    url.setQuery(QString::fromLatin1(formBody(params)), QUrl::StrictMode);
    return url;
}

QByteArray GoogleAuth::donePage(bool good)
{
    const QString title = tivomer::tr(u"티보메르"_s).toHtmlEscaped();
    const QString heading =
        (good ? tivomer::tr(u"구글 캘린더를 연결했어요"_s) : tivomer::tr(u"연결하지 못했어요"_s))
            .toHtmlEscaped();
    const QString line = tivomer::tr(u"이 창을 닫고 티보메르로 돌아가 주세요."_s).toHtmlEscaped();
    return (u"<!doctype html><html><head><meta charset=\"utf-8\"><title>"_s + title +
            u"</title></head><body style=\"font-family:sans-serif;text-align:center;margin-top:80px\"><h2>"_s +
            heading + u"</h2><p>"_s + line + u"</p></body></html>"_s)
        .toUtf8();
}

QCoro::Task<std::optional<GoogleLogin>> GoogleAuth::signIn()
{
    const QString verifier = randomString(64);
    const QString challenge = challengeOf(verifier);
    const QString state = randomString(24);

    LoopbackRedirect server(state, &GoogleAuth::donePage);
    if (!server.listen())
        throw DavException(tivomer::tr(u"인터넷 연결을 확인해 주세요."_s));
    const QString redirectUri = u"http://127.0.0.1:"_s + QString::number(server.port());
    if (!_options.openBrowser(loginUrl(redirectUri, challenge, state)))
        throw DavException(tivomer::tr(u"브라우저를 열지 못했어요."_s));

    const std::optional<QUrlQuery> query = co_await server.wait(_options.signInTimeout);
    if (!query)
        co_return std::nullopt;
    const QString code = query->queryItemValue(u"code"_s, QUrl::FullyDecoded);
    if (!query->hasQueryItem(u"code"_s) || code.isEmpty())
        co_return std::nullopt;

    // Named first: gcc 12 miscompiles braced lists inside co_await.
    QList<QPair<QString, QString>> exchange;
    exchange << qMakePair(u"grant_type"_s, u"authorization_code"_s) << qMakePair(u"code"_s, code)
             << qMakePair(u"code_verifier"_s, verifier) << qMakePair(u"redirect_uri"_s, redirectUri);
    const QJsonObject answer = co_await _token(std::move(exchange));
    const QJsonValue refresh = answer.value("refresh_token"_L1);
    if (!refresh.isString() || refresh.toString().isEmpty())
        throw DavException(tivomer::tr(u"구글이 열쇠를 주지 않았어요. 다시 해 주세요."_s));
    const QJsonValue id = answer.value("id_token"_L1);
    const std::optional<QString> idToken = id.isString() ? std::optional(id.toString()) : std::nullopt;
    const QString access = _remember(refresh.toString(), answer);
    co_return GoogleLogin{.refreshToken = refresh.toString(),
                          .email = emailFrom(idToken).value_or(QString()),
                          .idToken = idToken,
                          .accessToken = access};
}

QCoro::Task<QString> GoogleAuth::accessToken(QString refreshToken, bool fresh)
{
    if (!fresh) {
        const auto cached = _tokens.constFind(refreshToken);
        if (cached != _tokens.constEnd() && UtcInstant::now() < cached->second.addSecs(-60))
            co_return cached->first;
    }
    QList<QPair<QString, QString>> refresh;
    refresh << qMakePair(u"grant_type"_s, u"refresh_token"_s) << qMakePair(u"refresh_token"_s, refreshToken);
    const QJsonObject answer = co_await _token(std::move(refresh));
    co_return _remember(refreshToken, answer);
}

QCoro::Task<> GoogleAuth::revoke(QString token)
{
    _tokens.remove(token);
    try {
        const QString post = u"POST"_s;
        std::optional<QByteArray> body = "token=" + formEncode(token);
        co_await _options.transport(post, _options.services.revoke, kFormHeaders, std::move(body));
    } catch (...) {
        // Nothing to do about it: the grant ends with Google's own expiry then.
    }
}

QCoro::Task<QJsonObject> GoogleAuth::_token(QList<QPair<QString, QString>> params)
{
    params.prepend({u"client_id"_s, _options.services.clientId});
    DavResponse response;
    try {
        const QString post = u"POST"_s;
        std::optional<QByteArray> body = formBody(params);
        response = co_await _options.transport(post, _options.services.token, kFormHeaders, std::move(body));
    } catch (const TransportError&) {
        throw DavException(tivomer::tr(u"인터넷 연결을 확인해 주세요."_s));
    }
    if (response.code == 400 || response.code == 401)
        throw DavException(tivomer::tr(u"구글 연결이 끊겼어요. 연동을 끊고 다시 연결해 주세요."_s), 401);
    if (response.code < 200 || response.code > 299)
        throw DavException(tivomer::tr(u"구글이 응답하지 않아요 ({code})."_s, {{u"code"_s, response.code}}),
                           response.code);
    const QJsonDocument doc = QJsonDocument::fromJson(response.body.toUtf8());
    if (!doc.isObject())
        throw std::runtime_error("the token answer is not a JSON object");
    co_return doc.object();
}

QString GoogleAuth::_remember(const QString& refreshToken, const QJsonObject& answer)
{
    const QJsonValue access = answer.value("access_token"_L1);
    if (!access.isString())
        throw std::runtime_error("the token answer has no access token");
    const QJsonValue lifetime = answer.value("expires_in"_L1);
    // Google sends a number; a huge or negative one must not wrap the expiry.
    const double seconds = lifetime.isDouble() ? lifetime.toDouble() : 3600.0;
    const qint64 whole = seconds > 0 && seconds < 1e9 ? qint64(seconds) : 0;
    _tokens.insert(refreshToken, {access.toString(), UtcInstant::now().addSecs(whole)});
    return access.toString();
}

} // namespace tivomer
