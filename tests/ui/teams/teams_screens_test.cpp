// The teams section of the settings, the join confirmation an invite link opens and the header's
// calendar switches, over real LanTeams on loopback, a real store and a real preferences file.
// The cloud relay's hooks stand in for the relay where a test needs a link.
#include "app/app_services.h"
#include "app/i18n/app_lang.h"
#include "app/i18n/tr.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/lan/lan_teams.h"
#include "app/ui/chat/home_chat.h"
#include "app/ui/home/desktop_header.h"
#include "app/ui/home/desktop_home.h"
#include "app/ui/settings/settings_dialog.h"
#include "app/ui/settings/teams_section.h"
#include "app/ui/teams/team_join_dialog.h"
#include "app/ui/widgets/snack_bar.h"
#include "tests/lan/support/lan_test_support.h"
#include "tests/ui/support/desktop_fixture.h"
#include "tests/ui/support/korean_texts.h"
#include "tests/ui/teams/teams_test_support.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest/QTest>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

// Gives the folder for the rendered images, under the build directory that TIVOMER_BINARY_DIR
// names at compile time. mkpath also succeeds when the folder is there already, so a render test
// can call this before each save, in whatever order the tests run.
QString teamsRenderDir()
{
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/teams");
    QDir().mkpath(dir);
    return dir;
}

// Finds a button by its exact text in the current language. isVisibleTo(root) passes over buttons
// in a folded form or panel, so a nullptr means that the user is not offered it; several tests
// check for exactly that. Pass a team's block as root when more than one team shows the same
// button.
QAbstractButton* buttonIn(QWidget* root, const QString& text)
{
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->text() == text && b->isVisibleTo(root))
            return b;
    return nullptr;
}

// Collects the texts a user could read under root, leaving out hidden labels, so that a test can
// look for a text without knowing which label carries it.
QStringList labelsIn(QWidget* root)
{
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisibleTo(root))
            out << l->text();
    return out;
}

// Goes through findChildren and not findChild because several labels can share one name, as
// teamsMessage does under the form and in the panel; the first one that is not hidden is taken,
// and nullptr means that none shows.
QLabel* labelNamed(QWidget* root, const QString& name)
{
    for (QLabel* l : root->findChildren<QLabel*>(name))
        if (l->isVisibleTo(root))
            return l;
    return nullptr;
}

// Presses as a user would and then runs the rebuild the press may have posted. A rebuild can
// replace widgets, so callers look blocks and panels up again after each click. The ASSERTs leave
// this helper alone, not the calling test, which goes on after a recorded failure.
void click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled());
    button->click();
    drainPosted();
}

// The fixture plays one PC through teams and gives a test ways to add more PCs. They share udpPort
// and so can find each other on loopback, while each keeps its files in a folder of its own.
class TeamsScreensTest : public DesktopFixture
{
protected:
    // udpPort is 0 until here and make() reads it, so the free port has to be picked before the
    // first LanTeams is made. Tests that make a second one then get the same port.
    void SetUp() override
    {
        DesktopFixture::SetUp();
        udpPort = freeUdpPort();
        teams = make(u"me"_s);
    }
    // Pages the settings replaced wait for the event loop to delete them; a test has none.
    void TearDown() override { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Starts another PC's engine. The name also forms its folder, teams- plus the name, so two
    // engines in one test need different names to keep their files apart. SetUp has already taken
    // "me".
    std::unique_ptr<LanTeams> make(const QString& name, int passes = 2)
    {
        LanSettings s = loopbackSettings(udpPort);
        s.joinPasses = passes;
        auto t = std::make_unique<LanTeams>(dir.filePath(u"teams-"_s + name), s);
        t->start();
        t->setMyName(name);
        return t;
    }

    // Builds and shows a section over this PC's engine, drained so that its widgets can be
    // searched at once. Without a cloud argument it has no relay state to read. Tests hold the
    // section as a local, so it goes before the fixture's teams and repo do.
    std::unique_ptr<TeamsSection> section(TeamCloudSource cloud = {}, const DeskTheme& theme = DeskTheme::planner())
    {
        auto s = std::make_unique<TeamsSection>(*teams, repo.get(), theme, std::move(cloud));
        s->resize(560, 700);
        s->show();
        drainPosted();
        return s;
    }

    // The result of joinAndCreate. theirs points into other and mine into the fixture's teams, so
    // both pointers hold just as long as those engines keep the teams. The joined team has the
    // same id on both PCs, which is why theirs->id also finds its block on this PC's screen.
    struct Joined
    {
        std::unique_ptr<LanTeams> other;
        TeamCalendar* theirs = nullptr;
        TeamCalendar* mine = nullptr;
    };

    // This PC joins another's team and creates one of its own with a code to invite with.
    void joinAndCreate(Joined& out, const QString& otherName, const QString& theirTeam, const QString& myName,
                       const QString& myTeam)
    {
        // Results go out through a parameter because ASSERT macros need a function that returns
        // void. Callers wrap the call in ASSERT_NO_FATAL_FAILURE, so that a failure here stops
        // them before they read a null theirs or mine.
        out.other = make(otherName);
        out.theirs = &out.other->createTeam(theirTeam);
        // joinFound takes the team's JSON directly, so the join needs neither a search on the
        // network nor a code. An empty optional means that it was not refused.
        ASSERT_EQ(teams->joinFound(out.theirs->toJson(false)), std::nullopt);
        teams->setMyName(myName);
        out.mine = &teams->createTeam(myTeam);
        ASSERT_TRUE(teams->invite(*out.mine));
    }

    int udpPort = 0;
    // Declared in the derived fixture, so it is destroyed before the base's dir, the temporary
    // folder its files are in.
    std::unique_ptr<LanTeams> teams;
    // The tests compare against Korean literals, so the language is fixed before SetUp runs and
    // holds for the whole test unless a narrower scope replaces it.
    ScopedAppLangForTesting lang{AppLang::ko};
};

} // namespace

TEST_F(TeamsScreensTest, WithoutTeamsOnlyMyNameAndTheTwoFormsShow)
{
    // read captures line by reference, so the change to line.error further down is seen at the
    // next read. notifier is null and announces nothing, which is why the test calls rebuild()
    // itself after that change.
    TeamCloudLine line;
    auto s = section({.notifier = nullptr, .read = [&] { return std::optional(line); }});
    // The source already returns a line here, so the label is missing because there is no team and
    // not because there is nothing to show.
    EXPECT_EQ(labelNamed(s.get(), u"teamsCloudLine"_s), nullptr) << "no cloud line without a team";
    EXPECT_TRUE(s->myNameInput()->isVisibleTo(s.get()));
    EXPECT_EQ(s->myNameInput()->text(), u"me"_s);
    EXPECT_NE(buttonIn(s.get(), u"새 팀 달력 만들기"_s), nullptr);
    EXPECT_NE(buttonIn(s.get(), u"번호로 들어가기"_s), nullptr);
    EXPECT_EQ(buttonIn(s.get(), u"팀원·관리"_s), nullptr);

    // Once a team exists the relay's state shows: connecting, synced, failed.
    teams->createTeam(u"교무실"_s);
    drainPosted();
    // line is still at its defaults, which the section words as connecting. The label came with
    // the rebuild that creating the team posted; no explicit rebuild() was needed for it.
    ASSERT_NE(labelNamed(s.get(), u"teamsCloudLine"_s), nullptr);
    EXPECT_EQ(labelNamed(s.get(), u"teamsCloudLine"_s)->text(), u"인터넷으로 연결하는 중…"_s);
    line.error = u"서버가 답하지 않아요."_s;
    s->rebuild();
    EXPECT_EQ(labelNamed(s.get(), u"teamsCloudLine"_s)->text(), u"서버가 답하지 않아요."_s);
}

TEST_F(TeamsScreensTest, CreatingWithAnEmptyNameShowsItsCodeAtOnce)
{
    auto s = section();
    click(buttonIn(s.get(), u"새 팀 달력 만들기"_s));
    ASSERT_EQ(s->form(), TeamsSection::Form::create);
    EXPECT_TRUE(s->nameInput()->isVisibleTo(s.get()));
    // The name input is left untouched, so the team gets the default name checked below. The same
    // press also makes an invite, as the code label and activeInvite show.
    click(buttonIn(s.get(), u"만들기"_s));

    ASSERT_EQ(teams->teams().size(), 1);
    TeamCalendar& t = *teams->teams().first();
    EXPECT_EQ(t.name, u"팀 달력"_s);
    EXPECT_EQ(s->form(), TeamsSection::Form::none);
    const auto invite = teams->activeInvite(t);
    ASSERT_TRUE(invite);
    QLabel* code = labelNamed(s.get(), u"teamInviteCode"_s);
    ASSERT_NE(code, nullptr);
    // The label splits the code in the middle to make it easier to read aloud: 123456 gives
    // left(3) "123", a blank and mid(3) "456", shown as "123 456". The code input takes that form
    // as it stands.
    EXPECT_EQ(code->text(), invite->first.left(3) + u' ' + invite->first.mid(3));
    // Read right after the invite was made, so the countdown still stands at its full ten minutes.
    EXPECT_TRUE(labelsIn(s.get()).join(u'\n').contains(u"10분 남음"_s));
    // The admin's buttons: the code can be withdrawn, and a link asked for.
    click(buttonIn(s.get(), u"번호 없애기"_s));
    EXPECT_FALSE(teams->activeInvite(t));
    EXPECT_EQ(labelNamed(s.get(), u"teamInviteCode"_s), nullptr);
    EXPECT_NE(buttonIn(s.get(), u"초대 번호"_s), nullptr);

    // Enter in the name input creates as the button does; the swatch moves the colour on.
    click(buttonIn(s.get(), u"새 팀 달력 만들기"_s));
    typeInto(s->nameInput(), u"3학년부"_s);
    QTest::keyClick(s->nameInput(), Qt::Key_Return);
    drainPosted();
    ASSERT_EQ(teams->teams().size(), 2);
    EXPECT_EQ(teams->teams()[1]->name, u"3학년부"_s);
    // The input is emptied once the team exists, so opening the form again does not offer the last
    // name.
    EXPECT_TRUE(s->nameInput()->text().isEmpty());
    const int before = teams->teams()[1]->color;
    // Both teams have a swatch, so it is looked up inside the block named after the second team's
    // id. The team itself was appended, hence index 1.
    QAbstractButton* swatch = shownChild(s.get(), u"teamBlock:"_s + teams->teams()[1]->id)
                                  ->findChild<QAbstractButton*>(u"teamSwatch"_s);
    click(swatch);
    // Colours are six indices that wrap round: 2 becomes 3, and 5 goes back to 0.
    EXPECT_EQ(teams->teams()[1]->color, (before + 1) % 6);
}

TEST_F(TeamsScreensTest, TheCodeInputTakesDigitsAndBlanksUpToSeven)
{
    auto s = section();
    click(buttonIn(s.get(), u"번호로 들어가기"_s));
    // Seven characters hold six digits and the blank the invite label puts between them. The limit
    // counts characters and not digits, so 12345678 stops at 1234567. The hyphen is dropped and
    // not turned into a blank, which leaves 123-456 as 123456.
    const struct
    {
        QString typed;
        QString kept;
    } cases[] = {
        {u"12a3b"_s, u"123"_s},
        {u"123 456"_s, u"123 456"_s},
        {u"12345678"_s, u"1234567"_s},
        {u"123-456"_s, u"123456"_s},
    };
    for (const auto& c : cases) {
        // The rows share one input. Without clearing it, a row would be appended to what the last
        // one left and run into the limit of seven.
        s->codeInput()->clear();
        typeInto(s->codeInput(), c.typed);
        EXPECT_EQ(s->codeInput()->text(), c.kept) << c.typed.toStdString();
    }
}

TEST_F(TeamsScreensTest, AFailedJoinKeepsTheFormAndTellsWhy)
{
    auto s = section();
    click(buttonIn(s.get(), u"번호로 들어가기"_s));
    typeInto(s->codeInput(), u"12345"_s);
    // Five digits are refused on the spot: the message is there right after the click, with no
    // wait for the network. The form stays open with the digits, so that the user can complete
    // them.
    click(buttonIn(s.get(), u"들어가기"_s));
    EXPECT_EQ(s->form(), TeamsSection::Form::join);
    EXPECT_EQ(s->codeInput()->text(), u"12345"_s);
    ASSERT_NE(labelNamed(s.get(), u"teamsMessage"_s), nullptr);
    EXPECT_EQ(labelNamed(s.get(), u"teamsMessage"_s)->text(), u"6자리 숫자를 넣어 주세요."_s);

    // Six digits nobody on the network hands out: the button waits, then the answer shows.
    s->codeInput()->clear();
    // The failed attempt kept 12345 in the input, hence the clear before this. The blank is part
    // of what is typed and must not count against the six digits.
    typeInto(s->codeInput(), u"123 456"_s);
    QTest::keyClick(s->codeInput(), Qt::Key_Return);
    drainPosted();
    EXPECT_TRUE(s->busy());
    // A new attempt drops the last one's message at once, so the old reason does not stand beside
    // the waiting button.
    EXPECT_EQ(s->message(), std::nullopt);
    QAbstractButton* waiting = buttonIn(s.get(), u"찾는 중…"_s);
    ASSERT_NE(waiting, nullptr);
    EXPECT_FALSE(waiting->isEnabled());
    // The search really runs on loopback and takes its time to give up. 30000 ms is the upper
    // bound; the wait ends as soon as busy() turns false.
    ASSERT_TRUE(waitUntil([&] { return !s->busy(); }, 30000));
    // busy() turning false does not mean that the labels are redrawn. The posted rebuild has to
    // run before the message label is read.
    drainPosted();
    ASSERT_TRUE(s->message());
    EXPECT_EQ(labelNamed(s.get(), u"teamsMessage"_s)->text(), *s->message());
    EXPECT_EQ(s->form(), TeamsSection::Form::join);
    EXPECT_EQ(s->codeInput()->text(), u"123 456"_s);
    EXPECT_TRUE(teams->teams().isEmpty());
    // Cancelling closes the form and the message.
    click(buttonIn(s.get(), u"취소"_s));
    EXPECT_EQ(s->form(), TeamsSection::Form::none);
    EXPECT_EQ(labelNamed(s.get(), u"teamsMessage"_s), nullptr);
}

// Names come from other PCs: the section, the header's switch and the link's question show them
// as the characters they are.
TEST_F(TeamsScreensTest, AMarkupNameIsShownAsText)
{
    // Each piece would look different as rich text: the b tag would vanish into bold, the img tag
    // would become a picture, and &amp; would shrink to a single ampersand. Comparing with the
    // whole name therefore catches any of these.
    const QString name = u"<b>굵게</b><img src=\"x\">&amp;"_s;
    auto other = make(u"<i>other</i>"_s);
    TeamCalendar& source = other->createTeam(name);
    ASSERT_EQ(teams->joinFound(source.toJson(false)), std::nullopt);
    auto s = section();
    QLabel* shown = labelNamed(s.get(), u"teamName"_s);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text(), name);
    // Comparing the text is not enough, since text() returns the raw string in either format. With
    // Qt's default AutoText a label would take such a name for rich text, so the format itself is
    // checked, here and for the other labels in the section.
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    for (QLabel* l : s->findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();

    DesktopHeader header(*repo, window);
    header.resize(900, 40);
    header.setTeams(teams.get(), nullptr);
    // Index 0 is the local calendar, so the joined team's chip is at 1.
    ASSERT_EQ(header.calendarChips().size(), 2);
    EXPECT_EQ(header.calendarChips()[1].name, name);

    TeamJoinDialog dialog(DeskTheme::planner(), name);
    QLabel* question = dialog.findChild<QLabel*>(u"team-link-question"_s);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->textFormat(), Qt::PlainText);
    EXPECT_TRUE(question->text().startsWith(u"\""_s + name + u"\" 팀 달력에 들어갈까요?"_s));
}

TEST_F(TeamsScreensTest, LeavingAsksFirstAndWarnsTheOnlyAdmin)
{
    auto other = make(u"other"_s);
    TeamCalendar& theirs = other->createTeam(u"그쪽 팀"_s);
    ASSERT_EQ(teams->joinFound(theirs.toJson(false)), std::nullopt);
    TeamCalendar& mine = teams->createTeam(u"우리 팀"_s);
    const QString mineId = mine.id;
    auto s = section();
    // The first row is a team this PC merely joined, the second one where it is the sole admin, so
    // the two show the two warnings. The rows hold copies of the ids, and nothing reads mine once
    // it has been left.
    const struct
    {
        QString id;
        QString warning;
    } cases[] = {
        {theirs.id, u"이 PC에서만 빠져요. 다른 사람들의 팀 달력은 그대로예요. 다시 들어오려면 관리자에게 초대 번호를 받아야 해요."_s},
        {mineId, u"관리자가 나밖에 없어요. 나가면 아무도 새 사람을 초대하거나 권한을 바꿀 수 없게 돼요. 먼저 \"팀원·관리\"에서 다른 사람을 관리자로 정해 주세요."_s},
    };
    for (const auto& c : cases) {
        QWidget* block = shownChild(s.get(), u"teamBlock:"_s + c.id);
        ASSERT_NE(block, nullptr);
        click(buttonIn(block, u"나가기"_s));
        // The press rebuilt the section, so the block found before it may be gone. It is looked up
        // again here and before each later press.
        block = shownChild(s.get(), u"teamBlock:"_s + c.id);
        ASSERT_NE(labelNamed(block, u"teamLeaveWarning"_s), nullptr);
        EXPECT_EQ(labelNamed(block, u"teamLeaveWarning"_s)->text(), c.warning);
        // Cancelling keeps the team; confirming leaves it.
        click(buttonIn(block, u"취소"_s));
        EXPECT_EQ(s->leaving(), std::nullopt);
        ASSERT_NE(teams->team(c.id), nullptr);
        click(buttonIn(shownChild(s.get(), u"teamBlock:"_s + c.id), u"나가기"_s));
        click(buttonIn(shownChild(s.get(), u"teamBlock:"_s + c.id), u"정말 나가기"_s));
        // Leaving takes two presses: the first shows the warning, and the second, on a button with
        // another text, takes the team away. The engine and the screen are both checked.
        EXPECT_EQ(teams->team(c.id), nullptr);
        EXPECT_EQ(shownChild(s.get(), u"teamBlock:"_s + c.id), nullptr);
    }
}

TEST_F(TeamsScreensTest, RoleChangesTheEngineRefusesShowTheirMessageInThePanel)
{
    auto other = make(u"other"_s);
    TeamCalendar& theirs = other->createTeam(u"그쪽 팀"_s);
    ASSERT_EQ(teams->joinFound(theirs.toJson(false)), std::nullopt);
    TeamCalendar& mine = teams->createTeam(u"우리 팀"_s);
    auto s = section();

    // As a member without the admin role: the panel lists, and offers nothing to change.
    click(buttonIn(shownChild(s.get(), u"teamBlock:"_s + theirs.id), u"팀원·관리"_s));
    QWidget* panel = shownChild(s.get(), u"teamMemberPanel"_s);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->findChildren<QComboBox*>().isEmpty());
    EXPECT_EQ(buttonIn(panel, u"팀에서 내보내기"_s), nullptr);
    EXPECT_TRUE(labelsIn(panel).contains(u"me (나)"_s));
    // A choice made from a panel drawn before the role was lost is refused with the engine's text.
    s->_chooseRole(theirs.id, other->me(), TeamRole::read);
    panel = shownChild(s.get(), u"teamMemberPanel"_s);
    ASSERT_NE(labelNamed(panel, u"teamsMessage"_s), nullptr);
    EXPECT_EQ(labelNamed(panel, u"teamsMessage"_s)->text(), u"관리자만 바꿀 수 있어요."_s);

    // Opening another team's panel closes this one and clears the message.
    click(buttonIn(shownChild(s.get(), u"teamBlock:"_s + mine.id), u"팀원·관리"_s));
    EXPECT_EQ(s->managing(), mine.id);
    EXPECT_EQ(s->message(), std::nullopt);
    // The only admin cannot hand the role away: the drop-down's choice comes back with why.
    panel = shownChild(s.get(), u"teamMemberPanel"_s);
    auto* role = shownChild<QComboBox>(panel, u"teamRole:"_s + teams->me());
    ASSERT_NE(role, nullptr);
    EXPECT_EQ(role->currentText(), u"관리자"_s);
    // Emitted by hand because setCurrentIndex would not send activated, which Qt keeps for a
    // user's pick. The role in the engine must be the same afterwards.
    emit role->activated(1);
    drainPosted();
    EXPECT_EQ(teams->roleOf(mine, teams->me()), TeamRole::admin);
    panel = shownChild(s.get(), u"teamMemberPanel"_s);
    ASSERT_NE(labelNamed(panel, u"teamsMessage"_s), nullptr);
    EXPECT_TRUE(labelNamed(panel, u"teamsMessage"_s)->text().startsWith(u"관리자가 적어도 한 명은"_s));
    // Shown in the panel, not under the form; folding the panel clears it.
    int messages = 0;
    // Labels named teamsMessage can stand in more than one place. Each visible one adds 1, so a
    // sum of 1 shows that the refusal is not repeated elsewhere in the section.
    for (QLabel* l : s->findChildren<QLabel*>(u"teamsMessage"_s))
        messages += l->isVisibleTo(s.get());
    EXPECT_EQ(messages, 1);
    click(buttonIn(shownChild(s.get(), u"teamBlock:"_s + mine.id), u"접기"_s));
    EXPECT_EQ(s->managing(), std::nullopt);
    EXPECT_EQ(labelNamed(s.get(), u"teamsMessage"_s), nullptr);
}

TEST_F(TeamsScreensTest, AnInviteLinkIsCopiedWhenTheRelayMakesOne)
{
    TeamCalendar& t = teams->createTeam(u"교무실"_s);
    auto s = section();
    QStringList copied;
    // Takes the place of the clipboard, so the test can count and read what is copied without
    // touching the desktop's own.
    s->setClipboardForTesting([&](const QString& text) { copied << text; });
    // Without the relay there is no link to make.
    click(buttonIn(s.get(), u"초대 링크"_s));
    // createLink is not set yet, which is how the engine stands without a relay. The press then
    // leaves a note and copies nothing.
    ASSERT_TRUE(s->linkNote());
    EXPECT_EQ(s->linkNote()->second, u"인터넷에 연결돼 있어야 초대 링크를 만들 수 있어요."_s);
    EXPECT_TRUE(copied.isEmpty());

    // The relay answers later: meanwhile the button waits; a second press asks nothing more.
    std::function<void(std::optional<QString>)> pending;
    int asked = 0, revoked = 0;
    // Keeps the callback and does not call it, so the test decides when the relay answers and can
    // look at the button in between. revokeLinks below answers inside the call.
    teams->createLink = [&](TeamCalendar&, std::function<void(std::optional<QString>)> done) {
        ++asked;
        pending = std::move(done);
    };
    teams->revokeLinks = [&](TeamCalendar&, std::function<void()> done) {
        ++revoked;
        done();
    };
    click(buttonIn(s.get(), u"초대 링크"_s));
    EXPECT_FALSE(buttonIn(s.get(), u"초대 링크"_s)->isEnabled());
    // A disabled button ignores clicks, so a second press through it would prove nothing. The
    // handler is called directly to show that it holds back by itself while an answer is due.
    s->_shareLink(t.id);
    EXPECT_EQ(asked, 1);
    const QString url = u"http://127.0.0.1:1/storage/v1/object/public/releases/join.html?code=abcdefghijklmnopqrstuvwx"_s;
    pending(url);
    drainPosted();
    ASSERT_EQ(copied.size(), 1);
    // The link is the last line of a whole message that names the team, ready to be pasted into a
    // chat as it is.
    EXPECT_EQ(copied[0], u"티보메르 \"교무실\" 팀 달력에 초대해요.\n링크를 누르면 바로 들어와요 (7일 동안).\n"_s + url);
    QLabel* note = labelNamed(s.get(), u"teamLinkNote"_s);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().startsWith(u"초대 링크를 복사했어요."_s));
    click(buttonIn(s.get(), u"링크 끊기"_s));
    EXPECT_EQ(revoked, 1);
    EXPECT_EQ(labelNamed(s.get(), u"teamLinkNote"_s)->text(), u"초대 링크를 끊었어요. 이미 보낸 링크로는 더 못 들어와요."_s);

    // An answer after the section went reaches nobody.
    click(buttonIn(s.get(), u"초대 링크"_s));
    // The press before this left a new callback in pending, made by a section that is now
    // destroyed. Calling it must neither reach that section nor copy, so the count stays at 1.
    s.reset();
    pending(url);
    EXPECT_EQ(copied.size(), 1);
}

// The name typed for teammates is the one thing of the section that outlives it: every way out
// of the settings keeps it.
TEST_F(TeamsScreensTest, EveryWayOutOfTheSettingsKeepsTheTypedName)
{
    startWindow(true, 6);
    const std::function<void(SettingsDialog&)> ways[] = {
        [](SettingsDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
        [](SettingsDialog& d) { d.close(); },
        [](SettingsDialog& d) { d.reject(); },
        [](SettingsDialog& d) { buttonIn(&d, tivomer::tr(u"닫기"_s))->click(); },
    };
    int n = 0;
    for (const auto& way : ways) {
        // Filled anew in each pass because the dialog takes it by move.
        SettingsServices services;
        services.window = &window;
        services.preferences = prefs.get();
        services.repository = repo.get();
        services.teams = teams.get();
        auto d = std::make_unique<SettingsDialog>(std::move(services), false, QDate(2025, 10, 12),
                                                  DeskTheme::planner());
        d->show();
        // The tab is chosen by its key, so the test does not depend on where it stands among the
        // others.
        for (int i = 0; i < d->tabs().size(); ++i)
            if (d->tabs()[i].key == u"teams")
                d->selectTab(i);
        drainPosted();
        auto* section = d->page()->findChild<TeamsSection*>();
        ASSERT_NE(section, nullptr);
        // The number makes each pass type a new name, from 1 to 4. With the same name each time,
        // one left by the pass before would hide a way out that loses it.
        const QString typed = u"한가람 "_s + QString::number(++n);
        section->myNameInput()->setFocus();
        // With the old name selected, typing replaces it. Return is not pressed, so the name is
        // still being edited when the dialog is left, which is the case under test.
        section->myNameInput()->selectAll();
        typeInto(section->myNameInput(), typed);
        way(*d);
        d.reset();
        drainPosted();
        // Read from the engine after the dialog is gone, since it is there that the name has to
        // have arrived.
        EXPECT_EQ(teams->myName(), typed) << "way " << n;
    }
    // An empty name keeps the last one.
    {
        auto s = section();
        s->myNameInput()->clear();
        QTest::keyClick(s->myNameInput(), Qt::Key_Return);
    }
    // The fourth and last way out above typed this name; the emptied input and Return leave it as
    // it was.
    EXPECT_EQ(teams->myName(), u"한가람 4"_s);
}

// Adds the home screen to the same fixture, for links that arrive from outside the settings.
class TeamLinkHomeTest : public TeamsScreensTest
{
protected:
    // startWindow comes first because the home is handed the fixture's window. The home also
    // points at the repository, preferences and teams of the fixture, so a test keeps it as a
    // local, which is destroyed before them.
    std::unique_ptr<DesktopHome> makeHome()
    {
        startWindow(true, 6);
        auto h = std::make_unique<DesktopHome>(HomeServices{.repository = repo.get(),
                                                            .window = &window,
                                                            .themes = &themes,
                                                            .preferences = prefs.get(),
                                                            .windowManager = &wm,
                                                            .teams = teams.get()});
        h->resize(960, 680);
        h->show();
        drainPosted();
        return h;
    }
};

TEST_F(TeamLinkHomeTest, AnInviteLinkAsksBeforeJoining)
{
    auto other = make(u"other"_s);
    TeamCalendar& source = other->createTeam(u"3학년부"_s);
    int redeemed = 0;
    // Plays the relay. It answers inside the call, so the snack bar and the dialog can be checked
    // right after openLink without a wait. One token brings the team as other holds it at that
    // moment; other tokens bring nothing.
    teams->redeemLink = [&](const QString& token, std::function<void(std::optional<QJsonObject>, bool)> done) {
        ++redeemed;
        if (token == u"abcdefghijklmnopqrstuvwx")
            done(source.toJson(false), false);
        else
            done(std::nullopt, false);
    };
    auto home = makeHome();
    const QString link = u"mirovat://team/join?code=abcdefghijklmnopqrstuvwx"_s;

    // A code too short to be a token is refused without asking the relay; an unknown one is told.
    home->openLink(u"mirovat://team/join?code=abcdefghij"_s);
    EXPECT_EQ(home->snackBar().text(), u"초대 링크가 올바르지 않아요."_s);
    // The count shows that the ten letters were turned down locally: the relay was not asked at
    // all.
    EXPECT_EQ(redeemed, 0);
    home->openLink(u"mirovat://team/join?code=zzzzzzzzzzzzzzzzzzzzzzzz"_s);
    EXPECT_EQ(home->snackBar().text(), u"링크가 끊겼거나 기한이 지났어요. 새 초대 링크를 받아 주세요."_s);
    EXPECT_EQ(home->openDialog(), nullptr);

    // Escape and closing the dialog join nothing and tell nothing.
    const std::function<void(HomeDialog*)> noWays[] = {
        [](HomeDialog* d) { QTest::keyClick(d, Qt::Key_Escape); },
        [](HomeDialog* d) { d->close(); },
        [](HomeDialog* d) { buttonIn(d, u"취소"_s)->click(); },
    };
    for (const auto& no : noWays) {
        home->openLink(link);
        auto* dialog = qobject_cast<TeamJoinDialog*>(home->openDialog());
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->questionText().startsWith(u"\"3학년부\" 팀 달력에 들어갈까요?"_s));
        EXPECT_TRUE(window.dialogOpen());
        // The snack bar still shows the text of the refused link. Comparing with what was there
        // before the refusal shows that declining adds no message of its own.
        const QString before = home->snackBar().text();
        no(dialog);
        drainPosted();
        EXPECT_EQ(teams->team(source.id), nullptr);
        EXPECT_EQ(home->snackBar().text(), before);
        // The window's flag has to fall with the dialog, whichever way it was closed.
        EXPECT_FALSE(window.dialogOpen());
    }

    home->openLink(link);
    auto* dialog = qobject_cast<TeamJoinDialog*>(home->openDialog());
    ASSERT_NE(dialog, nullptr);
    QAbstractButton* join = dialog->findChild<QAbstractButton*>(u"team-link-join"_s);
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(join->text(), u"들어가기"_s);
    click(join);
    ASSERT_NE(teams->team(source.id), nullptr);
    EXPECT_EQ(home->snackBar().text(), u"\"3학년부\" 팀 달력에 들어왔어요."_s);

    // A team already here is told without a dialog.
    home->openLink(link);
    EXPECT_EQ(home->openDialog(), nullptr);
    EXPECT_EQ(home->snackBar().text(), u"이미 들어가 있는 달력이에요."_s);

    // A link that arrives over the open settings asks above them and leaves them as they were.
    TeamCalendar& second = other->createTeam(u"교무실"_s);
    // The same link now brings the second team. With the first one, which is already joined, the
    // home would answer in the snack bar and no dialog would open over the settings.
    teams->redeemLink = [&](const QString&, std::function<void(std::optional<QJsonObject>, bool)> done) {
        done(second.toJson(false), false);
    };
    emit home->header()->openSettings(false);
    auto* settings = qobject_cast<SettingsDialog*>(home->openDialog());
    ASSERT_NE(settings, nullptr);
    home->openLink(link);
    // The home goes on counting the settings as its open dialog; the question is a child of the
    // settings and is therefore looked up there.
    EXPECT_EQ(home->openDialog(), settings);
    auto* above = settings->findChild<TeamJoinDialog*>();
    ASSERT_NE(above, nullptr);
    EXPECT_TRUE(above->isVisible());
    click(above->findChild<QAbstractButton*>(u"team-link-join"_s));
    EXPECT_NE(teams->team(second.id), nullptr);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(home->openDialog(), settings);
}

TEST_F(TeamsScreensTest, HeaderChipsSwitchTheCalendarsOnAndOff)
{
    startWindow(true, 6);
    qint64 ms = 1000;
    DesktopHeader header(*repo, window);
    // The header reads its time from ms, which the test moves by hand, so the fade can be checked
    // at exact points without waiting.
    header.setClock([&] { return ms; });
    header.resize(1000, 40);
    header.show();
    header.setTeams(teams.get(), prefs.get());
    EXPECT_TRUE(header.calendarChips().isEmpty()) << "no team, no chips";
    for (const auto& v : header.controls())
        EXPECT_NE(v.control, DesktopHeader::Control::chip);

    TeamCalendar& t = teams->createTeam(u"교무실"_s);
    drainPosted();
    ASSERT_EQ(header.calendarChips().size(), 2);
    EXPECT_EQ(header.calendarChips()[0].name, u"내 달력"_s);
    EXPECT_EQ(header.calendarChips()[1].color, t.color);
    QList<DesktopHeader::ControlView> chips;
    for (const auto& v : header.controls())
        if (v.control == DesktopHeader::Control::chip)
            chips << v;
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(chips[1].tooltip, u"교무실 숨기기"_s);
    // At least 4 pixels separate the first chip from the day view button on its left.
    EXPECT_GE(chips[0].rect.left(), header.control(DesktopHeader::Control::dayView)->rect.right() + 4);
    EXPECT_DOUBLE_EQ(chips[0].rect.height(), DesktopHeader::kChipHeight);

    // A click on the team's chip hides it through LanTeams; its chip fades to 40 % in 150 ms.
    const QPointF at = chips[1].rect.center();
    // A press and a release at the same point make the click. They go to the header itself because
    // chips are areas it reports through controls(), with a rectangle and a key.
    QMouseEvent press(QEvent::MouseButtonPress, at, header.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, at, header.mapToGlobal(at), Qt::LeftButton, {}, {});
    QCoreApplication::sendEvent(&header, &press);
    QCoreApplication::sendEvent(&header, &release);
    EXPECT_FALSE(t.visible);
    EXPECT_DOUBLE_EQ(header.chipOpacity(t.id), 1.0);
    ms += 75;
    // The fade starts at the click, with ms at 1000. After 75 of 150 ms it is halfway between 1.0
    // and 0.4: 1.0 - 0.5 * 0.6 = 0.7.
    EXPECT_NEAR(header.chipOpacity(t.id), 0.7, 1e-9);
    ms += 100;
    // 175 ms have passed, more than the fade lasts, and the value stops at its end and does not
    // run on below it.
    EXPECT_DOUBLE_EQ(header.chipOpacity(t.id), DesktopHeader::kHiddenChipOpacity);
    EXPECT_EQ(header.control(DesktopHeader::Control::chip).has_value(), true);
    for (const auto& v : header.controls()) {
        if (v.key == t.id) {
            EXPECT_EQ(v.tooltip, u"교무실 보이기"_s);
        }
    }
    header.tapChip(t.id);
    EXPECT_TRUE(t.visible);

    // The local calendar's chip switches the repository and keeps the choice.
    header.tapChip(QString());
    EXPECT_FALSE(repo->showLocal());
    // A fresh store reads the same file, so this passes once the choice is on disk and not merely
    // held in prefs. The header can write it because setTeams was given prefs.
    EXPECT_EQ(PreferenceStore(prefs->path()).getBool(u"show_local"_s), false);
    EXPECT_FALSE(header.calendarChips()[0].visible);
    header.tapChip(QString());
    EXPECT_TRUE(repo->showLocal());
    EXPECT_EQ(PreferenceStore(prefs->path()).getBool(u"show_local"_s), true);
}

TEST_F(TeamsScreensTest, EachTeamChipIsFollowedByItsChatIcon)
{
    startWindow(true, 6);
    DesktopHeader header(*repo, window);
    header.resize(1000, 40);
    header.show();
    header.setTeams(teams.get(), prefs.get());
    TeamCalendar& first = teams->createTeam(u"교무실"_s);
    TeamCalendar& second = teams->createTeam(u"3학년부"_s);
    drainPosted();
    // Asks the header anew on each call, because the rectangles, tooltips and number of icons
    // change during the test.
    const auto viewsOf = [&](DesktopHeader::Control c) {
        QList<DesktopHeader::ControlView> out;
        for (const auto& v : header.controls())
            if (v.control == c)
                out << v;
        return out;
    };
    EXPECT_TRUE(viewsOf(DesktopHeader::Control::chat).isEmpty()) << "no chat without an account";

    int online = 0;
    // The header calls this with a team's id and name and shows the result as the tooltip. The
    // ending appears when online is not 0: with 2 it is " +2".
    header.setChat([&](const QString& id, const QString& name) {
        return name + u" / "_s + id + (online ? u" +"_s + QString::number(online) : QString());
    });
    const auto chips = viewsOf(DesktopHeader::Control::chip);
    auto icons = viewsOf(DesktopHeader::Control::chat);
    // The chips are the local calendar, first and second, while icons exist for the two teams
    // alone. Icon i therefore belongs to chip i + 1 in the loop.
    ASSERT_EQ(chips.size(), 3);
    ASSERT_EQ(icons.size(), 2) << "none for the local calendar";
    for (int i = 0; i < 2; ++i) {
        const TeamCalendar& t = i == 0 ? first : second;
        EXPECT_EQ(icons[i].key, t.id);
        EXPECT_EQ(icons[i].tooltip, t.name + u" / "_s + t.id);
        // Right after its own chip, and before the next one.
        EXPECT_GE(icons[i].rect.left(), chips[i + 1].rect.right());
        // The gap to its own chip is at least 0 and under 4, close enough to read the two as a
        // pair. The first icon must also end before the second team's chip; the last one has no
        // chip after it.
        EXPECT_LT(icons[i].rect.left() - chips[i + 1].rect.right(), 4);
        EXPECT_GE(icons[i].rect.width(), DesktopHeader::kChatIcon);
        if (i == 0) {
            EXPECT_LE(icons[i].rect.right(), chips[2].rect.left());
        }
    }

    // The tooltip follows who is online once told.
    online = 2;
    // The header cannot notice that online changed, so it has to be told to ask for the tooltips
    // again.
    header.refreshChat();
    EXPECT_EQ(viewsOf(DesktopHeader::Control::chat)[0].tooltip, first.name + u" / "_s + first.id + u" +2"_s);

    // A click starts the chat of that team only; a press that leaves the icon starts nothing, and
    // the chip beside it still switches its calendar.
    QSignalSpy opened(&header, &DesktopHeader::openTeamChat);
    // Takes separate points for pressing and releasing, so one helper covers both a click and a
    // press that is dragged away.
    const auto press = [&](QPointF down, QPointF up) {
        QMouseEvent p(QEvent::MouseButtonPress, down, header.mapToGlobal(down), Qt::LeftButton, Qt::LeftButton, {});
        QMouseEvent r(QEvent::MouseButtonRelease, up, header.mapToGlobal(up), Qt::LeftButton, {}, {});
        QCoreApplication::sendEvent(&header, &p);
        QCoreApplication::sendEvent(&header, &r);
    };
    press(icons[1].rect.center(), icons[1].rect.center());
    ASSERT_EQ(opened.size(), 1);
    // takeFirst empties the spy again, so the checks below see new signals alone. second stays
    // visible: its icon must not switch the calendar as the chip does.
    EXPECT_EQ(opened.takeFirst().at(0).toString(), second.id);
    EXPECT_TRUE(second.visible);
    press(icons[0].rect.center(), icons[1].rect.center());
    EXPECT_TRUE(opened.isEmpty());
    press(chips[1].rect.center(), chips[1].rect.center());
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_FALSE(first.visible);

    // A team that leaves takes its icon along; no chat function, no icons.
    teams->leave(second);
    drainPosted();
    // Nothing reads second after it has left; the remaining icon is checked by the first team's
    // id.
    icons = viewsOf(DesktopHeader::Control::chat);
    ASSERT_EQ(icons.size(), 1);
    EXPECT_EQ(icons[0].key, first.id);
    header.setChat({});
    EXPECT_TRUE(viewsOf(DesktopHeader::Control::chat).isEmpty());
}

// With an account client and team calendars, the home's chat icons start a chat of their team.
TEST_F(TeamsScreensTest, TheHomesChatIconStartsAChatWithThatTeam)
{
    startWindow(true, 6);
    // Nothing listens there: the member list fails at once, and the picker still opens.
    CloudClient cloud{CloudConfig{u"http://127.0.0.1:9"_s, u"key"_s}, nullptr, SyncClock::system(), nullptr, false};
    // cloud and app are declared before home, which holds pointers to them, so they are destroyed
    // after it.
    AppServices app{{.repository = repo.get(), .theme = &themes, .cloud = &cloud, .prefs = prefs.get()}};
    TeamCalendar& team = teams->createTeam(u"교무실"_s);
    DesktopHome home(HomeServices{.repository = repo.get(),
                                  .window = &window,
                                  .themes = &themes,
                                  .preferences = prefs.get(),
                                  .windowManager = &wm,
                                  .app = &app,
                                  .teams = teams.get()});
    home.resize(960, 680);
    home.show();
    drainPosted();
    ASSERT_NE(home.chat(), nullptr);
    std::optional<DesktopHeader::ControlView> icon = home.header()->control(DesktopHeader::Control::chat);
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->key, team.id);
    EXPECT_EQ(icon->tooltip, u"교무실 사람과 1대1 대화"_s);

    QStringList picked;
    // Stands in for the dialog that asks whom to talk to. It notes the team it was opened for and
    // returns no one, as when the user dismisses it.
    home.chat()->setPicker([&](const ChatTeam& t, QList<ChatPeer>, QList<ChatPeer>) -> QCoro::Task<std::optional<ChatPeer>> {
        picked << t.id + u" "_s + t.name;
        co_return std::optional<ChatPeer>();
    });
    QTest::mouseClick(home.header(), Qt::LeftButton, {}, icon->rect.center().toPoint());
    // The picker does not open within the click: the request for the members has to fail first, so
    // the event loop must run until then.
    ASSERT_TRUE(waitUntil([&] { return !picked.isEmpty(); }));
    EXPECT_EQ(picked, QStringList{team.id + u" 교무실"_s});
    EXPECT_EQ(home.chat()->openWindow(), nullptr) << "dismissed: no chat";
}

// The section inside the settings, the member panel, the join question and the header's
// switches, in a light and a dark theme, to look at.
TEST_F(TeamsScreensTest, RendersTheScreens)
{
    startWindow(true, 6);
    Joined joined;
    ASSERT_NO_FATAL_FAILURE(joinAndCreate(joined, u"김선생"_s, u"3학년부"_s, u"한가람"_s, u"교무실"_s));
    TeamCalendar& theirs = *joined.theirs;
    TeamCalendar& mine = *joined.mine;
    // An entry deleted in the own team gives the admin's panel something in its list of recently
    // deleted ones.
    const std::optional<Entry> gone =
        teams->create({.day = QDate(2026, 3, 9), .target = u"team:"_s + mine.id, .title = u"학년 회의"_s});
    ASSERT_TRUE(gone);
    teams->remove(*gone);
    TeamCloudLine line{.error = std::nullopt, .lastSync = UtcInstant::now()};
    const TeamCloudSource cloud{.notifier = nullptr, .read = [&] { return std::optional(line); }};

    for (const DeskTheme& theme : {DeskTheme::planner(), DeskTheme::byId(DeskThemeId::plannerNight)}) {
        const QString tag = theme.isDark() ? u"night"_s : u"day"_s;
        SettingsServices services;
        services.window = &window;
        services.preferences = prefs.get();
        services.repository = repo.get();
        services.teams = teams.get();
        services.teamCloud = cloud;
        SettingsDialog dialog(std::move(services), false, QDate(2025, 10, 12), theme);
        dialog.show();
        for (int i = 0; i < dialog.tabs().size(); ++i)
            if (dialog.tabs()[i].key == u"teams")
                dialog.selectTab(i);
        drainPosted();
        ASSERT_TRUE(dialog.grabDialog(2).save(teamsRenderDir() + u"/settings_teams_"_s + tag + u".png"_s));

        // The section alone, tall enough for an open panel and a leaving warning.
        auto s = section(cloud, theme);
        s->resize(600, 1000);
        // The own team's panel, the other team's leaving warning and the code form are opened
        // together, so that one image shows all three.
        s->_toggleManaging(mine.id);
        click(buttonIn(shownChild(s.get(), u"teamBlock:"_s + theirs.id), u"나가기"_s));
        click(buttonIn(s.get(), u"번호로 들어가기"_s));
        typeInto(s->codeInput(), u"123 456"_s);
        // Twice the section's size with a device pixel ratio of 2: 600 by 1000 becomes 1200 by
        // 2000 pixels, and the layout stays the same while the text gets sharper.
        QImage image(s->size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        // DrawChildren alone leaves out the section's own background, so the card colour is laid
        // down first. Otherwise the text would stand on uninitialised pixels.
        image.fill(theme.card());
        s->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        ASSERT_TRUE(image.save(teamsRenderDir() + u"/section_panel_"_s + tag + u".png"_s));

        TeamJoinDialog join(theme, u"3학년부"_s);
        join.show();
        drainPosted();
        ASSERT_TRUE(join.grabDialog(2).save(teamsRenderDir() + u"/join_dialog_"_s + tag + u".png"_s));

        DesktopHeader header(*repo, window);
        header.setTheme(theme);
        header.resize(900, header.preferredHeight());
        header.setTeams(teams.get(), nullptr);
        header.setChat([](const QString&, const QString& name) { return name; });
        header.tapChip(theirs.id);
        // Set after the tap has started the fade, so the header is painted at one fixed time and
        // not at whatever moment the drawing happens to reach.
        header.setClock([] { return qint64(1) << 40; });
        QImage bar(header.size() * 2, QImage::Format_ARGB32_Premultiplied);
        bar.setDevicePixelRatio(2);
        bar.fill(theme.background());
        QPainter p(&bar);
        header.paintTo(p);
        // The painter has to be finished before the image it draws on is saved.
        p.end();
        ASSERT_TRUE(bar.save(teamsRenderDir() + u"/header_chips_"_s + tag + u".png"_s));
        // The visibility is kept in teams, which both themes share. Without this second tap the
        // night pass would start with the chip hidden, and its own tap would show it again.
        header.tapChip(theirs.id);
    }
}

// The section with an open panel, a leaving warning and the code form, and the join dialog, in the
// four translated languages: for a person to check that nothing stays Korean and nothing is cut.
TEST_F(TeamsScreensTest, RendersTheSectionInEveryLanguage)
{
    startWindow(true, 6);
    Joined joined;
    // The names of people and teams are in Latin letters, so Korean found on the screens below
    // comes from the program's own texts and not from the test's data.
    ASSERT_NO_FATAL_FAILURE(joinAndCreate(joined, u"Kim"_s, u"Grade 3"_s, u"Alex"_s, u"Staff room"_s));
    TeamCalendar& theirs = *joined.theirs;
    TeamCalendar& mine = *joined.mine;
    TeamCloudLine line{.error = std::nullopt, .lastSync = UtcInstant::now()};
    const TeamCloudSource cloud{.notifier = nullptr, .read = [&] { return std::optional(line); }};
    const DeskTheme& theme = DeskTheme::planner();
    for (const AppLang l : {AppLang::en, AppLang::ja, AppLang::zhTW, AppLang::zhHK}) {
        SCOPED_TRACE(l.tag().toStdString());
        // Set before the section is built, since its texts are made then. It covers the fixture's
        // Korean for one pass and is undone at the end of it.
        ScopedAppLangForTesting scoped(l);
        auto s = section(cloud, theme);
        s->resize(600, 1000);
        s->_toggleManaging(mine.id);
        // The button carries the translated text in this pass, so the search goes through tr()
        // with the Korean source text as the key.
        click(buttonIn(shownChild(s.get(), u"teamBlock:"_s + theirs.id), tivomer::tr(u"나가기"_s)));
        click(buttonIn(s.get(), tivomer::tr(u"번호로 들어가기"_s)));
        QImage image(s->size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(theme.card());
        s->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        ASSERT_TRUE(image.save(teamsRenderDir() + u"/section_panel_"_s + l.tag() + u".png"_s));
        // The image is for the eye; this is the part that can fail by itself. Comparing with an
        // empty list prints the leftover Korean texts when there are some.
        EXPECT_EQ(koreanTextsIn(s.get()), QStringList());

        TeamJoinDialog join(theme, u"Grade 3"_s);
        join.show();
        drainPosted();
        ASSERT_TRUE(join.grabDialog(2).save(teamsRenderDir() + u"/join_dialog_"_s + l.tag() + u".png"_s));
        EXPECT_EQ(koreanTextsIn(&join), QStringList());
    }
}
