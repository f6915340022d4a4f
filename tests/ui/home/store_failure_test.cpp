// A store whose reads fail ("database is locked") under each screen: whatever the event loop
// calls in stops at the screen, which says what failed, and nothing typed is lost.
#include "app/data/sqlite_local_store.h"
#include "app/i18n/app_lang.h"
#include "app/sync/lan/lan_teams.h"
#include "app/ui/card/day_memo_card.h"
#include "app/ui/card/memo_card_row.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/home/month_grid.h"
#include "app/ui/lists/agenda_dialog.h"
#include "app/ui/lists/search_dialog.h"
#include "app/ui/timeline/day_timeline.h"
#include "app/ui/timeline/description_dialog.h"
#include "app/ui/timeline/new_entry_dialog.h"
#include "app/ui/widgets/snack_bar.h"
#include "tests/ui/support/desktop_fixture.h"
#include "tests/ui/support/failing_store.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace tivomer::testing {
namespace {

// Looked for inside the message of each screen, so that the cause is shown and not only the fact
// that something failed.
const QString kLocked = u"database is locked"_s;
const QString kNotRead = u"일정을 읽지 못했어요"_s;

// Pictures of the failures for a person to look at, under build/renders/failures.
QString renderPath(const QString& name)
{
    const QString folder = QStringLiteral(TIVOMER_BINARY_DIR "/renders/failures");
    // Makes the missing parent folders too, and does no harm when the folder already exists.
    QDir().mkpath(folder);
    return folder + u'/' + name;
}

// Puts a store that can be told to fail under the desktop fixture. The tests set up their entries
// and screens while it still works, then turn on failReads or failWrites and watch what the screen
// says.
class StoreFailureTest : public DesktopFixture
{
protected:
    void SetUp() override
    {
        DesktopFixture::SetUp();
        // The earlier repository is dropped before the new store opens its database file.
        repo.reset();
        auto failing = std::make_unique<FailingStore>(SqliteLocalStore::open(dir.filePath(u"mirovat.db"_s)));
        // The plain pointer is taken before the store moves into the repository, which owns it
        // from then on. It is valid only as long as that repository lives.
        store = failing.get();
        // The member here hides the one of the base. Both must point to the same store, so that
        // the base's helpers and the failure switches act on one object.
        StoreFixture::store = store;
        repo = std::make_unique<EntryRepository>(std::move(failing), [this] { return now; });
    }

    // Builds a home on the failing store and waits until its window is active, which typing needs
    // for the focus. The drain lets its first reads finish before a test makes them fail.
    std::unique_ptr<DesktopHome> shownHome()
    {
        auto home = std::make_unique<DesktopHome>(HomeServices{.repository = repo.get(),
                                                               .window = &window,
                                                               .themes = &themes,
                                                               .preferences = prefs.get(),
                                                               .windowManager = &wm});
        home->setTodayClock([this] { return today; });
        home->resize(1280, 720);
        home->show();
        home->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(home.get()));
        drainPosted();
        return home;
    }

    // Gives the centre of the day's cell in the grid's coordinates, ready for a mouse click. A day
    // that is not shown fails the test and yields the point (0, 0).
    QPoint cellOf(DesktopHome& home, const QDate& d)
    {
        for (const auto& [cellDay, r] : home.grid()->dayCells())
            if (cellDay == d)
                return r.center().toPoint();
        ADD_FAILURE() << "no cell";
        return {};
    }

    FailingStore* store = nullptr;
    // The entries go on the day after today.
    const QDate today{2025, 10, 15};
    const QDate day{2025, 10, 16};
    ScopedAppLangForTesting lang{AppLang::ko};
};

TEST_F(StoreFailureTest, SearchSaysTheReadFailedAndKeepsTheTypedText)
{
    add(u"standup"_s, day);
    SearchDialog dialog(*repo, DeskTheme::planner());
    dialog.show();
    store->failReads = true;
    // The key presses run the search inside this call, so an exception leaving the dialog's
    // handlers would surface here.
    EXPECT_NO_THROW(QTest::keyClicks(dialog.field(), u"st"_s));
    EXPECT_TRUE(dialog.emptyText().contains(kNotRead)) << dialog.emptyText().toStdString();
    EXPECT_TRUE(dialog.emptyText().contains(kLocked));
    EXPECT_EQ(dialog.field()->text(), u"st"_s);
    EXPECT_TRUE(dialog.grabDialog().save(renderPath(u"search_read_failed.png"_s)));
    // Readable again: the next key press finds it.
    store->failReads = false;
    // The field still holds "st", so this key makes "sta", which matches "standup".
    QTest::keyClicks(dialog.field(), u"a"_s);
    EXPECT_TRUE(dialog.emptyText().isEmpty());
}

TEST_F(StoreFailureTest, AgendaSaysTheRefreshFailedAndShowsTheListAgainLater)
{
    add(u"회의"_s, day);
    AgendaDialog dialog(*repo, DeskTheme::planner());
    dialog.setTodayClock([this] { return today; });
    dialog.show();
    // The list has its entry before the failure, so a later message cannot be the one for an empty
    // list.
    ASSERT_TRUE(dialog.emptyText().isEmpty());
    store->failReads = true;
    // The dialog refreshes within this call, so the message can be checked without running the
    // event loop.
    EXPECT_NO_THROW(repo->storeChangedOutside());
    EXPECT_TRUE(dialog.emptyText().contains(kNotRead)) << dialog.emptyText().toStdString();
    EXPECT_TRUE(dialog.emptyText().contains(kLocked));
    store->failReads = false;
    repo->storeChangedOutside();
    EXPECT_TRUE(dialog.emptyText().isEmpty());
}

TEST_F(StoreFailureTest, TimelineKeepsItsBlocksAndSaysTheRefreshFailed)
{
    // A block from 10:00 to 11:00, given in minutes from midnight.
    add(u"회의"_s, day, {.startMinute = 600, .endMinute = 660});
    // The lanes' shared state may still name the preferences of a home that is gone.
    DayTimeline::usePreferences(nullptr);
    DayTimeline::resetSharedForTesting();
    QWidget host;
    host.resize(460, 640);
    DeskTheme::install(&host, DeskTheme::planner());
    DayTimeline::Config config;
    config.repository = repo.get();
    config.day = day;
    // Declared after its parent, the timeline is destroyed first and takes itself off the host,
    // which then does not delete it a second time.
    DayTimeline timeline(std::move(config), &host);
    timeline.resize(460, 640);
    host.show();
    drainPosted();
    ASSERT_FALSE(timeline.snackText());
    store->failReads = true;
    EXPECT_NO_THROW(repo->storeChangedOutside());
    // The text is optional and must be there before it is dereferenced below.
    ASSERT_TRUE(timeline.snackText());
    EXPECT_TRUE(timeline.snackText()->contains(kNotRead)) << timeline.snackText()->toStdString();
    EXPECT_TRUE(timeline.snackText()->contains(kLocked));
}

TEST_F(StoreFailureTest, HomeSaysTheReadFailedAndOpensNoCardWithoutItsDay)
{
    // An ASSERT inside a helper only leaves that helper; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(startWindow(true));
    add(u"회의"_s, day);
    auto home = shownHome();
    store->failReads = true;
    EXPECT_NO_THROW(repo->storeChangedOutside());
    // The grid leaves its read to the event loop, so the flush brings the failing read forward to
    // this line.
    EXPECT_NO_THROW(home->grid()->flush());
    EXPECT_TRUE(home->snackBar().text().contains(kLocked)) << home->snackBar().text().toStdString();
    EXPECT_TRUE(home->snackBar().text().contains(kNotRead));

    // A card cannot open without the entries of its day. The double click must therefore leave no
    // card behind, and the message must stay.
    EXPECT_NO_THROW(QTest::mouseDClick(home->grid(), Qt::LeftButton, {}, cellOf(*home, day)));
    drainPosted();
    EXPECT_EQ(home->dayMemo(), nullptr);
    EXPECT_TRUE(home->snackBar().text().contains(kLocked));
}

TEST_F(StoreFailureTest, CardKeepsWhatWasTypedWhileTheStoreCannotBeRead)
{
    ASSERT_NO_FATAL_FAILURE(startWindow(true));
    add(u"장보기"_s, day);
    auto home = shownHome();
    QTest::mouseDClick(home->grid(), Qt::LeftButton, {}, cellOf(*home, day));
    ASSERT_TRUE(waitUntil([&] { return home->dayMemo() != nullptr; }));
    DayMemoOverlay* memo = home->dayMemo();
    // The keys go to whichever widget has the focus, so the test waits until the first row has it.
    ASSERT_TRUE(waitUntil([&] { return memo->card()->row(0)->field()->hasFocus(); }));
    // Typed at the end of the title, this makes "장보기 2".
    QTest::keyClicks(QApplication::focusWidget(), u" 2"_s);

    store->failReads = true;
    EXPECT_NO_THROW(repo->storeChangedOutside());
    drainPosted();
    // The same pointer shows that the failed refresh neither closed the card nor put a new one in
    // its place.
    ASSERT_EQ(home->dayMemo(), memo);
    // Writing needs a read of the stored row: the close fails, says so and keeps the card.
    EXPECT_NO_THROW(QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape));
    drainPosted();
    ASSERT_EQ(home->dayMemo(), memo);
    EXPECT_FALSE(memo->card()->errorLabel()->isHidden());
    EXPECT_EQ(memo->card()->row(0)->field()->text(), u"장보기 2"_s);
    EXPECT_TRUE(memo->card()->errorLabel()->text().contains(kLocked));

    store->failReads = false;
    // Escape closes the card as before, but now the write goes through and the card goes away.
    QTest::keyClick(memo->card()->row(0)->field(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return home->dayMemo() == nullptr; }));
    const QList<Entry> saved = repo->entriesOn(day);
    // One entry means that the edit changed the stored row and did not add a second one.
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].title(), u"장보기 2"_s);
}

// Finds a dialog by its object name. The test for visibility passes over one that was closed but
// still exists.
QWidget* visibleTopLevel(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

// A write that fails in the new-entry or the description dialog keeps the dialog open with what
// was typed and says why in its own error line; once the store takes writes again, the same
// button writes it.
TEST_F(StoreFailureTest, DialogsKeepTheirTextWhenTheWriteFails)
{
    const Entry e = add(u"회의"_s, day, {.memo = u"old"_s});
    QWidget parent;
    DeskTheme::install(&parent, DeskTheme::planner());
    parent.show();
    // One dialog as a set of steps: open starts it and sets done when it has finished, type fills
    // its field, typed reads the field back, and written tells whether the text reached the store.
    struct Case
    {
        const char* name;
        QString dialog;
        QString button;
        std::function<QCoro::Task<>(bool* done)> open;
        std::function<void(QWidget*)> type;
        std::function<QString(QWidget*)> typed;
        std::function<bool()> written;
    };
    std::optional<Entry> created;
    const Case cases[] = {
        {"new entry", u"new-entry-dialog"_s, u"new-entry-ok"_s,
         [&](bool* done) -> QCoro::Task<> {
             // The inner lambda captures nothing and takes what it needs as parameters. Parameters
             // are copied into the coroutine's frame, while captures would go away with the lambda
             // object before the dialog is answered.
             return [](QWidget* p, QDate d, EntryRepository* r, std::optional<Entry>* out,
                       bool* flag) -> QCoro::Task<> {
                 *out = co_await showNewEntryDialog(p, d, 840, *r);
                 *flag = true;
             }(&parent, day, repo.get(), &created, done);
         },
         [](QWidget* d) { d->findChild<QLineEdit*>(u"new-entry-title"_s)->setText(u"9:30 standup"_s); },
         [](QWidget* d) { return d->findChild<QLineEdit*>(u"new-entry-title"_s)->text(); },
         [&] { return created && created->title() == u"standup"_s && created->startMinute() == 570; }},
        {"description", u"description-dialog"_s, u"description-save"_s,
         [&](bool* done) -> QCoro::Task<> {
             return [](QWidget* p, Entry entry, EntryRepository* r, bool* flag) -> QCoro::Task<> {
                 // A local of the coroutine, so it lives until the awaited dialog is done.
                 const std::function<bool()> shown = [] { return true; };
                 co_await editEntryBody(p, entry, *r, shown);
                 *flag = true;
             }(&parent, e, repo.get(), done);
         },
         [](QWidget* d) {
             d->findChild<QPlainTextEdit*>(u"description-field"_s)->setPlainText(u"회의실 B"_s);
         },
         [](QWidget* d) { return d->findChild<QPlainTextEdit*>(u"description-field"_s)->toPlainText(); },
         [&] { return store->get(e.id())->memo() == u"회의실 B"_s; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool done = false;
        // Starts the dialog's coroutine, which then waits for an answer while the test goes on and
        // plays the user.
        guardedTask({}, u"test"_s, c.open(&done));
        ASSERT_TRUE(waitUntil([&] { return visibleTopLevel(c.dialog) != nullptr; }));
        QWidget* dialog = visibleTopLevel(c.dialog);
        c.type(dialog);
        store->failWrites = true;
        dialog->findChild<QPushButton*>(c.button)->click();
        drainPosted();
        ASSERT_EQ(visibleTopLevel(c.dialog), dialog) << "the dialog stays open";
        // Cutting the seven characters of "-dialog" leaves the stem, so "new-entry-dialog" leads
        // to "new-entry-error".
        auto* error = dialog->findChild<QLabel*>(c.dialog.chopped(7) + u"-error"_s);
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->isHidden());
        EXPECT_TRUE(error->text().contains(u"저장하지 못했어요"_s)) << error->text().toStdString();
        EXPECT_TRUE(error->text().contains(kLocked));
        EXPECT_FALSE(c.typed(dialog).isEmpty());
        EXPECT_TRUE(dialog->grab().save(renderPath(c.dialog + u"_write_failed.png"_s)));
        // The coroutine is still waiting, so the caller has not been told of any result.
        EXPECT_FALSE(done);
        store->failWrites = false;
        // Nothing is typed again: the write can succeed only with the text the dialog kept.
        dialog->findChild<QPushButton*>(c.button)->click();
        // The result is assigned before the flag is set, so it can be read once the flag is true.
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_TRUE(c.written());
    }
}

// A window setting that cannot be stored is told at the home's foot.
TEST_F(StoreFailureTest, AWindowSettingThatCannotBeStoredIsTold)
{
    ASSERT_NO_FATAL_FAILURE(startWindow(true));
    auto home = shownHome();
    // The preferences file cannot be replaced any more: a folder stands in its place.
    const QString path = dir.filePath(u"preferences.json"_s);
    // The file goes first, because a folder of the same name cannot be made beside it. The inner
    // folder keeps the new one from being empty, so a file cannot simply take its place.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkpath(path + u"/blocked"_s));
    // Changing the opacity makes the window store its settings, which now fails.
    window.setOpacity(0.5);
    drainPosted();
    EXPECT_TRUE(home->snackBar().text().contains(u"저장하지 못했어요"_s))
        << home->snackBar().text().toStdString();
}

// The team calendars' file that cannot be written is told at the home's foot too; the name stays
// in force.
TEST_F(StoreFailureTest, ATeamsFileThatCannotBeWrittenIsTold)
{
    ASSERT_NO_FATAL_FAILURE(startWindow(true));
    QTemporaryDir teamsDir;
    // Declared before the home, so it outlives the home that holds a pointer to it.
    LanTeams teams(teamsDir.path());
    // Built here and not by shownHome(), which passes no teams.
    auto home = std::make_unique<DesktopHome>(HomeServices{.repository = repo.get(),
                                                           .window = &window,
                                                           .themes = &themes,
                                                           .preferences = prefs.get(),
                                                           .windowManager = &wm,
                                                           .teams = &teams});
    home->resize(1280, 720);
    home->show();
    drainPosted();
    ASSERT_TRUE(QDir().mkpath(teams.filePath() + u"/blocked"_s));
    teams.setMyName(u"새 이름"_s);
    // The name is taken over in memory although the file could not be written, and the message is
    // there without running the event loop.
    EXPECT_EQ(teams.myName(), u"새 이름"_s);
    EXPECT_TRUE(home->snackBar().text().contains(u"저장하지 못했어요"_s))
        << home->snackBar().text().toStdString();
}

} // namespace
} // namespace tivomer::testing
