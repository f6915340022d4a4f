/*
 * Checks the Google addresses in two steps: those fixed when the program is built, then those at()
 * derives from a single base address for use with a local server.
 */
#include "app/auth/google_services.h"
#include "tests/support/qt_printers.h"

#include <gtest/gtest.h>

namespace tivomer {

namespace {

using namespace Qt::StringLiterals;

TEST(GoogleServices, AddressesComeFromTheBuild)
{
    const GoogleServices& build = GoogleServices::build();
    // The EXPECTED_ names must be string literals defined by the build, or this file does not
    // compile.
    EXPECT_EQ(build.token.toString(), QStringLiteral(EXPECTED_GOOGLE_TOKEN_URL));
    EXPECT_EQ(build.caldav.toString(), QStringLiteral(EXPECTED_GOOGLE_CALDAV_URL));
    EXPECT_EQ(build.tasksApi.toString(), QStringLiteral(EXPECTED_GOOGLE_TASKS_API));
    for (const QUrl& url :
         {build.authorize, build.token, build.revoke, build.calendarApi, build.tasksApi, build.caldav})
        EXPECT_TRUE(url.isValid() && !url.host().isEmpty()) << url.toString().toStdString();

    const GoogleServices local = GoogleServices::at(QUrl(u"http://127.0.0.1:8123"_s), u"cid"_s);
    EXPECT_EQ(local.authorize.toString(), u"http://127.0.0.1:8123/o/oauth2/v2/auth"_s);
    EXPECT_EQ(local.token.toString(), u"http://127.0.0.1:8123/token"_s);
    EXPECT_EQ(local.revoke.toString(), u"http://127.0.0.1:8123/revoke"_s);
    // The closing slash matters when a relative path is resolved against a base: without it the
    // last segment would be replaced, not extended.
    EXPECT_EQ(local.calendarApi.toString(), u"http://127.0.0.1:8123/calendar/v3/"_s);
    EXPECT_EQ(local.tasksApi.toString(), u"http://127.0.0.1:8123/tasks/v1/"_s);
    EXPECT_EQ(local.caldav.toString(), u"http://127.0.0.1:8123/caldav/v2/"_s);
    EXPECT_TRUE(local.clientConfigured());
}

} // namespace

} // namespace tivomer
