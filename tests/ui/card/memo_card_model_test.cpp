// The day memo card's lines apart from its widgets: how a day opens and the editing steps.

#include "app/models/memo_line.h"
#include "app/ui/card/day_tools.h"
#include "app/ui/card/memo_card_model.h"
#include "tests/ui/support/memo_card_fixture.h"

namespace tivomer::testing {
namespace {

// Tests MemoCardModel without a card widget: which lines a day opens with, and what Backspace,
// Enter and a paste do to them. Tests of opening put entries in the repository first, because the
// model reads the day when it is constructed. Tests of editing mostly use modelOf(), which starts
// from an empty day and fills in lines by hand, and run tables of cases that compare the texts,
// links, colors and removed entries afterwards.
class MemoCardModelTest : public MemoCardFixture
{
protected:
    // A model whose lines have these texts, each with an entry when its text starts with "*".
    MemoCardModel modelOf(const QStringList& texts)
    {
        MemoCardModel model(*repo, day); // an empty day: one empty line
        for (qsizetype i = 0; i < texts.size(); ++i) {
            QString text = texts[i];
            // An empty day already has one line, so the first text reuses it and only later texts
            // insert. The reference is fetched anew in each round, since an insert may move the
            // lines.
            MemoCardLine& line = i == 0 ? model.line(0) : model.insertLine(i, QString(), 0);
            // Each line gets its index as color, so a merge shows whose color survived.
            line.color = int(i);
            if (text.startsWith(u'*')) {
                text = text.mid(1);
                // The entry lives only in the line and is not added to the repository. A lone "*"
                // gives a line that has an entry but no text.
                line.entry = Entry({.id = newUuid(), .day = day, .title = text});
            }
            line.text = text;
        }
        return model;
    }
};

TEST_F(MemoCardModelTest, DayOpensWithOneLinePerEditableEntry)
{
    const Entry a = add(u"장보기"_s, day, {.color = 2});
    const Entry b = add(u"회의"_s, day, {.startMinute = 570, .flags = flagTimeHidden | flagDone, .link = u"https://a.test"_s});
    const Entry t = teamEntry(u"가족 모임"_s, day, {.startMinute = 900});
    feedEntry(u"공휴일"_s, day);
    MemoCardModel model(*repo, day);

    ASSERT_EQ(model.lineCount(), 3);
    // Four entries in all: three become editable lines, and the feed entry is kept apart as
    // external.
    EXPECT_EQ(model.all().size(), 4);
    ASSERT_EQ(model.external().size(), 1);
    EXPECT_EQ(model.external().first().title(), u"공휴일"_s);
    EXPECT_EQ(model.line(0).entry, a);
    EXPECT_EQ(model.line(0).text, MemoLine::format(a));
    EXPECT_EQ(model.line(0).color, 2);
    // An entry of the local calendar has no target, while the team entry below names its team.
    EXPECT_EQ(model.line(0).target, std::nullopt);
    EXPECT_EQ(model.line(1).entry, b);
    EXPECT_EQ(model.line(1).flags, flagTimeHidden | flagDone);
    EXPECT_EQ(model.line(1).link, u"https://a.test"_s);
    // Start minute 570 is 9:30. It is kept here because the entry hides its time; the team entry
    // starts at 900 but shows its time, so its hiddenStart is empty.
    EXPECT_EQ(model.line(1).hiddenStart, 570);
    EXPECT_EQ(model.line(2).entry->id(), t.id());
    EXPECT_EQ(model.line(2).target, u"team:t1"_s);
    EXPECT_EQ(model.line(2).hiddenStart, std::nullopt);
    EXPECT_FALSE(model.saved());
    EXPECT_EQ(model.removed().size(), 0);
    // Keys tell the lines apart.
    EXPECT_NE(model.line(0).key, model.line(1).key);
    // A key leads back to the line's current index.
    EXPECT_EQ(model.indexOf(model.line(2).key), 2);
}

// An entry without title keeps its text in its memo: its line shows that text, and there is no
// description beside it, neither in the description box nor a second time in the share text.
TEST_F(MemoCardModelTest, ALineWithoutTitleHasNoDescription)
{
    const Entry untitled = add(QString(), day, {.memo = u"우유 사기"_s});
    const Entry titled = add(u"회의"_s, day, {.memo = u"회의실 B"_s});
    MemoCardModel model(*repo, day);
    ASSERT_EQ(model.lineCount(), 2);
    // Both entries are untimed, so the untitled one is looked up by id instead of relying on their
    // order. The other line is then 1 - u.
    const qsizetype u = model.line(0).entry->id() == untitled.id() ? 0 : 1;
    const MemoCardLine& bare = model.line(u);
    EXPECT_EQ(bare.text.trimmed(), u"우유 사기"_s);
    EXPECT_EQ(bare.description(), QString());
    // A description that repeated the text would bring the count to 2.
    EXPECT_EQ(shareText(day, {.text = bare.text, .description = bare.description()}).count(u"우유 사기"_s),
              1);
    EXPECT_EQ(model.line(1 - u).description(), u"회의실 B"_s);
    EXPECT_EQ(titled.memo(), u"회의실 B"_s);
}

// A day without editable entries gets one empty line in the current save target.
TEST_F(MemoCardModelTest, EmptyDayGetsOneLineInTheSaveTarget)
{
    // A feed entry is not editable, so the day still counts as empty and gets its line.
    feedEntry(u"공휴일"_s, day);
    repo->setSaveTarget(u"team:t1"_s);
    // The day's color is separate from the line's: the new line keeps color 0 although the day has
    // 3.
    store->setDayColor(day, 3);
    MemoCardModel model(*repo, day);
    ASSERT_EQ(model.lineCount(), 1);
    EXPECT_TRUE(model.line(0).blank());
    EXPECT_EQ(model.line(0).color, 0);
    EXPECT_EQ(model.line(0).target, u"team:t1"_s);
    EXPECT_EQ(model.external().size(), 1);
    EXPECT_EQ(model.dayColor(), 3);
}

TEST_F(MemoCardModelTest, BackspaceMerges)
{
    struct Case
    {
        const char* name;
        QStringList lines;
        QStringList links;
        // Index of the line in which Backspace is pressed; it is joined to the one above.
        qsizetype merged;
        // Caret position after the merge, which is the length of the upper text before it: "9:00
        // 장보기" has 8 characters, so the caret lands at 8, between the two texts. Empty when
        // nothing is merged.
        std::optional<int> caret;
        QStringList after;
        QString upperLink;
        // How many entries the merge leaves to be deleted: 1 if the lower line had an entry, 0 if
        // it was only typed.
        int removed;
    };
    const QList<Case> cases = {
        {"empty second line", {u"장보기"_s, QString()}, {}, 1, 3, {u"장보기"_s}, {}, 0},
        {"empty line with its entry", {u"장보기"_s, u"*"_s}, {}, 1, 3, {u"장보기"_s}, {}, 1},
        {"texts join without a blank", {u"9:00 장보기"_s, u"*우유"_s}, {}, 1, 8, {u"9:00 장보기우유"_s}, {}, 1},
        {"link moves up to a line without one", {u"a"_s, u"b"_s}, {QString(), u"https://b.test"_s}, 1, 1,
         {u"ab"_s}, u"https://b.test"_s, 0},
        {"upper link stays", {u"a"_s, u"b"_s}, {u"https://a.test"_s, u"https://b.test"_s}, 1, 1, {u"ab"_s},
         u"https://a.test"_s, 0},
        {"middle line", {u"a"_s, u"b"_s, u"c"_s}, {}, 1, 1, {u"ab"_s, u"c"_s}, {}, 0},
        {"first line is left to the field", {u"a"_s, u"b"_s}, {}, 0, std::nullopt, {u"a"_s, u"b"_s}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoCardModel model = modelOf(c.lines);
        for (qsizetype i = 0; i < c.links.size(); ++i)
            model.line(i).link = c.links[i];
        // For the first line there is none above, so the index is held at 0 and the line is
        // compared with itself.
        const int upperColor = model.line(std::max<qsizetype>(0, c.merged - 1)).color;
        EXPECT_EQ(model.mergeIntoPrevious(c.merged), c.caret);
        QStringList after;
        for (const MemoCardLine& l : model.lines())
            after << l.text;
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(model.line(std::max<qsizetype>(0, c.merged - 1)).link, c.upperLink);
        EXPECT_EQ(model.line(std::max<qsizetype>(0, c.merged - 1)).color, upperColor);
        EXPECT_EQ(model.removed().size(), c.removed);
    }
}

TEST_F(MemoCardModelTest, EnterAddsAnEmptyLineBelowAndNeverSplits)
{
    struct Case
    {
        const char* name;
        QStringList lines;
        qsizetype at;
        // Line that gets the focus: the new one, the blank one below, or the same line if it is
        // blank itself.
        qsizetype focus;
        QStringList after;
    };
    // Blank means more than an empty text: in the last case the line still has its entry, so Enter
    // adds another line below it.
    const QList<Case> cases = {
        {"non-blank last line", {u"장보기"_s}, 0, 1, {u"장보기"_s, QString()}},
        {"blank line stays", {u"장보기"_s, QString()}, 1, 1, {u"장보기"_s, QString()}},
        {"blank next line takes the focus", {u"a"_s, QString(), u"c"_s}, 0, 1, {u"a"_s, QString(), u"c"_s}},
        {"middle line gets a new one below", {u"a"_s, u"b"_s}, 0, 1, {u"a"_s, QString(), u"b"_s}},
        {"cleared line of an entry is not blank", {u"*"_s}, 0, 1, {QString(), QString()}},
    };
    // Set before the models are built, so that new lines are aimed at the team calendar.
    repo->setSaveTarget(u"team:t1"_s);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoCardModel model = modelOf(c.lines);
        // Color 5 differs from the index colors given by modelOf(), so the new line can only have
        // it from the line above.
        model.line(c.at).color = 5;
        EXPECT_EQ(model.newLineAfter(c.at), c.focus);
        QStringList after;
        for (const MemoCardLine& l : model.lines())
            after << l.text;
        EXPECT_EQ(after, c.after);
        // Where Enter reuses a blank line nothing new was made, and with the caret on the last
        // line at + 1 would be past the end.
        if (model.lineCount() > c.lines.size()) {
            const MemoCardLine& made = model.line(c.at + 1);
            EXPECT_FALSE(made.entry);
            EXPECT_EQ(made.color, 5);
            EXPECT_EQ(made.flags, 0);
            EXPECT_EQ(made.target, u"team:t1"_s);
        }
    }
}

TEST_F(MemoCardModelTest, PastedLinkMovesIntoTheLinkLabel)
{
    MemoCardModel model(*repo, day);
    model.line(0).link = u"https://old.test"_s;
    // Typed one character at a time, a link stays in the text.
    QString typed;
    // The text grows by one character per call, and even the space after the finished address does
    // not move it out.
    for (QChar ch : u"https://a.test x"_s) {
        typed += ch;
        EXPECT_FALSE(model.textChanged(0, typed));
    }
    EXPECT_EQ(model.line(0).link, u"https://old.test"_s);

    // Many characters arrive in one change, so the link is taken out and replaces the old one. The
    // runs of blanks around it shrink to single ones.
    EXPECT_TRUE(model.textChanged(0, u"자료   https://docs.test/a?b=1  오후   보기"_s));
    EXPECT_EQ(model.line(0).text, u"자료 오후 보기"_s);
    EXPECT_EQ(model.line(0).link, u"https://docs.test/a?b=1"_s);
    // The remembered length is that of the shortened text, 8 characters, not of the text that was
    // pasted.
    EXPECT_EQ(model.line(0).lastLength, model.line(0).text.size());
    // A paste without a link changes nothing but the text.
    EXPECT_FALSE(model.textChanged(0, u"자료 오후 보기 그리고 더"_s));
    EXPECT_EQ(model.line(0).link, u"https://docs.test/a?b=1"_s);
}

} // namespace
} // namespace tivomer::testing
