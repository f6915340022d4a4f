/*
 * Reads a Google account's calendars, task lists and tasks as JSON, and changes, creates and
 * deletes tasks there. account() builds the description a CalDavClient works from, with the
 * callback that supplies its access token; the request functions then take such a client and send
 * through its json() call. Ids enter addresses only in percent-encoded form, and a day travels as
 * a midnight UTC stamp that taskDue() writes and readTask() reads back. Failed requests throw
 * DavException with the HTTP code, but taskLists() reports them in its answer and deleteTask()
 * accepts a 404.
 */
#include "app/sync/google/google_api.h"

#include "app/auth/google_auth.h"
#include "app/i18n/tr.h"
#include "app/net/dav_exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <stdexcept>

namespace tivomer::google {

namespace {

using namespace Qt::StringLiterals;

// Parameters by value: the frame must not hold references into the caller's lambda.
QCoro::Task<QString> bearerFor(GoogleAuth* auth, QString refreshToken, bool fresh)
{
    co_return co_await auth->accessToken(refreshToken, fresh);
}

// Escapes everything but letters, digits and - . _ ~, so an id stays one path segment or query
// value: "a/b@c" becomes "a%2Fb%40c". The result is plain ASCII, so fromLatin1 loses nothing.
QString encoded(const QString& part)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(part));
}

// Throws on an empty body, broken JSON or a top-level array, so callers can tell an unreadable
// answer from an object that merely lacks "items".
QJsonObject objectOf(const DavResponse& response)
{
    const QJsonDocument doc = QJsonDocument::fromJson(response.body.toUtf8());
    if (!doc.isObject())
        throw DavException(tivomer::tr(u"서버 응답을 읽지 못했어요."_s));
    return doc.object();
}

bool success(int code)
{
    return code >= 200 && code <= 299;
}

} // namespace

CalDavClient::Account account(GoogleAuth& auth, QString refreshToken, HttpTransport transport)
{
    const GoogleServices& services = auth.services();
    // The token goes to the three services the build names, and nowhere else.
    QList<QUrl> origins;
    // The CalDAV address is already given as base; these are the two JSON services beside it.
    origins.append(services.calendarApi);
    origins.append(services.tasksApi);
    CalDavClient::Account a{
        .base = services.caldav, .transport = std::move(transport), .trustedOrigins = origins};
    // Holds auth by pointer, so the GoogleAuth must outlive every client that uses this account.
    // The refresh token is copied into the lambda and again into each bearerFor() frame.
    a.token = [auth = &auth, refreshToken](bool fresh) { return bearerFor(auth, refreshToken, fresh); };
    return a;
}

// Joins text instead of resolving a URL, so the CalDAV address has to end in a slash. The encoding
// matters for ids with '#': left raw, it would start a fragment and cut off the rest of the path.
QString calendarHref(const GoogleServices& services, const QString& calendarId)
{
    return services.caldav.toString(QUrl::FullyEncoded) + encoded(calendarId) + u"/events/"_s;
}

QCoro::Task<QList<GoogleCalendarChoice>> calendars(CalDavClient& client, const GoogleServices& services)
{
    const QString url =
        services.calendarApi.resolved(QUrl(u"users/me/calendarList"_s)).toString(QUrl::FullyEncoded);
    const QString get = u"GET"_s;
    const DavResponse response = co_await client.json(get, url);
    if (response.code == 403)
        throw DavException(
            tivomer::tr(u"구글이 캘린더 접근을 막았어요. 연결할 때 캘린더 권한을 허용해 주세요."_s), 403);
    if (!success(response.code))
        throw DavException(
            tivomer::tr(u"구글 캘린더 목록을 받지 못했어요 ({code})."_s, {{u"code"_s, response.code}}),
            response.code);
    QList<GoogleCalendarChoice> out;
    for (const QJsonValue& value : objectOf(response).value("items"_L1).toArray()) {
        const QJsonObject item = value.toObject();
        const QString id = item.value("id"_L1).toString();
        // An entry without a role counts as a reader's: it is listed, but not writable.
        const QString role = item.value("accessRole"_L1).toString(u"reader"_s);
        // A freeBusyReader sees only when the owner is busy, not the events, so there would be
        // nothing to show.
        if (id.isEmpty() || item.value("deleted"_L1).toBool() || role == "freeBusyReader"_L1)
            continue;
        // The user's own name for the calendar wins over the owner's; a generic translated name
        // stands in when both are empty.
        QString name = item.value("summaryOverride"_L1).toString();
        if (name.isEmpty())
            name = item.value("summary"_L1).toString();
        if (name.isEmpty())
            name = tivomer::tr(u"구글 캘린더"_s);
        const QJsonValue color = item.value("backgroundColor"_L1);
        GoogleCalendarChoice choice{
            .calendar = {.href = calendarHref(services, id),
                         .name = name,
                         .color = color.isString() ? std::optional(color.toString()) : std::nullopt},
            .writable = role == "owner"_L1 || role == "writer"_L1};
        // The primary calendar moves to the front; the others keep the server's order.
        if (item.value("primary"_L1).toBool())
            out.prepend(std::move(choice));
        else
            out.append(std::move(choice));
    }
    co_return out;
}

// Unlike calendars(), this does not throw on an HTTP error: a 403 sets denied, and other failures
// give an answer left at its defaults. A successful response that is not a JSON object still
// throws.
QCoro::Task<GoogleTaskListsAnswer> taskLists(CalDavClient& client, const GoogleServices& services)
{
    QUrl url = services.tasksApi.resolved(QUrl(u"users/@me/lists"_s));
    url.setQuery(u"maxResults=100"_s);
    const QString get = u"GET"_s;
    const QString address = url.toString(QUrl::FullyEncoded);
    const DavResponse response = co_await client.json(get, address);
    if (response.code == 403)
        co_return GoogleTaskListsAnswer{.denied = true};
    if (!success(response.code))
        co_return GoogleTaskListsAnswer{};
    QList<GoogleTaskList> lists;
    for (const QJsonValue& value : objectOf(response).value("items"_L1).toArray()) {
        const QJsonObject item = value.toObject();
        const QString id = item.value("id"_L1).toString();
        if (!id.isEmpty())
            lists.append({id, item.value("title"_L1).toString()});
    }
    co_return GoogleTaskListsAnswer{.lists = std::move(lists)};
}

// Collects all pages before returning; a failure on a later page throws and drops what was
// gathered. client and services are used again after each await, so both must live until the task
// ends.
QCoro::Task<QList<GoogleTask>> tasks(CalDavClient& client, const GoogleServices& services, QString listId,
                                     QDate from, QDate to)
{
    QList<GoogleTask> out;
    // Task id to its index in out. A task that turns up again on a later page replaces the earlier
    // copy in place: after A, B and then B again, out still holds two tasks, with the newer B at
    // index 1.
    QHash<QString, qsizetype> at;
    std::optional<QString> page;
    QSet<QString> seenPages;
    do {
        // The filters are repeated with every page token. Tasks completed in Google's own apps are
        // returned only when showHidden is set along with showCompleted.
        QString query = u"showCompleted=true&showHidden=true&maxResults=100&dueMin="_s +
                        encoded(taskDue(from)) + u"&dueMax="_s + encoded(taskDue(to));
        if (page)
            query += u"&pageToken="_s + encoded(*page);
        QUrl url = taskUrl(services, listId);
        // The values are already encoded, so strict mode takes the query as it stands.
        url.setQuery(query, QUrl::StrictMode);
        const QString get = u"GET"_s;
        const QString address = url.toString(QUrl::FullyEncoded);
        const DavResponse response = co_await client.json(get, address);
        if (!success(response.code))
            throw DavException(
                tivomer::tr(u"구글 할 일을 받지 못했어요 ({code})."_s, {{u"code"_s, response.code}}),
                response.code);
        const QJsonObject body = objectOf(response);
        for (const QJsonValue& value : body.value("items"_L1).toArray()) {
            std::optional<GoogleTask> task = readTask(value.toObject());
            if (!task)
                continue;
            if (const auto known = at.constFind(task->id); known != at.constEnd()) {
                out[*known] = std::move(*task);
            } else {
                // Runs before the append, while size() is still the index the task will get and
                // its id has not been moved away.
                at.insert(task->id, out.size());
                out.append(std::move(*task));
            }
        }
        const QString next = body.value("nextPageToken"_L1).toString();
        page = next.isEmpty() ? std::nullopt : std::optional(next);
        // A server that hands out the same page again would keep the refresh here for good.
        if (page) {
            // Remembering all tokens, not just the last, also catches longer loops: A, B, A throws
            // at the second A.
            if (seenPages.contains(*page))
                throw DavException(tivomer::tr(u"서버 응답을 읽지 못했어요."_s));
            seenPages.insert(*page);
        }
    } while (page);
    co_return out;
}

// None for a task without an id, without a readable due day, or marked deleted; tasks() skips
// these.
std::optional<GoogleTask> readTask(const QJsonObject& item)
{
    const QString id = item.value("id"_L1).toString();
    const QJsonValue due = item.value("due"_L1);
    if (id.isEmpty() || !due.isString() || item.value("deleted"_L1).toBool())
        return std::nullopt;
    // Takes the date from the text without converting time zones: "2024-05-01T00:00:00.000Z" is 1
    // May everywhere, where a conversion to local time west of UTC would give 30 April.
    const QDate day = QDate::fromString(due.toString().left(10), Qt::ISODate);
    if (!day.isValid())
        return std::nullopt;
    const QString title = item.value("title"_L1).toString();
    return GoogleTask{.id = id,
                      .title = title.trimmed().isEmpty() ? tivomer::tr(u"(제목 없음)"_s) : title,
                      .due = day,
                      .done = item.value("status"_L1).toString() == "completed"_L1,
                      .notes = item.value("notes"_L1).toString()};
}

// Without a task id this is the list's collection, used for reading and creating; with one it is
// the single task. The path is relative, so the last segment of tasksApi is replaced unless that
// address ends in a slash.
QUrl taskUrl(const GoogleServices& services, const QString& listId, const std::optional<QString>& taskId)
{
    QString path = u"lists/"_s + encoded(listId) + u"/tasks"_s;
    if (taskId)
        path += u'/' + encoded(*taskId);
    return services.tasksApi.resolved(QUrl(path, QUrl::StrictMode));
}

QString taskDue(const QDate& day)
{
    return day.toString(u"yyyy-MM-dd"_s) + u"T00:00:00.000Z"_s;
}

// A PATCH leaves omitted fields as they are, so notes are sent even when empty; otherwise clearing
// them would not reach the server.
QJsonObject patchBody(const GoogleTask& task)
{
    QJsonObject body{{"title"_L1, task.title},
                     {"notes"_L1, task.notes},
                     {"due"_L1, taskDue(task.due)},
                     {"status"_L1, task.done ? u"completed"_s : u"needsAction"_s}};
    // Reopening a task also has to remove its completion time, which takes an explicit null.
    if (!task.done)
        body.insert("completed"_L1, QJsonValue::Null);
    return body;
}

// A new task has nothing to clear, so empty notes and the open status are simply left out.
QJsonObject createBody(const GoogleTask& task)
{
    QJsonObject body{{"title"_L1, task.title}};
    if (!task.notes.isEmpty())
        body.insert("notes"_L1, task.notes);
    body.insert("due"_L1, taskDue(task.due));
    if (task.done)
        body.insert("status"_L1, u"completed"_s);
    return body;
}

QCoro::Task<> patchTask(CalDavClient& client, const GoogleServices& services, QString listId, GoogleTask task)
{
    const QString patch = u"PATCH"_s;
    const QString address = taskUrl(services, listId, task.id).toString(QUrl::FullyEncoded);
    std::optional<QJsonValue> body = QJsonValue(patchBody(task));
    const DavResponse response = co_await client.json(patch, address, std::move(body));
    if (!success(response.code))
        throw DavException(
            tivomer::tr(u"구글 할 일을 고치지 못했어요 ({code})."_s, {{u"code"_s, response.code}}),
            response.code);
}

QCoro::Task<QString> createTask(CalDavClient& client, const GoogleServices& services, QString listId,
                                GoogleTask task)
{
    const QString post = u"POST"_s;
    const QString address = taskUrl(services, listId).toString(QUrl::FullyEncoded);
    std::optional<QJsonValue> body = QJsonValue(createBody(task));
    const DavResponse response = co_await client.json(post, address, std::move(body));
    if (!success(response.code))
        throw DavException(
            tivomer::tr(u"구글 할 일을 만들지 못했어요 ({code})."_s, {{u"code"_s, response.code}}),
            response.code);
    // The caller needs the server's id to address the task later. A throw from here on comes after
    // the server accepted the request, so it does not mean that no task was created.
    const QString id = objectOf(response).value("id"_L1).toString();
    if (id.isEmpty())
        throw DavException(tivomer::tr(u"서버 응답을 읽지 못했어요."_s));
    co_return id;
}

QCoro::Task<> deleteTask(CalDavClient& client, const GoogleServices& services, QString listId, QString taskId)
{
    const QString del = u"DELETE"_s;
    const QString address = taskUrl(services, listId, taskId).toString(QUrl::FullyEncoded);
    const DavResponse response = co_await client.json(del, address);
    // A 404 means the task is already gone, which is the wanted result, so repeating a deletion
    // succeeds.
    if (!success(response.code) && response.code != 404)
        throw DavException(
            tivomer::tr(u"구글 할 일을 지우지 못했어요 ({code})."_s, {{u"code"_s, response.code}}),
            response.code);
}

} // namespace tivomer::google
