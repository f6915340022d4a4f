#pragma once

#include "app/ui/settings/settings_rows.h"
#include "app/ui/settings/teams_section.h"
#include "app/ui/widgets/home_dialog.h"

#include <QAbstractButton>
#include <QDate>
#include <QDateTime>
#include <QPointer>
#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tivomer {

class AppUpdater;
class CalDavSync;
class CalendarFeeds;
class DesktopServices;
class DesktopWindow;
class EntryRepository;
class LanTeams;
class PreferenceStore;
class SyncClock;
class ThemeController;

// What the settings take from the run's services.
struct SettingsServices
{
    DesktopWindow* window = nullptr;
    PreferenceStore* preferences = nullptr;
    ThemeController* themes = nullptr;
    DesktopServices* desktopServices = nullptr; // none: the reminder and start-up rows do nothing
    EntryRepository* repository = nullptr;
    LanTeams* teams = nullptr;            // none: no tab of team calendars
    TeamCloudSource teamCloud;            // the relay's state for the teams tab's cloud line
    CalDavSync* calDav = nullptr;         // none: no linked calendar sections
    CalendarFeeds* feeds = nullptr;       // none: no subscribed calendars
    SyncClock* clock = nullptr;           // none: real time
    std::optional<QString> latestVersion; // a newer version the updater knows
    AppUpdater* updater = nullptr;        // none: the update tab shows only its note
    // Starts the program again after a change of language; true when it started, and the process
    // then ends. Tests give their own.
    std::function<bool()> restart;
    std::function<void()> quit;
};

// An on/off switch: a rounded track with a knob, in the theme's colours.
class SettingSwitch final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingSwitch)

public:
    SettingSwitch(const DeskTheme& theme, QWidget* parent = nullptr);
    ~SettingSwitch() override;
    QSize sizeHint() const override { return {44, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DeskTheme _theme;
};

// The one modal dialog of the calendar's settings: a rail of tabs on the left, the chosen tab's
// rows on the right. It keeps nothing of its own beyond the chosen tab: each control calls the
// setter of the service that owns its value and redraws from that service.
class SettingsDialog final : public HomeDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SettingsDialog)

public:
    static constexpr QSize kSize{780, 620};
    static constexpr int kRailWidth = 170;
    static constexpr auto trashClearedKey = "pc_trash_cleared";
    static constexpr auto langKey = "app_lang";

    struct Tab
    {
        QString key;
        QString label;
        void (SettingsDialog::*build)(QVBoxLayout*);
    };

    SettingsDialog(SettingsServices services, bool jumpToUpdate, const QDate& firstDay,
                   const DeskTheme& theme, QWidget* parent = nullptr);
    ~SettingsDialog() override;

    // The tab last chosen by a tap in this run; each dialog starts on it.
    static int lastTab();
    static void setLastTabForTesting(int index);

    const QList<Tab>& tabs() const { return _tabs; }
    int selectedTab() const { return _selected; }
    QString selectedKey() const { return _tabs.value(_selected).key; }
    // As a tap on the rail.
    void selectTab(int index);
    QList<QAbstractButton*> railButtons() const { return _railButtons; }
    // The shown tab's content, for tests to find its controls.
    QWidget* page() const { return _page; }
    // The line that tells a setting could not be stored; empty when none failed.
    QString errorText() const;

    // "아직 없음", "오늘 HH:MM" or the month and day and HH:MM of the last backup.
    static QString backupText(const std::optional<QDateTime>& time,
                              const QDate& today = QDate::currentDate());

    void _setLang(const std::optional<QString>& tag);
    void _emptyTrash();
    // The process keeps when the trash was last emptied; tests start from a fresh process's state.
    static void forgetTrashClearedForTesting();

private:
    void _rebuildRail();
    void _rebuildPage();
    void _showNotSaved(const QString& error);
    void _storeFailed(bool stored);

    void _screenTab(QVBoxLayout* into);
    void _todayPanelRow(QVBoxLayout* into);
    void _langTab(QVBoxLayout* into);
    void _reminderTab(QVBoxLayout* into);
    void _startTab(QVBoxLayout* into);
    void _exportTab(QVBoxLayout* into);
    void _teamsTab(QVBoxLayout* into);
    void _feedsTab(QVBoxLayout* into);
    void _updateTab(QVBoxLayout* into);
    void _trashTab(QVBoxLayout* into);
    void _loadTrashCleared();
    void _helpTab(QVBoxLayout* into);
    // What a tab in a file of its own builds its rows with.
    SettingsRows _rows(QVBoxLayout* into);

    // A row: its title, the note under it, a control at the right and content under the whole row.
    void _item(QVBoxLayout* into, const QString& title, const QString& note = {}, QWidget* trailing = nullptr,
               QWidget* below = nullptr);
    void _divider(QVBoxLayout* into);
    QAbstractButton* _chip(const QString& label, bool selected, std::function<void()> tap);
    QAbstractButton* _button(const QString& label, bool filled, std::function<void()> tap);

    SettingsServices _services;
    QDate _firstDay;
    bool _jumpToUpdate;
    int _selected = 0;
    QList<Tab> _tabs;
    QWidget* _rail = nullptr;
    QVBoxLayout* _railButtonsBox = nullptr;
    QList<QAbstractButton*> _railButtons;
    QLabel* _heading = nullptr;
    QScrollArea* _scroll = nullptr;
    QPointer<QWidget> _page;
    QLabel* _error = nullptr;
    bool _rebuildQueued = false;
};

} // namespace tivomer
