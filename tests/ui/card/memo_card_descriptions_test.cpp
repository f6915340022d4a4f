// Descriptions, links and notices on a line of the day memo card, and the rule for opening a
// link: web and mail addresses only.
#include "app/i18n/app_lang.h"
#include "app/ui/card/line_description.h"
#include "app/ui/card/link_opening.h"
#include "tests/ui/support/ui_fixture.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

// Stands in for the system's opener: it keeps each address and reports success, so no browser
// starts during the tests.
struct RecordingLauncher
{
    QList<QUrl> opened;
    UrlLauncher launcher()
    {
        // The returned function captures this, so the recorder has to outlive it and must not be
        // moved while it is in use.
        return [this](const QUrl& url) {
            opened << url;
            return true;
        };
    }
};

TEST(LinkOpening, OnlyWebAndMailAddressesAreLaunched)
{
    ScopedAppLangForTesting lang{AppLang::ko};
    const struct
    {
        QString text;
        std::optional<QString> launched; // the address handed over
        bool told;                       // the person hears why nothing opened
    } cases[] = {
        {u"example.com/plan?a=1"_s, u"https://example.com/plan?a=1"_s, false},
        {u"www.example.com"_s, u"https://www.example.com"_s, false},
        {u"http://example.com"_s, u"http://example.com"_s, false},
        {u"HTTPS://Example.com/x"_s, u"https://example.com/x"_s, false},
        {u"mailto:kim@example.com"_s, u"mailto:kim@example.com"_s, false},
        {u"file:///etc/passwd"_s, std::nullopt, true},
        {u"myapp://run?cmd=rm"_s, std::nullopt, true},
        {u"smb://server/share"_s, std::nullopt, true},
        {u"ftp://example.com/a"_s, std::nullopt, true},
        {u"javascript:alert(1)"_s, std::nullopt, false},
        {u""_s, std::nullopt, false},
        {u"https://"_s, std::nullopt, true},
    };
    for (const auto& c : cases) {
        // A new recorder for each case, so the expected size of 1 counts this case's launch alone.
        RecordingLauncher rec;
        const LinkOpening result = openLinkText(c.text, rec.launcher());
        if (c.launched) {
            ASSERT_EQ(rec.opened.size(), 1) << c.text.toStdString();
            EXPECT_EQ(rec.opened[0].toString(), *c.launched);
            EXPECT_TRUE(result.opened);
        } else {
            EXPECT_TRUE(rec.opened.isEmpty()) << c.text.toStdString();
            EXPECT_FALSE(result.opened);
        }
        // Checked for launched links too, where told is false: a success must carry no message.
        EXPECT_EQ(!result.message.isEmpty(), c.told) << c.text.toStdString();
    }
    // A launcher that fails is reported, not taken for success.
    const LinkOpening failed = openLinkText(u"example.com"_s, [](const QUrl&) { return false; });
    EXPECT_FALSE(failed.opened);
    EXPECT_EQ(failed.message, u"링크를 열지 못했어요."_s);
}

TEST(DistinctLinks, OneChipPerLinkInTheOrderOfFirstOccurrence)
{
    const struct
    {
        QString text;
        QStringList links;
    } cases[] = {
        {u"자료 https://a.example/x 참고, 다시 https://a.example/x"_s, {u"https://a.example/x"_s}},
        {u"www.b.example 먼저, 그다음 http://c.example/y 그리고 www.b.example"_s,
         {u"www.b.example"_s, u"http://c.example/y"_s}},
        {u"링크 없음"_s, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(distinctLinks(c.text), c.links) << c.text.toStdString();
}

TEST(ArrowPlacement, BehindTheTextButInsideTheRoomKeptFree)
{
    const struct
    {
        // The arrow stands 2 behind the text, but no further right than 26 before the field's end,
        // and never below 0. Text 40 gives 42; text 290 would give 292 and is held at 300 - 26 =
        // 274; in a field of 20 the limit would be -6, so it becomes 0.
        double text, field, left;
    } cases[] = {{40, 300, 42}, {290, 300, 274}, {1000, 300, 274}, {0, 300, 2}, {50, 20, 0}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(arrowLeft(c.text, c.field), c.left) << c.text << " in " << c.field;
}

// pressArrow takes the line whose box is open, the line pressed and that line's description;
// toggleNotice takes the flags, the open line and the line toggled. Both return the new state
// instead of changing a widget.
TEST(BodyState, OneDescriptionBoxAtATime)
{
    // Opening line 2 closes line 0's box; an empty description is focused, a written one not.
    EXPECT_EQ(pressArrow(0, 2, u""_s).bodyOpen, 2);
    // A description of blanks counts as empty, so its box gets the focus.
    EXPECT_TRUE(pressArrow(0, 2, u"  "_s).focusBody);
    EXPECT_FALSE(pressArrow(std::nullopt, 2, u"적어 둔 설명"_s).focusBody);
    // Pressing the arrow of the line that is already open closes its box, and nothing is focused.
    const BodyState closed = pressArrow(2, 2, u""_s);
    EXPECT_FALSE(closed.bodyOpen);
    EXPECT_FALSE(closed.focusBody);

    // A notice opens its box and focuses it; clearing it leaves the box open.
    const NoticeToggle on = toggleNotice(flagBold, 0, 3);
    // Only the notice bit changes; bold has to survive both switching on and switching off.
    EXPECT_EQ(on.flags, flagBold | flagNotice);
    EXPECT_EQ(on.body.bodyOpen, 3);
    EXPECT_TRUE(on.body.focusBody);
    const NoticeToggle off = toggleNotice(on.flags, 3, 3);
    EXPECT_EQ(off.flags, flagBold);
    EXPECT_EQ(off.body.bodyOpen, 3);
    EXPECT_FALSE(off.body.focusBody);

    ScopedAppLangForTesting lang{AppLang::ko};
    // The first argument says whether the box is open, the second whether there is a description.
    // A closed box offers to unfold existing text or to write a new one.
    EXPECT_EQ(arrowTooltip(true, true), u"설명 접기"_s);
    EXPECT_EQ(arrowTooltip(false, true), u"설명 펼치기"_s);
    EXPECT_EQ(arrowTooltip(false, false), u"설명 적기"_s);
}

// The language is a member, so it is set before each test body and restored after it.
class DescriptionWidgetsTest : public StoreFixture
{
protected:
    ScopedAppLangForTesting lang{AppLang::ko};
    DeskTheme theme = DeskTheme::planner();
};

TEST_F(DescriptionWidgetsTest, ArrowShowsForLinesThatCanHoldADescription)
{
    const QDate day(2025, 10, 14);
    const Entry titled = add(u"회의"_s, day);
    // This entry has no title and its memo is the line's own text, so no arrow is offered for a
    // separate description.
    const Entry untitled = add(QString(), day, {.memo = u"제목 없는 메모"_s});
    // Built directly and not stored, as an outside feed's entry would be; its line gets no arrow
    // although it has a title.
    const Entry feed({.id = u"ext:feed:1"_s, .day = day, .title = u"휴일"_s});
    EXPECT_FALSE(showsArrow(*repo, std::nullopt, u""_s)) << "a blank new line";
    // A line that has no entry yet gets its arrow as soon as it holds text.
    EXPECT_TRUE(showsArrow(*repo, std::nullopt, u"새"_s));
    EXPECT_TRUE(showsArrow(*repo, titled, u"회의"_s));
    EXPECT_FALSE(showsArrow(*repo, untitled, u"제목 없는 메모"_s));
    EXPECT_FALSE(showsArrow(*repo, feed, u"휴일"_s));
}

TEST_F(DescriptionWidgetsTest, BoxShowsOneChipPerLinkAndItsChipOpensTheLinkWithHttps)
{
    DescriptionBox box(u"회의록 example.com/notes"_s, theme);
    box.resize(300, 120);
    box.show();
    ASSERT_EQ(box.chips().size(), 0) << "a link without scheme or www. is no web link of the description";
    // Attached after the box is built, so it counts only the change made next: one setPlainText,
    // one signal.
    QSignalSpy changed(&box, &DescriptionBox::textChanged);
    box.field()->setPlainText(u"www.example.com/notes 보고 www.example.com/notes 다시"_s);
    EXPECT_EQ(changed.size(), 1);
    ASSERT_EQ(box.chips().size(), 1);
    EXPECT_EQ(box.chips()[0]->text(), u"example.com"_s);
    EXPECT_EQ(box.chips()[0]->toolTip(), u"열기: www.example.com/notes"_s);

    RecordingLauncher rec;
    // The box only announces the link as written. Adding https and launching are left to
    // openLinkText, which is why the recorded address has a scheme that the text lacks.
    QObject::connect(&box, &DescriptionBox::openLink, &box, [&](const QString& link) { (void)openLinkText(link, rec.launcher()); });
    QTest::mouseClick(box.chips()[0], Qt::LeftButton);
    ASSERT_EQ(rec.opened.size(), 1);
    EXPECT_EQ(rec.opened[0], QUrl(u"https://www.example.com/notes"_s));
    EXPECT_EQ(box.text(), u"www.example.com/notes 보고 www.example.com/notes 다시"_s) << "the links stay in the text";

    // Chips follow the current text, so clearing the field removes them too.
    box.field()->clear();
    EXPECT_TRUE(box.chips().isEmpty());
}

// Opening and removing are separate buttons with a signal each. Both are clicked before the counts
// are read, so a single open signal shows that removing does not also open the link.
TEST_F(DescriptionWidgetsTest, LinkLabelOpensAndRemovesAndTheNoticeTagSaysWhatItDoes)
{
    LineLinkLabel label(u"https://www.example.com/a/very/long/path"_s, theme);
    QSignalSpy open(&label, &LineLinkLabel::openLink);
    QSignalSpy remove(&label, &LineLinkLabel::removeLink);
    label.show();
    QTest::mouseClick(label.labelButton(), Qt::LeftButton);
    QTest::mouseClick(label.removeButton(), Qt::LeftButton);
    ASSERT_EQ(open.size(), 1);
    // The signal carries the whole address, however much of it the label has room to show.
    EXPECT_EQ(open[0][0].toString(), u"https://www.example.com/a/very/long/path"_s);
    EXPECT_EQ(remove.size(), 1);
    EXPECT_EQ(label.removeButton()->toolTip(), u"링크 떼기"_s);

    NoticeTagButton tag(theme);
    EXPECT_EQ(tag.objectName(), u"notice-tag"_s);
    EXPECT_EQ(tag.toolTip(), u"공지 해제"_s);
    EXPECT_EQ(tag.text(), u"공지"_s);
}

} // namespace
