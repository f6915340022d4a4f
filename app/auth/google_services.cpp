#include "app/auth/google_services.h"

namespace tivomer {

const GoogleServices& GoogleServices::build()
{
    static const GoogleServices services{
        .authorize = QUrl(QStringLiteral(TIVOMER_GOOGLE_AUTHORIZE_URL)),
        .token = QUrl(QStringLiteral(TIVOMER_GOOGLE_TOKEN_URL)),
        .revoke = QUrl(QStringLiteral(TIVOMER_GOOGLE_REVOKE_URL)),
        .calendarApi = QUrl(QStringLiteral(TIVOMER_GOOGLE_CALENDAR_API)),
        .tasksApi = QUrl(QStringLiteral(TIVOMER_GOOGLE_TASKS_API)),
        .caldav = QUrl(QStringLiteral(TIVOMER_GOOGLE_CALDAV_URL)),
        .clientId = QStringLiteral(TIVOMER_GOOGLE_CLIENT_ID),
    };
    return services;
}

GoogleServices GoogleServices::at(const QUrl& base, const QString& clientId)
{
    auto under = [&base](const char* path) { return base.resolved(QUrl(QString::fromLatin1(path))); };
    return {
        .authorize = under("/o/oauth2/v2/auth"),
        .token = under("/token"),
        .revoke = under("/revoke"),
        .calendarApi = under("/calendar/v3/"),
        .tasksApi = under("/tasks/v1/"),
        .caldav = under("/caldav/v2/"),
        .clientId = clientId,
    };
}

} // namespace tivomer
