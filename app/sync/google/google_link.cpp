#include "app/sync/google/google_link.h"

#include "app/auth/google_auth.h"
#include "app/sync/google/google_api.h"

namespace tivomer {

namespace {

QCoro::Task<QList<GoogleCalendarListing>> listCalendars(CalDavClient* client, GoogleServices services)
{
    QList<GoogleCalendarListing> out;
    for (const GoogleCalendarChoice& choice : co_await google::calendars(*client, services))
        out.append({choice.calendar.href, choice.calendar.name, choice.calendar.color, choice.writable});
    co_return out;
}

} // namespace

void attachGoogle(CalDavSyncOptions& options, GoogleAuth& auth)
{
    options.googleClient = [&auth](const QString& refreshToken, HttpTransport transport) {
        return CalDavClient(google::account(auth, refreshToken, std::move(transport)));
    };
    options.googleCalendars = [&auth](CalDavClient& client) {
        return listCalendars(&client, auth.services());
    };
    options.googleServices = auth.services();
    // Started, not awaited: revoking ignores its failures itself.
    options.googleRevoke = [&auth](const QString& refreshToken) { auth.revoke(refreshToken); };
}

} // namespace tivomer
