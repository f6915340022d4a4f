#include "app/root_screen.h"

#include "app/app_services.h"
#include "app/ui/home/desktop_home.h"

#include <QWidget>

namespace tivomer {


std::unique_ptr<QWidget> makeRootScreen(AppServices& services, DesktopWindow& window, WindowManager* windowManager,
                                        QWidget* parent)
{
    return std::make_unique<DesktopHome>(HomeServices{.repository = &services.repository(),
                                                      .window = &window,
                                                      .themes = &services.theme(),
                                                      .preferences = &services.prefs(),
                                                      .windowManager = windowManager,
                                                      .app = &services,
                                                      .desktopServices = services.desktopServices(),
                                                      .teams = services.teams()},
                                         parent);
}

void openLinkOnRootScreen(QWidget* screen, const QString& link)
{
    if (auto* home = qobject_cast<DesktopHome*>(screen))
        home->openLink(link);
}

void closeOpenOnRootScreen(QWidget* screen)
{
    if (auto* home = qobject_cast<DesktopHome*>(screen))
        home->closeEverythingOpen();
}

} // namespace tivomer
