// Renders of a busy day on the timeline for a person to look at, in a light and a dark theme:
// 20 entries with overlaps, a resize, a ghost, all-day chips; and a day with its dialogs in every
// translated language. They land under build/renders/timeline.
#include "app/i18n/app_lang.h"
#include "app/ui/timeline/day_timeline.h"
#include "app/ui/timeline/description_dialog.h"
#include "app/ui/timeline/new_entry_dialog.h"
#include "tests/ui/support/korean_texts.h"
#include "tests/ui/support/ui_fixture.h"

#include <QDir>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <optional>
#include <tuple>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

const QDate kDay(2025, 10, 14);

// Each test fills the store first, then calls showDay, which lays out what the repository holds
// for the day. Shots go through onBackground before they are saved.
class TimelineRenderTest : public StoreFixture
{
protected:
    // Adds 4 entries without a time and 16 timed ones; the busy day test asserts the sum of 20, so
    // a new row here needs a new count there. The trip starts the day before and ends two days
    // after, and still counts for this day.
    void fill()
    {
        add(u"분기 보고서 마감"_s, kDay, {.color = 1, .flags = flagNotice});
        add(u"장보기"_s, kDay, {.color = 2, .flags = flagChecklist | flagDone});
        add(u"가족 여행"_s, kDay.addDays(-1), {.color = 3, .endDay = kDay.addDays(2)});
        add(QString(), kDay, {.memo = u"제목 없는 메모"_s, .color = 4});
        struct Timed
        {
            QString title;
            int start;
            std::optional<int> end;
            int color;
            QString memo, place;
            int flags = 0;
        };
        // The times are chosen to overlap: at 9:30 three entries run at once, and at 15:00 the
        // open entry joins two others. The rows without an end leave their length to the layout.
        const QList<Timed> timed = {
            {u"아침 운동"_s, 390, 450, 2, {}, u"헬스장"_s},
            {u"출근"_s, 480, std::nullopt, 5, {}, {}},
            {u"팀 회의"_s, 540, 660, 0, u"분기 계획\n자료 준비\n예산 검토"_s, u"회의실 A"_s, flagBold},
            {u"고객 통화"_s, 540, 600, 1, {}, {}},
            {u"코드 리뷰"_s, 570, 630, 4, {}, {}},
            {u"메일 정리"_s, 600, 615, 3, {}, {}},
            {u"점심"_s, 720, 780, 2, u"김치찌개"_s, u"회사 앞"_s},
            {u"산책"_s, 780, 800, 5, {}, {}, flagDone},
            {u"디자인 검토"_s, 840, 960, 4, u"새 화면 시안"_s, {}},
            {u"면접"_s, 870, 930, 1, {}, u"3층"_s, flagNotice},
            {u"간식"_s, 900, std::nullopt, 3, {}, {}},
            {u"배포"_s, 1020, 1080, 0, {}, {}},
            {u"퇴근"_s, 1080, std::nullopt, 5, {}, {}},
            {u"저녁 약속"_s, 1140, 1260, 1, u"친구들"_s, u"강남"_s},
            {u"독서"_s, 1290, 1350, 2, {}, {}},
            {u"늦은 통화"_s, 1410, 1440, 3, {}, {}},
        };
        for (const Timed& t : timed)
            add(t.title, kDay, {.memo = t.memo, .color = t.color, .startMinute = t.start, .endMinute = t.end,
                                .flags = t.flags, .place = t.place});
    }

    // The day's timeline in host, scrolled to 6 AM.
    DayTimeline* showDay(QWidget& host, const DeskTheme& theme, int height)
    {
        DeskTheme::install(&host, theme);
        DayTimeline::Config config;
        config.repository = repo.get();
        config.day = kDay;
        config.hourHeight = 48;
        config.onAddAt = [](int) {};
        // The host owns the view as its parent, so callers must neither delete it nor use it once
        // the host is gone.
        auto* view = new DayTimeline(std::move(config), &host);
        // A fixed clock on the shown day keeps the pictures the same whenever the test runs.
        view->setNowClock([] { return QDateTime(kDay, QTime(13, 20)); });
        host.resize(460, height);
        view->resize(460, height);
        host.show();
        drainPosted();
        // The posted events have to run first: a scroll bar cuts a value to its current range,
        // which is not settled until the content is laid out. 360 is 6:00 in minutes, and 48 has
        // to match config.hourHeight.
        view->scrollArea()->verticalScrollBar()->setValue(int(timeline::yOf(360, view->startHour(), 48)));
        drainPosted();
        return view;
    }

    static QImage onBackground(const QImage& shot, const DeskTheme& theme)
    {
        QImage out(shot.size(), QImage::Format_ARGB32_Premultiplied);
        // Matches the 2.0 that the callers pass to render. Without it, a shot carrying that ratio
        // would be drawn at half size and fill only a quarter of the picture.
        out.setDevicePixelRatio(2.0);
        out.fill(theme.background());
        QPainter p(&out);
        p.drawImage(QPointF(0, 0), shot);
        p.end();
        return out;
    }

    // Opening the note card lays the slots out anew, so the entry is taken out of them first.
    static void openNoteOf(DayTimeline* view, const QString& title)
    {
        std::optional<Entry> entry;
        for (const TimelineSlot& s : view->timelineSlots())
            if (s.entry.title() == title)
                entry = s.entry;
        // An assertion here only leaves this helper, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop the test as well. If titles repeat, the last match is
        // opened.
        ASSERT_TRUE(entry);
        view->_startBodyEdit(*entry);
        drainPosted();
    }
};

} // namespace

TEST_F(TimelineRenderTest, ABusyDayInALightAndADarkTheme)
{
    ScopedAppLangForTesting ko(AppLang::ko);
    fill();
    ASSERT_EQ(repo->entriesOn(kDay).size(), 20);
    DayTimeline::setAnimationsEnabled(false);
    DayTimeline::resetSharedForTesting();
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/timeline");
    // QImage::save does not create directories, so the path has to exist before the first picture
    // is written.
    QDir().mkpath(dir);
    for (const DeskThemeId id : {DeskThemeId::planner, DeskThemeId::plannerNight}) {
        const DeskTheme theme = DeskTheme::byId(id);
        // A new host for each theme; at the end of the round it takes its timeline with it.
        QWidget host;
        DayTimeline* view = showDay(host, theme, 1100);
        const QString name = dir + (id == DeskThemeId::planner ? u"/busy_day_light.png"_s : u"/busy_day_dark.png"_s);
        ASSERT_TRUE(onBackground(view->render(2.0), theme).save(name));
        // And with the note card of the team meeting open.
        ASSERT_NO_FATAL_FAILURE(openNoteOf(view, u"팀 회의"_s));
        // replace changes the string in place, so it works on a copy of the const name.
        ASSERT_TRUE(onBackground(view->render(2.0), theme).save(QString(name).replace(u".png"_s, u"_note.png"_s)));
        // The note card is closed before the loop below walks the slots, so that nothing lays them
        // out anew meanwhile.
        view->_finishBodyEdit();
        // Every block was laid out inside the grid's width.
        for (const TimelineSlot& s : view->timelineSlots()) {
            // blockRect gives an optional, and dereferencing it relies on every slot having a
            // rectangle. The right edge is allowed one pixel of slack.
            const QRectF r = *view->blockRect(s.entry.id());
            EXPECT_GE(r.left(), timeline::kLabelColumn) << s.entry.title().toStdString();
            EXPECT_LE(r.right(), view->grid()->width() - timeline::kRightMargin + 1) << s.entry.title().toStdString();
        }
    }
}

// The same screens in the four translated languages, for a person to check that no interface text
// stays in Korean and none is cut. Titles are in English so that any Korean left is the screen's.
TEST_F(TimelineRenderTest, ADayAndItsDialogsInEveryLanguage)
{
    const std::tuple<QString, int, int, int, QString> timed[] = {
        {u"Morning run"_s, 390, 450, 2, {}},
        {u"Team meeting"_s, 540, 660, 0, u"Quarter plan\nBudget"_s},
        {u"Client call"_s, 540, 600, 1, {}},
        {u"Code review"_s, 570, 630, 4, {}},
        {u"Lunch"_s, 720, 780, 2, {}},
        {u"Design review"_s, 840, 960, 4, {}},
    };
    for (const auto& [title, start, end, color, memo] : timed)
        add(title, kDay, {.memo = memo, .color = color, .startMinute = start, .endMinute = end});
    DayTimeline::setAnimationsEnabled(false);
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/timeline");
    QDir().mkpath(dir);
    const DeskTheme theme = DeskTheme::byId(DeskThemeId::planner);
    {
        // Shows that the check can fail: if koreanTextsIn found nothing in a Korean dialog, the
        // empty lists expected below would prove nothing. The braces end the Korean setting before
        // the loop chooses other languages.
        ScopedAppLangForTesting ko(AppLang::ko);
        NewEntryDialog korean(kDay, 840);
        EXPECT_FALSE(koreanTextsIn(&korean).isEmpty()) << "the check sees the dialog's texts";
    }
    for (const AppLang lang : {AppLang::en, AppLang::ja, AppLang::zhTW, AppLang::zhHK}) {
        SCOPED_TRACE(lang.tag().toStdString());
        // Set before any widget is built, so that texts read in a constructor are in this language
        // too. Being declared before host, it also outlives the widgets.
        ScopedAppLangForTesting scoped(lang);
        DayTimeline::resetSharedForTesting();
        QWidget host;
        DayTimeline* view = showDay(host, theme, 760);
        const QString base = dir + u"/day_"_s + lang.tag();
        ASSERT_NO_FATAL_FAILURE(openNoteOf(view, u"Team meeting"_s));
        ASSERT_TRUE(onBackground(view->render(2.0), theme).save(base + u"_note.png"_s));
        // Checked while the note card is still open, so that its texts are covered as well; only
        // then is the edit finished.
        EXPECT_EQ(koreanTextsIn(&host), QStringList());
        view->_finishBodyEdit();

        // Both dialogs live on the stack with host as parent. They must be declared after it: they
        // are then destroyed first and leave its child list, whereas a host going first would
        // delete objects it did not allocate.
        NewEntryDialog entry(kDay, 840, &host);
        entry.show();
        drainPosted();
        ASSERT_TRUE(entry.grab().save(base + u"_new_entry.png"_s));
        EXPECT_EQ(koreanTextsIn(&entry), QStringList());
        DescriptionDialog description(u"Team meeting"_s, QString(), &host);
        description.show();
        // Shown and drained before the grab, so that the picture has the final layout.
        drainPosted();
        ASSERT_TRUE(description.grab().save(base + u"_description.png"_s));
        EXPECT_EQ(koreanTextsIn(&description), QStringList());
    }
}
