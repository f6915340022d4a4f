#pragma once

#include "app/net/http_transport.h"
#include "app/sync/caldav/dav_xml.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

namespace tivomer {

// One calendar object resource.
struct DavResource
{
    QString href; // absolute
    QString etag; // as the server sent it, quotes included; empty when it sent none
    QString ics;

    friend bool operator==(const DavResource&, const DavResource&) = default;
};

// One calendar collection found by discovery.
struct DavCalendar
{
    QString href; // absolute
    QString name;
    std::optional<QString> color;

    friend bool operator==(const DavCalendar&, const DavCalendar&) = default;
};

// What a collection says about its state in one request: its tag and its sync token.
struct DavCollectionState
{
    std::optional<QString> ctag;
    std::optional<QString> syncToken;
};

// The changes since a sync token (RFC 6578).
struct DavChanges
{
    QString syncToken;          // the token to ask with next time
    QList<DavResource> changed; // new and changed objects with their data
    QStringList removed;        // absolute hrefs of objects that are gone
};

// A refused sync token or a server without sync-collection: ask the full way instead.
struct DavSyncUnsupported final : std::exception
{
    const char* what() const noexcept override { return "sync-collection not available"; }
};

// The WebDAV and CalDAV requests of one account. Holds no state between requests; every
// operation must be awaited while the client lives.
//
// Credentials (Basic, or a bearer token from `token`) are attached to a request only when its
// URL has the account's own origin (scheme, host and port of the base) or one of
// `trustedOrigins`, and never over plain http except to loopback. This holds for every request,
// addresses taken from redirects and from the server's answers included: those are followed
// without credentials, and a 401 there ends the request with a message naming the host.
class CalDavClient final
{
public:
    using TokenCallback = std::function<QCoro::Task<QString>(bool fresh)>;

    struct Account
    {
        QUrl base;
        QString user{};
        QString password{};
        HttpTransport transport = {}; // httpTransport when empty
        TokenCallback token = {};     // bearer tokens (Google); none for Basic
        QList<QUrl> trustedOrigins{}; // origins beside the base's own (Google's JSON services)
        dav::XmlLimits xmlLimits{};
    };

    static constexpr int multigetBatch = 50;

    explicit CalDavClient(Account account);

    const QUrl& base() const { return _a.base; }

    QCoro::Task<QList<DavCalendar>> calendars();
    QCoro::Task<std::optional<QString>> ctag(QString href);
    // The tag and the sync token in one PROPFIND.
    QCoro::Task<DavCollectionState> state(QString href);
    // The objects with an occurrence in [from, to), with the fallbacks for servers that answer
    // that query with nothing.
    QCoro::Task<QList<DavResource>> events(QString href, QDateTime from, QDateTime to);
    // Throws DavSyncUnsupported when the server refuses the token or the report.
    QCoro::Task<DavChanges> changesSince(QString href, QString syncToken);
    QCoro::Task<QList<DavResource>> multiget(QString collection, QStringList hrefs);
    QCoro::Task<DavResponse> get(QString url);
    // etag none: create only (If-None-Match "*"); empty: unconditional; else If-Match that tag.
    // The new tag, empty when the server sent none.
    QCoro::Task<QString> put(QString href, QString ics, std::optional<QString> etag);
    // A 404 counts as done.
    QCoro::Task<> remove(QString href, QString etag);
    QCoro::Task<DavResponse> json(QString method, QString url, std::optional<QJsonValue> body = std::nullopt);

    // Whether credentials may travel to `url` for an account at `base`.
    static bool mayAuthorize(const QUrl& base, const QUrl& url, const QList<QUrl>& trustedOrigins = {});
    // Same scheme, host and port (the scheme's default when none is written).
    static bool sameOrigin(const QUrl& a, const QUrl& b);
    static bool isLoopback(const QString& host);

private:
    QCoro::Task<DavResponse> _request(QString method, QUrl url, std::optional<QByteArray> body,
                                      DavHeaders headers);
    QCoro::Task<QString> _auth(bool fresh);
    QCoro::Task<dav::XmlElement> _xml(QString method, QUrl url, QString body, QString depth);
    std::pair<QList<DavResource>, QStringList> _resources(const dav::XmlElement& document,
                                                          const QUrl& collection) const;
    std::optional<QString> _hrefIn(const dav::XmlElement& document, QStringView name) const;

    Account _a;
};

// Bytes of a request and its answer, for the benchmark's counts; wraps any transport (httpTransport
// when empty).
struct TransferCount
{
    qint64 requests = 0;
    qint64 sent = 0;
    qint64 received = 0;
};
HttpTransport countingTransport(HttpTransport inner, std::shared_ptr<TransferCount> count);

} // namespace tivomer
