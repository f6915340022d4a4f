#include "app/root_screen.h"

#include "app/app_services.h"
#include "app/theme/theme_controller.h"

#include <QPalette>
#include <QWidget>

namespace tivomer {

namespace {

// Stands in until the home screen exists: the theme's background, nothing else.
class PlaceholderRoot final : public QWidget
{
public:
    PlaceholderRoot(AppServices& services, QWidget* parent) : QWidget(parent), _services(services)
    {
        setAutoFillBackground(true);
        apply();
        connect(&services.theme(), &ThemeController::changed, this, [this] { apply(); });
    }

private:
    void apply()
    {
        QPalette p = palette();
        p.setColor(QPalette::Window, _services.theme().theme().background());
        setPalette(p);
    }
    AppServices& _services;
};

} // namespace

std::unique_ptr<QWidget> makeRootScreen(AppServices& services, QWidget* parent)
{
    return std::make_unique<PlaceholderRoot>(services, parent);
}

} // namespace tivomer
