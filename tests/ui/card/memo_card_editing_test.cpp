// Typing into the day memo card: keys, mouse and input-method events on its real widgets over a
// real store.

#include "app/i18n/entry_labels.h"
#include "app/models/memo_line.h"
#include "tests/data/support/fake_linked_calendar.h"
#include "tests/ui/support/memo_card_widgets.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>

namespace tivomer::testing {
namespace {

using MemoCardEditingTest = MemoCardWidgetFixture;

TEST_F(MemoCardEditingTest, OpensWithOneLinePerEntryAndTheCaretAtTheEnd)
{
    const Entry a = add(u"장보기"_s, day);
    add(u"회의"_s, day, {.startMinute = 600});
    const Entry c = add(u"운동"_s, day, {.startMinute = 1140});
    open();
    ASSERT_EQ(card()->rowCount(), 3);
    EXPECT_EQ(texts(), (QStringList{MemoLine::format(a), u"10:00 회의"_s, MemoLine::format(c)}));
    EXPECT_EQ(focused(), 2);
    EXPECT_EQ(field(2)->cursorPosition(), field(2)->text().size());
    // The hint shows on the focused line only, when the card has several lines.
    EXPECT_EQ(field(2)->placeholderText(), u"새 일정"_s);
    EXPECT_EQ(field(0)->placeholderText(), QString());
}

TEST_F(MemoCardEditingTest, SourceAndEditorOfALine)
{
    teamEntry(u"가족 모임"_s, day, {.flags = flagDday, .by = u"민지"_s});
    open();
    ASSERT_EQ(card()->rowCount(), 1);
    const Entry shown = *card()->model().line(0).entry;
    EXPECT_EQ(field(0)->toolTip(), editedLabel(shown));
    EXPECT_EQ(MemoLineField::kTooltipDelayMs, 350);
    EXPECT_TRUE(row(0)->ddayLabel()->isVisible());
    EXPECT_EQ(row(0)->ddayLabel()->text(), ddayLabel(day));
    // With save targets on offer the target tag stands where the source would.
    EXPECT_FALSE(row(0)->sourceLabel()->isVisible());
}

TEST_F(MemoCardEditingTest, FeedOnlyDayHasOneEmptyLineWithTheHint)
{
    feedEntry(u"공휴일"_s, day);
    open();
    ASSERT_EQ(card()->rowCount(), 1);
    EXPECT_EQ(card()->model().external().size(), 1);
    EXPECT_EQ(field(0)->text(), QString());
    EXPECT_EQ(field(0)->placeholderText(), u"새 일정"_s);
    EXPECT_EQ(focused(), 0);
}

TEST_F(MemoCardEditingTest, BackspaceOnAnEmptySecondLineRemovesIt)
{
    const Entry a = add(u"장보기"_s, day);
    const Entry b = add(u"우유"_s, day);
    open();
    ASSERT_EQ(card()->model().line(1).entry->id(), b.id());
    field(1)->selectAll();
    key(1, Qt::Key_Backspace); // clears the text as a field does
    EXPECT_EQ(texts(), (QStringList{u"장보기"_s, QString()}));
    key(1, Qt::Key_Backspace); // now merges the empty line away
    EXPECT_EQ(texts(), QStringList{u"장보기"_s});
    EXPECT_EQ(focused(), 0);
    EXPECT_EQ(field(0)->cursorPosition(), 3);
    ASSERT_TRUE(overlay->closeCard());
    EXPECT_EQ(live(b.id()), std::nullopt);
    EXPECT_EQ(live(a.id())->title(), u"장보기"_s);
}

TEST_F(MemoCardEditingTest, BackspaceAtTheStartJoinsOntoTheLineAbove)
{
    add(u"장보기"_s, day, {.startMinute = 540});
    const Entry b = add(u"우유"_s, day, {.startMinute = 600, .link = u"https://b.test"_s});
    open();
    const QString upper = field(0)->text();
    const QString lower = field(1)->text();
    field(1)->setFocus();
    field(1)->setCursorPosition(0);
    key(1, Qt::Key_Backspace);
    EXPECT_EQ(texts(), QStringList{upper + lower});
    EXPECT_EQ(focused(), 0);
    EXPECT_EQ(field(0)->cursorPosition(), upper.size());
    EXPECT_EQ(card()->model().line(0).link, u"https://b.test"_s);
    ASSERT_EQ(card()->model().removed().size(), 1);
    EXPECT_EQ(card()->model().removed().first().id(), b.id());
    // Typing goes on at the join.
    QTest::keyClicks(field(0), u"x"_s);
    EXPECT_EQ(field(0)->text(), upper + u"x"_s + lower);
}

// Where Backspace deletes as in any field: at the start of the first line, with a selection that
// starts at offset 0, and while an input method composes.
TEST_F(MemoCardEditingTest, BackspaceLeftToTheField)
{
    add(u"장보기"_s, day);
    add(u"우유 사기"_s, day);
    open();
    field(0)->setFocus();
    field(0)->setCursorPosition(0);
    key(0, Qt::Key_Backspace);
    EXPECT_EQ(texts(), (QStringList{u"장보기"_s, u"우유 사기"_s}));

    field(1)->setFocus();
    field(1)->setSelection(0, 3);
    key(1, Qt::Key_Backspace);
    EXPECT_EQ(texts(), (QStringList{u"장보기"_s, u"사기"_s}));

    // An input method composes at the start of the line: the key belongs to the composition.
    field(1)->setCursorPosition(0);
    QInputMethodEvent compose(u"ㅇ"_s, {});
    QApplication::sendEvent(field(1), &compose);
    ASSERT_TRUE(field(1)->composing());
    key(1, Qt::Key_Backspace);
    EXPECT_EQ(card()->rowCount(), 2);
    QInputMethodEvent commit;
    commit.setCommitString(u"오"_s);
    QApplication::sendEvent(field(1), &commit);
    EXPECT_FALSE(field(1)->composing());
    EXPECT_EQ(field(1)->text(), u"오사기"_s);
    EXPECT_EQ(card()->model().line(1).text, u"오사기"_s);
}

TEST_F(MemoCardEditingTest, EnterAddsOneEmptyLineBelow)
{
    add(u"장보기 목록"_s, day, {.color = 4});
    open();
    key(0, Qt::Key_Return);
    ASSERT_EQ(card()->rowCount(), 2);
    EXPECT_EQ(focused(), 1);
    EXPECT_EQ(card()->model().line(1).color, 4);
    EXPECT_FALSE(card()->model().line(1).entry);
    // Enter on the empty line keeps the caret there.
    key(1, Qt::Key_Return);
    EXPECT_EQ(card()->rowCount(), 2);
    EXPECT_EQ(focused(), 1);

    // In the middle of a text: the text stays whole, and the empty line below takes the focus.
    field(0)->setFocus();
    field(0)->setCursorPosition(2);
    key(0, Qt::Key_Return);
    EXPECT_EQ(texts(), (QStringList{u"장보기 목록"_s, QString()}));
    EXPECT_EQ(focused(), 1);
    QTest::keyClicks(field(1), u"milk"_s);
    field(0)->setFocus();
    field(0)->setCursorPosition(2);
    key(0, Qt::Key_Enter);
    EXPECT_EQ(texts(), (QStringList{u"장보기 목록"_s, QString(), u"milk"_s}));
    EXPECT_EQ(focused(), 1);
}

TEST_F(MemoCardEditingTest, PastedLinkLeavesTheText)
{
    open();
    QTest::keyClicks(field(0), u"https://typed.test "_s);
    EXPECT_EQ(field(0)->text(), u"https://typed.test "_s);
    EXPECT_EQ(card()->model().line(0).link, QString());

    field(0)->clear();
    field(0)->insert(u"자료   https://docs.test/a  오후 보기"_s);
    drainPosted();
    EXPECT_EQ(field(0)->text(), u"자료 오후 보기"_s);
    EXPECT_EQ(field(0)->cursorPosition(), field(0)->text().size());
    EXPECT_EQ(card()->model().line(0).link, u"https://docs.test/a"_s);
    EXPECT_EQ(card()->model().line(0).text, u"자료 오후 보기"_s);
}

TEST_F(MemoCardEditingTest, CheckboxOfABlankLineShowsOnlyWithTheFocus)
{
    const Entry e = add(u"장보기"_s, day);
    QList<Entry> carried;
    open({.onCarry = [&](const Entry& entry, const QPointF&) { carried << entry; }});
    key(0, Qt::Key_Return);
    ASSERT_EQ(card()->rowCount(), 2);
    const int fieldX = field(1)->mapTo(card(), QPoint()).x();
    EXPECT_TRUE(row(1)->checkBox()->isVisible());
    // A drag on the square of a new line carries nothing.
    drag(row(1)->checkBox(), QPoint(200, 40));
    EXPECT_TRUE(carried.isEmpty());

    field(0)->setFocus();
    drainPosted();
    EXPECT_FALSE(row(1)->checkBox()->isVisible());
    EXPECT_TRUE(row(0)->checkBox()->isVisible());
    EXPECT_EQ(field(1)->mapTo(card(), QPoint()).x(), fieldX);
    QTest::keyClicks(field(1), u"a"_s);
    EXPECT_TRUE(row(1)->checkBox()->isVisible());

    // A press on a visible square toggles done.
    QTest::mouseClick(row(0)->checkBox(), Qt::LeftButton);
    EXPECT_EQ(card()->model().line(0).flags & flagDone, flagDone);
    EXPECT_TRUE(row(0)->checkBox()->done());
    EXPECT_TRUE(field(0)->font().strikeOut());
    QTest::mouseClick(row(0)->checkBox(), Qt::LeftButton);
    EXPECT_EQ(card()->model().line(0).flags & flagDone, 0);
    EXPECT_EQ(live(e.id())->flags(), 0);
}

TEST_F(MemoCardEditingTest, BoldTextSettingAndNoticeWeights)
{
    add(u"장보기"_s, day);
    add(u"공지"_s, day, {.flags = flagNotice});
    open({.boldText = true});
    const qsizetype notice = card()->model().line(0).flags & flagNotice ? 0 : 1;
    EXPECT_EQ(field(1 - notice)->font().weight(), QFont::Bold);
    EXPECT_EQ(field(notice)->font().weight(), QFont::Black);
    overlay->closeCard();
    drainPosted();
    open();
    EXPECT_EQ(field(1 - notice)->font().weight(), QFont::Normal);
    EXPECT_EQ(field(notice)->font().weight(), QFont::ExtraBold);
}

TEST_F(MemoCardEditingTest, ContextMenuStartsWithTheNoticeSwitch)
{
    add(u"장보기"_s, day);
    open();
    std::unique_ptr<QMenu> menu(card()->lineMenu(0));
    ASSERT_TRUE(menu);
    ASSERT_GT(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions().first()->text(), u"공지로 만들기"_s);
    menu->actions().first()->trigger();
    EXPECT_EQ(card()->model().line(0).flags & flagNotice, flagNotice);
    std::unique_ptr<QMenu> again(card()->lineMenu(0));
    EXPECT_EQ(again->actions().first()->text(), u"공지 해제"_s);
}

// A carry saves the card first and hands over the version it wrote, for local and team entries;
// an entry the save deleted is never carried; the close at the end writes nothing more.
TEST_F(MemoCardEditingTest, CarrySavesFirstAndHandsOverTheWrittenVersion)
{
    const Entry local = add(u"장보기"_s, day);
    const Entry team = teamEntry(u"가족 모임"_s, day, {.startMinute = 1000});
    const Entry cleared = add(u"지울 일"_s, day, {.startMinute = 1200});
    QList<Entry> carried;
    open({.onCarry = [&](const Entry& entry, const QPointF&) { carried << entry; }});
    ASSERT_EQ(card()->rowCount(), 3);
    const auto rowOf = [&](const Entry& e) {
        for (qsizetype i = 0; i < card()->rowCount(); ++i)
            if (card()->model().line(i).entry && card()->model().line(i).entry->id() == e.id())
                return i;
        return qsizetype(-1);
    };
    field(rowOf(cleared))->clear();
    field(rowOf(local))->setText(u"장보기 두 번"_s);
    field(rowOf(team))->setText(u"16:40 가족 모임 저녁"_s);

    drag(row(rowOf(cleared))->checkBox(), QPoint(300, 60));
    EXPECT_TRUE(carried.isEmpty()) << "the save deleted it";
    EXPECT_EQ(live(cleared.id()), std::nullopt);
    EXPECT_EQ(live(local.id())->title(), u"장보기 두 번"_s);
    EXPECT_TRUE(card()->model().saved());

    drag(row(rowOf(team))->checkBox(), QPoint(300, 60));
    ASSERT_EQ(carried.size(), 1);
    EXPECT_EQ(carried.first().id(), team.id());
    EXPECT_EQ(carried.first().title(), u"가족 모임 저녁"_s);
    EXPECT_TRUE(card()->carrying());
    EXPECT_FALSE(card()->isVisible());

    // The end of the carry closes the card's route; that close writes nothing.
    QSignalSpy closed(overlay.data(), &DayMemoOverlay::closed);
    overlay->closeTopmost();
    EXPECT_EQ(closed.size(), 1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(overlay.isNull());
    ASSERT_TRUE(repo->undo());
    EXPECT_FALSE(repo->canUndo());
}

TEST_F(MemoCardEditingTest, CarryOfAnEditedLocalEntry)
{
    const Entry local = add(u"장보기"_s, day);
    QList<Entry> carried;
    open({.onCarry = [&](const Entry& entry, const QPointF&) { carried << entry; }});
    field(0)->setText(u"9:00 장보기"_s);
    drag(row(0)->checkBox(), QPoint(300, 60));
    ASSERT_EQ(carried.size(), 1);
    EXPECT_EQ(carried.first().id(), local.id());
    EXPECT_EQ(carried.first().startMinute(), 540);
    EXPECT_EQ(carried.first(), *store->get(local.id()));
}

// The card over a linked calendar too, which keeps no version of its events for undo.
class MemoCardLinkedTest : public MemoCardWidgetFixture
{
protected:
    void SetUp() override
    {
        MemoCardWidgetFixture::SetUp();
        linked.addList({.address = u"https://dav.test/work/"_s, .name = u"업무"_s});
        repo->attachRemote(&linked);
    }
    // The card goes before the calendar it reads.
    void TearDown() override { host.reset(); }

    FakeLinkedCalendar linked;
};

TEST_F(MemoCardLinkedTest, CarryOfALinkedEventHandsOverTheVersionItsCalendarLists)
{
    const Entry event({.id = u"cal:https://dav.test/work/e1.ics"_s,
                       .day = day,
                       .title = u"고객 미팅"_s,
                       .startMinute = 600,
                       .modifiedAt = FakeLinkedCalendar::linkedStamp()});
    linked.put(event, u"https://dav.test/work/"_s);
    QList<Entry> carried;
    open({.onCarry = [&](const Entry& entry, const QPointF&) { carried << entry; }});
    ASSERT_EQ(card()->rowCount(), 1);
    drag(row(0)->checkBox(), QPoint(300, 60));
    ASSERT_EQ(carried.size(), 1) << "a linked event is not gone because its calendar keeps no undo version";
    EXPECT_EQ(carried.first().id(), event.id());
    EXPECT_EQ(carried.first().title(), u"고객 미팅"_s);
    EXPECT_TRUE(card()->carrying());
}

} // namespace
} // namespace tivomer::testing
