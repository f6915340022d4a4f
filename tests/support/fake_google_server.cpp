/*
 * Plays Google's sign-in, token, calendar list, CalDAV and Tasks endpoints from memory for tests.
 * A sign-in runs from the authorization address, which issues a code, to the token address, which
 * trades that code for tokens; the access tokens recorded there are what the API routes accept.
 * API calls pass through one gate that logs them, checks the bearer token and applies scripted
 * failures before handing over to the CalDAV or Tasks part. ID tokens are signed with an RSA key
 * made for each server object, and its public half is served at the certificate address. Tests
 * steer the behaviour through public fields such as the scripted statuses, the consent choice and
 * the task lists, and can hold back task creation and release it later.
 */
#include "tests/support/fake_google_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QUrl>
#include <QUuid>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

namespace tivomer::testing {

using namespace Qt::StringLiterals;

namespace {

// The URL alphabet without "=" padding, as JWTs, JWKs and PKCE challenges require.
QByteArray base64url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Splits before decoding, so an encoded "&" or "=" stays inside its value. "+" becomes a space
// before the percent decoding, otherwise a real plus sent as "%2B" would turn into a space too:
// "1+2%2B3" gives "1 2+3".
QList<QPair<QString, QString>> formPairs(const QByteArray& body)
{
    QList<QPair<QString, QString>> out;
    for (const QByteArray& part : body.split('&')) {
        const qsizetype eq = part.indexOf('=');
        QByteArray key = part.left(eq), value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        key.replace('+', ' ');
        value.replace('+', ' ');
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return out;
}

// The first pair with the key wins. A missing key and an empty value look the same to the caller.
QString valueOf(const QList<QPair<QString, QString>>& form, const QString& key)
{
    for (const auto& [k, v] : form) {
        if (k == key)
            return v;
    }
    return {};
}

// The error text goes into the JSON unescaped, so it has to be a plain code such as
// "invalid_grant".
void oauthError(HttpTestExchange& exchange, int status, const char* error)
{
    exchange.json(status, QByteArray("{\"error\":\"") + error + "\"}");
}

} // namespace

FakeGoogleServer::FakeGoogleServer()
{
    // Every server object has its own key, so a token signed by one does not verify against the
    // key set of another, although the "kid" is the same.
    EVP_PKEY* key = EVP_RSA_gen(2048);
    _key = key;
    BIGNUM* n = nullptr;
    BIGNUM* exponent = nullptr;
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &exponent);
    // Writes the number as big-endian bytes without leading zeros, the form a JWK wants. The usual
    // exponent 65537 is the bytes 01 00 01 and becomes "AQAB".
    auto bytes = [](const BIGNUM* b) {
        QByteArray out(BN_num_bytes(b), Qt::Uninitialized);
        BN_bn2bin(b, reinterpret_cast<unsigned char*>(out.data()));
        return QString::fromLatin1(base64url(out));
    };
    // The "kid" must stay equal to the one in the header that _idToken writes, or a verifier will
    // not find the key.
    _jwks = QJsonObject{{"keys", QJsonArray{QJsonObject{{"kty", "RSA"},
                                                        {"kid", "fake-google-key"},
                                                        {"alg", "RS256"},
                                                        {"use", "sig"},
                                                        {"n", bytes(n)},
                                                        {"e", bytes(exponent)}}}}};
    // The getters allocated both numbers for the caller. The key set already holds them as text,
    // so they can go.
    BN_free(n);
    BN_free(exponent);
    http.on(QStringLiteral("/oauth2/v3/certs"), [this](const HttpTestRequest&, HttpTestExchange& exchange) {
        exchange.json(200, QJsonDocument(_jwks).toJson(QJsonDocument::Compact));
    });
    http.on(QStringLiteral("/o/oauth2/v2/auth"),
            [this](const HttpTestRequest& r, HttpTestExchange& e) { _authorize(r, e); });
    http.on(QStringLiteral("/token"),
            [this](const HttpTestRequest& r, HttpTestExchange& e) { _token(r, e); });
    http.on(QStringLiteral("/revoke"),
            [this](const HttpTestRequest& r, HttpTestExchange& e) { _revoke(r, e); });
    // The three API prefixes share _api, so the log, the token check and the scripted statuses
    // cover them alike, in order of arrival.
    http.onPrefix(QStringLiteral("/calendar/v3/"),
                  [this](const HttpTestRequest& r, HttpTestExchange& e) { _api(r, e); });
    http.onPrefix(QStringLiteral("/caldav/v2/"),
                  [this](const HttpTestRequest& r, HttpTestExchange& e) { _api(r, e); });
    http.onPrefix(QStringLiteral("/tasks/v1/"),
                  [this](const HttpTestRequest& r, HttpTestExchange& e) { _api(r, e); });
}

FakeGoogleServer::~FakeGoogleServer()
{
    EVP_PKEY_free(static_cast<EVP_PKEY*>(_key));
}

// Points into `taskLists`, so it must not be kept across a change to that container. Null when no
// list has the id.
FakeGoogleServer::List* FakeGoogleServer::list(const QString& id)
{
    for (List& l : taskLists) {
        if (l.id == id)
            return &l;
    }
    return nullptr;
}

// Answers the held requests in the order they came. The queue is emptied first, so a post is
// answered once even if this is called again. `holdPosts` keeps its value: while it is true, new
// posts go on being held.
void FakeGoogleServer::releasePosts()
{
    const auto held = std::exchange(_heldPosts, {});
    for (auto [post, exchange] : held)
        _post(post.first, post.second, exchange);
}

// The order matters: the call is logged first, so tests also see refused calls; the token is
// checked next; only then is a scripted status used up. A 401 therefore leaves the script
// untouched for the next call.
void FakeGoogleServer::_api(const HttpTestRequest& request, HttpTestExchange& exchange)
{
    const QString query = request.query().query(QUrl::FullyEncoded);
    apiLog.append(QString::fromLatin1(request.method) + u' ' + request.path() +
                  (query.isEmpty() ? QString() : u'?' + query));
    // One entry per log entry, so both lists share an index. A body that is not a JSON object,
    // such as iCalendar text, is stored as an empty object.
    apiBodies.append(QJsonDocument::fromJson(request.body).object());
    const QByteArray auth = request.header("authorization");
    if (!auth.startsWith("Bearer ") || !_accessTokens.contains(QString::fromLatin1(auth.mid(7)))) {
        exchange.json(401, R"({"error":{"code":401,"message":"Invalid Credentials"}})");
        return;
    }
    // Each call takes one entry, and 0 lets that call through. With {0, 503} the first call is
    // handled normally, the second fails with 503 and the third is normal again.
    if (const int scripted = scriptedApiStatus.isEmpty() ? 0 : scriptedApiStatus.takeFirst(); scripted != 0) {
        exchange.json(scripted, R"({"error":{"message":"scripted"}})");
        return;
    }
    if (request.path() == QLatin1String("/calendar/v3/users/me/calendarList") && request.method == "GET") {
        exchange.json(200,
                      QJsonDocument(QJsonObject{{"items", calendarList}}).toJson(QJsonDocument::Compact));
        return;
    }
    if (request.path().startsWith(QLatin1String("/tasks/v1/"))) {
        _tasksApi(request, exchange);
        return;
    }
    if (request.path().startsWith(QLatin1String("/caldav/v2/"))) {
        _caldav(request, exchange);
        return;
    }
    exchange.json(404, R"({"error":{"message":"not found"}})");
}

// Creates the calendar if needed and replaces an object of the same name. The tag is derived from
// the content: the first 16 hex digits of its SHA-1, in quotes. Storing identical text again
// therefore keeps the tag, while changed text gets a new one.
void FakeGoogleServer::putEvent(const QString& calendarId, const QString& name, const QByteArray& ics)
{
    const QByteArray digest = QCryptographicHash::hash(ics, QCryptographicHash::Sha1).toHex().left(16);
    caldav[calendarId].insert(name, {u'"' + QString::fromLatin1(digest) + u'"', ics});
}

// Works out the calendar and object from the path, then treats an empty object name as a request
// on the whole calendar and a filled one as a request on that object.
void FakeGoogleServer::_caldav(const HttpTestRequest& request, HttpTestExchange& exchange)
{
    // "/caldav/v2/" + calendar id (percent-encoded) + "/events/" + object name.
    const QString encodedPath = QUrl::fromEncoded(request.target).path(QUrl::FullyEncoded);
    // Skips the 11 characters of "/caldav/v2/" and splits while still encoded, so an encoded "/"
    // in the calendar id does not add a part. "/caldav/v2/a%40b/events/x.ics" gives "a%40b",
    // "events" and "x.ics".
    const QStringList parts = encodedPath.mid(11).split(u'/');
    const QString calendarId = QUrl::fromPercentEncoding(parts.value(0).toUtf8());
    auto calendar = caldav.find(calendarId);
    // A calendar of the calendar list is there, empty until it gets objects.
    if (calendar == caldav.end()) {
        for (const QJsonValue& listed : std::as_const(calendarList)) {
            if (listed.toObject().value("id").toString() == calendarId)
                calendar = caldav.insert(calendarId, {});
        }
    }
    if (parts.size() < 2 || parts[1] != QLatin1String("events") || calendar == caldav.end()) {
        exchange.reply(404);
        return;
    }
    // Uses the id in the encoding the client sent, so the hrefs in the answers match the client's
    // own paths.
    const QString collection = u"/caldav/v2/"_s + parts[0] + u"/events/"_s;
    const QString name = QUrl::fromPercentEncoding(parts.value(2).toUtf8());
    const QList<std::pair<QByteArray, QByteArray>> xml{{"Content-Type", "application/xml; charset=utf-8"}};
    auto multistatus = [](const QString& inner) {
        return (u"<?xml version=\"1.0\" encoding=\"utf-8\"?><d:multistatus xmlns:d=\"DAV:\" "
                "xmlns:c=\"urn:ietf:params:xml:ns:caldav\" xmlns:cs=\"http://calendarserver.org/ns/\">"_s +
                inner + u"</d:multistatus>"_s)
            .toUtf8();
    };
    // Reached with or without the slash after "events", since a missing part reads as an empty
    // name.
    if (name.isEmpty()) {
        if (request.method == "PROPFIND") {
            // The tag follows the objects' tags, so every change gives a new one.
            QByteArray all;
            for (const DavObject& o : std::as_const(*calendar))
                all += o.etag.toUtf8();
            const QString ctag = QString::fromLatin1(QCryptographicHash::hash(all, QCryptographicHash::Sha1).toHex());
            exchange.reply(207,
                           multistatus(u"<d:response><d:href>"_s + collection +
                                       u"</d:href><d:propstat><d:prop><cs:getctag>"_s + ctag +
                                       u"</cs:getctag></d:prop><d:status>HTTP/1.1 200 OK</d:status>"
                                       "</d:propstat></d:response>"_s),
                           xml);
            return;
        }
        if (request.method == "REPORT") {
            QString inner;
            // Returns all objects with their data, whatever filter the request body holds. Tags
            // contain quotes and the calendar text may contain "&" or "<", so both are escaped for
            // the XML.
            for (auto it = calendar->cbegin(); it != calendar->cend(); ++it)
                inner += u"<d:response><d:href>"_s + collection +
                         QString::fromLatin1(QUrl::toPercentEncoding(it.key())) +
                         u"</d:href><d:propstat><d:prop><d:getetag>"_s + it->etag.toHtmlEscaped() +
                         u"</d:getetag><c:calendar-data>"_s + QString::fromUtf8(it->ics).toHtmlEscaped() +
                         u"</c:calendar-data></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
                         "</d:response>"_s;
            exchange.reply(207, multistatus(inner), xml);
            return;
        }
        exchange.reply(405);
        return;
    }
    const auto object = calendar->constFind(name);
    const QByteArray ifMatch = request.header("if-match");
    const bool exists = object != calendar->cend();
    // Checked ahead of the method, so it holds for GET, PUT and DELETE alike. The header must
    // equal the stored tag including its quotes. An object that is gone gives 412 here, not 404,
    // which is how a client learns that its copy is stale.
    if (!ifMatch.isEmpty() && (!exists || object->etag.toUtf8() != ifMatch)) {
        exchange.reply(412);
        return;
    }
    if (request.method == "GET") {
        if (!exists)
            exchange.reply(404);
        else
            exchange.reply(200, object->ics,
                           {{"Content-Type", "text/calendar; charset=utf-8"}, {"ETag", object->etag.toUtf8()}});
    } else if (request.method == "PUT") {
        // "If-None-Match: *" means create only; it protects an object already stored under this
        // name from being overwritten.
        if (request.header("if-none-match") == "*" && exists) {
            exchange.reply(412);
            return;
        }
        putEvent(calendarId, name, request.body);
        // `exists` was read before the object was stored, so it still tells a replacement (204)
        // from a new object (201). The tag is looked up afresh because putEvent has just set it.
        exchange.reply(exists ? 204 : 201, {}, {{"ETag", (*calendar)[name].etag.toUtf8()}});
    } else if (request.method == "DELETE") {
        if (!exists) {
            exchange.reply(404);
            return;
        }
        calendar->remove(name);
        exchange.reply(204);
    } else {
        exchange.reply(405);
    }
}

// Serves the list of task lists, then one list's tasks, then a single task, told apart by the
// number of path parts. The 10 characters skipped at the start are "/tasks/v1/".
void FakeGoogleServer::_tasksApi(const HttpTestRequest& request, HttpTestExchange& exchange)
{
    // Split before decoding: an id may hold an encoded "/".
    QStringList parts = QUrl::fromEncoded(request.target).path(QUrl::FullyEncoded).mid(10).split(u'/');
    for (QString& part : parts)
        part = QUrl::fromPercentEncoding(part.toUtf8());
    const QUrlQuery q = request.query();
    if (parts == QStringList{QStringLiteral("users"), QStringLiteral("@me"), QStringLiteral("lists")}) {
        QJsonArray items;
        for (const List& l : std::as_const(taskLists))
            items.append(QJsonObject{{"id", l.id}, {"title", l.title}, {"kind", "tasks#taskList"}});
        exchange.json(200, QJsonDocument(QJsonObject{{"items", items}}).toJson(QJsonDocument::Compact));
        return;
    }
    if (parts.size() < 3 || parts[0] != QLatin1String("lists") || parts[2] != QLatin1String("tasks")) {
        exchange.json(404, "{}");
        return;
    }
    const QString listId = parts[1];
    List* l = list(listId);
    if (!l) {
        exchange.json(404, "{}");
        return;
    }
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    // Due dates are compared as text, which follows time order as long as they share one format
    // and time zone. Tasks without a due date pass the filter.
    if (parts.size() == 3 && request.method == "GET") {
        const QString dueMin = q.queryItemValue(QStringLiteral("dueMin"), QUrl::FullyDecoded);
        const QString dueMax = q.queryItemValue(QStringLiteral("dueMax"), QUrl::FullyDecoded);
        // Kept between 1 and 100: 250 becomes 100, and a missing value reads as 0 and becomes 1,
        // which gives pages of a single task.
        const int max = qBound(1, q.queryItemValue(QStringLiteral("maxResults")).toInt(), 100);
        // Drops the 5 characters of "page-"; a missing token reads as 0, the first page.
        const int from = q.queryItemValue(QStringLiteral("pageToken")).mid(5).toInt(); // "page-N"
        QList<QJsonObject> shown;
        for (const QJsonObject& t : std::as_const(l->tasks)) {
            const QString due = t.value("due").toString();
            if (!due.isEmpty() && (due < dueMin || due > dueMax))
                continue;
            shown.append(t);
        }
        QJsonArray items;
        for (int i = from; i < qMin(from + max, int(shown.size())); ++i)
            items.append(shown[i]);
        QJsonObject page{{"items", items}};
        // The token holds the index of the next task to show. With 5 tasks and a page size of 2,
        // the pages start at 0, 2 and 4; the last carries no token because 4 + 2 is not below 5.
        // The index counts filtered tasks, so a client has to repeat the same dates for each page.
        if (from + max < shown.size())
            page.insert("nextPageToken", QStringLiteral("page-%1").arg(from + max));
        exchange.json(200, QJsonDocument(page).toJson(QJsonDocument::Compact));
        return;
    }
    if (parts.size() == 3 && request.method == "POST") {
        // The request is parked with its exchange and the client stays without an answer until
        // releasePosts. The task is not stored in the meantime, so a GET does not show it yet.
        if (holdPosts) {
            _heldPosts.append({{listId, body}, exchange});
            return;
        }
        _post(listId, body, exchange);
        return;
    }
    if (parts.size() != 4) {
        exchange.json(404, "{}");
        return;
    }
    const QString taskId = parts[3];
    for (qsizetype i = 0; i < l->tasks.size(); ++i) {
        QJsonObject& t = l->tasks[i];
        if (t.value("id").toString() != taskId)
            continue;
        if (request.method == "PATCH") {
            // Merges at the top level: fields in the body replace those of the task, nested values
            // as a whole, and fields not sent stay as they were.
            for (auto it = body.begin(); it != body.end(); ++it)
                t.insert(it.key(), it.value());
            exchange.json(200, QJsonDocument(t).toJson(QJsonDocument::Compact));
        } else if (request.method == "DELETE") {
            // `t` refers to the removed element from here on, so nothing may read it; the function
            // returns right after the reply.
            l->tasks.removeAt(i);
            exchange.reply(204);
        } else {
            // Methods other than PATCH and DELETE, GET among them, return the task unchanged.
            exchange.json(200, QJsonDocument(t).toJson(QJsonDocument::Compact));
        }
        return;
    }
    exchange.json(404, R"({"error":{"message":"Task not found"}})");
}

// Looks the list up again because a held post may run long after its request, when the test could
// have removed the list.
void FakeGoogleServer::_post(const QString& listId, const QJsonObject& body, HttpTestExchange& exchange)
{
    List* l = list(listId);
    if (!l) {
        exchange.json(404, "{}");
        return;
    }
    QJsonObject task = body;
    // Replaces an id sent by the client. The counter is shared with authorization codes and
    // refresh tokens, so ids are unique but may skip numbers.
    task.insert("id", QStringLiteral("srv-%1").arg(++_serial));
    if (!task.contains("status"))
        task.insert("status", "needsAction");
    l->tasks.append(task);
    exchange.json(200, QJsonDocument(task).toJson(QJsonDocument::Compact));
}

// Makes a refresh token valid without going through a sign-in. The count starts at 0, so the first
// refresh yields an access token ending in "-1".
QString FakeGoogleServer::grant(const QString& refreshToken)
{
    _grants.insert(refreshToken, 0);
    return refreshToken;
}

// Stands for the consent page: there is no page to click, the answer is an immediate redirect
// whose outcome `consent` decides. The query is kept before the checks, so a test can also inspect
// a refused request.
void FakeGoogleServer::_authorize(const HttpTestRequest& request, HttpTestExchange& exchange)
{
    const QUrlQuery q = request.query();
    lastAuthorize = q;
    const QString redirect = q.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded);
    // A wrong client or redirect address gets a plain 400 and no redirect. Only loopback addresses
    // with an explicit port are accepted.
    if (q.queryItemValue(QStringLiteral("client_id"), QUrl::FullyDecoded) != QLatin1String(clientId) ||
        q.queryItemValue(QStringLiteral("response_type")) != QLatin1String("code") ||
        q.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256") ||
        !redirect.startsWith(QLatin1String("http://127.0.0.1:"))) {
        exchange.reply(400, "bad authorization request");
        return;
    }
    QUrl target(redirect);
    QUrlQuery back;
    back.addQueryItem(QStringLiteral("state"), q.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
    if (consent == Consent::deny) {
        back.addQueryItem(QStringLiteral("error"), QStringLiteral("access_denied"));
    } else {
        const QString code = QStringLiteral("4/code-%1").arg(++_serial);
        // The token request must later match both values: the challenge against its verifier, the
        // address against its own redirect_uri.
        _codes.insert(code,
                      {q.queryItemValue(QStringLiteral("code_challenge"), QUrl::FullyDecoded), redirect});
        // The code contains a "/", so it is encoded to travel in the query: "4/code-1" is sent as
        // "4%2Fcode-1".
        back.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
        back.addQueryItem(QStringLiteral("scope"), q.queryItemValue(QStringLiteral("scope")));
    }
    target.setQuery(back);
    exchange.reply(302, {}, {{"Location", target.toEncoded()}});
}

// Builds header, claims and signature, each in base64url and joined by dots. The signature covers
// the encoded text of the first two parts, so that text must not be built anew after signing.
QByteArray FakeGoogleServer::_idToken() const
{
    // Issued 5 seconds in the past, which tolerates a slightly slow clock at the verifier. With
    // now = 1000 and `idTokenSeconds` = 3600, "iat" is 995 and "exp" 4600; a negative setting
    // gives a token that has already expired.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QByteArray header = base64url(R"({"alg":"RS256","kid":"fake-google-key","typ":"JWT"})");
    const QJsonObject claims{{"iss", "https://accounts.google.com"},
                             {"aud", idTokenAudience},
                             {"sub", QStringLiteral("sub-") + email},
                             {"email", email},
                             {"email_verified", true},
                             {"iat", double(now - 5)},
                             {"exp", double(now + idTokenSeconds)},
                             // Google's tokens differ even within one second; the cloud refuses a
                             // token it has seen.
                             {"jti", QUuid::createUuid().toString(QUuid::WithoutBraces)}};
    const QByteArray input = header + '.' + base64url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t size = 0;
    auto* key = static_cast<EVP_PKEY*>(_key);
    const auto* data = reinterpret_cast<const unsigned char*>(input.constData());
    EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key);
    // Called without a buffer, it only reports the largest possible size. The second call writes
    // the signature and sets the real size, to which the array is then cut.
    EVP_DigestSign(md, nullptr, &size, data, size_t(input.size()));
    QByteArray signature(qsizetype(size), Qt::Uninitialized);
    EVP_DigestSign(md, reinterpret_cast<unsigned char*>(signature.data()), &size, data, size_t(input.size()));
    EVP_MD_CTX_free(md);
    signature.truncate(qsizetype(size));
    // Changes one byte and keeps the length, so the token still parses and fails only when the
    // signature is verified.
    if (idTokenBadSignature)
        signature[10] = char(signature[10] ^ 0x5a);
    return input + '.' + base64url(signature);
}

// Counts and records each request first, then applies scripted answers, and only after that checks
// the form. Scripted answers therefore also meet requests that would have been refused.
void FakeGoogleServer::_token(const HttpTestRequest& request, HttpTestExchange& exchange)
{
    ++tokenRequests;
    const auto form = formPairs(request.body);
    lastTokenForm = form;
    // Each request uses up one status. A scripted body set at the same time waits until this list
    // is empty.
    if (!scriptedTokenStatus.isEmpty()) {
        oauthError(exchange, scriptedTokenStatus.takeFirst(), "scripted");
        return;
    }
    if (scriptedTokenBody) {
        exchange.reply(200, *scriptedTokenBody, {{"Content-Type", "application/json"}});
        // The body is used once; the next request gets a normal answer again.
        scriptedTokenBody.reset();
        return;
    }
    if (request.method != "POST" ||
        !request.header("content-type").startsWith("application/x-www-form-urlencoded") ||
        valueOf(form, QStringLiteral("client_id")) != QLatin1String(clientId)) {
        oauthError(exchange, 400, "invalid_client");
        return;
    }
    const QString grantType = valueOf(form, QStringLiteral("grant_type"));
    QJsonObject answer{{"token_type", "Bearer"}};
    // An unset value leaves the field out altogether, which lets a test see how a client copes
    // without a lifetime.
    if (expiresIn)
        answer.insert("expires_in", *expiresIn);
    if (grantType == QLatin1String("authorization_code")) {
        const QString code = valueOf(form, QStringLiteral("code"));
        const auto pending = _codes.constFind(code);
        if (pending == _codes.constEnd()) {
            oauthError(exchange, 400, "invalid_grant");
            return;
        }
        // PKCE: the SHA-256 of the verifier, in base64url, must equal the challenge stored by
        // _authorize. This ties the code to the client that began the sign-in.
        const QByteArray verifier = valueOf(form, QStringLiteral("code_verifier")).toLatin1();
        const QString challenge =
            QString::fromLatin1(base64url(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)));
        if (challenge != pending->challenge ||
            valueOf(form, QStringLiteral("redirect_uri")) != pending->redirectUri) {
            oauthError(exchange, 400, "invalid_grant");
            return;
        }
        // `pending` points into `_codes`, so the code is removed only after the last use of it.
        // From here the code is spent, and a second exchange ends in "invalid_grant".
        _codes.remove(code);
        const QString refresh = QStringLiteral("rt-%1").arg(++_serial);
        // The number is that of the last access token issued for this refresh token. On a fresh
        // server the code takes serial 1 and the refresh token becomes "rt-2"; its first access
        // token is "at-rt-2-1", and the next refresh gives "at-rt-2-2".
        _grants.insert(refresh, 1);
        answer.insert("access_token", QStringLiteral("at-%1-1").arg(refresh));
        _accessTokens.insert(answer.value("access_token").toString());
        answer.insert("id_token", QString::fromLatin1(_idToken()));
        answer.insert("scope", QStringLiteral("openid email"));
        // The grant is stored either way; the setting only decides whether the client is told its
        // refresh token.
        if (sendRefreshToken)
            answer.insert("refresh_token", refresh);
    } else if (grantType == QLatin1String("refresh_token")) {
        const QString refresh = valueOf(form, QStringLiteral("refresh_token"));
        if (!_grants.contains(refresh)) {
            oauthError(exchange, 400, "invalid_grant");
            return;
        }
        // A refresh answers with a new access token but no ID token and no new refresh token.
        // Earlier access tokens stay accepted, since they are not taken out of the set.
        answer.insert("access_token", QStringLiteral("at-%1-%2").arg(refresh).arg(++_grants[refresh]));
        _accessTokens.insert(answer.value("access_token").toString());
    } else {
        oauthError(exchange, 400, "unsupported_grant_type");
        return;
    }
    exchange.json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

// Only refresh tokens are known here: an access token gets "invalid_token", and revoking a grant
// leaves its access tokens usable while further refreshes fail. The token is noted before the
// check, so tests see failed attempts as well.
void FakeGoogleServer::_revoke(const HttpTestRequest& request, HttpTestExchange& exchange)
{
    const QString token = valueOf(formPairs(request.body), QStringLiteral("token"));
    revoked.append(token);
    if (_grants.remove(token))
        exchange.json(200, "{}");
    else
        oauthError(exchange, 400, "invalid_token");
}

} // namespace tivomer::testing
