#pragma once

#include <QStringList>

class QWidget;

namespace tivomer {

class BinaryMessenger;
class WindowManager;

// What the host hands to the application library's one exported entry. Everything stays owned by
// the host and lives until the process ends.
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
};

} // namespace tivomer

// The entry's exported name and type. It sets the application up and returns 0, or another number
// when it cannot start; the host's event loop runs the application afterwards.
#define TIVOMER_APP_ENTRY_NAME "tivomer_app_main"
extern "C" {
using TivomerAppEntry = int (*)(const tivomer::AppEntryContext* context);
}
