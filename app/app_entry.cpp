// The application library's one exported entry: the host calls it once with its arguments, its
// channel and the view the screens fill, and runs the event loop afterwards.
#include "app/startup.h"
#include "app/platform/error_boundary.h"
#include "channel/app_entry.h"

using namespace tivomer;

namespace {

QCoro::Task<> runApplication(Application* application)
{
    co_await application->main();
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
    // Lives until the process ends, like every service it makes.
    static Application* application = new Application(std::move(options));
    guardedTask({}, QStringLiteral("start-up"), runApplication(application));
    return 0;
}
