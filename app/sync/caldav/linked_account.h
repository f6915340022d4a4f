#pragma once

#include "app/auth/google_services.h"
#include "app/net/http_transport.h"
#include "app/sync/caldav/caldav_client.h"
#include "app/sync/caldav/task_lists.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tivomer {

class PreferenceStore;
class SecureSecretStore;

enum class CalDavProvider
{
    google,
    icloud,
    naver,
    other
};

QString providerName(CalDavProvider provider);
CalDavProvider providerFromName(const QString& name);
// "구글 캘린더", "애플 캘린더 (iCloud)", ... in the interface language.
QString providerLabel(CalDavProvider provider);
// The address linking starts from; empty for other (and for google, linked by connectGoogle).
QString providerServer(CalDavProvider provider);

struct LinkedCalendar
{
    QString href;
    QString name;
    int color = 0;
    bool enabled = true;
    std::optional<QString> ctag{};      // this run only
    std::optional<QString> syncToken{}; // this run only
    // How long each way of asking "did anything change" takes on this server (this run only): a
    // refresh with a token asks the cheaper one, and now and then the other again.
    std::optional<qint64> tagMicros{};
    std::optional<qint64> syncMicros{};
    int tagAnswers = 0;
    int syncAnswers = 0;
    int checks = 0;

    bool isTasks() const { return href.startsWith(u"gtasks:"); }
};

struct LinkedAccount
{
    QString id;
    CalDavProvider provider = CalDavProvider::other;
    QString server;
    QString username;
    QList<LinkedCalendar> calendars;
    std::optional<QDateTime> lastSync{};
    std::optional<QString> error{};
    bool tasksDenied = false;
};

// A Google sign-in handed to connectGoogle.
struct GoogleSignIn
{
    QString email;
    QString refreshToken;
};

// A calendar of the Google calendar list.
struct GoogleCalendarListing
{
    QString href;
    QString name;
    std::optional<QString> color;
    bool writable = false;
};

struct CalDavSyncOptions
{
    PreferenceStore* preferences = nullptr;     // PreferenceStore::shared() when null
    const SecureSecretStore* secrets = nullptr; // the platform's store when null
    HttpTransport transport{};                  // httpTransport when empty
    // Google's half (the Google client over a refresh token, its calendar list, revoking a
    // token); without them Google accounts cannot be linked or read.
    std::function<CalDavClient(const QString& refreshToken, HttpTransport transport)> googleClient{};
    std::function<QCoro::Task<QList<GoogleCalendarListing>>(CalDavClient& client)> googleCalendars{};
    std::function<void(const QString& refreshToken)> googleRevoke{};
    // The browser sign-in; none when the user did not complete it.
    std::function<QCoro::Task<std::optional<GoogleSignIn>>()> googleSignIn{};
    // Google's addresses: the CalDAV base linked accounts are stored with and the Tasks API.
    std::optional<GoogleServices> googleServices{};
    // The task lists of a Google account over its client (which outlives them), and the lists
    // the account has; without them no task list is shown.
    std::function<std::unique_ptr<TaskLists>(CalDavClient& client, const GoogleServices& services,
                                             TaskLists::Enqueue enqueue)>
        googleTasks{};
    std::function<QCoro::Task<GoogleTaskListsAnswer>(CalDavClient& client, const GoogleServices& services)>
        googleTaskLists{};
    bool periodicRefresh = true; // every 300 s from start()
};

} // namespace tivomer
