// Two PCs on loopback, each with its own teams section: one creates a team and hands out its code
// through the screens, the other joins with that code through its screens, and the admin's
// role choice reaches the member.
#include "app/i18n/app_lang.h"
#include "app/sync/lan/lan_teams.h"
#include "app/ui/settings/teams_section.h"
#include "tests/lan/support/lan_test_support.h"
#include "tests/ui/support/ui_fixture.h"
#include "tests/ui/teams/teams_test_support.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

QAbstractButton* findButton(QWidget* root, const QString& text)
{
    for (QAbstractButton* b : root->findChildren<QAbstractButton*>())
        if (b->text() == text && b->isVisibleTo(root))
            return b;
    return nullptr;
}

QList<QLabel*> visibleLabels(QWidget* root, const QString& name)
{
    QList<QLabel*> out;
    for (QLabel* l : root->findChildren<QLabel*>(name))
        if (l->isVisibleTo(root))
            out << l;
    return out;
}

void press(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    button->click();
    drainPosted();
}

class TeamsLanTest : public StoreFixture
{
protected:
    std::unique_ptr<LanTeams> make(const QString& name)
    {
        auto t = std::make_unique<LanTeams>(dir.filePath(u"teams-"_s + name), loopbackSettings(udpPort));
        t->start();
        t->setMyName(name);
        return t;
    }
    std::unique_ptr<TeamsSection> section(LanTeams& teams)
    {
        auto s = std::make_unique<TeamsSection>(teams, repo.get(), DeskTheme::planner());
        s->resize(560, 760);
        s->show();
        drainPosted();
        return s;
    }

    int udpPort = freeUdpPort();
    ScopedAppLangForTesting lang{AppLang::ko};
};

} // namespace

TEST_F(TeamsLanTest, AnInviteCodeShownOnOnePcJoinsTheOther)
{
    auto admin = make(u"관리자PC"_s);
    auto member = make(u"팀원PC"_s);
    auto adminScreen = section(*admin);
    auto memberScreen = section(*member);

    // Created through the admin's screen; its code is what the screen shows.
    press(findButton(adminScreen.get(), u"새 팀 달력 만들기"_s));
    typeInto(adminScreen->nameInput(), u"교무실"_s);
    press(findButton(adminScreen.get(), u"만들기"_s));
    ASSERT_EQ(admin->teams().size(), 1);
    TeamCalendar& team = *admin->teams().first();
    const QList<QLabel*> codes = visibleLabels(adminScreen.get(), u"teamInviteCode"_s);
    ASSERT_EQ(codes.size(), 1);
    const QString shown = codes[0]->text();
    ASSERT_EQ(shown.size(), 7);
    // One entry already deleted in the team, for the member's list of recently deleted ones.
    const std::optional<Entry> gone =
        admin->create({.day = QDate(2026, 3, 9), .target = u"team:"_s + team.id, .title = u"지운 회의"_s});
    ASSERT_TRUE(gone);
    admin->remove(*gone);

    // Typed into the member's screen as shown, with its blank.
    ASSERT_TRUE(waitFor([&] { return member->peers().contains(admin->me()); }));
    press(findButton(memberScreen.get(), u"번호로 들어가기"_s));
    typeInto(memberScreen->codeInput(), shown);
    press(findButton(memberScreen.get(), u"들어가기"_s));
    ASSERT_TRUE(waitFor([&] { return !memberScreen->busy(); }));
    EXPECT_EQ(memberScreen->message(), std::nullopt);
    ASSERT_NE(member->team(team.id), nullptr);
    EXPECT_EQ(memberScreen->form(), TeamsSection::Form::none);
    EXPECT_TRUE(memberScreen->codeInput()->text().isEmpty());
    drainPosted();
    QStringList names;
    for (QLabel* l : visibleLabels(memberScreen.get(), u"teamName"_s))
        names << l->text();
    EXPECT_EQ(names, QStringList{u"교무실"_s});

    // The admin sees the member arrive and makes it read-only from the member panel.
    ASSERT_TRUE(waitFor([&] { return admin->membersOf(team).size() == 2; }));
    drainPosted();
    press(findButton(adminScreen.get(), u"팀원·관리"_s));
    QComboBox* role = nullptr;
    ASSERT_TRUE(waitFor([&] {
        drainPosted();
        role = shownChild<QComboBox>(adminScreen.get(), u"teamRole:"_s + member->me());
        return role && role->isVisibleTo(adminScreen.get());
    }));
    EXPECT_EQ(role->currentText(), u"읽기·쓰기"_s);
    emit role->activated(2);
    drainPosted();
    EXPECT_EQ(adminScreen->message(), std::nullopt);
    EXPECT_EQ(admin->roleOf(team, member->me()), TeamRole::read);

    // On the member's PC: the new role, the team's deleted entry, and no button to change anything.
    TeamCalendar* joined = member->team(team.id);
    ASSERT_TRUE(waitFor([&] { return member->roleOf(*joined, member->me()) == TeamRole::read; }));
    ASSERT_TRUE(waitFor([&] { return !member->recentlyDeletedIn(*joined).isEmpty(); }));
    drainPosted();
    press(findButton(memberScreen.get(), u"팀원·관리"_s));
    QWidget* panel = shownChild(memberScreen.get(), u"teamMemberPanel"_s);
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->findChildren<QComboBox*>().isEmpty());
    EXPECT_EQ(findButton(panel, u"되살리기"_s), nullptr);
    EXPECT_EQ(findButton(panel, u"팀에서 내보내기"_s), nullptr);
    const QList<QLabel*> deleted = visibleLabels(panel, u"teamDeleted"_s);
    ASSERT_EQ(deleted.size(), 1);
    EXPECT_EQ(deleted[0]->text(), u"3/9 지운 회의"_s);

    // The admin restores it from its own panel; the member's list empties.
    drainPosted();
    QWidget* adminPanel = shownChild(adminScreen.get(), u"teamMemberPanel"_s);
    ASSERT_NE(adminPanel, nullptr);
    press(findButton(adminPanel, u"되살리기"_s));
    EXPECT_TRUE(admin->recentlyDeletedIn(team).isEmpty());
    ASSERT_TRUE(waitFor([&] { return member->recentlyDeletedIn(*joined).isEmpty(); }));
}
