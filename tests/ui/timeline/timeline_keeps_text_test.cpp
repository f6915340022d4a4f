// What is typed in the day timeline outlives the way the timeline closes: the note card's text,
// the description dialog of an all-day chip (cancelled, with the timeline gone after), and a note
// written in the card's own timeline dialog when the card saves afterwards.
#include "app/i18n/app_lang.h"
#include "app/platform/error_boundary.h"
#include "app/ui/card/day_memo_card.h"
#include "app/ui/card/memo_card_tools.h"
#include "app/ui/timeline/day_timeline.h"
#include "app/ui/timeline/description_dialog.h"
#include "tests/ui/support/memo_card_widgets.h"

#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tivomer::testing {
namespace {

QWidget* visibleTopLevel(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

void send(QWidget* w, QEvent::Type type, QPointF at)
{
    const Qt::MouseButtons held =
        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

class TimelineKeepsTextTest : public MemoCardWidgetFixture
{
protected:
    void SetUp() override
    {
        MemoCardWidgetFixture::SetUp();
        DayTimeline::setAnimationsEnabled(false);
        DayTimeline::resetSharedForTesting();
    }

    std::unique_ptr<DayTimeline> openTimeline()
    {
        DayTimeline::Config config;
        config.repository = repo.get();
        config.day = day;
        config.startHour = 0;
        config.endHour = 23;
        config.hourHeight = 60;
        auto view = std::make_unique<DayTimeline>(std::move(config));
        DeskTheme::install(view.get(), DeskTheme::planner());
        view->resize(420, 640);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        drainPosted();
        return view;
    }

    QList<Entry> shown() { return repo->entriesOn(day); }
    ScopedAppLangForTesting lang{AppLang::ko};
};

// A double click on an all-day chip opens the description dialog; cancelled, and the timeline
// deleted afterwards, nothing is freed twice (address sanitizer builds catch it) and nothing is
// written.
TEST_F(TimelineKeepsTextTest, ACancelledDescriptionDialogOfAChipLeavesTheTimelineToGo)
{
    const Entry chip = add(u"장보기"_s, day, {.memo = u"우유"_s});
    for (const bool deleteFirst : {false, true}) {
        SCOPED_TRACE(deleteFirst ? "timeline deleted at once" : "timeline deleted later");
        auto view = openTimeline();
        const auto r = view->chipRect(chip.id());
        ASSERT_TRUE(r);
        send(view->header(), QEvent::MouseButtonPress, r->center());
        send(view->header(), QEvent::MouseButtonRelease, r->center());
        send(view->header(), QEvent::MouseButtonDblClick, r->center());
        send(view->header(), QEvent::MouseButtonRelease, r->center());
        ASSERT_TRUE(waitUntil([] { return visibleTopLevel(u"description-dialog"_s) != nullptr; }));
        auto* dialog = qobject_cast<QDialog*>(visibleTopLevel(u"description-dialog"_s));
        ASSERT_TRUE(dialog);
        dialog->findChild<QPlainTextEdit*>(u"description-field"_s)->setPlainText(u"바뀐 글"_s);
        dialog->findChild<QPushButton*>(u"description-cancel"_s)->click();
        if (deleteFirst)
            view.reset();
        drainPosted();
        view.reset();
        drainPosted();
        EXPECT_EQ(store->get(chip.id())->memo(), u"우유"_s);
    }
}

// The note card of a block is written however the timeline goes: hidden (its dialog closed by
// the title-bar button or by the card) or deleted.
TEST_F(TimelineKeepsTextTest, TheNoteCardIsWrittenWhenTheTimelineCloses)
{
    struct Case
    {
        const char* name;
        std::function<void(std::unique_ptr<DayTimeline>&)> close;
    };
    const Case cases[] = {
        {"hidden", [](std::unique_ptr<DayTimeline>& v) { v->hide(); }},
        {"deleted", [](std::unique_ptr<DayTimeline>& v) { v.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Entry e = add(QString::fromUtf8(c.name), day, {.startMinute = 600, .endMinute = 660});
        auto view = openTimeline();
        view->_startBodyEdit(e);
        drainPosted();
        view->noteField()->setPlainText(u"  회의실 B  "_s);
        c.close(view);
        drainPosted();
        EXPECT_EQ(store->get(e.id())->memo(), u"회의실 B"_s);
        view.reset();
    }
}

// Through the card: its timeline dialog moves the block and writes a note, the dialog closes by
// its own button, then the card closes: the note stays and the time is the moved one.
TEST_F(TimelineKeepsTextTest, TheCardKeepsWhatItsTimelineDialogWrote)
{
    const Entry e = add(u"회의"_s, day, {.startMinute = 600, .endMinute = 660});
    DayMemoCard* memo = open({.openTimeline = [this](const QDate& d, const TimelineCallbacks& c) {
        guardedTask(
            {}, u"test: the day timeline"_s,
            showDayTimeline(card(), d, c.onTapEntry, c.onMove, c.onResize, c.onAddAt, *repo, c.onWrote));
    }});
    ASSERT_TRUE(memo);
    memo->tools()->dayTools()->onOpenDayView();
    ASSERT_TRUE(waitUntil([] { return visibleTopLevel(u"day-timeline-dialog"_s) != nullptr; }));
    QWidget* dialog = visibleTopLevel(u"day-timeline-dialog"_s);
    auto* view = dialog->findChild<DayTimeline*>(u"day-timeline"_s);
    ASSERT_TRUE(view);
    ASSERT_TRUE(view->_move(e, 14 * 60));
    drainPosted();
    const Entry moved = *store->get(e.id());
    ASSERT_EQ(moved.startMinute(), 14 * 60);
    view->_startBodyEdit(moved);
    drainPosted();
    view->noteField()->setPlainText(u"회의실 B"_s);
    dialog->findChild<QPushButton*>(u"day-timeline-close"_s)->click();
    ASSERT_TRUE(waitUntil([] { return visibleTopLevel(u"day-timeline-dialog"_s) == nullptr; }));
    drainPosted();
    ASSERT_EQ(store->get(e.id())->memo(), u"회의실 B"_s);

    ASSERT_TRUE(memo->save());
    const Entry after = *store->get(e.id());
    EXPECT_EQ(after.memo(), u"회의실 B"_s);
    EXPECT_EQ(after.startMinute(), 14 * 60);
    EXPECT_EQ(after.endMinute(), 15 * 60);
    EXPECT_EQ(after.title(), u"회의"_s);
}

} // namespace
} // namespace tivomer::testing
