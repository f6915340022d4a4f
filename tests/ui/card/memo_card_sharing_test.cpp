// The day tools of the day memo card: the share text and the messengers' addresses, copying,
// the buttons' states, and the timeline's moves and resizes written back through the repository.
#include "app/i18n/app_lang.h"
#include "app/ui/card/day_tools.h"
#include "tests/data/support/fake_linked_calendar.h"
#include "tests/data/support/fake_team_calendar.h"
#include "tests/ui/support/ui_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

// Checks the day tools from plain functions up to stored entries. A typed line becomes share text,
// the text becomes a messenger address, and DayTools joins the two behind its buttons and menu,
// with a reader, a URL launcher and a snack callback supplied by the fixture. The last group moves
// and resizes entries through a repository with a team and a linked calendar attached, then reads
// the result back from whichever store owns the entry. All of them use this one Tuesday, which the
// share texts show as 3/5(화).
const QDate kTuesday(2024, 3, 5);

// The line is parsed before it is shared: the weekly word and the end time drop out, and 9:30 is
// padded to 09:30. Place, description and link each start a new line only when they hold
// something, so a description of spaces adds none. Outer blanks are trimmed but the break inside a
// description stays. A line with only a time keeps the space that follows it.
TEST(ShareText, TakesTheTypedTimeTitlePlaceDescriptionAndLink)
{
    ScopedAppLangForTesting lang{AppLang::ko};
    const struct
    {
        ShareLine line;
        QString text;
    } cases[] = {
        {{.text = u"매주 9:30 주간회의"_s}, u"📅 3/5(화) 09:30 주간회의"_s},
        {{.text = u"  9:30~11:00 회의  "_s}, u"📅 3/5(화) 09:30 회의"_s},
        {{.text = u"점심"_s, .place = u"을지로"_s}, u"📅 3/5(화) 점심\n📍 을지로"_s},
        {{.text = u"워크숍"_s, .description = u"  자료 준비\n노트북  "_s, .link = u"example.com/a"_s},
         u"📅 3/5(화) 워크숍\n자료 준비\n노트북\nexample.com/a"_s},
        {{.text = u"9:00"_s, .description = u"   "_s}, u"📅 3/5(화) 09:00 "_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shareText(kTuesday, c.line), c.text) << c.line.text.toStdString();
}

TEST(ShareAddress, EncodesTheTextAsAUriComponentPerMessenger)
{
    const QString text = u"📅 3/5(화) 09:30 A&B=c?"_s;
    // Each UTF-8 byte is escaped by itself, so 화 turns into the three bytes %ED%99%94. Escaping &
    // and = as well keeps them from splitting the text into further query parameters.
    const QByteArray enc = "%F0%9F%93%85%203%2F5%28%ED%99%94%29%2009%3A30%20A%26B%3Dc%3F";
    ASSERT_EQ(encodeUriComponent(text), enc);
    EXPECT_EQ(encodeUriComponent(u"a-b_c.d~e"_s), "a-b_c.d~e") << "unreserved characters stay";
    const struct
    {
        ShareChoice choice;
        QByteArray address;
    } cases[] = {
        {ShareChoice::telegram, "https://t.me/share/url?url=%20&text=" + enc},
        {ShareChoice::whatsapp, "https://wa.me/?text=" + enc},
        {ShareChoice::line, "https://line.me/R/share?text=" + enc},
    };
    // The encoded form is compared because QUrl's readable form may decode escapes and hide a
    // difference.
    for (const auto& c : cases)
        EXPECT_EQ(shareAddress(c.choice, text).toEncoded(), c.address);
    // Copying goes to the clipboard, so it has no address to open.
    EXPECT_TRUE(shareAddress(ShareChoice::copy, text).isEmpty());
}

// The callbacks capture the fixture and write into its lists. Members are destroyed in reverse
// order, so tools, declared last, goes before the state those callbacks use. The language member
// is built before SetUp runs, which puts Korean in place before DayTools creates its texts.
class DayToolsTest : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        tools = std::make_unique<DayTools>(kTuesday, DeskTheme::planner());
        // The reader looks at current whenever it is called, so a test changes current and then
        // calls refresh to bring the buttons up to date.
        tools->setReader([this] { return current; });
        // Stands in for the system's URL opener: it records the address and reports success, so no
        // browser starts during the tests.
        tools->setUrlLauncher([this](const QUrl& url) {
            opened << url;
            return true;
        });
        tools->showSnack = [this](const QString& text) { snacks << text; };
        tools->show();
    }

    ScopedAppLangForTesting lang{AppLang::ko};
    // Without a value it means a card that has no lines, while a default Current is a blank line.
    // That is why a line with text sets blank to false explicitly.
    std::optional<DayTools::Current> current = DayTools::Current{.blank = false, .share = {.text = u"9:30 회의"_s}};
    QList<QUrl> opened;
    QStringList snacks;
    std::unique_ptr<DayTools> tools;
};

TEST_F(DayToolsTest, ShareButtonWaitsForTextAndTheNoticeButtonFollowsTheLine)
{
    current = DayTools::Current{};
    tools->refresh();
    EXPECT_FALSE(tools->shareButton()->isEnabled());
    EXPECT_EQ(tools->shareButton()->toolTip(), u"먼저 일정을 적어요"_s);
    EXPECT_FALSE(tools->noticeButton()->on());
    EXPECT_EQ(tools->noticeButton()->toolTip(), u"이 줄을 공지로 (굵게, 앞에 공지 표시)"_s);
    // Called directly, past the disabled button, to show that share itself turns a blank line
    // away.
    tools->share(ShareChoice::telegram);
    EXPECT_TRUE(opened.isEmpty()) << "a blank line shares nothing";

    current = DayTools::Current{.flags = flagNotice, .blank = false, .share = {.text = u"공지"_s}};
    tools->refresh();
    EXPECT_TRUE(tools->shareButton()->isEnabled());
    EXPECT_EQ(tools->shareButton()->toolTip(), u"이 일정을 메신저로 보내기"_s);
    EXPECT_TRUE(tools->noticeButton()->on());
    EXPECT_EQ(tools->noticeButton()->toolTip(), u"공지 해제"_s);

    current.reset();
    tools->refresh();
    // isHidden reports the button's own hidden state, whereas isVisible would also depend on its
    // parents being shown.
    EXPECT_TRUE(tools->noticeButton()->isHidden()) << "a card without lines has only the day view";
    EXPECT_TRUE(tools->shareButton()->isHidden());
    EXPECT_FALSE(tools->dayViewButton()->isHidden());
}

TEST_F(DayToolsTest, MenuItemsOpenTheMessengersAndCopyShowsTheSnackBar)
{
    const QList<QAction*> items = tools->shareMenu()->actions();
    // The items are reached by position below: copy first, then Telegram, WhatsApp and LINE. A
    // shorter menu has to stop the test here, before an index runs past the end.
    ASSERT_EQ(items.size(), 4);
    EXPECT_EQ(items[0]->text(), u"글 복사 (카카오톡 등에 붙여넣기)"_s);
    items[1]->trigger();
    items[2]->trigger();
    items[3]->trigger();
    ASSERT_EQ(opened.size(), 3);
    const QString text = u"📅 3/5(화) 09:30 회의"_s;
    EXPECT_EQ(opened[0], shareAddress(ShareChoice::telegram, text));
    EXPECT_EQ(opened[1], shareAddress(ShareChoice::whatsapp, text));
    EXPECT_EQ(opened[2], shareAddress(ShareChoice::line, text));
    // A messenger that opened needs no message; only copying, or a failed opening, reports through
    // the snack bar.
    EXPECT_TRUE(snacks.isEmpty());

    items[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
    EXPECT_EQ(snacks, QStringList{u"복사했어요. 메신저 대화창에 붙여 넣으세요."_s});
    EXPECT_TRUE(tools->isVisible());

    // A card no longer shown gets no snack bar.
    tools->hide();
    items[0]->trigger();
    EXPECT_EQ(snacks.size(), 1);
}

TEST_F(DayToolsTest, AMessengerThatCannotBeOpenedIsTold)
{
    // Replaces the fixture's launcher with one that still records the address but reports failure.
    tools->setUrlLauncher([this](const QUrl& url) {
        opened << url;
        return false;
    });
    tools->share(ShareChoice::telegram);
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(snacks, QStringList{u"링크를 열지 못했어요."_s});
}

// Attaches both fake calendars to the repository, which reaches them through the entry's id:
// team:t1: leads to the team and cal: to the linked list. The team starts with the read role, so a
// test that expects a write there has to raise the role first.
class TimelineHandOffTest : public StoreFixture
{
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        teams.clock = [this] { return now; };
        teams.addTeam({.id = u"t1"_s, .name = u"우리 팀"_s, .role = TeamRole::read});
        repo->attachRemote(&teams);
        linked.addList({.address = u"https://dav.test/work/"_s, .name = u"업무"_s});
        repo->attachRemote(&linked);
    }

    FakeTeamCalendar teams;
    FakeLinkedCalendar linked;
};

// The late entry lasts 60 minutes, so a start of 480 gives an end of 540. From 1435 the end would
// be 1495 and is cut to 1440, midnight, while the start stays where it was dropped. An entry
// without an end gets none. The hidden flag marks the time as kept outside the text, and the title
// is unchanged.
TEST_F(TimelineHandOffTest, MoveKeepsTheDurationUpToMidnightAndHidesTheTimes)
{
    const Entry late = add(u"야간 점검"_s, kTuesday, {.startMinute = 22 * 60 + 30, .endMinute = 23 * 60 + 30});
    const Entry open = add(u"산책"_s, kTuesday, {.startMinute = 600});
    const struct
    {
        Entry entry;
        int start;
        std::optional<int> end;
    } cases[] = {
        {late, 8 * 60, 9 * 60},
        {late, 23 * 60 + 55, 1440},
        {open, 700, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto moved = moveFromTimeline(*repo, c.entry, c.start);
        ASSERT_TRUE(moved);
        const Entry stored = store->get(c.entry.id()).value();
        EXPECT_EQ(stored.startMinute(), c.start);
        EXPECT_EQ(stored.endMinute(), c.end);
        EXPECT_TRUE(stored.flags() & flagTimeHidden);
        EXPECT_EQ(stored.title(), c.entry.title());
    }
    // Each move is an undo step of its own.
    ASSERT_TRUE(repo->undo());
    EXPECT_EQ(store->get(open.id())->startMinute(), 600);
    EXPECT_FALSE(store->get(open.id())->flags() & flagTimeHidden);
    // Only the last move, that of the open entry, was undone; the late one still stands at its
    // second position, 1435.
    EXPECT_EQ(store->get(late.id())->startMinute(), 23 * 60 + 55);
}

TEST_F(TimelineHandOffTest, ResizeSetsTheEndAndKeepsTheStart)
{
    const Entry e = add(u"회의"_s, kTuesday, {.startMinute = 540, .endMinute = 600});
    ASSERT_TRUE(resizeFromTimeline(*repo, e, 690));
    const Entry stored = store->get(e.id()).value();
    EXPECT_EQ(stored.startMinute(), 540);
    EXPECT_EQ(stored.endMinute(), 690);
    EXPECT_TRUE(stored.flags() & flagTimeHidden);
}

TEST_F(TimelineHandOffTest, ReadOnlyOrDeletedEntriesAreLeftAlone)
{
    const Entry gone = add(u"지운 일정"_s, kTuesday, {.startMinute = 540, .endMinute = 600});
    repo->remove(gone);
    // Removing leaves a row marked as deleted, and this copy of it is compared later to show that
    // a refused move did not touch it.
    const Entry tombstone = store->get(gone.id()).value();
    const Entry feed({.id = u"ext:feed:1"_s, .day = kTuesday, .title = u"공휴일"_s, .startMinute = 540});
    const Entry team({.id = u"team:t1:e1"_s, .day = kTuesday, .title = u"팀 일정"_s, .startMinute = 540,
                      .endMinute = 600, .modifiedAt = now});
    teams.put(team);
    const Entry vanished({.id = newUuid(), .day = kTuesday, .title = u"없는 일정"_s, .startMinute = 540});

    // Each entry is refused for its own reason: one is deleted, one belongs to a read-only feed,
    // one lies in a team with the read role, and one was never stored.
    for (const Entry& e : {gone, feed, team, vanished}) {
        EXPECT_FALSE(moveFromTimeline(*repo, e, 700)) << e.title().toStdString();
        EXPECT_FALSE(resizeFromTimeline(*repo, e, 720)) << e.title().toStdString();
    }
    EXPECT_EQ(store->get(gone.id()), tombstone) << "a deleted entry is not brought back";
    EXPECT_FALSE(store->get(vanished.id()));
    EXPECT_TRUE(teams.updated.isEmpty());

    // Once this PC may write in the team, the team's own entry moves.
    teams.setRole(u"t1"_s, TeamRole::write);
    ASSERT_TRUE(moveFromTimeline(*repo, team, 700));
    ASSERT_EQ(teams.updated.size(), 1);
    EXPECT_EQ(teams.updated[0].startMinute(), 700);
    // The 60 minutes from 540 to 600 carry over, so a start of 700 ends at 760.
    EXPECT_EQ(teams.updated[0].endMinute(), 760);
}

// A move starts from the version its calendar holds now: a copy the timeline kept does not write
// back over another member's edit, and a linked calendar, which keeps no version for undo, still
// takes the move of the event it lists.
TEST_F(TimelineHandOffTest, MovesStartFromTheCalendarsVersionNotTheTimelinesCopy)
{
    teams.setRole(u"t1"_s, TeamRole::write);
    const Entry shown({.id = u"team:t1:e2"_s,
                       .day = kTuesday,
                       .title = u"팀 회의"_s,
                       .startMinute = 540,
                       .endMinute = 600,
                       .modifiedAt = now});
    teams.put(shown);
    // The second put replaces the first under the same id, as another member's edit would, while
    // shown keeps the old title. A move that wrote shown back would lose the new title.
    teams.put(shown.copyWith({.modifiedAt = now.addSecs(60), .title = u"팀 회의 (장소 바뀜)"_s}));
    ASSERT_TRUE(moveFromTimeline(*repo, shown, 660));
    EXPECT_EQ(teams.stored(shown.id())->title(), u"팀 회의 (장소 바뀜)"_s);
    EXPECT_EQ(teams.stored(shown.id())->startMinute(), 660);

    const Entry event({.id = u"cal:https://dav.test/work/e3.ics"_s,
                       .day = kTuesday,
                       .title = u"고객 미팅"_s,
                       .startMinute = 600,
                       .endMinute = 660,
                       .modifiedAt = FakeLinkedCalendar::linkedStamp()});
    // The second argument is the address of the list registered in SetUp, which is also the start
    // of the event's id after cal:.
    linked.put(event, u"https://dav.test/work/"_s);
    ASSERT_TRUE(resizeFromTimeline(*repo, event, 690));
    ASSERT_EQ(linked.updated.size(), 1);
    EXPECT_EQ(linked.updated[0].endMinute(), 690);
    // The event passed here still ends at 660, although the resize has already stored 690 in the
    // calendar.
    ASSERT_TRUE(moveFromTimeline(*repo, event, 720));
    EXPECT_EQ(linked.stored(event.id())->startMinute(), 720);
}

} // namespace
