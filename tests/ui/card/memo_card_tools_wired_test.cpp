// The tools wired into the real day memo card over a real store: what each line offers, one
// description box at a time, notices, links, palettes through the rows, the timeline's callbacks
// and what the card's save then writes.
#include "app/i18n/app_lang.h"
#include "app/models/memo_line.h"
#include "app/ui/card/line_target.h"
#include "app/ui/card/memo_card_tools.h"
#include "tests/ui/support/memo_card_widgets.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tivomer::testing {
namespace {

// Drives a real day memo card the way a user would and then reads the store back. Each test puts
// entries on the day, opens the card through openCard, works the row parts, the day tools or the
// timeline's callbacks, and checks the model. The tests that look at saving close the overlay
// first, because the close is what writes the typed lines. Addresses, snacks and the timeline
// never leave the test: the lambdas given to the card record them in the fixture's fields.
class MemoCardToolsWiredTest : public MemoCardWidgetFixture
{
protected:
    // The three callbacks capture the fixture, so what the card launches, shows or hands to the
    // timeline ends up in its fields. The launcher returns true, which tells the card that the
    // address was opened. An id passed as notice makes the card start with that entry's
    // description box open.
    DayMemoCard* openCard(std::optional<QString> notice = std::nullopt)
    {
        return open({.openNoticeFor = notice,
                     .launcher = [this](const QUrl& url) {
                         launched << url;
                         return true;
                     },
                     .openTimeline = [this](const QDate& d, const TimelineCallbacks& c) {
                         timelineDay = d;
                         timeline = c;
                     },
                     .showSnack = [this](const QString& text) { snacks << text; }});
    }
    MemoCardTools* tools() const { return card()->tools(); }
    // The cast gives null for a widget of another type as well as for an empty slot, so a test can
    // compare with nullptr to say that a row lacks the part.
    template <typename T>
    T* part(qsizetype i, MemoCardRow::Part p) const
    {
        return qobject_cast<T*>(row(i)->part(p));
    }
    // Only direct children of the field are searched, and the result is null when the line has no
    // arrow.
    DescriptionArrow* arrow(qsizetype i) const
    {
        return field(i)->findChild<DescriptionArrow*>(QString(), Qt::FindDirectChildrenOnly);
    }
    void click(QAbstractButton* b)
    {
        // A fatal assertion in a helper returns from the helper alone: the click is skipped, but
        // the calling test goes on.
        ASSERT_NE(b, nullptr);
        b->click();
        drainPosted();
    }

    ScopedAppLangForTesting lang{AppLang::ko};
    QList<QUrl> launched;
    QStringList snacks;
    std::optional<QDate> timelineDay;
    // Filled when the card opens the timeline; tests call these as the timeline itself would.
    TimelineCallbacks timeline;
};

TEST_F(MemoCardToolsWiredTest, EachKindOfEntryGetsItsTools)
{
    const Entry local = add(u"장보기"_s, day, {.link = u"shop.example/list"_s});
    const Entry team = teamEntry(u"가족 저녁"_s, day);
    feedEntry(u"공휴일"_s, day);
    openCard();
    // Three entries are on the day, but the feed's one is read-only and is counted apart from the
    // two editable rows.
    ASSERT_EQ(card()->rowCount(), 2);
    EXPECT_EQ(card()->readOnlyRows()->count(), 1);
    EXPECT_NE(tools()->dayTools(), nullptr);
    EXPECT_NE(tools()->bar(), nullptr);

    // The order of the two lines is not assumed. The local one is found by its id, and 1 - li is
    // the other: li = 1 gives ti = 0.
    const qsizetype li = card()->model().line(0).entry->id() == local.id() ? 0 : 1;
    const qsizetype ti = 1 - li;
    ASSERT_NE(part<TargetTag>(li, MemoCardRow::Part::target), nullptr);
    EXPECT_EQ(part<TargetTag>(li, MemoCardRow::Part::target)->view().label, u"내 달력"_s);
    EXPECT_EQ(part<TargetTag>(ti, MemoCardRow::Part::target)->view().label, u"가족"_s);
    EXPECT_EQ(part<CommentButton>(li, MemoCardRow::Part::comment), nullptr);
    EXPECT_NE(part<CommentButton>(ti, MemoCardRow::Part::comment), nullptr);
    ASSERT_NE(part<LineLinkLabel>(li, MemoCardRow::Part::link), nullptr);
    EXPECT_NE(arrow(li), nullptr);

    // The link label opens with https:// in front; "×" takes the link off, and the save writes it.
    click(part<LineLinkLabel>(li, MemoCardRow::Part::link)->labelButton());
    EXPECT_EQ(launched, QList<QUrl>{QUrl(u"https://shop.example/list"_s)});
    click(part<LineLinkLabel>(li, MemoCardRow::Part::link)->removeButton());
    EXPECT_EQ(part<LineLinkLabel>(li, MemoCardRow::Part::link), nullptr);
    ASSERT_TRUE(overlay->closeCard());
    EXPECT_EQ(live(local.id())->link(), QString());
}

TEST_F(MemoCardToolsWiredTest, OneDescriptionBoxAtATimeAndWhatIsTypedIsSaved)
{
    const Entry a = add(u"회의"_s, day, {.memo = u"안건 정리"_s});
    const Entry b = add(u"점심"_s, day);
    openCard(a.id());
    // The line of entry a is found by id and turned into an index through its key, so the test
    // holds whichever of the two comes first.
    const qsizetype ia = card()->model().indexOf(card()->model().line(0).entry->id() == a.id() ? card()->model().line(0).key
                                                                                                : card()->model().line(1).key);
    const qsizetype ib = 1 - ia;
    EXPECT_EQ(tools()->bodyOpen(), card()->model().line(ia).key) << "opened for that entry";
    drainPosted();
    // The open line is known right after opening, but the box itself is looked at only after the
    // posted work has run.
    ASSERT_NE(tools()->descriptionBox(), nullptr);
    EXPECT_EQ(tools()->descriptionBox()->text(), u"안건 정리"_s);
    // Opening a box through the entry id leaves the focus in the last line, unlike a click on an
    // arrow, which moves it into the box.
    EXPECT_EQ(focused(), 1) << "the focus stays on the last line; now on "
                            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
    EXPECT_TRUE(arrow(ia)->isOpen());

    // The empty description of the other line opens and takes the caret; the first box closes.
    click(arrow(ib));
    drainPosted();
    EXPECT_EQ(tools()->bodyOpen(), card()->model().line(ib).key);
    EXPECT_FALSE(arrow(ia)->isOpen());
    ASSERT_NE(tools()->descriptionBox(), nullptr);
    EXPECT_TRUE(tools()->descriptionBox()->field()->hasFocus());
    tools()->descriptionBox()->field()->setPlainText(u"www.menu.example 보고 고르기"_s);
    // An address without a scheme is enough to get a chip.
    ASSERT_EQ(tools()->descriptionBox()->chips().size(), 1);
    EXPECT_TRUE(arrow(ib)->written());
    // A second click on the same arrow closes the box, so the save below has to find the typed
    // text without an open box.
    click(arrow(ib));
    EXPECT_FALSE(tools()->bodyOpen());

    ASSERT_TRUE(overlay->closeCard());
    EXPECT_EQ(live(b.id())->memo(), u"www.menu.example 보고 고르기"_s);
    EXPECT_EQ(live(a.id())->memo(), u"안건 정리"_s);
}

TEST_F(MemoCardToolsWiredTest, NoticeButtonOpensTheBoxAndTheTagClearsItLeavingTheBoxOpen)
{
    const Entry e = add(u"서버 점검"_s, day);
    openCard();
    click(tools()->dayTools()->noticeButton());
    EXPECT_TRUE(card()->model().line(0).flags & flagNotice);
    ASSERT_NE(part<NoticeTagButton>(0, MemoCardRow::Part::notice), nullptr);
    EXPECT_EQ(tools()->bodyOpen(), card()->model().line(0).key);
    EXPECT_EQ(row(0)->look().weight, QFont::ExtraBold);
    EXPECT_TRUE(tools()->dayTools()->noticeButton()->on());

    click(part<NoticeTagButton>(0, MemoCardRow::Part::notice));
    EXPECT_FALSE(card()->model().line(0).flags & flagNotice);
    EXPECT_EQ(part<NoticeTagButton>(0, MemoCardRow::Part::notice), nullptr);
    EXPECT_EQ(tools()->bodyOpen(), card()->model().line(0).key) << "the box stays open";
    ASSERT_TRUE(overlay->closeCard());
    EXPECT_FALSE(live(e.id())->flags() & flagNotice);
}

TEST_F(MemoCardToolsWiredTest, PaletteHoverShowsInTheRowsAndTheDayColourOnThePaper)
{
    add(u"병원"_s, day, {.color = 1, .flags = flagTextColor});
    openCard();
    const DeskTheme theme = DeskTheme::planner();
    EXPECT_EQ(row(0)->look().text, theme.paletteColor(1));
    click(tools()->bar()->textColorButton());
    // The first swatch stands for no colour, so hovering it previews the theme's plain text
    // colour.
    ToolSwatch* none = tools()->bar()->swatches().value(0);
    ASSERT_NE(none, nullptr);
    // Enter and leave are built and sent by hand, so the preview does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(7, 7), QPointF(7, 7), none->mapToGlobal(QPointF(7, 7)));
    QApplication::sendEvent(none, &enter);
    EXPECT_EQ(row(0)->look().text, theme.text());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(none, &leave);
    // The hover was only a preview: leaving without a click brings the entry's own colour back.
    EXPECT_EQ(row(0)->look().text, theme.paletteColor(1));

    const QColor plain = card()->paper(theme);
    click(tools()->bar()->dayColorButton());
    // Swatch 0 is no colour, so the palette is shifted by one: swatch 3 sets day colour 2.
    click(tools()->bar()->swatches().value(3));
    EXPECT_NE(card()->paper(theme), plain);
    EXPECT_EQ(card()->model().dayColor(), 2);
    ASSERT_TRUE(overlay->closeCard());
    EXPECT_EQ(repo->dayColor(day), 2);
}

TEST_F(MemoCardToolsWiredTest, TimelineMovesWriteAtOnceAndTheCloseKeepsThem)
{
    // 1350 is 22:30 and 1410 is 23:30, a length of 60 minutes.
    const Entry late = add(u"야간 점검"_s, day, {.startMinute = 1350, .endMinute = 1410});
    openCard();
    ASSERT_EQ(field(0)->text(), u"22:30~23:30 야간 점검"_s);
    click(tools()->dayTools()->dayViewButton());
    ASSERT_EQ(timelineDay, day);
    ASSERT_TRUE(timeline.onMove && timeline.onResize && timeline.onTapEntry && timeline.onAddAt);

    // Keeping the 60 minutes would end at 1495, past midnight, so the end is cut to 1440 and the
    // entry is left 5 minutes long.
    timeline.onMove(late, 1435);
    drainPosted();
    // Read while the card is still open: the move does not wait for the save.
    EXPECT_EQ(live(late.id())->startMinute(), 1435);
    EXPECT_EQ(live(late.id())->endMinute(), 1440);
    EXPECT_EQ(field(0)->text(), u"야간 점검"_s) << "the time now lives outside the text";
    EXPECT_EQ(card()->model().line(0).hiddenStart, 1435);

    // A double tap on empty grid adds a line at that minute; the blank last line is reused.
    timeline.onAddAt(600);
    ASSERT_EQ(card()->rowCount(), 2);
    EXPECT_EQ(card()->model().line(1).hiddenStart, 600);
    EXPECT_EQ(focused(), 1);
    // The line made for 600 has no text yet, so it is moved to 660 instead of a third line being
    // added.
    timeline.onAddAt(660);
    EXPECT_EQ(card()->rowCount(), 2);
    EXPECT_EQ(card()->model().line(1).hiddenStart, 660);

    timeline.onTapEntry(late);
    drainPosted();
    EXPECT_EQ(focused(), 0);
    EXPECT_EQ(field(0)->cursorPosition(), field(0)->text().size());

    ASSERT_TRUE(overlay->closeCard());
    const Entry kept = live(late.id()).value();
    // The line's text no longer holds a time, and the save must not take that for a removed one.
    EXPECT_EQ(kept.startMinute(), 1435);
    EXPECT_EQ(kept.endMinute(), 1440);
    EXPECT_TRUE(kept.flags() & flagTimeHidden);
    // The share of that line carries no time.
    EXPECT_EQ(shareText(day, {.text = MemoLine::format(kept)}), u"📅 10/14(화) 야간 점검"_s);
}

TEST_F(MemoCardToolsWiredTest, ShareTextOfANewLineCarriesWhatIsTypedBeforeTheSave)
{
    openCard();
    // The day has no entries, so row 0 is the blank line for a new one.
    field(0)->setText(u"9:30 주간회의"_s);
    drainPosted();
    click(arrow(0));
    ASSERT_NE(tools()->descriptionBox(), nullptr);
    tools()->descriptionBox()->field()->setPlainText(u"3층"_s);
    const QList<QAction*> items = tools()->dayTools()->shareMenu()->actions();
    // Picked by position, so the test depends on Telegram being the second item of the menu.
    items[1]->trigger();
    ASSERT_EQ(launched.size(), 1);
    // The typed 9:30 is shared as 09:30, and the description follows on a line of its own.
    EXPECT_EQ(launched[0], shareAddress(ShareChoice::telegram, u"📅 10/14(화) 09:30 주간회의\n3층"_s));
    EXPECT_TRUE(overlay && !overlay->closing()) << "the card stays open";
}

} // namespace
} // namespace tivomer::testing
