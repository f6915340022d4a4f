/*
 * Drives the memo popups (menu, share, trash, toast, date picker) with synthetic mouse and key
 * events and checks placement, picking, closing and what reaches the store. A shared fixture opens
 * a Store in a temporary folder and shows an owner widget for the popups to hang on. Clocks, link
 * opening and notices come in as callbacks, so results don't depend on the day or on a browser. A
 * pick that acts clears current() at once, while the widget goes later, so tests that need it
 * destroyed watch a QPointer through waitGone().
 */
#include "memo/store.h"
#include "memo/ui/date_picker.h"
#include "memo/ui/popups/popup_menu.h"
#include "memo/ui/popups/share.h"
#include "memo/ui/popups/toast.h"
#include "memo/ui/popups/trash.h"
#include "memo_ui_support.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace brimlote;
using tivomer::testing::waitUntil;

namespace {

// One minute in microseconds, the unit of UtcInstant::fromMicros(). The 64-bit type matters: 7 *
// 24 * 60 * kMinute is 604,800,000,000, far beyond 32 bits.
constexpr qint64 kMinute = qint64(60) * 1000000;

class Popups : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto opened = Store::open(dir.filePath(QStringLiteral("data")));
        ASSERT_TRUE(opened.ok()) << opened.error().toStdString();
        store = std::move(*opened);
        owner = std::make_unique<QWidget>();
        owner->setGeometry(200, 200, 320, 300);
        owner->show();
    }
    void TearDown() override
    {
        // Deleting one window may take another with it; the QPointer then turns null and delete
        // does nothing. Windows with a parent widget are left out because their parent deletes
        // them.
        QList<QPointer<QWidget>> windows;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != owner.get() && !w->parentWidget())
                windows << w;
        for (const QPointer<QWidget>& w : windows)
            delete w.data();
        owner.reset();
        QCoreApplication::processEvents();
    }
    MemoRef memo(const QString& id)
    {
        return MemoRef{owner.get(), id, [this] { ++flushes; }};
    }
    // A memo deleted `age` ago: put() keeps the stamp, save() would make it now.
    Note discarded(const QString& text, qint64 ageMicros, const QString& day = {})
    {
        Note n{newID(), text, -1, day, tivomer::UtcInstant::fromMicros(now.micros() - ageMicros), true};
        store->put(n, false);
        return n;
    }
    static void moveTo(QWidget* w, QPoint at)
    {
        // The event is built by hand and sent synchronously, so hover() is up to date on return
        // and the real pointer stays where it is.
        QMouseEvent e(QEvent::MouseMove, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::NoButton, Qt::NoButton, {});
        QApplication::sendEvent(w, &e);
    }
    static void click(QWidget* w, QPoint at)
    {
        moveTo(w, at);
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
    }
    // Closed popups go by deleteLater, which a plain processEvents leaves queued.
    static bool waitGone(const std::function<bool()>& gone)
    {
        return waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return gone();
        });
    }

    // Declared before store, hence destroyed after it: the folder outlives the store opened in it.
    QTemporaryDir dir;
    std::unique_ptr<Store> store;
    std::unique_ptr<QWidget> owner;
    int flushes = 0;
    // Read once per test, so ages and limits computed from it are exact and don't drift while the
    // test runs.
    tivomer::UtcInstant now = tivomer::UtcInstant::now();
    PopupStyle style = testing_support::styleOf(testing_support::themes()[0]);
};

} // namespace

TEST_F(Popups, MenuPlacementStaysInsideTheWorkArea)
{
    const QRect work(0, 0, 1000, 700);
    const QSize size(240, 170);
    struct Case
    {
        const char* what;
        QRect anchor;
        QPoint expected;
    };
    // The menu prefers to sit 6 above the anchor: 400 - 170 - 6 = 224. With the anchor at 50 that
    // would be -126, so it goes below, at 76. For the tall anchor, above gives -56 and below gives
    // 726, past the limit of 700, so the top is pulled up to 530. Sideways, 950 - 10 + 240 = 1180
    // is moved back to 760, and 3 - 10 = -7 is raised to 0.
    const Case cases[] = {
        {"above the anchor, 10 to its left", QRect(300, 400, 40, 20), QPoint(290, 400 - 170 - 6)},
        {"near the top: below the anchor", QRect(300, 50, 40, 20), QPoint(290, 50 + 20 + 6)},
        {"near the right edge: moved left", QRect(950, 400, 40, 20), QPoint(1000 - 240, 224)},
        {"near the left edge: kept at the left", QRect(3, 400, 40, 20), QPoint(0, 224)},
        {"near the bottom, below impossible: kept inside", QRect(300, 120, 40, 600), QPoint(290, 700 - 170)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PopupMenu::place(c.anchor, size, style, work), c.expected) << c.what;

    // Every DIP constant rounds by itself: at 1.5, 6 DIP is 9 px and 10 DIP is 15 px.
    PopupStyle scaled = style;
    scaled.scale = 1.5;
    // place() scales its own distances but takes size as finished pixels: 170 stays 170, and the
    // top comes to 221.
    EXPECT_EQ(PopupMenu::place(QRect(300, 400, 40, 20), size, scaled, work), QPoint(285, 400 - 170 - 9));
    MenuSpec spec;
    spec.title = QStringLiteral("t");
    spec.items = {{QStringLiteral("a"), {}, {}}, {QStringLiteral("b"), {}, {}}};
    // In the height checked next, 20 is the padding, 60 two rows of 30, 26 the title and 27 the
    // footer. The total is rounded up from 199.5 to 200.
    spec.footer = MenuItem{QStringLiteral("f"), {}, {}};
    // (20 + 60 + 26 + 27) × 1.5 = 199.5 as a whole.
    EXPECT_EQ(PopupMenu::sizeFor(spec, scaled), QSize(360, 200));
    spec = {};
    EXPECT_EQ(PopupMenu::sizeFor(spec, style), QSize(240, 50)); // an empty list still has one row
}

TEST_F(Popups, MenuRunsAPickedItemAfterClosingAndClosesOnEscOrLostActivation)
{
    int ran = 0;
    // Starts true so that the later check fails if the action never ran.
    bool openWhileRunning = true;
    MenuSpec spec;
    spec.title = QStringLiteral("제목");
    spec.items = {{QStringLiteral("하나"), QStringLiteral("방금"), [&] {
                       ++ran;
                       openWhileRunning = PopupMenu::current() != nullptr;
                   }},
                  {QStringLiteral("둘"), {}, {}}};
    // The footer adds 10 and the row adds 1, so the total tells which of them ran: staying at 1
    // rules out a stray footer call.
    spec.footer = MenuItem{QStringLiteral("비우기"), {}, [&] { ran += 10; }};
    PopupMenu* menu = PopupMenu::open(owner.get(), QRect(10, 250, 40, 20), spec, style);
    ASSERT_EQ(PopupMenu::current(), menu);
    // at() counts rows from 1, gives -1 for the footer and 0 where nothing can be picked, such as
    // the padding 2 pixels above the bottom edge.
    EXPECT_EQ(menu->at(menu->rowRect(0).center()), 1);
    EXPECT_EQ(menu->at(menu->rowRect(1).center()), 2);
    EXPECT_EQ(menu->at(menu->footerRect().center()), -1);
    EXPECT_EQ(menu->at(QPoint(menu->width() / 2, menu->height() - 2)), 0);
    EXPECT_EQ(menu->rowRect(0).top(), 10 + 26); // under the title

    moveTo(menu, menu->rowRect(0).center());
    EXPECT_EQ(menu->hover(), 1);
    // A row without action does nothing and keeps the menu.
    click(menu, menu->rowRect(1).center());
    EXPECT_EQ(PopupMenu::current(), menu);
    // A key other than Esc is swallowed.
    QTest::keyClick(menu, Qt::Key_A);
    EXPECT_EQ(PopupMenu::current(), menu);
    // The menu is closing once this returns, so its pointer must not be used again before the next
    // open().
    click(menu, menu->rowRect(0).center());
    EXPECT_EQ(ran, 1);
    EXPECT_FALSE(openWhileRunning);
    EXPECT_EQ(PopupMenu::current(), nullptr);

    menu = PopupMenu::open(owner.get(), QRect(10, 250, 40, 20), spec, style);
    QTest::keyClick(menu, Qt::Key_Escape);
    EXPECT_EQ(PopupMenu::current(), nullptr);
    EXPECT_EQ(ran, 1);

    // Opening another menu replaces the open one.
    QPointer<PopupMenu> first = PopupMenu::open(owner.get(), QRect(10, 250, 40, 20), spec, style);
    PopupMenu* second = PopupMenu::open(owner.get(), QRect(10, 250, 40, 20), spec, style);
    EXPECT_EQ(PopupMenu::current(), second);
    ASSERT_TRUE(waitGone([&] { return first.isNull(); }));

    // Another window is activated (a click into the memo, another program): the menu closes.
    QPointer<PopupMenu> open = second;
    // Losing activation can only be observed after having had it, so the test waits until the menu
    // is the active window.
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == open; }));
    // Lives on the stack and is destroyed before TearDown(), which would otherwise find it among
    // the top-level windows and delete it.
    QWidget other;
    other.setGeometry(600, 100, 100, 100);
    other.show();
    other.activateWindow();
    EXPECT_TRUE(waitGone([&] { return open.isNull(); }));
    EXPECT_EQ(ran, 1);
}

TEST_F(Popups, ShareTextAndQuery)
{
    struct Case
    {
        QString text;
        QString day;
        QString shared;
        // Null means that the encoding isn't checked for this case; the loop tests isNull().
        QString query;
    };
    // A valid day becomes a prefix with month, day and Korean weekday, without leading zeros:
    // 2025-03-07 is a Friday and reads 3/7(금). A day that lacks its zeros or doesn't exist, like
    // 2025-3-7 and 2025-02-30, adds no prefix. In the query a plus turns into %2B, since a bare
    // plus may be read as a space; the unreserved -_.~ stay as they are.
    const Case cases[] = {
        {QStringLiteral("  a+b c \n"), {}, QStringLiteral("a+b c"), QStringLiteral("a%2Bb%20c")},
        {QStringLiteral("회의"), QStringLiteral("2025-03-07"), QStringLiteral("📅 3/7(금) 회의"),
         QStringLiteral("%F0%9F%93%85%203%2F7%28%EA%B8%88%29%20%ED%9A%8C%EC%9D%98")},
        {QStringLiteral("일요일"), QStringLiteral("2025-03-09"), QStringLiteral("📅 3/9(일) 일요일"), {}},
        // Markup and "&" are characters of the text: escaped, never cutting the query.
        {QStringLiteral("<b>x</b> & y=1#z"), {}, QStringLiteral("<b>x</b> & y=1#z"),
         QStringLiteral("%3Cb%3Ex%3C%2Fb%3E%20%26%20y%3D1%23z")},
        {QStringLiteral("-_.~"), QStringLiteral("2025-3-7"), QStringLiteral("-_.~"), QStringLiteral("-_.~")},
        {QStringLiteral("x"), QStringLiteral("2025-02-30"), QStringLiteral("x"), {}},
    };
    for (const Case& c : cases) {
        const Note n{QStringLiteral("id"), c.text, -1, c.day, {}, false};
        EXPECT_EQ(shareText(n), c.shared) << c.text.toStdString();
        if (!c.query.isNull()) {
            EXPECT_EQ(shareQuery(c.shared), c.query) << c.text.toStdString();
        }
    }
    const ShareLinks links = shareLinks(QStringLiteral("q"));
    EXPECT_EQ(links.telegram, QStringLiteral("https://t.me/share/url?url=%20&text=q"));
    EXPECT_EQ(links.whatsapp, QStringLiteral("https://wa.me/?text=q"));
    EXPECT_EQ(links.line, QStringLiteral("https://line.me/R/share?text=q"));
}

TEST_F(Popups, ShareMenuCopiesAndOpensLinksOfTheSavedText)
{
    Note n = store->create({}, QStringLiteral(" 회의 & <b>점심</b>\n둘째 줄 "), 2, QStringLiteral("2025-03-07"));
    QStringList opened;
    QString noticed;
    ShareServices services;
    services.open = [&](const QString& u) { opened << u; };
    services.notice = [&](QWidget* w, const QString& msg) {
        EXPECT_EQ(w, owner.get());
        noticed = msg;
    };
    const QRect shareButton(200, 270, 40, 19);
    PopupMenu* menu = openShare(memo(n.id), shareButton, *store, style, services);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(flushes, 1); // typing is saved before the memo is read
    ASSERT_EQ(menu->spec().items.size(), 4);
    EXPECT_TRUE(menu->spec().title.isEmpty());
    EXPECT_EQ(menu->pos(), PopupMenu::place(QRect(owner->mapToGlobal(shareButton.topLeft()), shareButton.size()),
                                            menu->size(), style, workAreaNear(owner->mapToGlobal(QPoint(200, 270)))));

    const QString expected = QStringLiteral("📅 3/7(금) 회의 & <b>점심</b>\n둘째 줄");
    click(menu, menu->rowRect(0).center());
    EXPECT_EQ(QApplication::clipboard()->text(), expected);
    EXPECT_EQ(noticed, QStringLiteral("복사했어요. 메신저 대화창에 붙여 넣으세요."));

    const QString q = shareQuery(expected);
    for (int row = 1; row <= 3; ++row) {
        menu = openShare(memo(n.id), shareButton, *store, style, services);
        click(menu, menu->rowRect(row).center());
    }
    EXPECT_EQ(opened, (QStringList{shareLinks(q).telegram, shareLinks(q).whatsapp, shareLinks(q).line}));
    // The memo's ampersand and angle brackets arrive encoded; a raw ampersand would end the text
    // parameter and cut the memo short.
    EXPECT_TRUE(q.contains(QLatin1String("%26%20%3Cb%3E")));

    EXPECT_EQ(openShare(memo(QStringLiteral("missing")), shareButton, *store, style, services), nullptr);
}

TEST_F(Popups, AgeAndFirstLine)
{
    const struct
    {
        qint64 age;
        const char16_t* text;
    } ages[] = {{0, u"방금"},          {kMinute, u"방금"},          {59 * kMinute, u"방금"},
                {60 * kMinute, u"1시간 전"}, {90 * kMinute, u"1시간 전"}, {(23 * 60 + 59) * kMinute, u"23시간 전"},
                {24 * 60 * kMinute, u"1일 전"}, {30 * 60 * kMinute, u"1일 전"}, {(48 * 60 + 1) * kMinute, u"2일 전"}};
    // Ages are cut down to whole units: below 60 minutes it's 방금, 90 minutes are 1 hour, 23:59 is
    // still 23 hours, and from 24 hours on days count, so 30 hours are 1 day.
    for (const auto& a : ages)
        EXPECT_EQ(ago(tivomer::UtcInstant::fromMicros(now.micros() - a.age), now), QString::fromUtf16(a.text))
            << a.age / kMinute << " minutes";

    // The first line with something in it is returned trimmed. A lone carriage return ends a line
    // just as a newline does, which is why 셋째 isn't part of the result.
    EXPECT_EQ(firstLine(QStringLiteral("\n  \r\n\t 둘째 줄 \r셋째")), QStringLiteral("둘째 줄"));
    EXPECT_EQ(firstLine(QStringLiteral(" \n\t\n ")), QString());
    EXPECT_EQ(firstLine(QString()), QString());
}

TEST_F(Popups, TrashListsTheNewestOfTheLastWeekSinceTheLastEmptying)
{
    auto clock = [this] { return now; };
    QStringList shown;
    auto show = [&](const QString& id) { shown << id; };
    const QRect icon(220, 11, 22, 22);

    PopupMenu* menu = openTrash(memo({}), icon, *store, style, show, clock);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->spec().title, QStringLiteral("휴지통"));
    EXPECT_TRUE(menu->spec().items.isEmpty());
    EXPECT_EQ(menu->spec().empty, QStringLiteral("비어 있어요"));
    EXPECT_FALSE(menu->spec().footer.has_value());

    // 33 within the week (the newest 30 are listed), one older than seven days, one live memo.
    QList<Note> recent;
    // 메모 i is (i + 1) * 30 minutes old, so 메모 0 has 30 minutes, 메모 2 has 90, and the oldest, 메모
    // 32, has 16.5 hours.
    for (int i = 0; i < 33; ++i)
        recent << discarded(QStringLiteral("메모 %1").arg(i), (i + 1) * 30 * kMinute);
    discarded(QStringLiteral("too old"), 7 * 24 * 60 * kMinute + kMinute);
    store->create({}, QStringLiteral("live"), -1, {});
    const Note blank = discarded(QStringLiteral("  \n \n"), 10 * kMinute);
    const Note dated = discarded(QStringLiteral("<i>dated</i> & more\nsecond"), 5 * kMinute, QStringLiteral("2025-03-07"));

    menu = openTrash(memo({}), icon, *store, style, show, clock);
    const QList<MenuItem>& items = menu->spec().items;
    // 35 memos qualify: the 33 numbered ones and the two newer ones of 5 and 10 minutes. Those two
    // take places 0 and 1, so place k holds 메모 k - 2 and the last, 29, holds 메모 27.
    ASSERT_EQ(items.size(), 30);
    EXPECT_EQ(items[0].label, QStringLiteral("<i>dated</i> & more")); // markup stays text
    EXPECT_EQ(items[0].sub, QStringLiteral("방금"));
    EXPECT_EQ(items[1].label, QStringLiteral("(빈 메모)"));
    EXPECT_EQ(items[2].label, QStringLiteral("메모 0"));
    EXPECT_EQ(items[4].label, QStringLiteral("메모 2"));
    EXPECT_EQ(items[4].sub, QStringLiteral("1시간 전"));
    EXPECT_EQ(items[29].label, QStringLiteral("메모 27"));
    ASSERT_TRUE(menu->spec().footer.has_value());
    EXPECT_EQ(menu->spec().footer->label, QStringLiteral("휴지통 비우기"));

    // Restoring: undeleted, shown, and its calendar entry queued to come back.
    click(menu, menu->rowRect(0).center());
    EXPECT_EQ(shown, QStringList{dated.id});
    EXPECT_FALSE(store->get(dated.id)->deleted);
    EXPECT_EQ(store->calendarOutbox().size(), 1);
    EXPECT_FALSE(restoreNote(*store, dated.id, show)); // no longer deleted
    EXPECT_FALSE(restoreNote(*store, QStringLiteral("missing"), show));
    EXPECT_EQ(shown.size(), 1);
    EXPECT_FALSE(store->isDirty(blank.id));

    // Emptying hides everything discarded until now and deletes nothing.
    menu = openTrash(memo({}), icon, *store, style, show, clock);
    EXPECT_EQ(menu->spec().items[0].label, QStringLiteral("(빈 메모)"));
    click(menu, menu->footerRect().center());
    EXPECT_EQ(parseTime(store->meta(QStringLiteral("trash_cleared"))), now);
    EXPECT_TRUE(store->get(blank.id)->deleted);
    EXPECT_TRUE(store->get(recent[0].id)->deleted);
    menu = openTrash(memo({}), icon, *store, style, show, clock);
    EXPECT_TRUE(menu->spec().items.isEmpty());
    // trashSince() gives the later of two limits, the last emptying and seven days before the
    // given time. Here the emptying is now and wins over now minus 7 days.
    EXPECT_EQ(trashSince(*store, now), now);
    // A week later the week's start is the later one again.
    const tivomer::UtcInstant later = tivomer::UtcInstant::fromMicros(now.micros() + 8 * 24 * 60 * kMinute);
    // At now plus 8 days the week starts at now plus 1 day, later than the emptying.
    EXPECT_EQ(trashSince(*store, later), tivomer::UtcInstant::fromMicros(later.micros() - 7 * 24 * 60 * kMinute));
}

TEST_F(Popups, ToastUndoesKeepsItselfUnderTheMouseAndNeverTakesTheFocus)
{
    // The owner has to be active first, or the later check that the toast leaves the activation
    // alone would prove nothing.
    owner->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == owner.get(); }));
    int gone = 0;
    bool currentWhenGone = true;
    // The hook belongs to the class and captures locals by reference, so it's cleared at the end
    // of the test before they go out of scope.
    Toast::setGoneHook([&] {
        ++gone;
        currentWhenGone = Toast::current() != nullptr;
    });
    Note n = store->create({}, QStringLiteral("버린 메모"), -1, QStringLiteral("2025-03-07"));
    n.deleted = true;
    store->save(n, true);
    QStringList shown;
    ToastSpec spec{n.id, QStringLiteral("메모를 버렸어요"),
                   [&](const QString& id) { (void)restoreNote(*store, id, [&](const QString& s) { shown << s; }); }};

    const QRect work = workAreaNear(QPoint(0, 0));
    // A memo hanging over the bottom-right corner: the toast moves inside.
    Toast* toast = Toast::show(spec, QRect(work.right() - 50, work.bottom() - 10, 320, 300), style);
    EXPECT_EQ(toast->size(), QSize(200, 38));
    // x() + width() is used because QRect::right() lies one pixel inside, at x + width - 1.
    EXPECT_EQ(toast->pos(), QPoint(work.x() + work.width() - 200, work.y() + work.height() - 38));
    EXPECT_EQ(Toast::current(), toast);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), owner.get())
        << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
    EXPECT_EQ(toast->timer().interval(), Toast::lifetimeMs);
    ASSERT_TRUE(toast->button().isValid());
    EXPECT_EQ(toast->button().right() + 1, 200 - 10);

    moveTo(toast, toast->button().center());
    EXPECT_TRUE(toast->hover());
    // remainingTime() is -1 for a stopped timer, so this also says that it still runs. A bound
    // replaces an exact figure because time passes between the move and the reading.
    EXPECT_GT(toast->timer().remainingTime(), Toast::lifetimeMs / 2);
    click(toast, toast->button().center());
    EXPECT_EQ(Toast::current(), nullptr);
    EXPECT_EQ(shown, QStringList{n.id});
    EXPECT_FALSE(store->get(n.id)->deleted);
    ASSERT_TRUE(waitGone([&] { return gone == 1; }));
    EXPECT_FALSE(currentWhenGone);

    // A notice has no undo; its width follows the message; a new toast replaces it; it ends by itself.
    QPointer<Toast> notice = showNotice(owner.get(), QStringLiteral("복사했어요."), style);
    EXPECT_EQ(notice->width(), style.textWidth(QStringLiteral("복사했어요."), false, 12) + 24);
    EXPECT_FALSE(notice->button().isValid());
    EXPECT_EQ(notice->pos(), owner->frameGeometry().topLeft());
    QPointer<Toast> next = showNotice(owner.get(), QStringLiteral("둘"), style);
    ASSERT_TRUE(waitGone([&] { return notice.isNull(); }));
    EXPECT_EQ(Toast::current(), next);
    // Restarting with 0 makes the timer fire on the next pass of the event loop instead of after
    // the full lifetime.
    next->timer().start(0); // the end of its two seconds
    ASSERT_TRUE(waitGone([&] { return next.isNull(); }));
    EXPECT_EQ(Toast::current(), nullptr);
    EXPECT_EQ(gone, 3);
    Toast::setGoneHook({});
}

namespace {

struct MonthCase
{
    const char* what;
    QString day;
    QDate month;
    int days;
    // Column of the 1st, counted from Sunday as 0.
    int firstColumn;
    // Weeks the month touches: firstColumn + days divided by 7, rounded up. For March 2025, 6 + 31
    // = 37 gives 6.
    int rows;
};

class PickerMonths : public Popups, public ::testing::WithParamInterface<MonthCase>
{
};

} // namespace

TEST_P(PickerMonths, CellsFollowTheMonth)
{
    const MonthCase& c = GetParam();
    Note n = store->create({}, QStringLiteral("x"), -1, c.day);
    DatePicker::Request req{memo(n.id), QRect(60, 270, 80, 19), {}, [] { return QDate(2025, 3, 20); }};
    DatePicker* picker = DatePicker::open(req, *store, style);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->month(), c.month);
    int days = 0;
    int lastBottom = 0;
    for (const DatePicker::Target& t : picker->cells())
        if (t.id >= 1 && t.id <= 31) {
            ++days;
            lastBottom = std::max(lastBottom, t.r.bottom() + 1);
        }
    EXPECT_EQ(days, c.days);
    // The grid starts at (12, 62) with cells 30 wide and 28 high. A 1st on Saturday has its left
    // edge at 12 + 6 * 30 = 192, and six rows end at 62 + 168 = 230.
    EXPECT_EQ(picker->cell(1).left(), 12 + c.firstColumn * 30);
    EXPECT_EQ(picker->cell(1).top(), 12 + 50);
    EXPECT_EQ(lastBottom, 12 + 50 + c.rows * 28);
    // The last row ends above the "오늘" line.
    EXPECT_LE(lastBottom, picker->cell(DatePicker::Today).top());
    // Removal is offered when the memo's day text isn't empty, even if that text can't be read as
    // a date.
    EXPECT_EQ(picker->cell(DatePicker::Remove).isNull(), c.day.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Months, PickerMonths,
    ::testing::Values(MonthCase{"undated: the present month", {}, QDate(2025, 3, 1), 31, 6, 6},
                      MonthCase{"February 2025 starts on Saturday", QStringLiteral("2025-02-10"), QDate(2025, 2, 1), 28, 6, 5},
                      MonthCase{"leap February", QStringLiteral("2024-02-29"), QDate(2024, 2, 1), 29, 4, 5},
                      MonthCase{"four rows exactly", QStringLiteral("2026-02-01"), QDate(2026, 2, 1), 28, 0, 4},
                      MonthCase{"30 days from Sunday", QStringLiteral("2025-06-30"), QDate(2025, 6, 1), 30, 0, 5},
                      MonthCase{"unreadable day: the present month", QStringLiteral("2025-2-10"), QDate(2025, 3, 1), 31, 6, 6}),
    [](const ::testing::TestParamInfo<MonthCase>& p) { return std::to_string(p.index); });

TEST_F(Popups, PickerNavigatesAndPicks)
{
    Note n = store->create({}, QStringLiteral("x"), -1, QStringLiteral("2025-01-10"));
    QStringList picked;
    // Picks are recorded and not written to the store, which is why Remove is still offered after
    // Today was picked.
    auto open = [&] {
        DatePicker::Request req{memo(n.id), QRect(60, 270, 80, 19), [&](const QString& d) { picked << d; },
                                [] { return QDate(2025, 3, 20); }};
        return DatePicker::open(req, *store, style);
    };
    DatePicker* picker = open();
    EXPECT_EQ(picker->day(), QStringLiteral("2025-01-10"));
    click(picker, picker->cell(DatePicker::Previous).center());
    EXPECT_EQ(picker->month(), QDate(2024, 12, 1));
    EXPECT_EQ(picker->cell(31).left(), 12 + 2 * 30); // 2024-12-31 is a Tuesday
    click(picker, picker->cell(DatePicker::Next).center());
    click(picker, picker->cell(DatePicker::Next).center());
    EXPECT_EQ(picker->month(), QDate(2025, 2, 1));
    EXPECT_TRUE(picked.isEmpty());
    EXPECT_EQ(DatePicker::current(), picker);

    // A release counts wherever the press was.
    moveTo(picker, picker->cell(28).center());
    EXPECT_EQ(picker->hover(), 28);
    QTest::mouseRelease(picker, Qt::LeftButton, {}, picker->cell(28).center());
    EXPECT_EQ(picked, QStringList{QStringLiteral("2025-02-28")});
    EXPECT_EQ(DatePicker::current(), nullptr);

    picker = open();
    click(picker, picker->cell(DatePicker::Today).center());
    picker = open();
    click(picker, picker->cell(DatePicker::Remove).center());
    EXPECT_EQ(picked, (QStringList{QStringLiteral("2025-02-28"), QStringLiteral("2025-03-20"), QString()}));

    // Esc, a key, and another window's activation close it without a pick.
    picker = open();
    QTest::keyClick(picker, Qt::Key_5);
    EXPECT_EQ(DatePicker::current(), picker);
    QTest::keyClick(picker, Qt::Key_Escape);
    EXPECT_EQ(DatePicker::current(), nullptr);
    QPointer<DatePicker> shown = open();
    ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == shown; }));
    owner->activateWindow();
    EXPECT_TRUE(waitGone([&] { return shown.isNull(); }));
    EXPECT_EQ(picked.size(), 3);

    // The memo window went while the picker was open: the pick changes nothing.
    picker = open();
    QPointer<DatePicker> orphan = picker;
    const QRect ten = picker->cell(10);
    // Detaching keeps the picker alive: as a child it would be deleted with the owner. Passing its
    // own window flags keeps its kind of window, and because setParent() hides a widget, it's
    // shown again before the click.
    picker->setParent(nullptr, picker->windowFlags());
    owner.reset();
    ASSERT_FALSE(orphan.isNull());
    orphan->show();
    click(orphan, ten.center());
    EXPECT_EQ(picked.size(), 3);
    EXPECT_EQ(DatePicker::open({memo(QStringLiteral("missing")), {}, {}, {}}, *store, style), nullptr);
}

TEST_F(Popups, PickerOpensBelowTheButtonNearTheTop)
{
    const QRect work(0, 0, 1000, 700);
    const QSize size = DatePicker::sizeFor(style);
    // The width is seven columns of 30 and a margin of 12 on either side: 210 + 24 = 234.
    EXPECT_EQ(size, QSize(234, 269));
    EXPECT_EQ(DatePicker::place(QPoint(300, 500), size, style, work), QPoint(288, 500 - 269 - 6));
    // Above would start at 100 - 269 - 6 = -175, so the picker opens 25 below the given point. Its
    // left edge sits 12 before the point, held between 0 and 1000 - 234 = 766.
    EXPECT_EQ(DatePicker::place(QPoint(300, 100), size, style, work), QPoint(288, 125));
    EXPECT_EQ(DatePicker::place(QPoint(990, 690), size, style, work), QPoint(1000 - 234, 690 - 275));
    EXPECT_EQ(DatePicker::place(QPoint(5, 100), size, style, work), QPoint(0, 125));
}
