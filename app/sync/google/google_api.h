#pragma once

#include "app/auth/google_services.h"
#include "app/sync/caldav/caldav_client.h"
#include "app/sync/caldav/task_lists.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

namespace tivomer {

class GoogleAuth;

// A calendar of the account's calendar list and whether the user may write to it.
struct GoogleCalendarChoice
{
    DavCalendar calendar;
    bool writable = false;

    friend bool operator==(const GoogleCalendarChoice&, const GoogleCalendarChoice&) = default;
};

// The requests of a linked Google account: its calendars over Google's CalDAV service, its
// calendar list over the Calendar API and its tasks over the Tasks API, all with bearer tokens
// from GoogleAuth for the account's refresh token (asked fresh once after a 401).
namespace google {

// The CalDAV client of the account; the API hosts count as its own site.
CalDavClient::Account account(GoogleAuth& auth, QString refreshToken, HttpTransport transport = {});

// The collection of a Google calendar: the CalDAV base, the id percent-encoded, "/events/".
QString calendarHref(const GoogleServices& services, const QString& calendarId);

// The calendar list: the primary calendar first, free/busy-only and deleted ones left out.
QCoro::Task<QList<GoogleCalendarChoice>> calendars(CalDavClient& client, const GoogleServices& services);

QCoro::Task<GoogleTaskListsAnswer> taskLists(CalDavClient& client, const GoogleServices& services);

// Every task of the list due in the days [from, to], following the pages to the end. A later
// copy of an id replaces an earlier one.
QCoro::Task<QList<GoogleTask>> tasks(CalDavClient& client, const GoogleServices& services, QString listId,
                                     QDate from, QDate to);

// None unless it has an id and a due date and is not deleted.
std::optional<GoogleTask> readTask(const QJsonObject& item);

QUrl taskUrl(const GoogleServices& services, const QString& listId,
             const std::optional<QString>& taskId = {});
// The local date written as midnight UTC: "2025-03-07T00:00:00.000Z".
QString taskDue(const QDate& day);

QJsonObject patchBody(const GoogleTask& task);
QJsonObject createBody(const GoogleTask& task);

// Writes; a status outside 2xx throws DavException with its text.
QCoro::Task<> patchTask(CalDavClient& client, const GoogleServices& services, QString listId,
                        GoogleTask task);
// The server's id of the new task.
QCoro::Task<QString> createTask(CalDavClient& client, const GoogleServices& services, QString listId,
                                GoogleTask task);
// A task that is gone already counts as deleted.
QCoro::Task<> deleteTask(CalDavClient& client, const GoogleServices& services, QString listId,
                         QString taskId);

} // namespace google

} // namespace tivomer
