// A render of the day memo card's tools for a person to look at, every tool open, in a light and
// a dark theme: day tools, rows with notice tag, link label, target tag and comment button, an
// open description box with its chips, a comment panel, a read-only row and the tool bar with the
// text palette open. They land under build/renders/memo_card_tools.
#include "app/i18n/app_lang.h"
#include "app/ui/card/day_tools.h"
#include "app/ui/card/line_comments.h"
#include "app/ui/card/line_description.h"
#include "app/ui/card/line_target.h"
#include "app/ui/card/line_tools.h"
#include "app/ui/card/memo_card_tools.h"
#include "tests/ui/support/memo_card_fixture.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

// Lays the tool widgets out by hand in a plain QWidget, without the card's own model or rows, and
// saves it as PNG files at two scales for each theme. Rows come from lineRow, which puts simple
// labels where the checkbox and the text field would be. The target tags, comment widgets and tool
// bar still read the fixture's store, so the team entry and its comments are added before the
// loop. Everything built in a round hangs under that round's card and is destroyed with it.
class ToolsRenderTest : public MemoCardFixture
{
protected:
    // Builds one row in the order box, `before`, text, `after`. Adding the widgets to the layout
    // makes the row their parent, even though callers create them under the card. The stretch at
    // the end takes the spare width, which keeps the tools next to the text.
    QWidget* lineRow(QWidget* parent, const DeskTheme& theme, const QString& text, int weight, const QColor& color,
                     QList<QWidget*> before, QList<QWidget*> after)
    {
        auto* row = new QWidget(parent);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        auto* box = new QLabel(row);
        box->setFixedSize(14, 14);
        box->setStyleSheet(u"border: 1.5px solid %1; border-radius: 3px;"_s.arg(theme.paletteColor(0).name()));
        h->addWidget(box);
        h->addSpacing(3);
        for (QWidget* w : before)
            h->addWidget(w);
        auto* field = new QLabel(text, row);
        // A QLabel guesses the format by default, so text that looks like markup would otherwise
        // be drawn as rich text.
        field->setTextFormat(Qt::PlainText);
        field->setFont(deskFont(16, weight, row));
        QPalette pal = field->palette();
        pal.setColor(QPalette::WindowText, color);
        field->setPalette(pal);
        h->addWidget(field);
        for (QWidget* w : after)
            h->addWidget(w);
        h->addStretch(1);
        return row;
    }

    ScopedAppLangForTesting lang{AppLang::ko};
};

TEST_F(ToolsRenderTest, EveryToolOpenLightAndDark)
{
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/memo_card_tools");
    QDir().mkpath(dir);
    const Entry team = teamEntry(u"가족 저녁"_s, day, {.startMinute = 1140});
    // One comment from someone else and one of this PC's own, so the panel shows a row without a
    // delete button and a row with one.
    teams.putComment(team.id(), {.id = u"c1"_s, .name = u"엄마"_s, .text = u"<b>7시</b>까지 와"_s, .at = now, .mine = false});
    teams.putComment(team.id(), {.id = u"c2"_s, .name = u"나"_s, .text = u"네 알겠어요"_s, .at = now.addSecs(120), .mine = true});
    // Never added to the store: the read-only row takes what it shows from the entry it is given.
    const Entry feed({.id = u"ext:feed:1"_s, .day = day, .title = u"시민의 날"_s, .color = 3,
                      .link = u"https://www.city.example/day"_s, .source = u"시청 행사"_s, .modifiedAt = now});
    // Declared outside the loop because the panels work on this string directly, so it has to
    // outlive each of them.
    QString draft;

    for (DeskThemeId id : {DeskThemeId::planner, DeskThemeId::graphite}) {
        const DeskTheme& theme = DeskTheme::byId(id);
        // Lives on the stack, so the end of the round deletes the whole tree of tools before the
        // next theme builds its own.
        QWidget card;
        card.setAutoFillBackground(true);
        QPalette paper = card.palette();
        paper.setColor(QPalette::Window, theme.card());
        card.setPalette(paper);
        // The width is fixed and only the height follows the content, so the pictures of both
        // themes can be laid side by side.
        card.setFixedWidth(460);
        auto* v = new QVBoxLayout(&card);
        v->setContentsMargins(16, 12, 16, 12);
        v->setSpacing(4);

        auto* header = new QHBoxLayout;
        auto* title = new QLabel(u"10월 14일 (화)"_s, &card);
        title->setFont(deskFont(18, 800, &card));
        title->setStyleSheet(u"color: %1;"_s.arg(theme.text().name()));
        header->addWidget(title);
        auto* tools = new DayTools(day, theme, &card);
        // The day tools ask this function for the card's state. With no card here, it answers with
        // a fixed one: a notice that is not blank and has text to share.
        tools->setReader([] { return DayTools::Current{.flags = flagNotice, .blank = false, .share = {.text = u"공지"_s}}; });
        header->addWidget(tools, 1);
        v->addLayout(header);
        v->addSpacing(6);

        v->addWidget(new ExternalRow(feed, theme, &card));

        // A notice line with its link, its target and an open description box.
        auto* target = new TargetTag(*repo, theme, &card);
        target->setTarget(u"team:t1"_s);
        auto* arrow = new DescriptionArrow(theme, &card);
        arrow->setState(true, true);
        v->addWidget(lineRow(&card, theme, u"서버 점검 안내"_s, 800, theme.text(), {new NoticeTagButton(theme, &card)},
                             {arrow, new LineLinkLabel(u"https://status.example.com/maintenance"_s, theme, &card), target}));
        auto* body = new DescriptionBox(u"점검 중에는 접속이 안 돼요.\n공지: https://status.example.com/maintenance 와 www.help.example.org"_s,
                                        theme, &card);
        auto* indent = new QHBoxLayout;
        // 23 is where the content after the box starts in a lineRow: 14 for the box, 6 for the
        // layout's spacing and 3 for the extra spacing.
        indent->setContentsMargins(23, 0, 0, 6);
        indent->addWidget(body);
        v->addLayout(indent);

        // A team line with its comments open.
        auto* comments = new CommentButton(*repo, team, theme, &card);
        // Set by hand, because nothing here connects the button to the panel placed under the row.
        comments->setOpen(true);
        auto* closedArrow = new DescriptionArrow(theme, &card);
        auto* teamTag = new TargetTag(*repo, theme, &card);
        teamTag->setTarget(u"team:t1"_s);
        v->addWidget(lineRow(&card, theme, u"19:00 가족 저녁"_s, 400, theme.paletteColor(4), {},
                             {closedArrow, teamTag, comments}));
        auto* panel = new CommentPanel(*repo, team, theme, draft, &card);
        auto* pIndent = new QHBoxLayout;
        pIndent->setContentsMargins(23, 2, 0, 6);
        pIndent->addWidget(panel);
        v->addLayout(pIndent);

        v->addWidget(lineRow(&card, theme, u"장보기"_s, 400, theme.text(), {}, {new TargetTag(*repo, theme, &card)}));
        v->addSpacing(8);

        auto* bar = new LineToolsBar(*repo, day, theme, &card);
        // The two accessors below capture this line by reference, so a tool's edit lands here and
        // the bar reads it back. The flags and the weekly text give the D-day, weight and repeat
        // buttons something to show.
        ToolLine line{.color = 1, .flags = flagTextColor | flagDday | Entry::withWeight(0, 3), .text = u"매주 9:30 회의"_s};
        bar->setLineAccess([&line] { return line; }, [&line](const ToolLine& l, LineToolsBar::Focus) { line = l; });
        bar->setDayColor(2);
        // Pressed before the card is sized, so that the height found by adjustSize has room for
        // the open palette.
        bar->textColorButton()->click();
        v->addWidget(bar);

        // The order matters: the card is shown, sized to its content, and then the posted layout
        // work is run, so that the render does not catch a half-arranged card.
        card.show();
        card.adjustSize();
        drainPosted();
        for (double dpr : {1.0, 2.0}) {
            // The image has device pixels while painting stays in the card's own units: 460 wide
            // gives 460 pixels at 1.0 and 920 at 2.0.
            QImage img(card.size() * dpr, QImage::Format_ARGB32_Premultiplied);
            img.setDevicePixelRatio(dpr);
            img.fill(theme.card());
            card.render(&img);
            // Ten times the ratio keeps a dot out of the file name: 1.0 ends in x10 and 2.0 in
            // x20.
            const QString name = u"%1/tools_%2_x%3.png"_s.arg(dir, deskThemeIdName(id)).arg(int(dpr * 10));
            ASSERT_TRUE(img.save(name)) << name.toStdString();
        }
    }
}

} // namespace
