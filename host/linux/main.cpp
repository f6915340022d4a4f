// mirovat_sync on Linux: one instance per executable path, links forwarded to the running one, the
// frameless main window, the application library from data/ and the channel "mirovat/desktop".
#include "channel/app_entry.h"
#include "channel/binary_messenger.h"
#include "channel/start_marks.h"
#include "host/desktop_channel.h"
#include "host/host_guard.h"
#include "host/linux/heap_ahead.h"
#include "host/linux/host_window.h"
#include "host/linux/qt_window_manager.h"
#include "host/linux/session_bus.h"
#include "host/linux/single_instance.h"
#include "host/linux/way_out.h"
#include "host/linux/x11_desktop.h"
#include "host/start_arguments.h"
#include "host/version.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLibrary>
#include <fontconfig/fontconfig.h>
#include <thread>

using namespace tivomer;

namespace {

// About what the start's own thread allocates before the first frame.
constexpr std::size_t kStartHeapBytes = std::size_t(8) << 20;

QString executablePath()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

} // namespace

int main(int argc, char** argv)
{
    startMark("host main");
    QCoreApplication::setOrganizationName(QStringLiteral(MIROVAT_COMPANY_NAME));
    QCoreApplication::setApplicationName(QStringLiteral(MIROVAT_PRODUCT_NAME));
    QCoreApplication::setApplicationVersion(QStringLiteral(MIROVAT_VERSION_TEXT));

    // Taken before the toolkit sees (and strips) its own options.
    const QStringList entryArguments = collectEntryArguments(argc, argv);
    const QString link = extractLinkArgument(commandLineAfterProgram(argc, argv));
    const QString exe = executablePath();

    SingleInstance instance(exe);
    if (instance.isSecondInstance()) {
        if (!link.isEmpty()) {
            QCoreApplication core(argc, argv);
            instance.forwardLink(link);
        }
        return 0;
    }

    // The first show() asks for the session bus and waits for it; asked here, it is had while the
    // toolkit connects to the display. Without a bus libdbus forks to start one, and a fork costs
    // a process this small least; where none can be started, it is not asked to.
    const std::jthread sessionBus = askForSessionBusEarly();
    // Loaded before the toolkit, the library begins reading the calendar's file while the toolkit
    // connects to the display; the first frame waited for that read on a large calendar.
    QLibrary library(QFileInfo(exe).dir().filePath(QStringLiteral("data/app")));
    const auto entry = reinterpret_cast<TivomerAppEntry>(library.resolve(TIVOMER_APP_ENTRY_NAME));
    if (!entry) {
        qWarning("mirovat_sync: %s", qPrintable(library.errorString()));
        return 1;
    }
    if (const auto prepare = reinterpret_cast<TivomerAppPrepare>(library.resolve(TIVOMER_APP_PREPARE_NAME)))
        prepare();
    startMark("library loaded");
    // After the library: its load maps and relocates, and would wait on the faulting in of the heap.
    HeapAhead heap(kStartHeapBytes);
    QApplication app(argc, argv);
    startMark("toolkit");
    // Fontconfig reads its configuration and caches when the first text is measured, late in the
    // start and in its way; here it reads them beside the window and the application's first steps,
    // which wait for it before their first font.
    std::jthread fontConfig([] {
        FcInit();
        startMark("font configuration read");
    });
    instance.listen();

    HostWindow window;
    if (!window.createScaled(QStringLiteral("티보메르"), QPoint(10, 10), QSize(1280, 720)))
        return 1;
    startMark("window made");

    InProcessMessenger hostEnd;
    InProcessMessenger appEnd;
    InProcessMessenger::link(hostEnd, appEnd);
    X11Desktop features(window);
    DesktopChannel channel(hostEnd, features);
    features.setSend([&channel](const QString& method, const QVariant& argument) { channel.send(method, argument); });
    QObject::connect(&instance, &SingleInstance::linkReceived, &app,
                     [&channel](const QString& forwarded) { channel.sendLink(forwarded); });
    QtWindowManager windowManager(window);
    WayOut wayOut(window);
    startMark("host objects");

    AppEntryContext context;
    context.arguments = entryArguments;
    context.messenger = &appEnd;
    context.windowManager = &windowManager;
    context.view = window.view();
    context.awaitFontConfig = [&fontConfig] {
        if (fontConfig.joinable())
            fontConfig.join();
    };
    if (entry(&context) != 0)
        return 1;
    if (const auto close = reinterpret_cast<TivomerAppClose>(library.resolve(TIVOMER_APP_CLOSE_NAME)))
        wayOut.setCloseOpen(close);
    startMark("entry returned");

    // The tray's session-bus set-up blocks for a while: it waits until the calendar is on screen.
    // So does the icon: reading it and handing its pixels to the X server costs the first frame
    // more than the calendar's own painting.
    QObject::connect(&window, &HostWindow::firstFramePainted, &features, [&app, &features, &heap] {
        // Every window of the process, the tray's too, shows the calendar's icon.
        hostGuarded("the window icon", [&app] { app.setWindowIcon(QIcon(QStringLiteral(":/calendar.png"))); });
        hostGuarded("the tray icon", [&features] { features.addTrayIcon(); });
        hostGuarded("the start's heap", [&heap] { heap.release(); });
        startMark("tray icon");
    });
    window.showAfterFirstFrame();
    // The application's screens go as the event loop ends; what they used (the window, its
    // manager, the channel) goes after them, in the reverse order of its making.
    return app.exec();
}
