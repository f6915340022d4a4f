#pragma once

#include <QStringList>

#include <functional>

class QWidget;

namespace tivomer {

class BinaryMessenger;
class WindowManager;

// What the host hands to the application library's exported entry. Everything stays owned by the
// host and lives until its event loop has ended.
struct AppEntryContext
{
    int version = 1;
    // The command-line arguments after the program name, in order; one that was not valid text is empty.
    QStringList arguments;
    // The application's end of the channels to the host; it registers its handlers on it.
    BinaryMessenger* messenger = nullptr;
    WindowManager* windowManager = nullptr;
    // The area of the main window the application fills with its screens.
    QWidget* view = nullptr;
    // Waits for the font configuration that the host reads on a thread, if it does; the
    // application calls it once, before its first font. Fontconfig lets each caller that finds no
    // configuration read one of its own, so the first font would otherwise read it a second time.
    std::function<void()> awaitFontConfig;
};

} // namespace tivomer

// The entry's exported name and type. It sets the application up and returns 0, or another number
// when it cannot start; the host's event loop runs the application afterwards.
#define TIVOMER_APP_ENTRY_NAME "tivomer_app_main"
// The second export, optional: the host calls it on every way out while its event loop still runs,
// and quits after the calls it posts have run. Every open card and dialog saves what it holds and
// closes; the application tears its screens down when the event loop ends, before the host's
// objects go.
#define TIVOMER_APP_CLOSE_NAME "tivomer_app_close"
// The third, optional: the host calls it once, before it makes the toolkit and before the entry.
// It may begin reads of the application's files on threads of its own; it touches nothing of the
// toolkit's and never fails.
#define TIVOMER_APP_PREPARE_NAME "tivomer_app_prepare"
extern "C" {
using TivomerAppEntry = int (*)(const tivomer::AppEntryContext* context);
using TivomerAppClose = void (*)();
using TivomerAppPrepare = void (*)();
}
