#pragma once

#include <QByteArray>
#include <QList>
#include <QUrl>
#include <utility>

namespace tivomer::clouddev {

// One HTTP request as read whole off a connection, within the server's limits.
class HttpRequest final
{
public:
    enum class Method
    {
        Get,
        Head,
        Post,
        Put,
        Patch,
        Delete,
        Options,
        Other
    };
    using Headers = QList<std::pair<QByteArray, QByteArray>>;

    HttpRequest() = default;
    HttpRequest(Method method, QByteArray methodName, QUrl url, Headers headers, QByteArray body)
        : _method(method), _methodName(std::move(methodName)), _url(std::move(url)),
          _headers(std::move(headers)), _body(std::move(body))
    {}

    Method method() const { return _method; }
    const QByteArray& methodName() const { return _methodName; }
    const QUrl& url() const { return _url; }
    const Headers& headers() const { return _headers; }
    const QByteArray& body() const { return _body; }
    // The first header of that name (case-insensitive), or empty.
    QByteArray header(const char* name) const
    {
        for (const auto& [key, value] : _headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }

    static Method methodOf(const QByteArray& name)
    {
        static const std::pair<const char*, Method> known[] = {
            {"GET", Method::Get},     {"HEAD", Method::Head},     {"POST", Method::Post},
            {"PUT", Method::Put},     {"PATCH", Method::Patch},   {"DELETE", Method::Delete},
            {"OPTIONS", Method::Options}};
        for (const auto& [text, m] : known) {
            if (name == text)
                return m;
        }
        return Method::Other;
    }

private:
    Method _method = Method::Get;
    QByteArray _methodName = "GET";
    QUrl _url;
    Headers _headers;
    QByteArray _body;
};

} // namespace tivomer::clouddev
