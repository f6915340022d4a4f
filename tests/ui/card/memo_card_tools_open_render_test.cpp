// Renders of the real day memo card with every tool open, light and dark, for a person to look
// at: a read-only row, a notice with its description box and link chips, a team line with its
// comments, and the text palette. They land under build/renders/memo_card_tools.
#include "app/i18n/app_lang.h"
#include "app/ui/card/memo_card_tools.h"
#include "tests/ui/support/memo_card_widgets.h"

#include <QDir>

namespace tivomer::testing {
namespace {

// Fills one day of the store, then for each theme opens the card, clicks its tools open and paints
// the host widget into a PNG. The fixture keeps hold of the overlay between rounds, so each round
// ends by closing the card and waiting until that pointer is cleared. The checks cover the tools
// being open, the file being saved and the card going away; no pixels are compared.
class MemoCardToolsOpenRenderTest : public MemoCardWidgetFixture
{
protected:
    ScopedAppLangForTesting lang{AppLang::ko};
};

TEST_F(MemoCardToolsOpenRenderTest, EveryToolOpenLightAndDark)
{
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/memo_card_tools");
    QDir().mkpath(dir);
    add(u"서버 점검 안내"_s, day, {.memo = u"점검 중에는 접속이 안 돼요. https://status.example.com/today 와 www.help.example.org"_s,
                                 .color = 1, .flags = flagNotice, .link = u"https://status.example.com/today"_s});
    const Entry team = teamEntry(u"가족 저녁"_s, day, {.color = 4, .startMinute = 1140});
    teams.putComment(team.id(), {.id = u"c1"_s, .name = u"엄마"_s, .text = u"<b>7시</b>까지 와"_s, .at = now, .mine = false});
    teams.putComment(team.id(), {.id = u"c2"_s, .name = u"나"_s, .text = u"네 알겠어요"_s, .at = now.addSecs(90), .mine = true});
    add(u"병원"_s, day, {.color = 0, .startMinute = 930, .flags = flagTextColor | flagDday});
    feedEntry(u"시민의 날"_s, day);
    repo->setDayColor(day, 2);

    for (DeskThemeId id : {DeskThemeId::planner, DeskThemeId::plannerNight}) {
        DeskTheme::install(host.get(), DeskTheme::byId(id));
        open();
        // The opening animation has played.
        ASSERT_TRUE(waitUntil([&] { return overlay->grip()->isVisible(); }));
        const auto& lines = card()->model().lines();
        // Lines are found by flag and entry id, not by the order of the calls above. The -1 stops
        // the test at the checks below if a line is missing, before it is used as an index.
        qsizetype notice = -1, teamLine = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].flags & flagNotice)
                notice = i;
            // A line can be without an entry, so that is tested before the id is read.
            if (lines[i].entry && lines[i].entry->id() == team.id())
                teamLine = i;
        }
        ASSERT_GE(notice, 0);
        ASSERT_GE(teamLine, 0);
        field(notice)->findChild<DescriptionArrow*>(QString(), Qt::FindDirectChildrenOnly)->click();
        qobject_cast<QAbstractButton*>(row(teamLine)->part(MemoCardRow::Part::comment))->click();
        // Runs what the click posted, so the comment panel is in place before the next tool is
        // pressed.
        drainPosted();
        card()->tools()->bar()->textColorButton()->click();
        drainPosted();
        // Checked after the last click, so this also proves that opening the palette closed
        // neither the description nor the comments.
        ASSERT_NE(card()->tools()->descriptionBox(), nullptr);
        ASSERT_NE(card()->tools()->commentPanel(), nullptr);

        const double dpr = 2;
        // Rounds outwards to whole pixels and adds 6 on each side. A card 300 wide becomes 312,
        // which is 624 image pixels at a ratio of 2.
        const QRect area = overlay->placement().card.toAlignedRect().adjusted(-6, -6, 6, 6);
        QImage out(area.size() * dpr, QImage::Format_ARGB32_Premultiplied);
        out.setDevicePixelRatio(dpr);
        out.fill(DeskTheme::byId(id).background());
        // Only this region of the host is painted, and its top left corner lands at the image's
        // origin.
        host->render(&out, QPoint(), QRegion(area));
        const QString name = u"%1/card_open_%2.png"_s.arg(dir, deskThemeIdName(id));
        ASSERT_TRUE(out.save(name)) << name.toStdString();
        ASSERT_TRUE(overlay->closeCard());
        ASSERT_TRUE(waitUntil([&] { return overlay.isNull(); }));
    }
}

} // namespace
} // namespace tivomer::testing
