#include "app/net/http_transport.h"

#include "app/net/dav_exception.h"

#include <QCoro/QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <memory>

namespace tivomer {

DavHeaders::DavHeaders(std::initializer_list<QPair<QString, QString>> pairs)
{
    for (const auto& p : pairs)
        set(p.first, p.second);
}

void DavHeaders::set(const QString& name, const QString& value)
{
    for (auto& p : _pairs) {
        if (p.first.compare(name, Qt::CaseInsensitive) == 0) {
            p = {name, value};
            return;
        }
    }
    _pairs.append({name, value});
}

std::optional<QString> DavHeaders::value(const QString& name) const
{
    for (const auto& p : _pairs)
        if (p.first.compare(name, Qt::CaseInsensitive) == 0)
            return p.second;
    return std::nullopt;
}

namespace {

// One exchange on its own manager; ends with done() exactly once.
class Exchange final : public QObject
{
    Q_OBJECT

public:
    Exchange(const QString& method, const QUrl& url, const DavHeaders& headers,
             const std::optional<QByteArray>& body, const TransportLimits& limits)
        : _limits(limits)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        for (const auto& [name, value] : headers.pairs())
            request.setRawHeader(name.toUtf8(), value.toUtf8());
        if (body)
            request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
        // Nobody fills the manager's challenge: credentials go only where the caller put them, and
        // a 401 comes back as an answer.

        _reply = _manager.sendCustomRequest(request, method.toLatin1(), body.value_or(QByteArray()));
        // Qt tells when the request went out, not when the connection stood, and not always: until
        // it does, the connection and the head share one deadline.
        _headTimer.setSingleShot(true);
        connect(&_headTimer, &QTimer::timeout, this, [this] { _fail(QStringLiteral("no answer in time")); });
        connect(_reply, &QNetworkReply::requestSent, this, [this] {
            if (_headTimer.isActive())
                _headTimer.start(_limits.head);
        });
        // From the head on, the body must keep coming (idle) and end in time (total).
        _idleTimer.setSingleShot(true);
        connect(&_idleTimer, &QTimer::timeout, this,
                [this] { _fail(QStringLiteral("the answer stopped coming")); });
        _totalTimer.setSingleShot(true);
        connect(&_totalTimer, &QTimer::timeout, this,
                [this] { _fail(QStringLiteral("the answer took too long")); });
        connect(_reply, &QNetworkReply::metaDataChanged, this, [this] {
            _headTimer.stop();
            if (!_ended)
                _idleTimer.start(_limits.idle);
        });
        connect(_reply, &QNetworkReply::readyRead, this, [this] { _read(); });
        connect(_reply, &QNetworkReply::finished, this, [this] { _finish(); });
        _headTimer.start(_limits.connect + _limits.head);
        _totalTimer.start(_limits.total);
    }

    ~Exchange() override
    {
        // The manager goes with this object and takes the reply along; it must not call back here.
        if (_reply) {
            QObject::disconnect(_reply, nullptr, this, nullptr);
            _reply->abort();
        }
    }

    bool ended() const { return _ended; }
    const std::optional<QString>& failure() const { return _failure; }
    bool answered() const { return _answered; }
    DavResponse take() { return std::move(_response); }

signals:
    void done();

private:
    void _read()
    {
        if (_ended || !_reply->isOpen())
            return;
        const QByteArray chunk = _reply->readAll();
        if (qint64(_body.size()) + chunk.size() > _limits.maxBodyBytes) {
            _fail(QStringLiteral("the answer is larger than %1 bytes").arg(_limits.maxBodyBytes), true);
            return;
        }
        _body.append(chunk);
        if (!chunk.isEmpty())
            _idleTimer.start(_limits.idle);
    }

    void _finish()
    {
        if (_ended)
            return;
        _read();
        if (_ended)
            return;
        const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            _fail(_reply->errorString());
            return;
        }
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(_body);
        if (decoder.hasError()) {
            _fail(QStringLiteral("the answer is not UTF-8"), true);
            return;
        }
        _response.code = status.toInt();
        _response.body = std::move(text);
        _response.bytesReceived = _body.size();
        for (const auto& [name, value] : _reply->rawHeaderPairs()) {
            const QString key = QString::fromLatin1(name).toLower();
            const QString v = QString::fromUtf8(value);
            auto it = _response.headers.find(key);
            if (it == _response.headers.end())
                _response.headers.insert(key, v);
            else
                *it += u',' + v;
        }
        _end();
    }

    void _fail(const QString& reason, bool answered = false)
    {
        if (_ended)
            return;
        _failure = reason;
        _answered = answered;
        _reply->abort();
        _end();
    }

    void _end()
    {
        _ended = true;
        _headTimer.stop();
        _idleTimer.stop();
        _totalTimer.stop();
        _body.clear();
        emit done();
    }

    TransportLimits _limits;
    QNetworkAccessManager _manager;
    QNetworkReply* _reply = nullptr;
    QTimer _headTimer;
    QTimer _idleTimer;
    QTimer _totalTimer;
    QByteArray _body;
    DavResponse _response;
    std::optional<QString> _failure;
    bool _answered = false;
    bool _ended = false;
};

} // namespace

QCoro::Task<DavResponse> httpTransport(QString method, QUrl url, DavHeaders headers,
                                       std::optional<QByteArray> body, TransportLimits limits)
{
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https") || url.host().isEmpty())
        throw TransportError(QStringLiteral("not an http or https address"));
    auto exchange = std::make_unique<Exchange>(method, url, headers, body, limits);
    if (!exchange->ended())
        co_await qCoro(exchange.get(), &Exchange::done);
    if (exchange->failure())
        throw TransportError(*exchange->failure(), exchange->answered());
    co_return exchange->take();
}

QCoro::Task<DavResponse> httpTransport(QString method, QUrl url, DavHeaders headers,
                                       std::optional<QByteArray> body)
{
    return httpTransport(std::move(method), std::move(url), std::move(headers), std::move(body),
                         TransportLimits{});
}

HttpTransport httpTransportWith(TransportLimits limits)
{
    return [limits](QString method, QUrl url, DavHeaders headers, std::optional<QByteArray> body) {
        return httpTransport(std::move(method), std::move(url), std::move(headers), std::move(body), limits);
    };
}

} // namespace tivomer

#include "http_transport.moc"
