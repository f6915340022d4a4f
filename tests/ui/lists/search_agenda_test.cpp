// The search and agenda dialogs over a real store: what they find and list, their texts, and
// the day a picked row hands back to the home. Renders land under build/renders/dialogs.
#include "app/i18n/app_lang.h"
#include "app/i18n/formatters.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/lists/agenda_dialog.h"
#include "app/ui/lists/search_dialog.h"
#include "tests/data/support/fake_linked_calendar.h"
#include "tests/data/support/fake_team_calendar.h"
#include "tests/ui/support/desktop_fixture.h"
#include "tests/ui/support/korean_texts.h"

#include <QDir>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QTest>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

QDate d(int y, int m, int day)
{
    return QDate(y, m, day);
}

// The render tests assert that each save succeeds, so the folder has to exist before the first
// picture is written.
QString renderDir()
{
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/dialogs");
    QDir().mkpath(dir);
    return dir;
}

// Types as a keyboard does, one key event per character (QTest's own only knows ASCII keys).
void typeInto(QWidget* widget, const QString& text)
{
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Goes through shownTitle(), so an entry without a title is listed by its memo. The search test
// relies on this for the entry that has only a memo.
QStringList titles(const QList<Entry>& entries)
{
    QStringList out;
    for (const Entry& e : entries)
        out << e.shownTitle();
    return out;
}

class SearchAgendaTest : public DesktopFixture
{
protected:
    // The home gets plain pointers to objects the fixture owns, so it must be gone before the
    // fixture is torn down; a local unique_ptr in the test body sees to that. The today clock is
    // set before show(), so the first picture already uses the fixed day.
    std::unique_ptr<DesktopHome> makeHome()
    {
        auto h = std::make_unique<DesktopHome>(HomeServices{.repository = repo.get(), .window = &window, .themes = &themes,
                                                            .preferences = prefs.get(), .windowManager = &wm});
        h->setTodayClock([this] { return today; });
        h->resize(960, 680);
        h->show();
        return h;
    }

    // Rows of the agenda as "header text" or "  title | details | check".
    static QStringList shown(const QList<AgendaRow>& rows)
    {
        // Only the text goes in, and the two leading spaces keep an entry from matching a header
        // that has the same words.
        QStringList out;
        for (const AgendaRow& r : rows)
            out << (r.kind == AgendaRow::Kind::header ? r.text : u"  "_s + r.text);
        return out;
    }

    // Matches on the day as well as the text, since a repeating entry has one row with the same
    // text for each of its days. The row comes back as a copy, and nullopt means that no entry row
    // matches.
    static std::optional<AgendaRow> rowOf(const QList<AgendaRow>& rows, const QString& text, const QDate& day)
    {
        for (const AgendaRow& r : rows)
            if (r.kind == AgendaRow::Kind::entry && r.text == text && r.day == day)
                return r;
        return std::nullopt;
    }

    // The dialogs and the home read this through a callback, so all day counts start from one
    // fixed date. Weekly entries that begin on Wednesday 3 September fall on it too, exactly 42
    // days later.
    QDate today = d(2025, 10, 15); // a Wednesday
    // Most expected texts are Korean literals, so the language is fixed for the whole life of each
    // test. A test that needs another one opens a narrower scope inside.
    ScopedAppLangForTesting lang{AppLang::ko};
};

} // namespace

TEST_F(SearchAgendaTest, SearchFindsOwnEntriesByTitleOrMemoAtEveryKeystroke)
{
    // A weekly entry counts as one find, on its first day, 3 September. That makes it the last
    // result below, although it recurs after the other days.
    add(QStringLiteral("주간 회의"), d(2025, 9, 3), {.startMinute = 570, .repeat = Repeat::weekly});
    add(QStringLiteral("회의록 정리"), d(2025, 10, 20));
    // Has no title, so only the memo can match, and the memo is also what the result shows.
    add(QString(), d(2025, 10, 2), {.memo = QStringLiteral("회의 자료 인쇄")});
    add(QStringLiteral("치과"), d(2025, 10, 9), {.memo = QStringLiteral("오후 회의 뒤")});
    // Contains the searched word but is marked deleted, so it must be missing from every result
    // list.
    add(QStringLiteral("지운 회의"), d(2025, 10, 10), {.deleted = true});
    // Linked and team calendars are never searched, also while the own calendar is hidden.
    FakeLinkedCalendar linked;
    linked.addList({QStringLiteral("https://dav.example/cal/"), QStringLiteral("회사"), 1});
    linked.put(Entry({.id = QStringLiteral("cal:https://dav.example/cal/a.ics"), .day = d(2025, 10, 21),
                      .title = QStringLiteral("연결된 회의"), .modifiedAt = now}),
               QStringLiteral("https://dav.example/cal/"));
    FakeTeamCalendar team;
    team.addTeam({QStringLiteral("t1"), QStringLiteral("디자인팀")});
    team.put(Entry({.id = QStringLiteral("team:t1:") + newUuid(), .day = d(2025, 10, 21), .title = QStringLiteral("팀 회의"),
                    .modifiedAt = now}));
    repo->attachRemote(&team);
    repo->attachRemote(&linked);
    // Makes sure that both outside entries really reached the repository. Without this, their
    // absence from the results could just mean that they were never attached properly.
    ASSERT_EQ(repo->entriesBetween(d(2025, 10, 21), d(2025, 10, 22)).size(), 2) << "both are on the grid";
    repo->setShowLocal(false);

    SearchDialog dialog(*repo, DeskTheme::planner());
    dialog.show();
    // Keyboard focus is settled only once the window is up, so the focus check has to wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_TRUE(dialog.field()->hasFocus());
    EXPECT_EQ(dialog.field()->placeholderText(), QStringLiteral("찾을 일정"));
    EXPECT_EQ(dialog.emptyText(), QStringLiteral("제목이나 메모에 들어간 글자로 찾아요."));

    struct Step
    {
        QString typed;
        QStringList found;
        QString empty;
    };
    // The first step matches titles and memos alike, in the order 20, 9 and 2 October, then 3
    // September. Spaces around the text are dropped: " 자료 " still finds its memo, and blanks alone
    // bring back the opening hint, not the message that nothing was found.
    const QList<Step> steps = {
        {QStringLiteral("회"), {QStringLiteral("회의록 정리"), QStringLiteral("치과"), QStringLiteral("회의 자료 인쇄"), QStringLiteral("주간 회의")}, {}},
        {QStringLiteral("회의록"), {QStringLiteral("회의록 정리")}, {}},
        {QStringLiteral("회의록x"), {}, QStringLiteral("찾는 일정이 없어요.")},
        {QStringLiteral("   "), {}, QStringLiteral("제목이나 메모에 들어간 글자로 찾아요.")},
        {QStringLiteral(" 자료 "), {QStringLiteral("회의 자료 인쇄")}, {}},
    };
    // The field is cleared first, so each step starts from an empty search. The list and the
    // message take turns: the list is visible exactly when the message is empty.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.typed.toStdString());
        dialog.field()->clear();
        typeInto(dialog.field(), s.typed);
        EXPECT_EQ(titles(dialog.results()), s.found) << "newest day first";
        EXPECT_EQ(dialog.emptyText(), s.empty);
        EXPECT_EQ(dialog.list()->isVisible(), s.empty.isEmpty());
    }
    // Each keystroke searched at once: the last character's results are there without a wait.
    dialog.field()->clear();
    QTest::keyClick(dialog.field(), Qt::Key_A);
    EXPECT_EQ(dialog.emptyText(), QStringLiteral("찾는 일정이 없어요."));
}

TEST_F(SearchAgendaTest, SearchRowsShowDateTimeAndRepeatAndStopAtAHundred)
{
    const Entry weekly = add(QStringLiteral("주간 회의"), d(2025, 9, 3), {.color = 8, .startMinute = 570, .repeat = Repeat::weekly});
    // One entry a day over 120 days, 20 more than the dialog lists, and each on its own day so
    // that the order is certain.
    for (int i = 0; i < 120; ++i)
        add(QStringLiteral("메모 %1").arg(i), d(2024, 1, 1).addDays(i));
    // The start of 570 minutes is shown as 09:30. The repeat follows the time behind a dot.
    EXPECT_EQ(SearchDialog::secondLine(weekly), fmtYearMonthDay(d(2025, 9, 3)) + QStringLiteral("  09:30  · 매주"));
    struct Case
    {
        EntryFields fields;
        QString line;
    };
    // A start of 0 is midnight and is shown as 00:00, while a missing start leaves the time out
    // altogether. Code that tested the minute for being nonzero would mix the two up.
    for (const Case& c : {Case{{.day = d(2025, 1, 2)}, fmtYearMonthDay(d(2025, 1, 2))},
                          Case{{.day = d(2025, 1, 2), .repeat = Repeat::daily}, fmtYearMonthDay(d(2025, 1, 2)) + QStringLiteral("  · 매일")},
                          Case{{.day = d(2025, 1, 2), .startMinute = 0, .repeat = Repeat::yearly},
                               fmtYearMonthDay(d(2025, 1, 2)) + QStringLiteral("  00:00  · 매년")},
                          Case{{.day = d(2025, 1, 2), .repeat = Repeat::monthly}, fmtYearMonthDay(d(2025, 1, 2)) + QStringLiteral("  · 매달")}}) {
        // The cases are const and carry no id, so each one is copied and given a fresh id before
        // it becomes an entry.
        EntryFields f = c.fields;
        f.id = newUuid();
        EXPECT_EQ(SearchDialog::secondLine(Entry(f)), c.line);
    }

    SearchDialog dialog(*repo, DeskTheme::planner());
    dialog.resize(dialog.sizeHint());
    dialog.show();
    // Calls the search directly, without going through the field, since this test is about the
    // rows and not the typing.
    dialog._search(QStringLiteral("메모"));
    ASSERT_EQ(dialog.results().size(), 100);
    // The limit cuts the oldest finds: with 120 matches, the days at offsets 119 down to 20 stay
    // and the first 20 drop out.
    EXPECT_EQ(dialog.results().first().day(), d(2024, 1, 1).addDays(119));
    dialog._search(QStringLiteral("주간"));
    const QModelIndex first = dialog.list()->model()->index(0, 0);
    EXPECT_EQ(first.data(SearchResultsModel::SecondLineRole).toString(), SearchDialog::secondLine(weekly));
    // The model hands out the stored number 8 unchanged. Turning it into a colour that the palette
    // has is left to the theme.
    EXPECT_EQ(first.data(SearchResultsModel::ColorRole).toInt(), 8);
    EXPECT_EQ(DeskTheme::planner().paletteColor(8), DeskTheme::planner().palette()[2]) << "the dot's colour wraps";
}

TEST_F(SearchAgendaTest, AgendaListsTheNext120DaysWithRepeatsUnderDayHeaders)
{
    window.setWeeks(6);
    add(QStringLiteral("요가"), d(2025, 9, 3), {.startMinute = 1140, .repeat = Repeat::weekly});
    add(QStringLiteral("출장"), d(2025, 10, 20), {.endDay = d(2025, 10, 22), .link = QStringLiteral("https://www.example.com/trip")});
    add(QStringLiteral("장보기"), d(2025, 10, 19), {.flags = flagChecklist | flagDone});
    add(QStringLiteral("세탁"), d(2025, 10, 19), {.flags = flagChecklist});
    add(QString(), d(2025, 10, 16), {.memo = QStringLiteral("제목 없는 메모")});
    // The second argument picks the weight: 0 gives 200 and 4 gives 900 in the rows below, while
    // entries without it get 400.
    add(QStringLiteral("가벼운 글"), d(2025, 10, 17), {.flags = Entry::withWeight(0, 0)});
    add(QStringLiteral("굵은 글"), d(2025, 10, 17), {.flags = Entry::withWeight(0, 4)});
    // These five sit on both sides of each limit. Day 119 (11 February) is the last one listed and
    // day 120 is out; looking back, day 30 (15 September) is in and day 31 is out.
    add(QStringLiteral("마지막 날"), today.addDays(119));
    add(QStringLiteral("범위 밖"), today.addDays(120));
    add(QStringLiteral("지난주"), today.addDays(-7));
    add(QStringLiteral("한 달 전"), today.addDays(-30));
    add(QStringLiteral("너무 전"), today.addDays(-31));

    AgendaDialog dialog(*repo, DeskTheme::planner());
    // Set before the rows are read, because the 120 days count from what this clock returns.
    dialog.setTodayClock([this] { return today; });
    const QList<AgendaRow>& rows = dialog.rows();
    ASSERT_FALSE(rows.isEmpty());
    EXPECT_EQ(rows.first().kind, AgendaRow::Kind::header);
    // The weekday number follows QDate, where Monday is 1, so 3 is Wednesday. Only today's header
    // carries the extra word and the accent tone.
    EXPECT_EQ(rows.first().text, fmtMonthDay(today) + u" "_s + weekdayLong(3) + QStringLiteral("  · 오늘"));
    EXPECT_EQ(rows.first().tone, AgendaRow::Tone::accent);
    EXPECT_EQ(rows.first().weight, 800);
    EXPECT_TRUE(rowOf(rows, QStringLiteral("요가"), today)) << "today's occurrence";

    // The weekly entry once on each of its days in [today, today + 120).
    int yoga = 0;
    for (const AgendaRow& r : rows)
        if (r.kind == AgendaRow::Kind::entry && r.text == QStringLiteral("요가")) {
            ++yoga;
            EXPECT_EQ(r.day.dayOfWeek(), 3);
            EXPECT_EQ(r.details, QStringLiteral("19:00"));
        }
    // Offsets 0, 7, 14 and so on up to 119 make 18 Wednesdays. The last one falls on the final day
    // of the range, so a range one day shorter would give 17.
    EXPECT_EQ(yoga, 18);
    // One header per day, before its first row; Sundays in the holiday colour.
    QSet<QDate> headers;
    // Holds the day of the latest header. Each entry row must have that same day, which proves
    // both the grouping and that no entry comes before its header.
    QDate last;
    for (const AgendaRow& r : rows) {
        if (r.kind == AgendaRow::Kind::header) {
            EXPECT_FALSE(headers.contains(r.day));
            headers.insert(r.day);
            last = r.day;
            // Today is left out here because its header has the accent tone whatever the weekday.
            if (r.day != today) {
                EXPECT_EQ(r.tone, r.day.dayOfWeek() == 7 ? AgendaRow::Tone::holiday : AgendaRow::Tone::text)
                    << r.day.toString(Qt::ISODate).toStdString();
            }
        } else {
            EXPECT_EQ(r.day, last);
        }
    }
    struct Case
    {
        QString title;
        QDate day;
        QString check;
        bool struck;
        AgendaRow::Tone tone;
        int weight;
        QString details;
    };
    for (const Case& c : {
             Case{QStringLiteral("출장"), d(2025, 10, 20), {}, false, AgendaRow::Tone::text, 400, QStringLiteral("~10/22  ·  example.com")},
             Case{QStringLiteral("장보기"), d(2025, 10, 19), QStringLiteral("☑"), true, AgendaRow::Tone::subtext, 400, {}},
             Case{QStringLiteral("세탁"), d(2025, 10, 19), QStringLiteral("☐"), false, AgendaRow::Tone::text, 400, {}},
             Case{QStringLiteral("제목 없는 메모"), d(2025, 10, 16), {}, false, AgendaRow::Tone::text, 400, {}},
             Case{QStringLiteral("가벼운 글"), d(2025, 10, 17), {}, false, AgendaRow::Tone::text, 200, {}},
             Case{QStringLiteral("굵은 글"), d(2025, 10, 17), {}, false, AgendaRow::Tone::text, 900, {}},
             Case{QStringLiteral("마지막 날"), today.addDays(119), {}, false, AgendaRow::Tone::text, 400, {}},
         }) {
        SCOPED_TRACE(c.title.toStdString());
        const std::optional<AgendaRow> r = rowOf(rows, c.title, c.day);
        // Stops the test when the row is missing, since the checks below read through the
        // optional.
        ASSERT_TRUE(r);
        EXPECT_EQ(r->check, c.check);
        EXPECT_EQ(r->struck, c.struck);
        EXPECT_EQ(r->tone, c.tone);
        EXPECT_EQ(r->weight, c.weight);
        EXPECT_EQ(r->details, c.details);
    }
    // The two past entries lie within 30 days but must stay out until the chip is pressed. The
    // first one is out for good, as it falls on day 120.
    for (const QString& gone : {QStringLiteral("범위 밖"), QStringLiteral("지난주"), QStringLiteral("한 달 전")})
        EXPECT_FALSE(shown(rows).contains(u"  "_s + gone)) << gone.toStdString();

    // The chip adds the last 30 days, first and under their own headers.
    dialog.pastChip()->click();
    EXPECT_TRUE(dialog.includePast());
    const QStringList withPast = shown(dialog.rows());
    // Guards the two index reads below, which would run past the end of a shorter list.
    ASSERT_GE(withPast.size(), 2);
    // The entry from 30 days back opens the list, so row 0 is the header for 15 September and row
    // 1 the entry itself. Past days get a plain header with no added word.
    EXPECT_EQ(withPast[0], fmtMonthDay(today.addDays(-30)) + u" "_s + weekdayLong(today.addDays(-30).dayOfWeek()));
    EXPECT_EQ(withPast[1], QStringLiteral("  한 달 전"));
    EXPECT_TRUE(withPast.contains(QStringLiteral("  지난주")));
    EXPECT_FALSE(withPast.contains(QStringLiteral("  너무 전")));
    // A text that isn't found has index -1. The earlier check rules that out for the left side,
    // and a missing header for today would make the comparison fail.
    EXPECT_LT(withPast.indexOf(QStringLiteral("  지난주")), withPast.indexOf(fmtMonthDay(today) + u" "_s + weekdayLong(3) + QStringLiteral("  · 오늘")));
    dialog.pastChip()->click();
    EXPECT_EQ(dialog.rows(), rows);
}

TEST_F(SearchAgendaTest, EmptyAgendaSpeaksOf120DaysAlsoWithThePast)
{
    AgendaDialog dialog(*repo, DeskTheme::planner());
    dialog.setTodayClock([this] { return today; });
    // The wording stays the same with the past included, even though the list then covers 30 days
    // more. The chip must also follow when the setting is changed from code.
    for (const bool past : {false, true}) {
        dialog.setIncludePast(past);
        EXPECT_EQ(dialog.pastChip()->isChecked(), past);
        EXPECT_TRUE(dialog.rows().isEmpty());
        EXPECT_EQ(dialog.emptyText(), QStringLiteral("앞으로 120일 동안 일정이 없어요."));
    }
    // The open list follows the repository.
    repo->create(today.addDays(3), QStringLiteral("새 일정"));
    // One header and one entry: the open dialog rebuilt its rows after the change without being
    // asked.
    EXPECT_EQ(dialog.rows().size(), 2);
    EXPECT_TRUE(dialog.emptyText().isEmpty());
}

TEST_F(SearchAgendaTest, PickingARowMovesTheHomeToThatDay)
{
    startWindow(true, 6);
    add(QStringLiteral("연말 파티"), d(2025, 12, 24));
    add(QStringLiteral("요가"), d(2025, 9, 3), {.repeat = Repeat::weekly});
    auto h = makeHome();
    // Both are kept to tell apart what a pick changes: the first week moves, the day of the panel
    // does not.
    const QDate start = h->firstWeek();
    const QDate panel = h->panelDay();

    // Search: a tap on the row closes the dialog with the entry's day.
    h->_openSearch();
    // The cast gives null for any other kind of dialog, so this also checks that the right one
    // opened.
    auto* search = qobject_cast<SearchDialog*>(h->openDialog());
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(window.dialogOpen());
    typeInto(search->field(), QStringLiteral("파티"));
    ASSERT_EQ(search->results().size(), 1);
    QListView* list = search->list();
    const QRect rowRect = list->visualRect(list->model()->index(0, 0));
    // visualRect() is in the coordinates of the viewport, and that is the widget that takes the
    // mouse, so the click goes there and not to the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rowRect.center());
    // The home may let go of the dialog only after the click has returned, so the test waits for
    // it.
    ASSERT_TRUE(waitUntil([&] { return !h->openDialog(); }));
    EXPECT_FALSE(window.dialogOpen());
    // 24 December is in the week of Sunday the 21st, and two weeks earlier is the 7th, which puts
    // the picked day in the third row.
    EXPECT_EQ(h->firstWeek(), d(2025, 12, 7)) << "the day in the third row";
    EXPECT_EQ(h->panelDay(), panel);

    // "닫기" leaves the home where it was.
    h->_shift(-20);
    // Read after the shift, so that the home stands somewhere other than on the picked week or
    // today. A dismissal that moved it to either would be noticed.
    const QDate before = h->firstWeek();
    h->_openSearch();
    auto* again = qobject_cast<SearchDialog*>(h->openDialog());
    ASSERT_NE(again, nullptr);
    // The button is looked up by its Korean label, which works because the fixture fixes the
    // language.
    QPushButton* close = nullptr;
    for (QPushButton* b : again->findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("닫기"))
            close = b;
    ASSERT_NE(close, nullptr);
    close->click();
    ASSERT_TRUE(waitUntil([&] { return !h->openDialog(); }));
    EXPECT_EQ(h->firstWeek(), before);
    // Dismissing with Escape, after typing, does the same.
    h->_openAgenda();
    ASSERT_NE(h->openDialog(), nullptr);
    QTest::keyClick(h->openDialog(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !h->openDialog(); }));
    EXPECT_EQ(h->firstWeek(), before);
    EXPECT_FALSE(window.dialogOpen());

    // Agenda: a repeat's occurrence hands back its own day, also when its week is on screen.
    h->_goToday();
    h->_openAgenda();
    auto* agenda = qobject_cast<AgendaDialog*>(h->openDialog());
    ASSERT_NE(agenda, nullptr);
    // Both text and day are compared, as the weekly entry has many rows with the same text. The
    // search starts at -1, so the check below also catches a missing row.
    int occurrence = -1;
    for (int i = 0; i < agenda->rows().size(); ++i)
        if (agenda->rows()[i].text == QStringLiteral("요가") && agenda->rows()[i].day == d(2025, 10, 22))
            occurrence = i;
    ASSERT_GE(occurrence, 1);
    // The weekly entry is the only one on 22 October, so the row before it is that day's header.
    // Choosing a header must leave the dialog open.
    agenda->choose(occurrence - 1);
    EXPECT_EQ(h->openDialog(), agenda) << "a header is no choice";
    agenda->choose(occurrence);
    ASSERT_TRUE(waitUntil([&] { return !h->openDialog(); }));
    // The week of 22 October starts on Sunday the 19th, and two weeks before that is the 5th.
    EXPECT_EQ(h->firstWeek(), d(2025, 10, 5)) << "22 October in the third row, though it was on screen";
    // The result also differs from the week the home opened on, so the pick really moved it.
    EXPECT_NE(h->firstWeek(), start);
}

TEST_F(SearchAgendaTest, RendersBothDialogsLightAndDark)
{
    add(QStringLiteral("주간 회의"), d(2025, 9, 3), {.color = 0, .startMinute = 570, .repeat = Repeat::weekly});
    add(QStringLiteral("회의록 정리"), d(2025, 10, 20), {.color = 3});
    add(QString(), d(2025, 10, 2), {.memo = QStringLiteral("회의 자료 인쇄"), .color = 5});
    add(QStringLiteral("출장"), d(2025, 10, 20), {.color = 1, .startMinute = 540, .endDay = d(2025, 10, 22), .link = QStringLiteral("https://www.example.com/trip")});
    add(QStringLiteral("장보기"), d(2025, 10, 19), {.color = 2, .flags = flagChecklist | flagDone});
    add(QStringLiteral("세탁"), d(2025, 10, 19), {.color = 4, .flags = flagChecklist});
    add(QStringLiteral("굵은 글"), d(2025, 10, 17), {.flags = Entry::withWeight(0, 4)});
    add(QStringLiteral("지난 모임"), today.addDays(-3), {.color = 3});
    // The pictures are for looking at: the test checks only that each one is written, not what it
    // shows.
    for (const DeskThemeId id : {DeskThemeId::planner, DeskThemeId::plannerNight}) {
        const DeskTheme& theme = DeskTheme::byId(id);
        const QString name = id == DeskThemeId::planner ? QStringLiteral("light") : QStringLiteral("dark");
        SearchDialog search(*repo, theme);
        search.field()->setText(QStringLiteral("회의"));
        search.adjustSize();
        search.show();
        ASSERT_TRUE(search.grabDialog(1.5).save(renderDir() + QStringLiteral("/search_%1.png").arg(name)));
        // Blanks count as an empty search, so this second picture shows the hint instead of
        // results.
        search.field()->setText(QStringLiteral("  "));
        ASSERT_TRUE(search.grabDialog(1.0).save(renderDir() + QStringLiteral("/search_hint_%1.png").arg(name)));

        AgendaDialog agenda(*repo, theme);
        agenda.setTodayClock([this] { return today; });
        // Brings in the entry from three days ago, so the picture has past days above today's
        // header.
        agenda.setIncludePast(true);
        agenda.adjustSize();
        agenda.show();
        ASSERT_TRUE(agenda.grabDialog(1.5).save(renderDir() + QStringLiteral("/agenda_%1.png").arg(name)));
        // Further down: the checklist rows, a bold title and a multi-day trip with its link.
        agenda.setIncludePast(false);
        // Row numbers in rows() are also used as row numbers of the list's model, so the index
        // found here can be scrolled to directly.
        for (int i = 0; i < agenda.rows().size(); ++i)
            if (agenda.rows()[i].text == QStringLiteral("세탁"))
                agenda.list()->scrollTo(agenda.list()->model()->index(i, 0), QAbstractItemView::PositionAtCenter);
        ASSERT_TRUE(agenda.grabDialog(1.0).save(renderDir() + QStringLiteral("/agenda_rows_%1.png").arg(name)));
    }
}

// Both dialogs in the four translated languages, for a person to check that no interface text stays
// in Korean and none is cut. Titles are in English so that any Korean left is the dialog's.
TEST_F(SearchAgendaTest, RendersBothDialogsInEveryLanguage)
{
    const DeskTheme& theme = DeskTheme::byId(DeskThemeId::planner);
    const AppLang langs[] = {AppLang::en, AppLang::ja, AppLang::zhTW, AppLang::zhHK};
    for (const AppLang l : langs) {
        // Takes the place of the fixture's Korean for one round. It is declared before the dialog,
        // so the dialog is built and destroyed while this language is in force.
        ScopedAppLangForTesting scoped(l);
        // The empty agenda needs a store without entries, so it has a loop of its own that runs
        // before any entry is added.
        AgendaDialog empty(*repo, theme);
        empty.setTodayClock([this] { return today; });
        empty.adjustSize();
        empty.show();
        ASSERT_TRUE(empty.grabDialog(1.0).save(renderDir() + u"/agenda_empty_%1.png"_s.arg(l.tag())));
        EXPECT_EQ(koreanTextsIn(&empty), QStringList()) << l.tag().toStdString();
    }
    add(u"Weekly meeting"_s, d(2025, 9, 3), {.color = 0, .startMinute = 570, .repeat = Repeat::weekly});
    add(u"Meeting notes"_s, d(2025, 10, 20), {.color = 3});
    add(u"Trip"_s, d(2025, 10, 20), {.color = 1, .startMinute = 540, .endDay = d(2025, 10, 22),
                                     .link = u"https://www.example.com/trip"_s});
    add(u"Groceries"_s, d(2025, 10, 19), {.color = 2, .flags = flagChecklist | flagDone});
    // Lies three days back, so it appears only because the agenda below includes the past.
    add(u"Past dinner"_s, today.addDays(-3), {.color = 3});
    for (const AppLang l : langs) {
        SCOPED_TRACE(l.tag().toStdString());
        ScopedAppLangForTesting scoped(l);
        const QString name = l.tag();
        SearchDialog search(*repo, theme);
        search.field()->setText(u"meeting"_s);
        search.adjustSize();
        search.show();
        ASSERT_TRUE(search.grabDialog(1.0).save(renderDir() + u"/search_%1.png"_s.arg(name)));
        search.field()->setText(u"  "_s);
        ASSERT_TRUE(search.grabDialog(1.0).save(renderDir() + u"/search_hint_%1.png"_s.arg(name)));
        // Matches none of the titles added above, which brings up the third state of the dialog,
        // the message that nothing was found.
        search.field()->setText(u"nothing like it"_s);
        ASSERT_TRUE(search.grabDialog(1.0).save(renderDir() + u"/search_none_%1.png"_s.arg(name)));
        EXPECT_EQ(koreanTextsIn(&search), QStringList());

        AgendaDialog agenda(*repo, theme);
        agenda.setTodayClock([this] { return today; });
        agenda.setIncludePast(true);
        agenda.adjustSize();
        agenda.show();
        ASSERT_TRUE(agenda.grabDialog(1.0).save(renderDir() + u"/agenda_%1.png"_s.arg(name)));
        // The entries are in English, so any text returned here comes from the dialog, and an
        // empty list means that its wording is translated.
        EXPECT_EQ(koreanTextsIn(&agenda), QStringList());
    }
}
