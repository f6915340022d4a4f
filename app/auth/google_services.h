#pragma once

#include <QString>
#include <QUrl>

namespace tivomer {

// Where Google's services are reached. The values come from the build (TIVOMER_GOOGLE_* cache
// variables, Google's published addresses by default), so a build or a test can point all of
// them at another server, a fake one on loopback for instance.
struct GoogleServices
{
    QUrl authorize;   // OAuth authorization endpoint, opened in the browser
    QUrl token;       // OAuth token endpoint
    QUrl revoke;      // OAuth revocation endpoint
    QUrl calendarApi; // Calendar API v3 base, ending in "/calendar/v3/"
    QUrl tasksApi;    // Tasks API v1 base, ending in "/tasks/v1/"
    QUrl caldav;      // CalDAV base, ending in "/caldav/v2/"
    // The installed-application client id; empty when the build has none.
    QString clientId;

    // The scopes asked for besides "openid" and "email": Google's names, not addresses.
    static constexpr auto calendarScope = "https://www.googleapis.com/auth/calendar";
    static constexpr auto tasksScope = "https://www.googleapis.com/auth/tasks";

    // The build's settings.
    static const GoogleServices& build();
    // Every address of the build on one base (tests: a fake server), paths as Google's.
    static GoogleServices at(const QUrl& base, const QString& clientId);

    bool clientConfigured() const { return !clientId.isEmpty(); }
};

} // namespace tivomer
