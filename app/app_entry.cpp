// The application library's exported entries: the host calls the first once with its arguments,
// its channel and the view the screens fill, and runs the event loop afterwards; the second on
// every way out; the third before the toolkit is made.
#include "channel/app_entry.h"

#include "app/platform/error_boundary.h"
#include "app/startup.h"
#include "app/sync/lan/team_links.h"

#include <QCoreApplication>

using namespace tivomer;

namespace {

// Lives until the process ends, like every service it makes.
Application* application = nullptr;

QCoro::Task<> runApplication(Application* app)
{
    co_await app->main();
}

} // namespace

extern "C" Q_DECL_EXPORT int tivomer_app_main(const AppEntryContext* context)
{
    if (!context || context->version != 1 || !context->messenger || !context->windowManager || !context->view)
        return 2;
    StartupOptions options;
    options.arguments = context->arguments;
    options.messenger = context->messenger;
    options.windowManager = context->windowManager;
    options.view = context->view;
    options.waitForFirstFrame = true;
    options.beforeFirstFont = context->awaitFontConfig;
    options.registerScheme = [](const QString& program) { return registerMirovatScheme(program); };
    if (application)
        return 2;
    application = new Application(std::move(options));
    // Every way out ends the event loop: the screens go before the host's objects they use.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, application,
                     [] { (void)guarded({}, QStringLiteral("the way out"), [] { application->end(); }); });
    guardedTask({}, QStringLiteral("start-up"), runApplication(application));
    return 0;
}

extern "C" Q_DECL_EXPORT void tivomer_app_prepare()
{
    // Only a head start: whatever fails here, the start reads for itself and says what is wrong.
    try {
        beginOpeningReads();
    } catch (...) {
    }
}

extern "C" Q_DECL_EXPORT void tivomer_app_close()
{
    if (application)
        application->closeOpen();
}
