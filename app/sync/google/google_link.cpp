/*
 * Fills the Google callbacks of the sync options with lambdas around one auth object, so their
 * user reaches Google through plain functions. Calendars and sign-ins are converted into the
 * option side's structs; task lists go straight to the google functions or a new GoogleTasks. Most
 * lambdas hold auth by reference and use it at each call, while googleServices is read once, when
 * attachGoogle runs.
 */
#include "app/sync/google/google_link.h"

#include "app/auth/google_auth.h"
#include "app/sync/google/google_api.h"
#include "app/sync/google/google_tasks.h"

namespace tivomer {

namespace {

// The client is a pointer and must live until the coroutine ends; services comes by value, so the
// frame keeps it across the await.
QCoro::Task<QList<GoogleCalendarListing>> listCalendars(CalDavClient* client, GoogleServices services)
{
    QList<GoogleCalendarListing> out;
    const QList<GoogleCalendarChoice> choices = co_await google::calendars(*client, services);
    for (const GoogleCalendarChoice& choice : choices)
        out.append({choice.calendar.href, choice.calendar.name, choice.calendar.color, choice.writable});
    co_return out;
}

QCoro::Task<std::optional<GoogleSignIn>> browserSignIn(GoogleAuth* auth)
{
    const std::optional<GoogleLogin> login = co_await auth->signIn();
    if (!login)
        co_return std::nullopt;
    // Only these two values are handed on; the login's id and access tokens are dropped here.
    const GoogleSignIn signedIn{.email = login->email, .refreshToken = login->refreshToken};
    co_return signedIn;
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
    options.googleTasks = [](CalDavClient& client, const GoogleServices& services,
                             TaskLists::Enqueue enqueue) {
        return std::unique_ptr<TaskLists>(
            std::make_unique<GoogleTasks>(client, services, std::move(enqueue)));
    };
    options.googleTaskLists = [](CalDavClient& client, const GoogleServices& services) {
        return google::taskLists(client, services);
    };
    options.googleSignIn = [&auth] { return browserSignIn(&auth); };
    // Started, not awaited: revoking ignores its failures itself.
    options.googleRevoke = [&auth](const QString& refreshToken) { auth.revoke(refreshToken); };
}

} // namespace tivomer
