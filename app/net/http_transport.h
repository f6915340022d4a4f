#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

namespace tivomer {

// Request headers in the order they are set; a later value of a name replaces an earlier one
// (names compare case-insensitively).
class DavHeaders final
{
public:
    DavHeaders() = default;
    DavHeaders(std::initializer_list<QPair<QString, QString>> pairs);

    void set(const QString& name, const QString& value);
    std::optional<QString> value(const QString& name) const;
    const QList<QPair<QString, QString>>& pairs() const { return _pairs; }

private:
    QList<QPair<QString, QString>> _pairs;
};

// One HTTP answer.
struct DavResponse
{
    int code = 0;
    QString body{};
    // Names in lower case; several values of one name joined by ",".
    QHash<QString, QString> headers{};
    qint64 bytesReceived = 0; // body bytes as they came over the wire (after decompression)
};

struct TransportLimits
{
    // Until the request is out; Qt does not always tell, and then connect + head bound both.
    std::chrono::milliseconds connect{20000};
    // From the request's sending to the head of the answer.
    std::chrono::milliseconds head{40000};
    // Between two pieces of the body once the head is in: a body that stops without end would
    // otherwise hold the refresh and the write-backs waiting on it for the rest of the run.
    std::chrono::milliseconds idle{60000};
    // The whole exchange, however slowly the pieces come.
    std::chrono::milliseconds total{600000};
    // Larger bodies are refused: a server cannot make the calendar hold what it sends without end.
    qint64 maxBodyBytes = 128LL * 1024 * 1024;
};

using HttpTransport = std::function<QCoro::Task<DavResponse>(QString method, QUrl url, DavHeaders headers,
                                                             std::optional<QByteArray> body)>;

// One request on a client of its own, closed when the call ends (no connection is reused);
// redirects are not followed. Connection failures, time-outs and bodies that are too large or
// not strict UTF-8 throw TransportError; every HTTP status is an answer.
QCoro::Task<DavResponse> httpTransport(QString method, QUrl url, DavHeaders headers,
                                       std::optional<QByteArray> body);
QCoro::Task<DavResponse> httpTransport(QString method, QUrl url, DavHeaders headers,
                                       std::optional<QByteArray> body, TransportLimits limits);

// httpTransport with other limits (tests, the benchmark).
HttpTransport httpTransportWith(TransportLimits limits);

} // namespace tivomer
