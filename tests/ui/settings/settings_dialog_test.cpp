// The settings dialog over a real preferences file, a real store and the real background services:
// its tabs in order and the remembered tab, each setting changed through its control and read back
// from preferences.json and from the service, the backup, settings that cannot be stored, the
// language's restart, and the gear of the home that opens it.
#include "app/i18n/app_lang.h"
#include "app/i18n/tr.h"
#include "app/platform/linux/xdg_auto_start.h"
#include "app/platform/system_notifier.h"
#include "app/services/desktop_services.h"
#include "app/sync/sync_clock.h"
#include "app/ui/home/desktop_header.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/settings/language_restart.h"
#include "app/ui/settings/memo_help_view.h"
#include "app/ui/settings/settings_dialog.h"
#include "app/ui/settings/tab_button.h"
#include "app/ui/settings/theme_picker.h"
#include "app/ui/settings/today_panel_settings.h"
#include "app/ui/settings/trash_list.h"
#include "app/ui/widgets/theme_fade.h"
#include "tests/common/file_size_limit.h"
#include "tests/ui/support/desktop_fixture.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTextDocumentFragment>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

// Accepts its set-up and drops what it is told to show, so the real services can run without
// putting notifications on the desktop.
class QuietNotifier final : public SystemNotifier
{
public:
    bool setUp(const QString&) override { return true; }
    void show(const SystemNotification&) override {}
};

// mkpath creates missing parents and also succeeds when the folder is there, so this can be called
// for each picture.
QString renderDir()
{
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/settings");
    QDir().mkpath(dir);
    return dir;
}

// Runs the real services over the fixture's store, with their files in the test's folder. Their
// clock stands at 10 June 2026, 09:00 local time, while the dialog is given 12 October 2025; the
// backup note's "today" follows the clock. Restarting and quitting are counted instead of done.
class SettingsDialogTest : public DesktopFixture
{
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        // Six weeks is the starting count the tests rely on: it is the pill already selected, and
        // the value still in the file after a failed write.
        startWindow(true, 6);
        DesktopServicesOptions o;
        o.clock = &clock;
        o.preferences = prefs.get();
        // The autostart entry goes into the test's folder, so flipping that switch leaves the
        // user's own autostart alone.
        o.autoStart =
            std::make_unique<XdgAutoStart>(dir.filePath(u"prog/tivomer"_s), dir.filePath(u"autostart"_s));
        o.memo = makeMemoLauncher(dir.filePath(u"prog"_s));
        o.notifier = std::make_unique<QuietNotifier>();
        o.backupBase = dir.filePath(u"documents"_s);
        services = std::make_unique<DesktopServices>(std::move(o));
        // The cast is unchecked: it relies on the fixture having made its store a
        // SqliteLocalStore.
        services->start(*repo, static_cast<SqliteLocalStore&>(*store));
        // The start's own backup, done before the dialogs look at the file.
        ASSERT_TRUE(waitUntil([this] { return !services->backupRunning(); }));
        // The remembered tab, the mark of the last emptying and the saved language live outside
        // the fixture, so they would carry over from the test before. They are reset before a
        // dialog is made.
        SettingsDialog::setLastTabForTesting(0);
        SettingsDialog::forgetTrashClearedForTesting();
        setSavedLangTag(std::nullopt);
    }
    void TearDown() override
    {
        // A backup may still be at work when a test ends. It is waited for here, before the
        // services, the store and the folder it uses are torn down.
        EXPECT_TRUE(waitUntil([this] { return !services->backupRunning(); }));
        setSavedLangTag(std::nullopt);
    }

    std::unique_ptr<SettingsDialog> make(bool jumpToUpdate = false,
                                         const DeskTheme& theme = DeskTheme::planner())
    {
        SettingsServices s;
        s.window = &window;
        s.preferences = prefs.get();
        s.themes = &themes;
        s.desktopServices = services.get();
        s.repository = repo.get();
        s.clock = &clock;
        // True tells the dialog that the restart is under way, after which it calls quit. The
        // language test therefore expects both counters to rise together.
        s.restart = [this] {
            ++restarts;
            return true;
        };
        s.quit = [this] { ++quits; };
        auto dialog =
            std::make_unique<SettingsDialog>(std::move(s), jumpToUpdate, QDate(2025, 10, 12), theme);
        dialog->show();
        return dialog;
    }

    // What the file holds now, read by a store of its own.
    std::optional<QJsonValue> stored(const QString& key) const
    {
        // Empty means the key is not in the file, which differs from holding the default: the
        // reminder can be 10 minutes while reminder_minutes is absent.
        return PreferenceStore(prefs->path()).value(key);
    }

    // isVisibleTo asks whether the button would show if the dialog did, so a button hidden on its
    // page is passed over, whether or not the dialog itself is on screen. Null when none matches.
    static QAbstractButton* button(SettingsDialog& d, const QString& text)
    {
        for (QAbstractButton* b : d.page()->findChildren<QAbstractButton*>())
            if (b->text() == text && b->isVisibleTo(&d))
                return b;
        return nullptr;
    }
    // Gives the labels' raw text, so rich text comes with its markup. Plain labels can be compared
    // whole, while notes need a search within the string.
    static QStringList texts(SettingsDialog& d)
    {
        QStringList out;
        for (QLabel* l : d.page()->findChildren<QLabel*>())
            out << l->text();
        return out;
    }
    // Goes through the rail button as a user would; tabs() and railButtons() share their indexes.
    // Posted events are delivered before returning, so callers can look at the finished page.
    // Pointers into the page shown before should not be used afterwards.
    void open(SettingsDialog& d, const QString& key)
    {
        for (int i = 0; i < d.tabs().size(); ++i)
            if (d.tabs()[i].key == key)
                d.railButtons()[i]->click();
        ASSERT_EQ(d.selectedKey(), key);
        drainPosted();
    }

    TodayPanelSettings& panel() { return TodayPanelSettings::of(*prefs); }

    // Declared before the services, which keep a pointer to it, so it is destroyed after them.
    ManualClock clock{QDateTime(QDate(2026, 6, 10), QTime(9, 0)).toMSecsSinceEpoch()};
    std::unique_ptr<DesktopServices> services;
    int restarts = 0;
    int quits = 0;
    // In force before SetUp builds anything, since members are constructed first. Tests that loop
    // over languages put another scope on top of it.
    ScopedAppLangForTesting lang{AppLang::ko};
};

} // namespace

TEST_F(SettingsDialogTest, TabsInOrderAndTheTabRemembered)
{
    auto d = make();
    QStringList keys, labels;
    for (const SettingsDialog::Tab& t : d->tabs()) {
        keys << t.key;
        labels << t.label;
    }
    // Without the team calendars there are nine.
    EXPECT_EQ(keys, (QStringList{u"screen"_s, u"lang"_s, u"reminder"_s, u"start"_s, u"export"_s, u"feeds"_s,
                                 u"update"_s, u"trash"_s, u"help"_s}));
    EXPECT_EQ(labels, (QStringList{u"화면"_s, u"언어"_s, u"알림"_s, u"시작과 백업"_s, u"내보내기"_s,
                                   u"캘린더 연동"_s, u"업데이트"_s, u"지운 일정"_s, u"도움말"_s}));
    EXPECT_EQ(d->selectedKey(), u"screen"_s);

    // Each tab through its rail button: its heading and its first row.
    const std::pair<QString, QString> firstRows[] = {
        {u"screen"_s, u"보이는 주 수"_s},    {u"lang"_s, u"언어"_s},
        {u"reminder"_s, u"일정 알림"_s},     {u"start"_s, u"컴퓨터를 켜면 달력도 자동으로 켜기"_s},
        {u"export"_s, u"엑셀로 내보내기"_s}, {u"feeds"_s, u"구글 캘린더"_s},
        {u"update"_s, u"자동으로 확인"_s},   {u"help"_s, u"메모지에 적는 법"_s},
    };
    // The trash is the one tab not in this table; its contents depend on what was deleted, and it
    // has a test of its own.
    for (const auto& [key, title] : firstRows) {
        SCOPED_TRACE(key.toStdString());
        open(*d, key);
        EXPECT_TRUE(texts(*d).contains(title)) << texts(*d).join(u'|').toStdString();
        EXPECT_EQ(d->railButtons()[d->selectedTab()]->isChecked(), true);
    }
    open(*d, u"reminder"_s);
    // The remembered value is an index, not a key: screen is 0, lang 1 and reminder 2.
    EXPECT_EQ(SettingsDialog::lastTab(), 2);

    // A new dialog starts on the tab last tapped; one opened for the update shows it once.
    EXPECT_EQ(make()->selectedKey(), u"reminder"_s);
    EXPECT_EQ(make(true)->selectedKey(), u"update"_s);
    EXPECT_EQ(make()->selectedKey(), u"reminder"_s);
    // A remembered index past the end shows the last tab.
    SettingsDialog::setLastTabForTesting(9);
    // Nine tabs have the indexes 0 to 8, so 9 is the first one too far. It is brought back to the
    // last tab instead of falling back to the first.
    EXPECT_EQ(make()->selectedKey(), u"help"_s);
}

// Each control calls its service's setter: the value is in the service and in the file.
TEST_F(SettingsDialogTest, EachSettingIsStoredAndReachesItsService)
{
    // The control is a function, not a pointer, because it has to be looked up after its tab is
    // opened and a click may rebuild the page. The service's value is wrapped as JSON so that one
    // comparison serves numbers, switches and names.
    struct Case
    {
        QString tab;
        std::function<QAbstractButton*(SettingsDialog&)> control;
        QString key;
        QJsonValue value;
        std::function<QJsonValue()> service;
    };
    // The text is captured by value, since the returned lambda is called long after the parameter
    // is gone. The helpers below do the same.
    const auto byText = [](const QString& text) {
        return [text](SettingsDialog& d) { return button(d, text); };
    };
    // Finds a switch by its place on the page: on the start tab 0 is the automatic start and 1 the
    // memo, so reordering those rows changes what the cases test. Past the end it gives null,
    // which the loop reports instead of crashing.
    const auto nthSwitch = [](int n) {
        return [n](SettingsDialog& d) -> QAbstractButton* {
            const QList<SettingSwitch*> all = d.page()->findChildren<SettingSwitch*>();
            return n < all.size() ? all[n] : nullptr;
        };
    };
    const auto weeksPill = [](int n) {
        return [n](SettingsDialog& d) -> QAbstractButton* {
            auto* tabs = d.page()->findChild<WeekCountTabs*>();
            return tabs ? tabs->pill(n) : nullptr;
        };
    };
    // Without a picker the loop runs over an empty list and the result is null, the same as for a
    // theme that has no card.
    const auto themeCard = [](DeskThemeId id) {
        return [id](SettingsDialog& d) -> QAbstractButton* {
            auto* picker = d.page()->findChild<ThemePicker*>();
            for (ThemeCard* card : picker ? picker->cards() : QList<ThemeCard*>())
                if (card->cardTheme().id() == id)
                    return card;
            return nullptr;
        };
    };
    // The mode is both the pill's index and the number stored under cell_times, so the order of
    // the pills is part of the file's format.
    const auto cellTimes = [](int mode) {
        return [mode](SettingsDialog& d) -> QAbstractButton* {
            auto* tabs = d.page()->findChild<PillTabs*>(u"cellTimes"_s);
            return tabs ? tabs->pillAt(mode) : nullptr;
        };
    };
    const auto todayPanel = [](SettingsDialog& d) -> QAbstractButton* {
        return d.page()->findChild<SettingSwitch*>(u"todayPanel"_s);
    };
    const auto minutes = [this] { return QJsonValue(services->reminderMinutes()); };
    const auto scale = [this] { return QJsonValue(window.textScale()); };
    // The order matters, as each case starts from what the last one left. The text size goes from
    // 1.0 to 1.1, 1.2 and back to 1.1, and the automatic start is switched off before it is
    // switched on. The sizes are compared exactly: a plain 1.1 + 0.1 gives 1.2000000000000002 and
    // would fail, so the steps have to be rounded.
    const Case cases[] = {
        {u"reminder"_s, byText(u"30분 전"_s), u"reminder_minutes"_s, 30, minutes},
        {u"reminder"_s, byText(u"끄기"_s), u"reminder_minutes"_s, 0, minutes},
        {u"reminder"_s, byText(u"1시간 전"_s), u"reminder_minutes"_s, 60, minutes},
        {u"start"_s, nthSwitch(0), u"auto_start"_s, false,
         [this] { return QJsonValue(services->autoStart()); }},
        {u"start"_s, nthSwitch(0), u"auto_start"_s, true,
         [this] { return QJsonValue(services->autoStart()); }},
        {u"start"_s, nthSwitch(1), u"memo_with_calendar"_s, false,
         [this] { return QJsonValue(services->memoWithCalendar()); }},
        {u"screen"_s, weeksPill(3), u"visible_weeks"_s, 3, [this] { return QJsonValue(window.weeks()); }},
        {u"screen"_s, weeksPill(8), u"visible_weeks"_s, 8, [this] { return QJsonValue(window.weeks()); }},
        {u"screen"_s, cellTimes(0), u"cell_times"_s, 0, [this] { return QJsonValue(window.cellTimes()); }},
        {u"screen"_s, cellTimes(2), u"cell_times"_s, 2, [this] { return QJsonValue(window.cellTimes()); }},
        {u"screen"_s, byText(u"크게 +"_s), u"text_scale"_s, 1.1, scale},
        {u"screen"_s, byText(u"크게 +"_s), u"text_scale"_s, 1.2, scale},
        {u"screen"_s, byText(u"작게 −"_s), u"text_scale"_s, 1.1, scale},
        {u"screen"_s, themeCard(DeskThemeId::graphite), u"theme"_s, u"graphite"_s,
         [this] { return QJsonValue(deskThemeIdName(themes.theme().id())); }},
        {u"screen"_s, themeCard(DeskThemeId::plannerNight), u"theme"_s, u"plannerNight"_s,
         [this] { return QJsonValue(deskThemeIdName(themes.theme().id())); }},
        // The corners show only while the panel is on.
        {u"screen"_s, todayPanel, u"panel_on"_s, true, [this] { return QJsonValue(panel().on()); }},
        {u"screen"_s, byText(u"왼쪽 아래"_s), u"panel_corner"_s, 2,
         [this] { return QJsonValue(panel().corner()); }},
        {u"screen"_s, byText(u"오른쪽 위"_s), u"panel_corner"_s, 1,
         [this] { return QJsonValue(panel().corner()); }},
        {u"screen"_s, todayPanel, u"panel_on"_s, false, [this] { return QJsonValue(panel().on()); }},
    };
    // One dialog serves all the cases, so a control must also work after the clicks before it.
    auto d = make();
    for (const Case& c : cases) {
        SCOPED_TRACE((c.tab + u' ' + c.key + u' ' + c.value.toVariant().toString()).toStdString());
        open(*d, c.tab);
        QAbstractButton* control = c.control(*d);
        ASSERT_NE(control, nullptr);
        control->click();
        drainPosted();
        EXPECT_EQ(c.service(), c.value);
        EXPECT_EQ(stored(c.key), c.value);
        // A successful change leaves no error text, so a write that failed quietly behind a right
        // value would still be noticed here.
        EXPECT_EQ(d->errorText(), QString());
    }
    // The page shows what the services now hold.
    open(*d, u"reminder"_s);
    // One hour was the last of the three reminder cases. Ten minutes, the value in force before
    // them, must no longer be checked.
    EXPECT_TRUE(button(*d, u"1시간 전"_s)->isChecked());
    EXPECT_FALSE(button(*d, u"10분 전"_s)->isChecked());
    open(*d, u"start"_s);
    EXPECT_TRUE(d->page()->findChildren<SettingSwitch*>()[0]->isChecked());
    EXPECT_FALSE(d->page()->findChildren<SettingSwitch*>()[1]->isChecked());
    // The last automatic start case switched it on again, so the entry must be on disk, not just
    // the preference.
    EXPECT_TRUE(QFile::exists(dir.filePath(u"autostart/"_s + QString::fromLatin1(XdgAutoStart::fileName))));
    open(*d, u"screen"_s);
    EXPECT_EQ(d->page()->findChild<WeekCountTabs*>()->selected(), 8);
    EXPECT_EQ(d->page()->findChild<PillTabs*>(u"cellTimes"_s)->selectedIndex(), 2);
    EXPECT_EQ(d->page()->findChild<QLabel*>(u"textScale"_s)->text(), u"110%"_s);
    EXPECT_FALSE(d->page()->findChild<SettingSwitch*>(u"todayPanel"_s)->isChecked());
    // The last panel case switched it off. The corners are then absent from the page, not merely
    // hidden, which is why the lookup gives null.
    EXPECT_EQ(d->page()->findChild<QWidget*>(u"todayPanelCorners"_s), nullptr);
}

// The slider moves the window's opacity and follows it; adjusting closes the dialog and unpins.
TEST_F(SettingsDialogTest, OpacityAndAdjustingTheWindow)
{
    auto d = make();
    auto* slider = d->page()->findChild<QSlider*>(u"opacity"_s);
    ASSERT_NE(slider, nullptr);
    // The slider counts in thousandths: 1000 is fully opaque, 350 becomes an opacity of 0.35, and
    // an opacity of 0.8 set on the window comes back as 800.
    EXPECT_EQ(slider->value(), 1000);
    slider->setValue(350);
    EXPECT_EQ(window.opacity(), 0.35);
    EXPECT_EQ(stored(u"opacity"_s), QJsonValue(0.35));
    EXPECT_EQ(d->page()->findChild<QSlider*>(u"opacity"_s), slider) << "no redraw under the drag";
    window.setOpacity(0.8);
    EXPECT_EQ(slider->value(), 800);

    ASSERT_TRUE(window.pinned());
    button(*d, u"조절하기"_s)->click();
    EXPECT_FALSE(d->isVisible());
    // The dialog is closed as soon as the click returns, but the window is unpinned later through
    // the host, so that part has to be waited for.
    ASSERT_TRUE(waitUntil([&] { return !window.pinned(); }));
    EXPECT_TRUE(host.methods.contains(u"unpin"_s));
}

// No theme's name is cut on its card in any language: a long one shrinks a little or takes two lines.
TEST_F(SettingsDialogTest, ThemeNamesFitTheirCardsInEveryLanguage)
{
    for (const AppLang l : AppLang::all()) {
        SCOPED_TRACE(l.tag().toStdString());
        const ScopedAppLangForTesting scoped(l);
        // Made after the language is switched, since its texts are those of the language in force
        // at that time. It is also destroyed before the language is switched back.
        auto d = make();
        drainPosted();
        auto* picker = d->page()->findChild<ThemePicker*>();
        ASSERT_NE(picker, nullptr);
        // One card for each theme; an empty picker would otherwise let the loop below pass without
        // checking a name.
        ASSERT_EQ(picker->cards().size(), qsizetype(DeskTheme::all().size()));
        for (ThemeCard* card : picker->cards()) {
            // Whether a name fits can be judged only once the card has its width. The posted
            // layout was delivered above, and this makes sure of it.
            ASSERT_GT(card->width(), 0);
            EXPECT_FALSE(card->nameFit().cut) << card->cardTheme().displayName().toStdString();
            EXPECT_FALSE(card->noteCut()) << card->cardTheme().displayDescription().toStdString();
        }
    }
}

TEST_F(SettingsDialogTest, TappingTheAppliedThemeOrWeekCountChangesNothing)
{
    // Chosen before the spies exist, so this real change is not counted among those that must not
    // happen.
    ASSERT_TRUE(themes.select(DeskThemeId::bloom));
    auto d = make();
    QSignalSpy themeChanges(&themes, &ThemeController::changed);
    QSignalSpy prefChanges(prefs.get(), &PreferenceStore::changed);
    auto* picker = d->page()->findChild<ThemePicker*>();
    ASSERT_NE(picker, nullptr);
    for (ThemeCard* card : picker->cards()) {
        EXPECT_EQ(card->selected(), card->cardTheme().id() == DeskThemeId::bloom);
        if (card->selected())
            card->click();
    }
    drainPosted();
    EXPECT_EQ(themeChanges.count(), 0);
    EXPECT_EQ(prefChanges.count(), 0);
    // The picker is looked up again rather than reused, so the check holds for whatever page is
    // shown after the click.
    for (ThemeCard* card : d->page()->findChild<ThemePicker*>()->cards())
        EXPECT_EQ(card->selected(), card->cardTheme().id() == DeskThemeId::bloom);

    // The pill of the weeks shown stores the same value again.
    d->page()->findChild<WeekCountTabs*>()->pill(6)->click();
    EXPECT_EQ(window.weeks(), 6);
    EXPECT_EQ(stored(u"visible_weeks"_s), QJsonValue(6));
}

TEST_F(SettingsDialogTest, BackupNowWritesACopyAndTellsWhen)
{
    auto d = make();
    open(*d, u"start"_s);
    // Returns the whole label that holds the backup line, so other lines in the same note can be
    // checked through it. Empty when there is no such label.
    const auto note = [&] {
        for (const QString& t : texts(*d))
            if (t.contains(u"마지막 백업"_s))
                return t;
        return QString();
    };
    EXPECT_TRUE(note().contains(u"마지막 백업: 오늘 09:00"_s)) << note().toStdString(); // the start's own
    QSignalSpy finished(services.get(), &DesktopServices::backupFinished);
    // Ninety minutes take the clock from 09:00 to 10:30, so the new backup's time differs from
    // that of the start's own.
    clock.advance(90 * 60'000);
    button(*d, u"지금 백업"_s)->click();
    // Waits for the signal and for the running flag, so the check does not depend on which of the
    // two changes first.
    ASSERT_TRUE(waitUntil([&] { return finished.count() == 1 && !services->backupRunning(); }));
    EXPECT_EQ(finished[0][0].toBool(), true);
    drainPosted();
    ASSERT_TRUE(services->lastBackup().has_value());
    EXPECT_EQ(services->lastBackup()->toLocalTime(), QDateTime(QDate(2026, 6, 10), QTime(10, 30)));
    const QString when = u"오늘 10:30"_s;
    // The note is rich text, so the expected time is escaped in the same way before it is searched
    // for.
    EXPECT_TRUE(note().contains(u"마지막 백업: "_s + when.toHtmlEscaped())) << note().toStdString();
    EXPECT_TRUE(stored(u"last_backup"_s).has_value());
    EXPECT_FALSE(QDir(services->backupFolder()).entryList(QDir::Files).isEmpty());
    // No old folder, so no line about it.
    EXPECT_FALSE(note().contains(u"미로바트 백업"_s));
    QDir().mkpath(services->oldBackupFolder());
    // An empty file is enough: the old backups are recognised without reading a valid copy, here
    // by a file with a backup's name in the old folder.
    QFile old(QDir(services->oldBackupFolder()).filePath(DesktopServices::backupFileName(QDate(2024, 1, 1))));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.close();
    // Leaving the tab and coming back builds the note again; the folder was made behind the page's
    // back, so nothing else tells it to look.
    open(*d, u"help"_s);
    open(*d, u"start"_s);
    EXPECT_EQ(services->hasOldBackups(), true);
    EXPECT_TRUE(note().contains(u"미로바트 백업"_s)) << note().toStdString();
}

// Restoring brings an entry back; emptying only hides what was deleted until then; at most 100 rows.
TEST_F(SettingsDialogTest, TheTrashListsRestoresAndEmpties)
{
    // Entries are stamped with the fixture's time. Setting it to the services' clock makes the
    // deletion read 6/10 09:00 below and puts it on the same scale as the moment of emptying.
    now = UtcInstant::fromMSecs(clock.nowMs());
    const Entry kept = add(u"치과"_s, QDate(2026, 6, 3), {.color = 2});
    const Entry gone = add(QString(), QDate(2026, 6, 4), {.memo = u"제목 없는 메모\n둘째 줄"_s});
    repo->remove(kept);
    repo->remove(gone);
    auto d = make();
    open(*d, u"trash"_s);
    // Counts a page without a list as zero rows, because an empty trash shows a line of text in
    // the list's place.
    const auto listed = [](SettingsDialog& dialog) {
        auto* list = dialog.page()->findChild<TrashList*>();
        return list ? list->rowCount() : 0;
    };
    const auto restoreButtons = [&] { return listed(*d); };
    EXPECT_EQ(restoreButtons(), 2);
    EXPECT_NE(d->page()->findChild<QAbstractButton*>(u"pc-empty-trash"_s), nullptr);
    auto* list = d->page()->findChild<TrashList*>();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->restoreLabel(), u"되살리기"_s);
    // An entry without a title is listed under the first line of its memo; the second line is left
    // out.
    EXPECT_EQ(list->titleAt(0), u"제목 없는 메모"_s);
    EXPECT_EQ(list->titleAt(1), u"치과"_s);
    EXPECT_EQ(list->detailAt(1), u"내 달력 · 6/10 오전 9:00 지움"_s);

    // The newest deletion is listed first; its button restores it into the store. A press that
    // leaves the button before its release restores nothing.
    const auto press = [](QWidget* w, QEvent::Type type, QPoint at) {
        QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, {});
        QCoreApplication::sendEvent(w, &e);
    };
    press(list, QEvent::MouseButtonPress, list->restoreRect(0).center());
    // Eighty pixels left of the centre is outside the button, so press and release do not make a
    // click.
    press(list, QEvent::MouseButtonRelease, list->restoreRect(0).center() - QPoint(80, 0));
    drainPosted();
    EXPECT_EQ(restoreButtons(), 2);
    press(list, QEvent::MouseButtonPress, list->restoreRect(0).center());
    press(list, QEvent::MouseButtonRelease, list->restoreRect(0).center());
    drainPosted();
    EXPECT_EQ(restoreButtons(), 1);
    // The untitled entry in the first row went back into the store, which leaves the titled one as
    // the single deleted entry.
    ASSERT_EQ(repo->recentlyDeleted().size(), 1);
    EXPECT_EQ(repo->recentlyDeleted()[0].id(), kept.id());
    // Emptying asks first; nothing is removed from the store.
    d->page()->findChild<QAbstractButton*>(u"pc-empty-trash"_s)->click();
    // The click returns while the question is still open, so it does not block in an event loop of
    // its own and can be answered from here.
    auto* confirm = d->findChild<QDialog*>(u"pc-empty-trash-confirm"_s);
    ASSERT_NE(confirm, nullptr);
    confirm->findChild<QPushButton*>(u"pc-empty-trash-ok"_s)->click();
    drainPosted();
    // Emptying stores a moment, not a list of entries. The row deleted at 09:00 disappears from
    // the page, while those stamped a minute later will be listed again.
    EXPECT_EQ(stored(u"pc_trash_cleared"_s), QJsonValue(clock.nowMs()));
    EXPECT_EQ(restoreButtons(), 0);
    EXPECT_TRUE(texts(*d).contains(u"지운 일정이 없어요."_s));
    EXPECT_EQ(d->page()->findChild<QAbstractButton*>(u"pc-empty-trash"_s), nullptr);
    EXPECT_EQ(repo->recentlyDeleted().size(), 1);

    // What is deleted after the emptying is listed again, up to 100 rows.
    now = now.addSecs(60);
    {
        // One write for them all: a hundred separate commits cost this test seconds.
        SqliteDatabase::Transaction batch(static_cast<SqliteLocalStore&>(*store).database());
        for (int i = 0; i < 101; ++i)
            add(u"일정 %1"_s.arg(i), QDate(2026, 6, 5), {.modifiedAt = now, .deleted = true});
        batch.commit();
    }
    repo->remove(add(u"마지막"_s, QDate(2026, 6, 5)));
    drainPosted();
    // The batch made 101 deleted entries and one more was removed singly, 102 in all, so the limit
    // leaves two out. The hidden entry from before the emptying does not count towards them.
    EXPECT_EQ(restoreButtons(), 100);

    // A later dialog in the same run, or after a restart, hides the same entries.
    SettingsDialog::forgetTrashClearedForTesting();
    // The mark in memory has just been forgotten, as after a restart, so this dialog can know of
    // the emptying only from the preferences file.
    auto again = make();
    open(*again, u"trash"_s);
    EXPECT_EQ(listed(*again), 100);
    auto* all = again->page()->findChild<TrashList*>();
    for (int i = 0; i < all->rowCount(); ++i)
        EXPECT_NE(all->titleAt(i), u"치과"_s);

    // From the keyboard as well: Down moves to the next row, Enter restores it.
    const QString second = all->entryAt(1).id();
    const qsizetype deleted = repo->recentlyDeleted().size();
    // The selection starts on row 0, so one Down leads to row 1. The events go straight to the
    // list and do not depend on which widget has the focus.
    for (const Qt::Key key : {Qt::Key_Down, Qt::Key_Return}) {
        QKeyEvent e(QEvent::KeyPress, key, {});
        QCoreApplication::sendEvent(all, &e);
    }
    drainPosted();
    EXPECT_EQ(repo->recentlyDeleted().size(), deleted - 1);
    for (const Entry& e : repo->recentlyDeleted())
        EXPECT_NE(e.id(), second);
}

// The text depends on nothing but the two arguments and the language, so no dialog or store is
// needed. Hours and minutes have two digits, as in 09:05, and another day is given by month and
// day without its year.
TEST(SettingsBackupText, NoneTodayAndAnotherDay)
{
    const ScopedAppLangForTesting lang(AppLang::ko);
    const QDate today(2026, 3, 20);
    struct Case
    {
        std::optional<QDateTime> time;
        QString text;
    };
    const Case cases[] = {
        {std::nullopt, u"아직 없음"_s},
        {QDateTime(today, QTime(9, 5)), u"오늘 09:05"_s},
        {QDateTime(QDate(2026, 3, 14), QTime(21, 30)), u"3월 14일 21:30"_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SettingsDialog::backupText(c.time, today), c.text);
}

// A full disk: the dialog says so; window settings stay in force for the run.
TEST_F(SettingsDialogTest, ASettingThatCannotBeStoredIsShown)
{
    auto d = make();
    {
        // Sixteen bytes are too few for the preferences file, so storing it fails as on a full
        // disk. The limit is held just for the click and ends with the block; active() makes sure
        // it took hold, or the write would succeed and the test would prove nothing.
        const FileSizeLimit disk(16);
        ASSERT_TRUE(disk.active());
        d->page()->findChild<WeekCountTabs*>()->pill(4)->click();
    }
    drainPosted();
    EXPECT_TRUE(d->errorText().startsWith(u"저장하지 못했어요: "_s)) << d->errorText().toStdString();
    EXPECT_EQ(window.weeks(), 4);
    EXPECT_EQ(d->page()->findChild<WeekCountTabs*>()->selected(), 4);
    // The file still has the six weeks from the start: a failed write must leave the old contents
    // readable, not a cut-off file.
    EXPECT_EQ(stored(u"visible_weeks"_s), QJsonValue(6));

    // A theme stays applied for the run.
    {
        const FileSizeLimit disk(16);
        d->page()->findChild<ThemePicker*>()->cards()[0]->click();
    }
    // The first card is this theme. It is in force although the key is missing from the file, so
    // the next run would not have it.
    EXPECT_EQ(themes.theme().id(), DeskThemeId::bloomGlass);
    EXPECT_FALSE(stored(u"theme"_s).has_value());

    // So does the today panel, and its corners show.
    {
        const FileSizeLimit disk(16);
        d->page()->findChild<SettingSwitch*>(u"todayPanel"_s)->click();
    }
    drainPosted();
    EXPECT_FALSE(d->errorText().isEmpty());
    EXPECT_TRUE(panel().on());
    EXPECT_TRUE(d->page()->findChild<SettingSwitch*>(u"todayPanel"_s)->isChecked());
    // The page follows the setting in force, not the file: the corners appear even though panel_on
    // was not stored.
    EXPECT_NE(d->page()->findChild<QWidget*>(u"todayPanelCorners"_s), nullptr);
    EXPECT_FALSE(stored(u"panel_on"_s).has_value());

    // The desktop services keep their value when their preference cannot be stored.
    open(*d, u"reminder"_s);
    // Opening another tab clears the error, so the message checked next belongs to the reminder
    // and not to the panel.
    EXPECT_EQ(d->errorText(), QString());
    {
        const FileSizeLimit disk(16);
        button(*d, u"5분 전"_s)->click();
    }
    drainPosted();
    EXPECT_FALSE(d->errorText().isEmpty());
    // Unlike the week count and the theme, the reminder stays at its former 10 minutes. A
    // maintainer should not assume one rule for all settings.
    EXPECT_EQ(services->reminderMinutes(), 10);
    EXPECT_FALSE(stored(u"reminder_minutes"_s).has_value());

    // A language that cannot be stored would come back after the restart: none is made.
    open(*d, u"lang"_s);
    {
        const FileSizeLimit disk(16);
        button(*d, u"English"_s)->click();
    }
    EXPECT_FALSE(d->errorText().isEmpty());
    // The failed store stops everything after it: no saved tag, no restart and no key in the file.
    EXPECT_EQ(savedLangTag(), std::nullopt);
    EXPECT_EQ(restarts, 0);
    EXPECT_FALSE(stored(u"app_lang"_s).has_value());
}

TEST_F(SettingsDialogTest, ChoosingALanguageStoresItAndRestartsOnlyForAnother)
{
    auto d = make();
    open(*d, u"lang"_s);
    // The label names the system's language, so it is put together at run time and the test works
    // on machines set to any of them.
    const QString automatic = u"자동 ("_s + AppLang::fromSystem().nativeName() + u')';
    ASSERT_NE(button(*d, automatic), nullptr);
    EXPECT_TRUE(button(*d, automatic)->isChecked());

    struct Case
    {
        QString chip;
        std::optional<QString> tag;
        bool restarts;
    };
    // The running language is Korean; automatic stands for the system's, which may be another.
    const bool systemIsKorean = AppLang::fromSystem() == AppLang::ko;
    const Case cases[] = {
        {u"한국어"_s, u"ko"_s, false},
        {u"한국어"_s, u"ko"_s, false}, // the same again does nothing
        {u"English"_s, u"en"_s, true},
        {u"日本語"_s, u"ja"_s, true},
        {automatic, std::nullopt, !systemIsKorean},
    };
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chip.toStdString());
        button(*d, c.chip)->click();
        drainPosted();
        expected += c.restarts ? 1 : 0;
        EXPECT_EQ(savedLangTag(), c.tag);
        // Automatic removes the key instead of storing a value, so an absent app_lang means
        // following the system.
        EXPECT_EQ(stored(u"app_lang"_s), c.tag ? std::optional<QJsonValue>(*c.tag) : std::nullopt);
        EXPECT_EQ(restarts, expected);
        EXPECT_EQ(quits, expected);
        EXPECT_TRUE(button(*d, c.chip)->isChecked());
    }
}

TEST(LanguageRestart, ThePathStaysOneLiteral)
{
    // In a single-quoted PowerShell string nothing is expanded and a quote is written twice, so
    // O'Brien becomes O''Brien. The wait of two seconds gives the running program time to quit
    // before the new one starts.
    const RestartCommand win = windowsRestartCommand(uR"(C:\Users\O'Brien\Tivomer\tivomer.exe)"_s);
    EXPECT_EQ(win.program, u"powershell.exe"_s);
    EXPECT_EQ(
        win.arguments,
        (QStringList{
            u"-NoProfile"_s, u"-WindowStyle"_s, u"Hidden"_s, u"-Command"_s,
            uR"(Start-Sleep -Seconds 2; Start-Process -FilePath 'C:\Users\O''Brien\Tivomer\tivomer.exe')"_s}));
    // The path is passed as an argument of its own after the script and reaches it as $0, so the
    // shell does not parse it. Its space, $(x), quote and semicolon stay plain characters, and the
    // quotes around $0 keep it one word.
    const RestartCommand posix = posixRestartCommand(u"/opt/a b/$(x)'; rm/tivomer"_s);
    EXPECT_EQ(posix.program, u"/bin/sh"_s);
    EXPECT_EQ(posix.arguments,
              (QStringList{u"-c"_s, u"sleep 2; exec \"$0\""_s, u"/opt/a b/$(x)'; rm/tivomer"_s}));
}

TEST_F(SettingsDialogTest, TheGearAndTheTrayOpenTheDialog)
{
    DesktopHome home(HomeServices{.repository = repo.get(),
                                  .window = &window,
                                  .themes = &themes,
                                  .preferences = prefs.get(),
                                  .windowManager = &wm,
                                  .desktopServices = services.get()});
    home.resize(960, 680);
    home.show();
    DesktopHeader& header = *home.header();
    // The header's controls are areas it draws, not widgets, so the press and the release are sent
    // to the middle of the gear's rectangle.
    const QPointF at = header.control(DesktopHeader::Control::settings)->rect.center();
    QMouseEvent down(QEvent::MouseButtonPress, at, header.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                     {});
    QMouseEvent up(QEvent::MouseButtonRelease, at, header.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, {});
    QCoreApplication::sendEvent(&header, &down);
    QCoreApplication::sendEvent(&header, &up);
    // The release returns with the dialog open, so the home does not block while it is shown.
    auto* dialog = qobject_cast<SettingsDialog*>(home.openDialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(window.dialogOpen());
    EXPECT_EQ(dialog->size(), SettingsDialog::kSize);
    // A second press while it is open opens nothing more.
    QCoreApplication::sendEvent(&header, &down);
    QCoreApplication::sendEvent(&header, &up);
    // The events were sent straight to the header, past any blocking by the open dialog, so it is
    // the home that must refuse a second one.
    EXPECT_EQ(home.openDialog(), dialog);
    for (QPushButton* b : dialog->findChildren<QPushButton*>())
        if (b->text() == u"닫기"_s)
            b->click();
    // The home lets go of the dialog some time after the click, so this is waited for. The
    // window's flag must be down by then.
    ASSERT_TRUE(waitUntil([&] { return !home.openDialog(); }));
    EXPECT_FALSE(window.dialogOpen());

    // The tray's command comes through the host's channel; while a dialog is open it does nothing.
    host.call(u"tray"_s, u"settings"_s);
    ASSERT_TRUE(waitUntil([&] { return qobject_cast<SettingsDialog*>(home.openDialog()) != nullptr; }));
    auto* fromTray = home.openDialog();
    EXPECT_TRUE(window.dialogOpen());
    host.call(u"tray"_s, u"settings"_s);
    drainPosted();
    EXPECT_EQ(home.openDialog(), fromTray);
    fromTray->reject();
    ASSERT_TRUE(waitUntil([&] { return !home.openDialog(); }));
    // An unknown command is ignored: nothing opens and nothing fails.
    host.call(u"tray"_s, u"nonsense"_s);
    drainPosted();
    EXPECT_EQ(home.openDialog(), nullptr);
}

// The home eases from one theme into the next: the old look over the new one fades out in 200 ms.
TEST_F(SettingsDialogTest, TheHomeFadesIntoANewTheme)
{
    DesktopHome home(HomeServices{.repository = repo.get(),
                                  .window = &window,
                                  .themes = &themes,
                                  .preferences = prefs.get(),
                                  .windowManager = &wm,
                                  .desktopServices = services.get()});
    home.resize(960, 680);
    home.show();
    drainPosted();
    ThemeFade& fade = *home.themeFade();
    EXPECT_FALSE(fade.running());
    // Taken before the theme changes, to be compared with the first frame of the fade.
    const QImage before = home.grab().toImage();
    ASSERT_TRUE(themes.select(DeskThemeId::plannerNight));
    ASSERT_TRUE(fade.running());
    EXPECT_EQ(fade.geometry(), home.rect());
    EXPECT_EQ(fade.oldLook(), 1.0);
    // The new look is in place under the fade at once.
    const auto homeOnly = [&] {
        fade.hide();
        const QImage image = home.grab().toImage();
        fade.show();
        return image;
    };
    const QImage after = homeOnly();
    EXPECT_NE(before, after);
    EXPECT_EQ(home.grab().toImage(), before) << "the old look covers it at first";

    // Setting the animation's time moves it at once, without waiting for real time. The bounds are
    // wide because an easing curve need not be at one half when half the time is over.
    fade.progress().animation().setCurrentTime(ThemeFade::kAnimationMs / 2);
    EXPECT_GT(fade.oldLook(), 0.2);
    EXPECT_LT(fade.oldLook(), 0.8);
    EXPECT_TRUE(home.grab().toImage().save(renderDir() + u"/home-theme-fade-half.png"_s));
    // Reaching the full time ends the animation, and the home must then look as it did beneath the
    // fade from the start.
    fade.progress().animation().setCurrentTime(ThemeFade::kAnimationMs);
    EXPECT_FALSE(fade.running());
    EXPECT_EQ(home.grab().toImage(), after);

    // A second change during a fade starts again from what shows.
    ASSERT_TRUE(themes.select(DeskThemeId::bloom));
    // Fifty milliseconds in, the old look is partly gone. The next change has to bring it back to
    // 1.0, which shows that the fade began anew instead of running on.
    fade.progress().animation().setCurrentTime(50);
    ASSERT_TRUE(themes.select(DeskThemeId::graphite));
    EXPECT_EQ(fade.oldLook(), 1.0);
    fade.progress().animation().setCurrentTime(ThemeFade::kAnimationMs);
    EXPECT_FALSE(fade.running());
}

// The rail's tint, a theme card's border and a week pill's fill ease over their times; what the
// tests and the services see changes at once.
TEST_F(SettingsDialogTest, SelectionsEaseOverTheirTime)
{
    auto d = make();
    // The rail hands out plain buttons; the cast relies on each of them being a TabButton.
    auto* from = static_cast<TabButton*>(d->railButtons()[0]);
    auto* to = static_cast<TabButton*>(d->railButtons()[2]);
    EXPECT_EQ(from->tint().value(), 1.0);
    EXPECT_EQ(to->tint().value(), 0.0);
    const QList<QAbstractButton*> rail = d->railButtons();
    to->click();
    EXPECT_EQ(d->railButtons(), rail) << "the rail stays, so its change can ease";
    // Both animations are moved to their end, since a tint reaches its final value only there,
    // while the selected tab has already changed.
    for (TabButton* b : {from, to})
        b->tint().animation().setCurrentTime(TabButton::kAnimationMs);
    EXPECT_EQ(from->tint().value(), 0.0);
    EXPECT_EQ(to->tint().value(), 1.0);
    EXPECT_EQ(d->selectedKey(), u"reminder"_s);
    EXPECT_TRUE(to->isChecked());
    EXPECT_FALSE(from->isChecked());
    // Holds pointers into live widgets, so the cases work only while the cards, pills and rail
    // buttons are kept rather than rebuilt.
    struct Case
    {
        const char* what;
        EasedValue* value;
        double end;
        int ms;
    };
    open(*d, u"screen"_s);
    auto* picker = d->page()->findChild<ThemePicker*>();
    ThemeCard* card = picker->cards()[0];
    ThemeCard* applied = nullptr;
    for (ThemeCard* c : picker->cards())
        if (c->selected())
            applied = c;
    ASSERT_NE(applied, nullptr);
    EXPECT_EQ(card->border().value(), 0.0) << "a card shows its first look at once";
    EXPECT_EQ(applied->border().value(), 1.0);
    card->click();
    auto* weeks = d->page()->findChild<WeekCountTabs*>();
    auto* pill = static_cast<Pill*>(weeks->pill(2));
    auto* oldPill = static_cast<Pill*>(weeks->pill(6));
    pill->click();
    EXPECT_EQ(window.weeks(), 2);
    // This also guards the pointers used below: had the page been rebuilt, the pills taken before
    // the click would be gone.
    EXPECT_EQ(d->page()->findChild<WeekCountTabs*>(), weeks) << "the pills follow the window themselves";
    // Opening the screen tab again started this pair: the tint leaves the reminder's button, index
    // 2, for the first one.
    auto* screenFrom = static_cast<TabButton*>(d->railButtons()[2]);
    auto* screenTo = static_cast<TabButton*>(d->railButtons()[0]);
    const Case cases[] = {
        {"rail: the new tab", &screenTo->tint(), 1, TabButton::kAnimationMs},
        {"rail: the old tab", &screenFrom->tint(), 0, TabButton::kAnimationMs},
        {"card: the chosen theme", &card->border(), 1, ThemeCard::kAnimationMs},
        {"card: the theme before", &applied->border(), 0, ThemeCard::kAnimationMs},
        {"pill: the new count", &pill->fill(), 1, Pill::kAnimationMs},
        {"pill: the count before", &oldPill->fill(), 0, Pill::kAnimationMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target is right from the start, while the value is still on its way. That lets code
        // read the new selection without waiting for the animation.
        EXPECT_EQ(c.value->target(), c.end);
        EXPECT_EQ(c.value->animation().duration(), c.ms);
        // Halfway the value must lie clearly between its two ends, so a jump to the end fails here
        // even when the duration is right.
        c.value->animation().setCurrentTime(c.ms / 2);
        EXPECT_GT(c.value->value(), 0.1);
        EXPECT_LT(c.value->value(), 0.9);
        c.value->animation().setCurrentTime(c.ms);
        EXPECT_EQ(c.value->value(), c.end);
    }
    EXPECT_TRUE(card->selected());
    EXPECT_FALSE(applied->selected());
}

TEST_F(SettingsDialogTest, TheHelpShowsTheMemoSyntax)
{
    const QList<MemoHelpSection> help = memoHelp();
    QList<int> rows;
    for (const MemoHelpSection& section : help)
        rows << int(section.rows.size());
    // Fixes the number of rows in each of the five sections, so adding or removing a line of help
    // needs a change here too. The indexes used further down depend on it.
    EXPECT_EQ(rows, (QList<int>{4, 3, 1, 2, 2}));
    EXPECT_EQ(help[0].title, u"반복"_s);
    EXPECT_EQ(help[4].rows[0].example, u"굵기 · 글자 색 · D-day · 공지 · 할 일 체크 · 칸 색"_s);

    auto d = make();
    open(*d, u"help"_s);
    auto* view = d->page()->findChild<MemoHelpView*>();
    ASSERT_NE(view, nullptr);
    QStringList shown;
    // The view's labels may hold markup, so each is turned into plain text before it is compared
    // with the help's own strings.
    for (QLabel* l : view->findChildren<QLabel*>())
        shown << QTextDocumentFragment::fromHtml(l->text()).toPlainText();
    for (const MemoHelpSection& section : help) {
        EXPECT_TRUE(shown.contains(section.title)) << section.title.toStdString();
        for (const MemoHelpRow& row : section.rows) {
            EXPECT_TRUE(shown.contains(row.example)) << row.example.toStdString();
            EXPECT_TRUE(shown.contains(row.meaning)) << row.meaning.toStdString();
        }
    }
    // The texts follow the language: a text without its translation stays Korean.
    const ScopedAppLangForTesting english(AppLang::en);
    // The help is asked for again, as the list from before was filled in Korean. Both sides go
    // through the translation, so this holds for a text that has none as well.
    EXPECT_EQ(memoHelp()[1].rows[2].example, tr(u"14:00~15:30 회의"_s));
}

// Every tab in a light and a dark theme in Korean and English, and in the light theme in the other
// languages, under build/renders/settings.
TEST_F(SettingsDialogTest, RendersOfEveryTab)
{
    now = UtcInstant::fromMSecs(clock.nowMs());
    // Two deleted entries give the trash tab rows to draw: one with a title and colour, one with
    // just a memo and another person's name.
    repo->remove(add(u"치과 예약"_s, QDate(2026, 6, 3), {.color = 2, .startMinute = 600}));
    repo->remove(add(QString(), QDate(2026, 6, 12), {.memo = u"제목 없는 메모"_s, .by = u"민지"_s}));
    for (const AppLang l : AppLang::all()) {
        const ScopedAppLangForTesting scoped(l);
        const bool everyTheme = l == AppLang::ko || l == AppLang::en;
        for (const DeskThemeId id :
             {DeskThemeId::planner, DeskThemeId::plannerNight, DeskThemeId::bloomGlass}) {
            if (!everyTheme && id != DeskThemeId::planner)
                continue;
            // The theme carries over from the pass before, so select may have nothing to change. A
            // false answer is accepted as long as the wanted theme is in force.
            ASSERT_TRUE(themes.select(id) || themes.theme().id() == id);
            // The today panel's corners show in the dark renders.
            ASSERT_TRUE(panel().setOn(id == DeskThemeId::plannerNight));
            auto d = make(false, DeskTheme::byId(id));
            for (int i = 0; i < d->tabs().size(); ++i) {
                d->selectTab(i);
                drainPosted();
                // The tints are moved to their end, or the picture would catch the rail halfway
                // between two tabs and differ from run to run.
                for (QAbstractButton* b : d->railButtons())
                    static_cast<TabButton*>(b)->tint().animation().setCurrentTime(TabButton::kAnimationMs);
                const QImage image = d->grabDialog(1.0);
                ASSERT_FALSE(image.isNull());
                // The parts are theme, language, index and key, as in planner-ko-0-screen.png. The
                // index keeps the files in the order of the tabs.
                const QString name = u"%1/%2-%3-%4-%5.png"_s.arg(renderDir(), deskThemeIdName(id), l.tag())
                                         .arg(i)
                                         .arg(d->tabs()[i].key);
                EXPECT_TRUE(image.save(name)) << name.toStdString();
                // A long tab also at its end.
                auto* scroll = d->findChild<QScrollArea*>();
                // A maximum above zero means the page is taller than its view. The second picture,
                // with -end in its name, then shows the part the first one leaves out.
                if (scroll->verticalScrollBar()->maximum() > 0) {
                    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                    const QString end = QString(name).replace(u".png"_s, u"-end.png"_s);
                    EXPECT_TRUE(d->grabDialog(1.0).save(end)) << end.toStdString();
                }
            }
        }
    }
}
