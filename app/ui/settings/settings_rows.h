#pragma once

#include <QDate>
#include <QString>

#include <functional>

class QAbstractButton;
class QWidget;

namespace tivomer {

class AppUpdater;
class DeskTheme;
class DesktopWindow;
class EntryRepository;

// What a tab that lives in a file of its own takes from the settings dialog: its row builders and
// the services its rows use.
struct SettingsRows
{
    QWidget* dialog = nullptr;
    const DeskTheme* theme = nullptr;
    // A row: title, note, a control at the right.
    std::function<void(const QString& title, const QString& note, QWidget* trailing)> item;
    // A rounded button whose tap runs inside the error boundary.
    std::function<QAbstractButton*(const QString& label, bool filled, std::function<void()> tap)> button;
    // Draws the shown tab again when it is the one with this key.
    std::function<void(const QString& key)> redraw;
    EntryRepository* repository = nullptr;
    DesktopWindow* window = nullptr;
    AppUpdater* updater = nullptr;
    QDate firstDay;
};

} // namespace tivomer
