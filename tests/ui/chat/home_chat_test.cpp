// The home's side of team chat without a reachable cloud: the chat id made once, lobbies that
// follow the teams, invitations dropped while another screen is open, and the chat window's
// route while it is open.
#include "app/i18n/app_lang.h"
#include "app/platform/desktop_window.h"
#include "app/platform/preference_store.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/ui/chat/home_chat.h"

#include <QApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tivomer;

// Checks the home's chat logic with a temporary preference file and a cloud client that gets no
// answer. HomeChat asks for the teams and the user's name through lambdas, so the tests change the
// fixture's fields and call it again to see the new values. A chat id has to be set before
// joinLobbies has any effect. Invitations are handed straight to acceptChat, and the window's
// route count decides whether they are taken.
TEST(HomeChat, TheChatIdIsMadeOnceAndKept)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("preferences.json"));
    // Declared outside the block so that it outlives the first store. That store is gone before
    // the second one opens the file, so the equal id must have come from disk.
    QString made;
    {
        PreferenceStore prefs(file);
        made = HomeChat::ensureChatId(prefs);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-z]{10}$")).match(made).hasMatch());
        EXPECT_EQ(HomeChat::ensureChatId(prefs), made);
    }
    PreferenceStore again(file);
    EXPECT_EQ(HomeChat::ensureChatId(again), made);
}

class HomeChatTest : public ::testing::Test
{
protected:
    ScopedAppLangForTesting lang{AppLang::ko};
    // Nothing listens there: every cloud step fails quietly.
    CloudClient cloud{CloudConfig{QStringLiteral("http://127.0.0.1:9"), QStringLiteral("key")}, nullptr,
                      SyncClock::system(), nullptr, false};
    QWidget host;
    DesktopWindow window;
    QList<ChatTeam> teams{{QStringLiteral("t1"), QStringLiteral("교무실"), QStringLiteral("k1"), 0},
                          {QStringLiteral("t2"), QStringLiteral("3학년부"), QString(), 1}};
    QString name;
    // Declared last because it holds on to the members above; it is built after them and destroyed
    // before them.
    HomeChat chat{cloud, host, window, [this] { return teams; }, [this] { return name; }, {}};

    void SetUp() override
    {
        host.resize(800, 600);
        host.show();
    }
};

TEST_F(HomeChatTest, LobbiesFollowTheTeamsOnceThereIsAChatId)
{
    chat.joinLobbies();
    EXPECT_TRUE(chat.lobbyTeams().isEmpty()) << "no chat id yet";
    chat.setChatId(QStringLiteral("abcdefghij"));
    chat.joinLobbies();
    EXPECT_EQ(chat.lobbyTeams(), (QStringList{QStringLiteral("t1"), QStringLiteral("t2")}));
    teams.removeFirst();
    // Joining again also leaves the lobby of a team that is gone.
    chat.joinLobbies();
    EXPECT_EQ(chat.lobbyTeams(), QStringList{QStringLiteral("t2")});
    EXPECT_EQ(chat.myChatName(), QStringLiteral("나"));
    name = QStringLiteral("한가람");
    EXPECT_EQ(chat.myChatName(), QStringLiteral("한가람"));
    EXPECT_EQ(chat.chatTooltip(teams.front()), QStringLiteral("3학년부 사람과 1대1 대화"));
}

TEST_F(HomeChatTest, InvitationsWaitForNoOtherScreenAndTheChatHoldsARoute)
{
    // Plays another dialog being open, without building one.
    window.routePushed(true);
    chat.acceptChat(ChatPeer{QStringLiteral("zzzzzzzzzz"), QStringLiteral("상대"), false}, QStringLiteral("dm:t1:x:y"));
    EXPECT_EQ(chat.openWindow(), nullptr) << "dropped while a dialog is open";
    window.routePopped();

    chat.acceptChat(ChatPeer{QStringLiteral("zzzzzzzzzz"), QStringLiteral("<b>상대</b>"), false},
                    QStringLiteral("dm:t1:x:y"));
    ASSERT_NE(chat.openWindow(), nullptr);
    // Markup in the peer's name reaches the title unchanged.
    EXPECT_EQ(chat.openWindow()->title(), QStringLiteral("<b>상대</b>님과 대화"));
    EXPECT_TRUE(window.dialogOpen());
    // A second invitation while one chat is open is dropped too.
    TeamChatWindow* first = chat.openWindow();
    chat.acceptChat(ChatPeer{QStringLiteral("yyyyyyyyyy"), QStringLiteral("또"), false}, QStringLiteral("dm:t1:x:z"));
    EXPECT_EQ(chat.openWindow(), first);
    chat.closeWindow();
    // The route is given back once the closed window's pending events have run.
    QApplication::processEvents();
    EXPECT_FALSE(window.dialogOpen());
}
