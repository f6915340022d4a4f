// Save targets, team comments and read-only rows of the day memo card, on a real store with a
// team calendar double.
#include "app/i18n/app_lang.h"
#include "app/ui/card/line_comments.h"
#include "app/ui/card/line_target.h"
#include "app/ui/card/memo_card_model.h"
#include "app/ui/card/memo_card_save.h"
#include "app/ui/card/memo_card_tools.h"
#include "tests/ui/support/memo_card_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

// Follows a line's save target from the tag's menu through the line model and the save into the
// team calendar, and back again by undo. The comment tests drive a button and a panel over the
// same team entry, so an addition or deletion made in the panel must also show in the button's
// count. The read-only row is built straight from an entry and checked through what it shows and
// the signal it emits. Labels are compared with Korean literals, so the language member has to be
// in force before a widget is built.
class TargetsTest : public MemoCardFixture
{
protected:
    ScopedAppLangForTesting lang{AppLang::ko};
    DeskTheme theme = DeskTheme::planner();
};

TEST_F(TargetsTest, TagNamesTheMatchingTargetOrTheLocalCalendar)
{
    // Two targets share the id cal:x on purpose, so the table can tell a first match from a last
    // one: 회사 2 with colour 2 must win over 회사 with colour 1. An id that is not in the list gives
    // the same view as no target.
    const QList<SaveTarget> targets = {{u"team:a"_s, u"가족"_s, 4}, {u"cal:x"_s, u"회사"_s, 1}, {u"cal:x"_s, u"회사 2"_s, 2}};
    const struct
    {
        std::optional<QString> target;
        QString label;
        QColor color;
    } cases[] = {
        {std::nullopt, u"내 달력"_s, theme.subtext()},
        {u"team:a"_s, u"가족"_s, theme.paletteColor(4)},
        {u"cal:x"_s, u"회사 2"_s, theme.paletteColor(2)}, // the last that matches
        {u"team:gone"_s, u"내 달력"_s, theme.subtext()},
    };
    for (const auto& c : cases) {
        const TargetTagView v = targetTagView(theme, targets, c.target);
        EXPECT_EQ(v.label, c.label);
        EXPECT_EQ(v.color, c.color);
    }
}

TEST_F(TargetsTest, ChoosingATeamMovesTheLocalEntryAtTheSaveAndUndoBringsItBack)
{
    const Entry local = add(u"장보기"_s, day, {.color = 2});
    MemoCardModel model(*repo, day);
    ASSERT_EQ(model.lineCount(), 1);
    TargetTag tag(*repo, theme);
    tag.setTarget(model.line(0).target);
    QObject::connect(&tag, &TargetTag::chosen, &tag, [&](const std::optional<QString>& t) { model.line(0).target = t; });

    QMenu* menu = tag.buildMenu();
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), u"내 달력"_s);
    EXPECT_TRUE(items[0]->isChecked());
    EXPECT_EQ(items[1]->text(), u"가족"_s);
    items[1]->trigger();
    EXPECT_EQ(model.line(0).target, u"team:t1"_s);
    EXPECT_EQ(repo->saveTarget()->id, u"team:t1"_s) << "the choice is the default for new lines at once";
    EXPECT_EQ(tag.view().label, u"가족"_s);
    EXPECT_TRUE(live(local.id())) << "the entry moves only at the save";

    ASSERT_TRUE(saveMemoCard(model, *repo).ok());
    EXPECT_FALSE(live(local.id()));
    const QList<Entry> inTeam = teams.entriesBetween(day, day.addDays(1));
    ASSERT_EQ(inTeam.size(), 1);
    EXPECT_EQ(inTeam[0].title(), u"장보기"_s);
    // The local entry is gone by now, so the one entry listed for the day is the team's: the move
    // left neither a duplicate nor a gap.
    EXPECT_EQ(repo->entriesOn(day).size(), 1);

    // A single undo has to reverse both halves of the move, the new team entry and the removed
    // local one.
    ASSERT_TRUE(repo->undo());
    EXPECT_TRUE(live(local.id()));
    EXPECT_TRUE(teams.entriesBetween(day, day.addDays(1)).isEmpty());
}

TEST_F(TargetsTest, CommentsAreShownAsPlainTextAndOnlyThisPcsOwnCanBeDeleted)
{
    const Entry e = teamEntry(u"팀 회의"_s, day);
    // The name and the text both carry markup, so unescaped output in either of them would show up
    // in the row check below.
    teams.putComment(e.id(), {.id = u"c-peer"_s, .name = u"<i>민수</i>"_s, .text = u"<b>굵게</b> & <a href=\"https://x\">링크</a>"_s,
                              .at = now.addSecs(-60), .mine = false});
    CommentButton button(*repo, e, theme);
    EXPECT_EQ(button.text(), u"💬 1"_s);
    EXPECT_EQ(button.toolTip(), u"댓글"_s);

    // The panel works on this very string, which therefore has to outlive it: its text fills the
    // input at the start, and sending a comment empties it.
    QString draft = u"쓰다 만"_s;
    CommentPanel panel(*repo, e, theme, draft);
    panel.show();
    ASSERT_EQ(panel.rows().size(), 1);
    QTextDocument shown;
    // Reading the row's rich text back as a document gives what a person would see. Had the tags
    // not been escaped, <b> would be taken as formatting and be missing from the plain text.
    shown.setHtml(panel.rows()[0]->text());
    EXPECT_TRUE(shown.toPlainText().startsWith(u"<i>민수</i>  <b>굵게</b> & <a href=\"https://x\">링크</a>  "_s))
        << shown.toPlainText().toStdString();
    // The list of delete buttons runs parallel to the rows and holds null where a row has none, so
    // an index means the same comment in both lists.
    EXPECT_EQ(panel.deleteButtons()[0], nullptr) << "another PC's comment has no delete";
    EXPECT_EQ(panel.input()->text(), u"쓰다 만"_s) << "the card's draft";

    // An empty comment adds nothing and clears the input.
    panel.input()->setText(u"   "_s);
    QTest::keyClick(panel.input(), Qt::Key_Return);
    EXPECT_EQ(panel.input()->text(), QString());
    EXPECT_EQ(repo->commentCount(e), 1);

    panel.input()->setText(u"  확인했어요  "_s);
    QTest::keyClick(panel.input(), Qt::Key_Return);
    EXPECT_EQ(panel.input()->text(), QString());
    EXPECT_TRUE(draft.isEmpty());
    ASSERT_EQ(panel.rows().size(), 2) << "the service's notification rebuilt the panel";
    EXPECT_EQ(button.text(), u"💬 2"_s);
    ASSERT_NE(panel.deleteButtons()[1], nullptr);

    QTest::mouseClick(panel.deleteButtons()[1], Qt::LeftButton);
    // Work that the click leaves posted has to run before the counts and the rebuilt rows are
    // read.
    drainPosted();
    EXPECT_EQ(repo->commentCount(e), 1);
    EXPECT_EQ(panel.rows().size(), 1);
    EXPECT_EQ(button.text(), u"💬 1"_s);
}

TEST_F(TargetsTest, CommentButtonStrengthFollowsCountAndOpenState)
{
    const Entry e = teamEntry(u"팀 일정"_s, day);
    CommentButton button(*repo, e, theme);
    EXPECT_EQ(button.text(), u"💬"_s);
    EXPECT_EQ(button.labelColor(), withOpacity(theme.subtext(), 0.5));
    button.setOpen(true);
    // Open wins over the count: this entry has no comments, yet the label turns from the
    // half-strength colour to the full accent.
    EXPECT_EQ(button.labelColor(), theme.accent());
    EXPECT_EQ(button.toolTip(), u"댓글 닫기"_s);
    // No comment source once this PC was removed from the team.
    teams.setRole(u"t1"_s, TeamRole::removed);
    // Callers have to expect null here, even for an entry that had a comment source a moment ago.
    EXPECT_EQ(repo->commentsFor(e), nullptr);
}

TEST_F(TargetsTest, ReadOnlyRowShowsItsSourceAndOpensItsLink)
{
    Entry e({.id = u"ext:feed:1"_s, .day = day, .title = u"<b>축제</b>"_s, .color = 3, .link = u"example.com/fest"_s,
             .source = u"지역 행사"_s, .by = u"관리자"_s, .modifiedAt = now});
    ExternalRow row(e, theme);
    EXPECT_EQ(row.lineText(), u"<b>축제</b>"_s);
    EXPECT_EQ(row.sourceText(), u"지역 행사"_s);
    EXPECT_TRUE(row.toolTip().contains(u"관리자"_s));
    ASSERT_NE(row.linkButton(), nullptr);
    QSignalSpy open(&row, &ExternalRow::openLink);
    row.show();
    QTest::mouseClick(row.linkButton(), Qt::LeftButton);
    ASSERT_EQ(open.size(), 1);
    // The signal carries the link as the entry holds it, with no scheme put in front.
    EXPECT_EQ(open[0][0].toString(), u"example.com/fest"_s);
    EXPECT_EQ(row.focusPolicy(), Qt::NoFocus);
}

} // namespace
