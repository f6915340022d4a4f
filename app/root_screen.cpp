/*
 * Builds the home screen from the application's services and later passes links and the closing
 * request on to it. Callers hold the screen as a plain QWidget; the two forwarding functions act
 * only when a cast shows that it is the home.
 */
#include "app/root_screen.h"

#include "app/app_services.h"
#include "app/ui/home/app_update_source.h"
#include "app/ui/home/desktop_home.h"

#include <QWidget>

namespace tivomer {


std::unique_ptr<QWidget> makeRootScreen(AppServices& services, DesktopWindow& window, WindowManager* windowManager,
                                        QWidget* parent)
{
    // The updater reaches the home through a view of its own, which lives as long as the home.
    std::unique_ptr<AppUpdateSource> updates;
    // Without an updater the pointer stays null, and the home is given null as its updater.
    if (services.updater())
        updates = std::make_unique<AppUpdateSource>(*services.updater());
    auto home = std::make_unique<DesktopHome>(HomeServices{.repository = &services.repository(),
                                                      .window = &window,
                                                      .themes = &services.theme(),
                                                      .preferences = &services.prefs(),
                                                      .windowManager = windowManager,
                                                      .app = &services,
                                                      .desktopServices = services.desktopServices(),
                                                      .teams = services.teams(),
                                                      .updater = updates.get(),
                                                      .todayPanel = services.todayPanel()},
                                         parent);
    // Until the home exists, the unique_ptr frees the source should the constructor throw; from
    // here Qt's parent tree owns it and deletes it with the home.
    if (updates)
        updates.release()->setParent(home.get());
    return home;
}

void openLinkOnRootScreen(QWidget* screen, const QString& link)
{
    // The cast also gives null for a null screen, so such a call does nothing.
    if (auto* home = qobject_cast<DesktopHome*>(screen))
        home->openLink(link);
}

void closeOpenOnRootScreen(QWidget* screen)
{
    if (auto* home = qobject_cast<DesktopHome*>(screen))
        home->closeEverythingOpen();
}

} // namespace tivomer
