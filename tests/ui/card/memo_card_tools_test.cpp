// The line tools of the day memo card: palettes with their hover preview, the weight button, the
// repeat cycle and where the repeat button is offered, on a real store.
#include "app/i18n/app_lang.h"
#include "app/ui/card/line_tools.h"
#include "tests/ui/support/ui_fixture.h"

#include <QApplication>
#include <QEnterEvent>
#include <QTest>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

// The card as the bar sees it: lines, the current index (clamped as the card clamps it) and the
// focus the last tool asked for.
struct CardDouble
{
    // The bar reads and replaces lines here through its accessors, so a test sees an edit as soon
    // as the click returns.
    QList<ToolLine> lines;
    int current = 0;
    // Empty until a tool writes a line, which lets a test prove that no focus was asked for. It is
    // not reset between clicks.
    std::optional<LineToolsBar::Focus> focus;

    // With two lines, a current of 5 gives 1 and -3 gives 0. The list must hold at least one line,
    // as std::clamp needs an upper bound that is not below the lower one.
    int index() const { return std::clamp(current, 0, int(lines.size()) - 1); }
};

// Puts a real bar over a card of two lines, the first with text colour 1 and the second plain. A
// test that changes the card directly has to call refresh() before it looks at the bar again.
class LineToolsTest : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        card.lines = {{.color = 1, .flags = flagTextColor, .text = u"병원"_s}, {.text = u"장보기"_s}};
        bar = std::make_unique<LineToolsBar>(*repo, day, theme);
        // The index is worked out at each call, so moving `current` redirects both reading and
        // writing without setting the accessors again.
        bar->setLineAccess([this] { return card.lines[card.index()]; },
                           [this](const ToolLine& line, LineToolsBar::Focus focus) {
                               card.lines[card.index()] = line;
                               card.focus = focus;
                           });
        bar->resize(320, 80);
        bar->show();
    }

    // Looks a swatch up by its colour index, where -1 is "none", and not by its place in the list.
    // Swatches exist only while a palette is open, so this gives null otherwise and has to be
    // asked again after each opening.
    ToolSwatch* swatch(int index) const
    {
        for (ToolSwatch* s : bar->swatches())
            if (s->index() == index)
                return s;
        return nullptr;
    }

    // Sends the event straight to the widget, so the result does not depend on where the real
    // pointer is.
    static void hover(QWidget* w)
    {
        QEnterEvent enter(QPointF(7, 7), QPointF(7, 7), w->mapToGlobal(QPointF(7, 7)));
        QApplication::sendEvent(w, &enter);
    }
    static void leave(QWidget* w)
    {
        QEvent out(QEvent::Leave);
        QApplication::sendEvent(w, &out);
    }

    // Works out the colour a line would be drawn in from the bar's state and the line's own
    // values. A preview lives in that state alone and leaves the line as it is.
    QColor shownColor(int i) const
    {
        const ToolLine& l = card.lines[i];
        return lineTextColor(theme, bar->state(), i == card.index(), l.flags, l.color);
    }

    ScopedAppLangForTesting lang{AppLang::ko};
    QDate day{2025, 10, 14};
    DeskTheme theme = DeskTheme::planner();
    CardDouble card;
    // Declared last so that it is destroyed first, while the card its accessors reach into still
    // exists.
    std::unique_ptr<LineToolsBar> bar;
};

TEST_F(LineToolsTest, TextPaletteHoverPreviewsOnlyTheCurrentLineAndPickingNoneKeepsTheColour)
{
    EXPECT_TRUE(bar->swatches().isEmpty());
    QTest::mouseClick(bar->textColorButton(), Qt::LeftButton);
    ASSERT_EQ(bar->swatches().size(), 7);
    EXPECT_EQ(bar->state().palette, ToolPalette::text);
    EXPECT_TRUE(bar->textColorButton()->on());
    EXPECT_TRUE(swatch(1)->selected());
    EXPECT_FALSE(swatch(-1)->selected());
    EXPECT_EQ(bar->textColorButton()->dot(), theme.paletteColor(1));

    // "none" under the pointer shows the coloured current line plain; the other line is untouched.
    hover(swatch(-1));
    // -1 is a real value here, the pointer resting on "none". No hover at all is an empty
    // optional, as checked after leave() below, and the two must not be mixed up: one shows the
    // line plain, the other shows its own colour.
    EXPECT_EQ(bar->state().hoverSwatch, -1);
    EXPECT_EQ(shownColor(0), theme.text());
    hover(swatch(3));
    EXPECT_EQ(shownColor(0), theme.paletteColor(3));
    EXPECT_EQ(shownColor(1), theme.text());
    leave(swatch(3));
    EXPECT_FALSE(bar->state().hoverSwatch);
    EXPECT_EQ(shownColor(0), theme.paletteColor(1));

    // The pointer is still on the swatch when it is clicked, and no leave event follows. The pick
    // itself therefore has to clear the hover, or the preview would outlive the palette.
    hover(swatch(-1));
    QTest::mouseClick(swatch(-1), Qt::LeftButton);
    EXPECT_FALSE(card.lines[0].flags & flagTextColor);
    EXPECT_EQ(card.lines[0].color, 1) << "the checkbox keeps the entry colour";
    EXPECT_EQ(shownColor(0), theme.text());
    EXPECT_FALSE(bar->state().palette);
    EXPECT_FALSE(bar->state().hoverSwatch);
    EXPECT_EQ(card.focus, LineToolsBar::Focus::field);
    EXPECT_EQ(bar->textColorButton()->dot(), std::nullopt);

    // Picking a colour on the second line.
    card.current = 1;
    // Nothing tells the bar that the current line has moved, so it has to read the line again.
    bar->refresh();
    QTest::mouseClick(bar->textColorButton(), Qt::LeftButton);
    EXPECT_TRUE(swatch(-1)->selected());
    QTest::mouseClick(swatch(4), Qt::LeftButton);
    EXPECT_EQ(card.lines[1].color, 4);
    // A pick sets the index and the flag together. The index alone would not colour the text, as
    // the first line shows: it keeps colour 1 but is drawn plain.
    EXPECT_TRUE(card.lines[1].flags & flagTextColor);
}

TEST_F(LineToolsTest, CellPaletteReplacesTheTextPaletteTintsThePaperOnHoverAndMovesNoFocus)
{
    bar->setDayColor(2);
    QTest::mouseClick(bar->textColorButton(), Qt::LeftButton);
    QTest::mouseClick(bar->dayColorButton(), Qt::LeftButton);
    EXPECT_EQ(bar->state().palette, ToolPalette::day);
    EXPECT_FALSE(bar->textColorButton()->on());
    EXPECT_TRUE(swatch(2)->selected());

    // With day colour 2 set, hovering 5 shows 5, hovering "none" shows no tint, and leaving brings
    // 2 back. The set colour does not change in between.
    hover(swatch(5));
    EXPECT_EQ(shownDayColor(bar->state()), 5);
    hover(swatch(-1));
    EXPECT_EQ(shownDayColor(bar->state()), std::nullopt) << "untinted paper";
    EXPECT_EQ(shownColor(0), theme.paletteColor(1)) << "the cell palette previews no text colour";
    leave(swatch(-1));
    EXPECT_EQ(shownDayColor(bar->state()), 2);

    QTest::mouseClick(swatch(-1), Qt::LeftButton);
    EXPECT_EQ(bar->state().dayColor, std::nullopt);
    EXPECT_FALSE(bar->state().palette);
    EXPECT_FALSE(card.focus) << "the cell palette moves no focus";

    // A second press on an open palette's button closes it.
    QTest::mouseClick(bar->dayColorButton(), Qt::LeftButton);
    QTest::mouseClick(bar->dayColorButton(), Qt::LeftButton);
    EXPECT_FALSE(bar->state().palette);
    EXPECT_TRUE(repo->dayColor(day) == std::nullopt) << "nothing reaches the store before the save";
}

TEST_F(LineToolsTest, WeightButtonCyclesBoldAndNormal)
{
    // Step 4 also counts as bold. The first click goes to 2 and the next one to 3, so the cycle
    // does not come back to 4.
    card.lines[0].flags = Entry::withWeight(0, 4);
    bar->refresh();
    EXPECT_TRUE(bar->weightButton()->on());
    EXPECT_EQ(bar->weightButton()->label(), u"굵게"_s);
    // The label names the present weight and the tooltip names what a click will change it to.
    EXPECT_EQ(bar->weightButton()->toolTip(), u"보통으로"_s);
    EXPECT_EQ(bar->weightButton()->objectName(), u"weight-button"_s);

    QTest::mouseClick(bar->weightButton(), Qt::LeftButton);
    EXPECT_EQ(Entry::weightOf(card.lines[0].flags), 2);
    // The bold flag moves with the step, cleared at 2 and set at 3, so code that reads only the
    // flag agrees with code that reads the weight.
    EXPECT_FALSE(card.lines[0].flags & flagBold);
    EXPECT_EQ(bar->weightButton()->label(), u"보통"_s);
    EXPECT_EQ(bar->weightButton()->labelWeight(), 500);
    EXPECT_EQ(card.focus, LineToolsBar::Focus::field);

    QTest::mouseClick(bar->weightButton(), Qt::LeftButton);
    EXPECT_EQ(Entry::weightOf(card.lines[0].flags), 3);
    EXPECT_TRUE(card.lines[0].flags & flagBold);
    EXPECT_EQ(bar->weightButton()->labelWeight(), 800);
}

TEST(LineWeight, NoticeBoldAndTheBoldTextSetting)
{
    // A notice is bold without any weight bits. The bold text setting lifts plain text from 400 to
    // 700 and a notice from 800 to 900, while step 1 is still drawn at 400.
    const struct
    {
        int flags;
        bool boldText;
        int weight;
    } cases[] = {
        {0, false, 400},
        {0, true, 700},
        {Entry::withWeight(0, 3), false, 800},
        {Entry::withWeight(0, 4), true, 900},
        {flagNotice, false, 800},
        {flagNotice, true, 900},
        {Entry::withWeight(0, 1), false, 400},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lineWeight(c.flags, c.boldText), c.weight) << c.flags << " " << c.boldText;
}

TEST_F(LineToolsTest, DdayToggleFlipsTheFlagAndFocusesTheLine)
{
    QTest::mouseClick(bar->ddayButton(), Qt::LeftButton);
    EXPECT_TRUE(card.lines[0].flags & flagDday);
    EXPECT_TRUE(bar->ddayButton()->on());
    EXPECT_EQ(card.focus, LineToolsBar::Focus::field);
    QTest::mouseClick(bar->ddayButton(), Qt::LeftButton);
    EXPECT_FALSE(card.lines[0].flags & flagDday);
}

TEST_F(LineToolsTest, RepeatButtonWalksTheCycleAndLeadsTheLineWithTheWord)
{
    // 매월 is read as the same repeat as 매달, which is the word the button shows. The next step
    // replaces the word in the line and does not put a second one in front.
    card.lines[0].text = u"매월 월세"_s;
    bar->refresh();
    EXPECT_EQ(bar->repeatButton()->label(), u"매달"_s);
    EXPECT_TRUE(bar->repeatButton()->on());
    QTest::mouseClick(bar->repeatButton(), Qt::LeftButton);
    EXPECT_EQ(card.lines[0].text, u"매년 월세"_s);
    EXPECT_EQ(card.focus, LineToolsBar::Focus::fieldEnd);
    EXPECT_EQ(bar->repeatButton()->label(), u"매년"_s);

    // The whole cycle keeps times and the title; the end day too.
    const QStringList cycle = {u"9:30~10:00 회의"_s, u"매일 09:30~10:00 회의"_s, u"매주 09:30~10:00 회의"_s,
                               u"매달 09:30~10:00 회의"_s, u"매년 09:30~10:00 회의"_s, u"09:30~10:00 회의"_s};
    // Six texts give five steps. The first step also pads 9:30 to 09:30 and later steps keep that,
    // so the last text differs from the first only in the padding.
    for (int i = 0; i + 1 < cycle.size(); ++i)
        EXPECT_EQ(withNextRepeat(cycle[i], day), cycle[i + 1]) << cycle[i].toStdString();
}

TEST_F(LineToolsTest, NoRepeatButtonForGoogleTasksUntilTheTargetIsACalendar)
{
    // isHidden() tells whether the button itself was hidden, whatever the state of its parents, so
    // the check is about the bar's own decision.
    EXPECT_FALSE(bar->repeatButton()->isHidden());
    // Either the entry or the target can rule the button out: a gtask: or ext: entry does, and so
    // does a cal:gtasks: target. Another cal: target or no target at all keeps it.
    const struct
    {
        ToolLine line;
        bool repeat;
    } cases[] = {
        {{.text = u"할 일"_s, .entry = Entry({.id = u"gtask:list:1"_s, .day = day, .title = u"할 일"_s})}, false},
        {{.text = u"할 일"_s, .target = u"cal:gtasks:list"_s}, false},
        {{.text = u"할 일"_s, .target = u"cal:https://dav.example/home/"_s}, true},
        {{.text = u"할 일"_s}, true},
        {{.text = u"피드"_s, .entry = Entry({.id = u"ext:feed:1"_s, .day = day, .title = u"피드"_s})}, false},
    };
    for (const auto& c : cases) {
        // Replaces the whole line, so no entry or target is left over from the case before.
        card.lines[0] = c.line;
        bar->refresh();
        EXPECT_EQ(!bar->repeatButton()->isHidden(), c.repeat) << c.line.text.toStdString() << " "
                                                               << c.line.target.value_or(u"-"_s).toStdString();
    }
}

} // namespace
