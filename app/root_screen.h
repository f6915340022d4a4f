#pragma once

#include <memory>

class QString;
class QWidget;

namespace tivomer {

class AppServices;
class DesktopWindow;
class WindowManager;

// The calendar's root screen, made once the services are up: the home.
std::unique_ptr<QWidget> makeRootScreen(AppServices& services, DesktopWindow& window, WindowManager* windowManager,
                                        QWidget* parent);

// A mirovat:// link for the root screen (the home routes it); any other screen ignores it.
void openLinkOnRootScreen(QWidget* screen, const QString& link);

// The way out of the program: what is open on the root screen (cards, dialogs) saves and closes.
// Any other screen has nothing open to save.
void closeOpenOnRootScreen(QWidget* screen);

} // namespace tivomer
