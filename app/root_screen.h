#pragma once

#include <memory>

class QWidget;

namespace tivomer {

class AppServices;

// The calendar's root screen, made once the services are up.
std::unique_ptr<QWidget> makeRootScreen(AppServices& services, QWidget* parent);

} // namespace tivomer
