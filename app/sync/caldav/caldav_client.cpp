/*
 * Talks to a CalDAV server for one account: finds the calendars, reads their objects and changes,
 * and writes or deletes single objects. Requests go through _request, which decides for every
 * address whether credentials may go there, follows redirects and renews a token once; _xml adds
 * the status check and the parsing. Objects a server lists without their data are fetched
 * afterwards by multiget. The entity tags and sync tokens that a read returns are what put, remove
 * and changesSince take later. countingTransport stands apart: it wraps a transport and adds up
 * its traffic.
 */
#include "app/sync/caldav/caldav_client.h"

#include "app/i18n/tr.h"
#include "app/net/dav_exception.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace tivomer {

using namespace Qt::StringLiterals;
using dav::XmlElement;

namespace {

// Elements are looked up by namespace and local name, so the prefixes a server picks do not
// matter.
const QString kDav = QString::fromLatin1(dav::nsDav);
const QString kCal = QString::fromLatin1(dav::nsCalDav);
const QString kCs = QString::fromLatin1(dav::nsCalendarServer);
const QString kIc = QString::fromLatin1(dav::nsAppleIcal);

// The one spelling of an address used here as a key: the tests against the collection's own
// address compare these strings, so both sides must come through this function.
QString urlText(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded);
}

// Cuts a moment down to midnight of its UTC day. 08:00 on 10 March at UTC+9 is 23:00 on 9 March in
// UTC, so the bound falls on the 9th.
QString utcBound(const QDateTime& local)
{
    return local.toUTC().date().toString(u"yyyyMMdd"_s) + u"T000000Z"_s;
}

// Looks at direct children only: a propstat deeper down has a status of its own, and a 404 there
// speaks of one missing property, not of the object.
QString statusText(const XmlElement& response)
{
    for (const XmlElement& child : response.children)
        if (child.is(kDav, u"status"))
            return child.allText();
    return {};
}

int statusCode(const QString& statusLine)
{
    // "HTTP/1.1 404 Not Found"
    const QStringList parts = statusLine.split(u' ', Qt::SkipEmptyParts);
    // "HTTP/1.1 404 Not Found" splits into four parts and the second gives 404. An empty or
    // one-word line, or a second part that is no number, gives 0, which matches none of the codes
    // tested for.
    return parts.size() >= 2 ? parts[1].toInt() : 0;
}

// Braced lists inside coroutines trip GCC 12; these build the values outside of them.
DavException withCode(const QString& text, int code)
{
    TrArgs args;
    args.insert(u"code"_s, code);
    return DavException(tr(text, args), code);
}

DavHeaders oneHeader(const QString& name, const QString& value)
{
    DavHeaders headers;
    headers.set(name, value);
    return headers;
}

} // namespace

// An account without a transport gets the default one, so _request can call it without a check.
CalDavClient::CalDavClient(Account account) : _a(std::move(account))
{
    if (!_a.transport)
        _a.transport = [](QString method, QUrl url, DavHeaders headers, std::optional<QByteArray> body) {
            return httpTransport(std::move(method), std::move(url), std::move(headers), std::move(body));
        };
}

bool CalDavClient::isLoopback(const QString& host)
{
    if (host.compare(u"localhost"_s, Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Compares scheme, host and port, leaving path and user aside. An address without a host matches
// nothing, not even itself.
bool CalDavClient::sameOrigin(const QUrl& a, const QUrl& b)
{
    const QString scheme = a.scheme().toLower();
    if (scheme != b.scheme().toLower() || a.host().toLower() != b.host().toLower() || a.host().isEmpty())
        return false;
    // A port left out equals the scheme's default written out: https without a port matches https
    // with 443, but not https with 8443.
    const int defaultPort = scheme == u"https" ? 443 : scheme == u"http" ? 80 : -1;
    return a.port(defaultPort) == b.port(defaultPort);
}

// Decides whether credentials may go to an address. The scheme is tested before the origin, so
// plain http to a remote host is refused even when it is the account's own server or a listed
// origin.
bool CalDavClient::mayAuthorize(const QUrl& base, const QUrl& url, const QList<QUrl>& trustedOrigins)
{
    if (url.scheme() != u"https" && url.scheme() != u"http")
        return false;
    if (url.scheme() == u"http" && !isLoopback(url.host()))
        return false;
    if (sameOrigin(base, url))
        return true;
    return std::any_of(trustedOrigins.cbegin(), trustedOrigins.cend(),
                       [&](const QUrl& trusted) { return sameOrigin(trusted, url); });
}

// A token source, when the account has one, takes precedence over user and password. fresh is
// handed on to it and is set once the server has turned a token down; Basic has no use for it.
QCoro::Task<QString> CalDavClient::_auth(bool fresh)
{
    if (_a.token) {
        const QString token = co_await _a.token(fresh);
        co_return u"Bearer "_s + token;
    }
    co_return u"Basic "_s + QString::fromLatin1((_a.user + u':' + _a.password).toUtf8().toBase64());
}

// Sends one request and sees it through redirects and one token renewal. Other statuses, errors
// included, go back to the caller to judge. The parameters are taken by value because the
// coroutine suspends, and references could outlive what they point to.
QCoro::Task<DavResponse> CalDavClient::_request(QString method, QUrl url, std::optional<QByteArray> body,
                                                DavHeaders headers)
{
    QUrl current = url;
    bool fresh = false;
    // Redirects and the token renewal share these five attempts. Four redirects followed by a real
    // answer still succeed; a fifth redirect ends the loop and throws.
    for (int attempt = 0; attempt < 5; ++attempt) {
        DavHeaders h;
        // Asked again on every round, since a redirect may have moved current to another origin.
        // There the request goes out without an Authorization header unless that origin is
        // trusted.
        const bool authorized = mayAuthorize(_a.base, current, _a.trustedOrigins);
        if (authorized) {
            const QString authorization = co_await _auth(fresh);
            h.set(u"Authorization"_s, authorization);
        } else if (attempt == 0 && current.scheme() == u"http" && sameOrigin(_a.base, current)) {
            // The account's own server over plain http: its password would travel in the clear.
            throw DavException(tr(
                u"암호화되지 않은 주소(http)로는 로그인 정보를 보내지 않아요. https 주소를 넣어 주세요."_s));
        }
        if (body)
            h.set(u"Content-Type"_s,
                  method == u"PUT" ? u"text/calendar; charset=utf-8"_s : u"application/xml; charset=utf-8"_s);
        // The caller's headers go in after the default Content-Type; json() brings one of its own.
        for (const auto& [name, value] : headers.pairs())
            h.set(name, value);

        // Headers and body are passed as copies, not moved, because a later round may have to send
        // the same body again.
        DavResponse response = co_await _a.transport(method, current, h, body);
        if (response.code == 401 && !authorized) {
            // The password stays with the account's own address, wherever the server points.
            TrArgs args;
            args.insert(u"host"_s, current.host());
            throw DavException(
                tr(u"로그인 정보는 계정의 서버 주소에만 보내요. 서버가 다른 주소({host})로 보냈어요."_s,
                   args),
                401);
        }
        if (response.code == 401) {
            // The same password would only be turned down again, so there is no second try; a
            // token may merely have expired.
            if (!_a.token)
                throw DavException(tr(u"아이디나 앱 암호가 맞지 않아요."_s), 401);
            if (fresh)
                throw DavException(tr(u"구글 연결이 끊겼어요. 연동을 끊고 다시 연결해 주세요."_s), 401);
            // Stays set for the remaining rounds, so a second 401 throws even if a redirect came
            // in between.
            fresh = true;
            continue;
        }
        if (response.code == 301 || response.code == 302 || response.code == 307 || response.code == 308) {
            const auto location = response.headers.constFind(u"location"_s);
            if (location != response.headers.cend()) {
                // Location may be relative: "/dav/" keeps the current scheme, host and port. The
                // next round repeats the method and the body, which PROPFIND and REPORT need. A
                // Location that is missing or not http(s) leaves the redirect itself as the
                // answer.
                const QUrl next = current.resolved(QUrl(location->trimmed()));
                if (next.isValid() && (next.scheme() == u"https" || next.scheme() == u"http")) {
                    current = next;
                    continue;
                }
            }
        }
        co_return response;
    }
    throw DavException(tr(u"서버 주소가 계속 바뀌어요."_s));
}

// Sends an XML body and gives the parsed answer. Depth 0 asks about the address itself, 1 also
// about its direct members.
QCoro::Task<XmlElement> CalDavClient::_xml(QString method, QUrl url, QString body, QString depth)
{
    std::optional<QByteArray> bytes = body.toUtf8();
    DavHeaders headers = oneHeader(u"Depth"_s, depth);
    const DavResponse response = co_await _request(method, url, std::move(bytes), std::move(headers));
    // The whole 2xx range passes, because WebDAV answers these queries with 207. A redirect that
    // _request could not follow ends here as an error with its code.
    if (response.code < 200 || response.code > 299)
        throw withCode(u"서버가 응답하지 않아요 ({code})."_s, response.code);
    std::optional<XmlElement> document = dav::parseXml(response.body, _a.xmlLimits);
    if (!document)
        throw DavException(tr(u"서버 응답을 읽지 못했어요."_s));
    co_return std::move(*document);
}

// Used in discovery, where the wanted address sits in an href inside a named property. The walk is
// a std::function so that the lambda can call itself.
std::optional<QString> CalDavClient::_hrefIn(const XmlElement& document, QStringView name) const
{
    // The first element of that name, in any namespace, that holds a DAV:href with text.
    const std::function<std::optional<QString>(const XmlElement&)> walk =
        [&](const XmlElement& node) -> std::optional<QString> {
        for (const XmlElement& child : node.children) {
            if (child.name == name)
                if (const XmlElement* href = child.find(kDav, u"href"); href && !href->allText().isEmpty())
                    return href->allText();
            // Also reached when the child has the right name but no usable href, so the search
            // goes on inside it and then with its siblings.
            if (std::optional<QString> below = walk(child))
                return below;
        }
        return std::nullopt;
    };
    return walk(document);
}

// Sorts a multistatus answer into objects that came with their calendar data and addresses that
// came without it. Callers pass the second list to multiget, or drop it.
std::pair<QList<DavResource>, QStringList> CalDavClient::_resources(const XmlElement& document,
                                                                    const QUrl& collection) const
{
    QList<DavResource> resources;
    QStringList withoutData;
    const QString self = urlText(collection);
    for (const XmlElement* response : document.findAll(kDav, u"response")) {
        const XmlElement* hrefElement = response->find(kDav, u"href");
        const QString raw = hrefElement ? hrefElement->allText() : QString();
        if (raw.isEmpty())
            continue;
        // Servers may answer with a bare path or a full address; both resolve to the same absolute
        // form.
        const QString href = urlText(collection.resolved(QUrl(raw)));
        // A listing may include the collection itself, which is not an object in it.
        if (href == self)
            continue;
        const XmlElement* data = response->find(kCal, u"calendar-data");
        const QString ics = data ? data->allText() : QString();
        if (!ics.isEmpty()) {
            const XmlElement* etag = response->find(kDav, u"getetag");
            // A missing tag becomes an empty string, which put and remove take as "send no
            // If-Match".
            resources.append({href, etag ? etag->allText() : QString(), ics});
        } else if (!raw.endsWith(u'/')) {
            // A closing slash marks a nested collection, which has no calendar data to fetch.
            withoutData.append(href);
        }
    }
    return {resources, withoutData};
}

// Discovery in three steps, each needing the address found by the one before: the signed-in
// principal, its calendar home, then the collections in that home. A missing principal or home
// throws; a home without fitting calendars gives an empty list.
QCoro::Task<QList<DavCalendar>> CalDavClient::calendars()
{
    // The first question goes to the server's root whatever path the account was given; scheme,
    // host and port stay.
    QUrl root = _a.base;
    root.setPath(u"/"_s);
    root.setQuery(QString());
    root.setFragment(QString());
    const QString propfind = u"PROPFIND"_s;
    const QString principalQuery =
        u"<d:propfind xmlns:d=\"DAV:\"><d:prop><d:current-user-principal/></d:prop></d:propfind>"_s;
    const QString depthZero = u"0"_s;
    const XmlElement principalAnswer = co_await _xml(propfind, root, principalQuery, depthZero);
    const std::optional<QString> principalHref = _hrefIn(principalAnswer, u"current-user-principal");
    if (!principalHref)
        throw DavException(tr(u"캘린더 계정을 찾지 못했어요."_s));

    const QUrl principal = _a.base.resolved(QUrl(*principalHref));
    const QString homeQuery = u"<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
                              "<d:prop><c:calendar-home-set/></d:prop></d:propfind>"_s;
    const XmlElement homeAnswer = co_await _xml(propfind, principal, homeQuery, depthZero);
    const std::optional<QString> homeHref = _hrefIn(homeAnswer, u"calendar-home-set");
    if (!homeHref)
        throw DavException(tr(u"캘린더 폴더를 찾지 못했어요."_s));

    // Resolved against the principal, not the base, as a relative href belongs to the answer it
    // came in. A full address may name another host, and then mayAuthorize decides whether the
    // credentials go along.
    const QUrl home = principal.resolved(QUrl(*homeHref));
    const QString listingQuery = u"<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\" "
                                 "xmlns:ic=\"http://apple.com/ns/ical/\"><d:prop>"
                                 "<d:resourcetype/><d:displayname/><ic:calendar-color/"
                                 "><c:supported-calendar-component-set/>"
                                 "</d:prop></d:propfind>"_s;
    const QString depthOne = u"1"_s;
    const XmlElement listing = co_await _xml(propfind, home, listingQuery, depthOne);

    QList<DavCalendar> out;
    for (const XmlElement* response : listing.findAll(kDav, u"response")) {
        const XmlElement* hrefElement = response->find(kDav, u"href");
        const QString href = hrefElement ? hrefElement->allText() : QString();
        if (href.isEmpty())
            continue;
        const XmlElement* type = response->find(kDav, u"resourcetype");
        // The home also lists itself and may hold ordinary folders; only entries typed as a CalDAV
        // calendar are kept.
        bool calendar = false;
        if (type)
            for (const XmlElement& child : type->children)
                calendar = calendar || child.is(kCal, u"calendar");
        if (!calendar)
            continue;
        const QList<const XmlElement*> comps = response->findAll(kCal, u"comp");
        // A server that names no component types is given the benefit of the doubt. One that names
        // only VTODO is a task list and is skipped; VTODO together with VEVENT is kept.
        if (!comps.isEmpty()) {
            bool events = false;
            for (const XmlElement* comp : comps)
                events = events || comp->attribute(u"name") == u"VEVENT"_s;
            if (!events)
                continue;
        }
        const XmlElement* name = response->find(kDav, u"displayname");
        const XmlElement* color = response->find(kIc, u"calendar-color");
        const QString nameText = name ? name->allText() : QString();
        const QString colorText = color ? color->allText() : QString();
        // A calendar without a name gets a general one, while a missing colour stays none, so the
        // caller can tell that the server set no colour.
        out.append({urlText(home.resolved(QUrl(href))), nameText.isEmpty() ? tr(u"캘린더"_s) : nameText,
                    colorText.isEmpty() ? std::nullopt : std::optional<QString>(colorText)});
    }
    co_return out;
}

// Reads the tag a server changes whenever something in the collection changes, so an equal tag
// spares a full read. None means that the server gave no tag, not that nothing changed.
QCoro::Task<std::optional<QString>> CalDavClient::ctag(QString href)
{
    const QString propfind = u"PROPFIND"_s;
    const QUrl url(href);
    const QString query =
        u"<d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"http://calendarserver.org/ns/\"><d:prop><cs:getctag/>"
        "</d:prop></d:propfind>"_s;
    const QString depth = u"0"_s;
    const XmlElement answer = co_await _xml(propfind, url, query, depth);
    const XmlElement* tag = answer.find(kCs, u"getctag");
    const QString text = tag ? tag->allText() : QString();
    co_return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Asks for the tag and the sync token in one request. A server may support either one alone, so
// each is filled in only when it came with text.
QCoro::Task<DavCollectionState> CalDavClient::state(QString href)
{
    const QString propfind = u"PROPFIND"_s;
    const QUrl url(href);
    const QString query =
        u"<d:propfind xmlns:d=\"DAV:\" xmlns:cs=\"http://calendarserver.org/ns/\"><d:prop><cs:getctag/>"
        "<d:sync-token/></d:prop></d:propfind>"_s;
    const QString depth = u"0"_s;
    const XmlElement answer = co_await _xml(propfind, url, query, depth);
    DavCollectionState out;
    if (const XmlElement* tag = answer.find(kCs, u"getctag"); tag && !tag->allText().isEmpty())
        out.ctag = tag->allText();
    if (const XmlElement* token = answer.find(kDav, u"sync-token"); token && !token->allText().isEmpty())
        out.syncToken = token->allText();
    co_return out;
}

// Fetches the data of known objects in batches of multigetBatch, one request after another. An
// empty list sends nothing, which events relies on.
QCoro::Task<QList<DavResource>> CalDavClient::multiget(QString collection, QStringList hrefs)
{
    const QUrl url(collection);
    QList<DavResource> out;
    for (qsizetype start = 0; start < hrefs.size(); start += multigetBatch) {
        QStringList lines;
        // Only the encoded path goes into the query, without scheme and host, and it is escaped
        // because a path may hold "&".
        for (const QString& href : hrefs.mid(start, multigetBatch))
            lines.append(u"  <d:href>"_s + dav::escapeXml(QUrl(href).path(QUrl::FullyEncoded)) +
                         u"</d:href>"_s);
        const QString report = u"REPORT"_s;
        const QString query =
            u"<c:calendar-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
            "<d:prop><d:getetag/><c:calendar-data/></d:prop>\n"_s +
            lines.join(u'\n') + u"\n</c:calendar-multiget>"_s;
        const QString depth = u"1"_s;
        const XmlElement answer = co_await _xml(report, url, query, depth);
        // Addresses that still come back without data are dropped, so the result can be shorter
        // than the list asked for.
        out.append(_resources(answer, url).first);
    }
    co_return out;
}

// Tries three ways in turn, moving on only when the last one named no object at all: a query for
// the range, the same query without a range, then a plain listing. Objects named without data are
// fetched at the end. After a fallback the result can hold events outside the range, so a caller
// must not take it as already filtered.
QCoro::Task<QList<DavResource>> CalDavClient::events(QString href, QDateTime from, QDateTime to)
{
    const QUrl url(href);
    // The %1 is the place of the time range; putting in an empty string gives the query without
    // one.
    const QString query = u"<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
                          "<d:prop><d:getetag/><c:calendar-data/></d:prop>"
                          "<c:filter><c:comp-filter name=\"VCALENDAR\"><c:comp-filter name=\"VEVENT\">%1"
                          "</c:comp-filter></c:comp-filter></c:filter></c:calendar-query>"_s;
    const QString range = u"<c:time-range start=\"%1\" end=\"%2\"/>"_s.arg(utcBound(from), utcBound(to));

    const QString report = u"REPORT"_s;
    const QString depth = u"1"_s;
    const QString ranged = query.arg(range);
    const XmlElement rangedAnswer = co_await _xml(report, url, ranged, depth);
    auto [resources, withoutData] = _resources(rangedAnswer, url);
    // Addresses without data count as an answer too: the server did find matches and multiget will
    // bring them, so no wider query is needed.
    if (resources.isEmpty() && withoutData.isEmpty()) {
        const QString unranged = query.arg(QString());
        const XmlElement unrangedAnswer = co_await _xml(report, url, unranged, depth);
        std::tie(resources, withoutData) = _resources(unrangedAnswer, url);
    }
    if (resources.isEmpty() && withoutData.isEmpty()) {
        const QString propfind = u"PROPFIND"_s;
        // Only what is read: the multiget brings each object's tag with its data.
        const QString listingQuery =
            u"<d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/></d:prop></d:propfind>"_s;
        const XmlElement listing = co_await _xml(propfind, url, listingQuery, depth);
        const QString self = urlText(url);
        for (const XmlElement* response : listing.findAll(kDav, u"response")) {
            const XmlElement* hrefElement = response->find(kDav, u"href");
            const QString raw = hrefElement ? hrefElement->allText() : QString();
            if (raw.isEmpty() || raw.endsWith(u'/'))
                continue;
            // This is the reason why the listing asks for resourcetype.
            if (const XmlElement* type = response->find(kDav, u"resourcetype");
                type && type->find(kDav, u"collection"))
                continue; // a collection written without its closing slash
            const QString resolved = urlText(url.resolved(QUrl(raw)));
            if (resolved != self)
                withoutData.append(resolved);
        }
    }
    const QList<DavResource> fetched = co_await multiget(href, withoutData);
    resources.append(fetched);
    co_return resources;
}

// Collects what changed since a token, and gives the token for the next call. DavSyncUnsupported
// tells the caller that this way of reading cannot be used with the server or the token, apart
// from ordinary errors.
QCoro::Task<DavChanges> CalDavClient::changesSince(QString href, QString syncToken)
{
    const QUrl url(href);
    const QString self = urlText(url);
    DavChanges out;
    QString token = syncToken;
    QStringList withoutData;
    // A server may hand the changes over in parts (507 on the collection itself); each part's token
    // asks for the next one.
    for (int part = 0; part < 1000; ++part) {
        const QString body = u"<d:sync-collection xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
                             "<d:sync-token>%1</d:sync-token><d:sync-level>1</d:sync-level>"
                             "<d:prop><d:getetag/><c:calendar-data/></d:prop></d:sync-collection>"_s.arg(
                                 dav::escapeXml(token));
        const QString report = u"REPORT"_s;
        std::optional<QByteArray> bytes = body.toUtf8();
        DavHeaders headers = oneHeader(u"Depth"_s, u"0"_s);
        // Calls _request rather than _xml, since a refused status must become DavSyncUnsupported
        // here and not a coded error.
        const DavResponse response = co_await _request(report, url, std::move(bytes), std::move(headers));
        if (response.code < 200 || response.code > 299)
            throw DavSyncUnsupported();
        const std::optional<XmlElement> document = dav::parseXml(response.body, _a.xmlLimits);
        if (!document)
            throw DavException(tr(u"서버 응답을 읽지 못했어요."_s));
        bool more = false;
        for (const XmlElement* r : document->findAll(kDav, u"response")) {
            const XmlElement* hrefElement = r->find(kDav, u"href");
            const QString raw = hrefElement ? hrefElement->allText() : QString();
            if (raw.isEmpty())
                continue;
            const QString resolved = urlText(url.resolved(QUrl(raw)));
            const int status = statusCode(statusText(*r));
            // The collection's own entry is no change; it matters only for its 507, which says
            // that more parts follow.
            if (resolved == self) {
                more = more || status == 507;
                continue;
            }
            if (raw.endsWith(u'/'))
                continue;
            // A 404 on the entry itself means that the object is gone. An entry with only propstat
            // statuses gives 0 here and counts as changed.
            if (status == 404) {
                out.removed.append(resolved);
                continue;
            }
            const XmlElement* data = r->find(kCal, u"calendar-data");
            if (data && !data->allText().isEmpty()) {
                const XmlElement* etag = r->find(kDav, u"getetag");
                out.changed.append({resolved, etag ? etag->allText() : QString(), data->allText()});
            } else {
                withoutData.append(resolved);
            }
        }
        const XmlElement* next = nullptr;
        // The new token is a direct child of the answer, beside the entries, so only that level is
        // searched.
        for (const XmlElement& child : document->children)
            if (child.is(kDav, u"sync-token"))
                next = &child;
        // Without a new token neither the next part nor the next sync could be asked for.
        if (!next || next->allText().isEmpty())
            throw DavSyncUnsupported();
        token = next->allText();
        if (!more)
            break;
    }
    out.syncToken = token;
    // Done once after the last part, so that objects without data from several parts share
    // batches.
    if (!withoutData.isEmpty()) {
        const QList<DavResource> fetched = co_await multiget(href, withoutData);
        out.changed.append(fetched);
    }
    co_return out;
}

// Gives the answer whatever its status; only failures that _request itself raises are thrown.
QCoro::Task<DavResponse> CalDavClient::get(QString url)
{
    const QString get = u"GET"_s;
    const QUrl address(url);
    const std::optional<QByteArray> noBody;
    const DavHeaders noHeaders;
    co_return co_await _request(get, address, noBody, noHeaders);
}

// Writes one object and returns its new tag, empty when the server sent none. The etag picks the
// condition: none creates and fails if something is already there, a tag overwrites only that
// exact state, and an empty one overwrites unconditionally.
QCoro::Task<QString> CalDavClient::put(QString href, QString ics, std::optional<QString> etag)
{
    DavHeaders headers;
    if (!etag)
        headers.set(u"If-None-Match"_s, u"*"_s);
    else if (!etag->isEmpty())
        headers.set(u"If-Match"_s, *etag);
    const QString put = u"PUT"_s;
    const QUrl address(href);
    std::optional<QByteArray> bytes = ics.toUtf8();
    const DavResponse response = co_await _request(put, address, std::move(bytes), headers);
    if (response.code >= 200 && response.code <= 299)
        co_return response.headers.value(u"etag"_s);
    // The condition failed: the object exists already or has changed since its tag was read, and
    // nothing was written.
    if (response.code == 412)
        throw DavException(tr(u"다른 곳에서 먼저 바뀌었어요. 새로 받은 뒤 다시 해 주세요."_s), 412);
    throw withCode(u"저장하지 못했어요 ({code})."_s, response.code);
}

QCoro::Task<> CalDavClient::remove(QString href, QString etag)
{
    DavHeaders headers;
    if (!etag.isEmpty())
        headers.set(u"If-Match"_s, etag);
    const QString del = u"DELETE"_s;
    const QUrl address(href);
    const std::optional<QByteArray> noBody;
    const DavResponse response = co_await _request(del, address, noBody, headers);
    // An object already gone counts as deleted, so a removal can be repeated. A 412, when the tag
    // no longer matches, throws below with its code.
    if ((response.code >= 200 && response.code <= 299) || response.code == 404)
        co_return;
    throw withCode(u"지우지 못했어요 ({code})."_s, response.code);
}

// Sends JSON with the same credentials, redirects and token renewal as the calendar calls. Without
// a body the request still carries the JSON content type; the status is left to the caller.
QCoro::Task<DavResponse> CalDavClient::json(QString method, QString url, std::optional<QJsonValue> body)
{
    std::optional<QByteArray> bytes;
    if (body) {
        if (body->isObject())
            bytes = QJsonDocument(body->toObject()).toJson(QJsonDocument::Compact);
        else if (body->isArray())
            bytes = QJsonDocument(body->toArray()).toJson(QJsonDocument::Compact);
        else {
            // A scalar: encode it as the single element of an array, then cut the brackets.
            QByteArray wrapped = QJsonDocument(QJsonArray{*body}).toJson(QJsonDocument::Compact);
            // QJsonDocument holds only an object or an array. The value true becomes [true], six
            // bytes, and the four from position 1 are the scalar.
            bytes = wrapped.mid(1, wrapped.size() - 2);
        }
    }
    const QUrl address(url);
    DavHeaders headers = oneHeader(u"Content-Type"_s, u"application/json; charset=utf-8"_s);
    co_return co_await _request(method, address, bytes, std::move(headers));
}

// Wraps a transport so that each call adds to the shared count. Inside an account it sees every
// round of _request, so redirects and renewals count as requests too. The captures live in the
// returned function, which must therefore outlive the tasks it hands out.
HttpTransport countingTransport(HttpTransport inner, std::shared_ptr<TransferCount> count)
{
    if (!inner)
        inner = httpTransportWith({});
    return [inner = std::move(inner), count](QString method, QUrl url, DavHeaders headers,
                                             std::optional<QByteArray> body) -> QCoro::Task<DavResponse> {
        // The sending side is counted before the call, as the arguments are moved away by it; a
        // request that throws is thus counted as sent, with nothing received.
        ++count->requests;
        count->sent += body ? body->size() : 0;
        // A header "Depth" with the value "1" adds 5 + 1 + 4 = 10.
        for (const auto& [name, value] : headers.pairs())
            count->sent += name.size() + value.size() + 4;
        count->sent += method.size() + url.toString(QUrl::FullyEncoded).size() + 11;
        DavResponse response =
            co_await inner(std::move(method), std::move(url), std::move(headers), std::move(body));
        count->received += response.bytesReceived;
        for (auto it = response.headers.cbegin(); it != response.headers.cend(); ++it)
            count->received += it.key().size() + it.value().size() + 4;
        co_return response;
    };
}

} // namespace tivomer
