#pragma once

#include <memory>

class QWidget;

namespace tivomer {

class AppServices;
class DesktopWindow;
class WindowManager;

// The calendar's root screen, made once the services are up: the home.
std::unique_ptr<QWidget> makeRootScreen(AppServices& services, DesktopWindow& window, WindowManager* windowManager,
                                        QWidget* parent);

} // namespace tivomer
