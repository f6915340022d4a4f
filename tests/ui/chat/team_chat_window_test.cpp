// The chat window over a loopback conversation: its states, sending, the ways out, texts from the
// other PC shown as plain text, and renders in two themes (under build/renders/chat).
#include "app/i18n/app_lang.h"
#include "app/sync/chat/team_chat.h"
#include "app/sync/sync_clock.h"
#include "app/ui/chat/team_chat_window.h"
#include "tests/support/loopback_chat_transport.h"
#include "tests/ui/support/korean_texts.h"

#include <QApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace tivomer;
using namespace tivomer::testing;
using namespace Qt::StringLiterals;

namespace {

// Runs the chat window against a loopback transport and a manual clock, so no network or real
// waiting is involved. The fixture's open builds a conversation and starts showTeamChat; the tests
// then play the other PC by calling the handlers in the shared transport state, and read what was
// sent from the same state. Calling settle makes the window catch up before its texts are read,
// and done tells whether the showing task has finished. Two tests also save pictures of the panel.
QString chatRenderDir()
{
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/chat");
    QDir().mkpath(dir);
    return dir;
}

// The members are public because the lambdas in the table of ways out reach them through a plain
// ChatWindowTest reference, which protected access from a derived test would not allow.
class ChatWindowTest : public ::testing::Test
{
public:
    ScopedAppLangForTesting lang{AppLang::ko};
    ManualClock clock;
    ChatDrafts drafts;
    // Held by pointer so that a test can destroy the host under an open window and make a new one.
    std::unique_ptr<QWidget> host = std::make_unique<QWidget>();
    std::shared_ptr<LoopbackChatTransport::State> state = std::make_shared<LoopbackChatTransport::State>();
    TeamChat* chat = nullptr;
    std::unique_ptr<TeamChat> owned;
    TeamChatWindow* window = nullptr;
    std::optional<QCoro::Task<>> shown;

    QString peerName = QStringLiteral("한가람");

    // Starts a fresh conversation in the current host. It replaces the previous chat and task, so
    // an earlier window must have finished, with its events processed, before this is called
    // again. The new transport state also starts the count of sent events from zero.
    void open(const DeskTheme& theme = DeskTheme::planner(), const QString& channel = QStringLiteral("dm:t:a:b"),
              QSize size = {800, 600}, const QString& myName = QStringLiteral("나"))
    {
        host->resize(size);
        host->show();
        state = std::make_shared<LoopbackChatTransport::State>();
        owned = std::make_unique<TeamChat>(std::make_unique<LoopbackChatTransport>(state), channel,
                                           myName, peerName);
        chat = owned.get();
        window = nullptr;
        // The task runs at once up to its first wait and hands out the window on the way, which is
        // why the pointer can be checked right after this call.
        shown.emplace(showTeamChat(host.get(), chat, theme, &drafts, &clock,
                                   [this](TeamChatWindow* w) { window = w; }));
        ASSERT_NE(window, nullptr);
    }
    void peerSays(const QString& text)
    {
        // Enters through the transport's handler like a received message, with the name wrapped in
        // markup to show that it is not rendered.
        state->handlers.onMessage(u"<b>"_s + peerName + u"</b>"_s, text, QDateTime::currentDateTime());
    }
    void settle()
    {
        if (window)
            window->flush();
        QApplication::processEvents();
    }
    bool done()
    {
        // The task can only finish when its events are handled, so they are run before it is
        // asked.
        QApplication::processEvents();
        return shown && shown->isReady();
    }
    qsizetype sent(const QString& event) const
    {
        return std::count_if(state->sent.begin(), state->sent.end(),
                             [&](const LoopbackChatTransport::Sent& s) { return s.event == event; });
    }
};

} // namespace

TEST_F(ChatWindowTest, StatesFollowTheConversationAndThePeersEndClosesItLater)
{
    open();
    // The panel keeps 24 px from the right and bottom edges: left is 800 - 24 - 360 = 416 and top
    // is 600 - 24 - 440 = 136.
    EXPECT_EQ(window->panelRect(), QRect(800 - 24 - 360, 600 - 24 - 440, 360, 440));
    EXPECT_EQ(window->title(), QStringLiteral("한가람님과 대화"));
    EXPECT_EQ(window->stateLine(), QStringLiteral("연결하는 중…"));
    EXPECT_TRUE(window->bodyText().startsWith(QStringLiteral("글을 적고 Enter를")));
    state->handlers.onStatus(true);
    settle();
    EXPECT_EQ(window->stateLine(), QStringLiteral("한가람님 창이 열리길 기다리는 중…"));
    // The list holds the user's own id too; it is the other id that means the peer is there.
    state->handlers.onPresence({QStringLiteral("peer"), chat->myPresenceId()});
    settle();
    EXPECT_EQ(window->stateLine(), QStringLiteral("한가람님이 보고 있어요"));

    // Markup from the other PC, in the text and in the name, stays text.
    peerSays(QStringLiteral("<img src=x onerror=alert(1)> <b>굵게?</b> 😀"));
    settle();
    const QList<QLabel*> bubbles = window->findChildren<QLabel*>(QStringLiteral("chatBubble"));
    ASSERT_EQ(bubbles.size(), 1);
    EXPECT_EQ(bubbles.front()->textFormat(), Qt::PlainText);
    EXPECT_EQ(bubbles.front()->text(), QStringLiteral("<img src=x onerror=alert(1)> <b>굵게?</b> 😀"));
    bool nameShownAsText = false;
    for (const QLabel* l : window->findChildren<QLabel*>())
        nameShownAsText = nameShownAsText || (l->text() == QStringLiteral("<b>한가람</b>") && l->textFormat() == Qt::PlainText);
    EXPECT_TRUE(nameShownAsText);

    // Typing and Enter sends; blanks do not, and stay in the line.
    window->input()->setText(QStringLiteral("   "));
    QTest::keyClick(window->input(), Qt::Key_Return);
    EXPECT_EQ(sent(QStringLiteral("msg")), 0);
    EXPECT_EQ(window->input()->text(), QStringLiteral("   "));
    window->input()->setText(QStringLiteral("좋아요 👍"));
    QTest::keyClick(window->input(), Qt::Key_Return);
    EXPECT_EQ(sent(QStringLiteral("msg")), 1);
    EXPECT_TRUE(window->input()->text().isEmpty());
    window->input()->setText(QStringLiteral("둘째"));
    window->sendButton()->click();
    settle();
    // One message from the peer and two of the user's own; the blank line added none.
    ASSERT_EQ(chat->messages().size(), 3);
    QStringList feet = window->footLines();
    EXPECT_TRUE(feet[1].startsWith(QStringLiteral("안 읽음"))) << feet[1].toStdString();
    // The mark reaches the message at index 1, the first of the user's own, and leaves the one at
    // index 2 unread.
    state->handlers.onRead(1);
    settle();
    feet = window->footLines();
    EXPECT_TRUE(feet[1].startsWith(QStringLiteral("읽음"))) << feet[1].toStdString();
    EXPECT_TRUE(feet[2].startsWith(QStringLiteral("안 읽음")));

    state->handlers.onEnd();
    settle();
    EXPECT_EQ(window->stateLine(), QStringLiteral("대화가 끝났어요"));
    EXPECT_FALSE(window->input()->isEnabled());
    EXPECT_FALSE(window->sendButton()->isEnabled());
    EXPECT_TRUE(window->endedLineShown());
    // One millisecond short of the limit the window must still be there; the next one closes it.
    clock.advance(TeamChatWindow::kAutoCloseMs - 1);
    EXPECT_FALSE(done());
    clock.advance(1);
    ASSERT_TRUE(done());
    EXPECT_TRUE(chat->closed());
    EXPECT_EQ(sent(QStringLiteral("end")), 0) << "the peer ended first";
    EXPECT_TRUE(state->left);
}

TEST_F(ChatWindowTest, ThePeerEndingBeforeAnyMessageSaysSoAndCloses)
{
    open();
    state->handlers.onStatus(true);
    state->handlers.onEnd();
    settle();
    // With no messages to put an ending line under, the body itself tells that the peer has left.
    EXPECT_EQ(window->bodyText(), QStringLiteral("한가람님이 대화를 끝냈어요"));
    EXPECT_FALSE(window->endedLineShown());
    clock.advance(TeamChatWindow::kAutoCloseMs);
    EXPECT_TRUE(done());
}

TEST_F(ChatWindowTest, EveryWayOutEndsTheChatAndKeepsTheTypedText)
{
    // Each way out gets the fixture as an argument, so one loop body can check the same promises
    // for all four.
    const struct
    {
        const char* name;
        std::function<void(ChatWindowTest&)> leave;
    } ways[] = {
        {"escape", [](ChatWindowTest& t) { QTest::keyClick(t.window->input(), Qt::Key_Escape); }},
        {"close button", [](ChatWindowTest& t) { t.window->closeButton()->click(); }},
        {"quit", [](ChatWindowTest& t) { t.window->finish(); }},
        {"window gone", [](ChatWindowTest& t) { t.host.reset(); }},
    };
    int n = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // The last way destroys the host, so it may have to be made again before a window can
        // open.
        if (!host)
            host = std::make_unique<QWidget>();
        // Every way has its own channel, from w1 to w4, so a draft left by one cannot make another
        // pass.
        const QString channel = QStringLiteral("dm:t:a:w%1").arg(++n);
        open(DeskTheme::planner(), channel);
        state->handlers.onStatus(true);
        window->input()->setText(QStringLiteral("쓰다 만 글 ✏️"));
        way.leave(*this);
        QApplication::processEvents();
        EXPECT_TRUE(done());
        // The chat belongs to the fixture, not to the window, so it can still be asked after the
        // host is gone.
        EXPECT_TRUE(chat->closed());
        EXPECT_EQ(sent(QStringLiteral("end")), 1);
        EXPECT_EQ(drafts.peek(channel), QStringLiteral("쓰다 만 글 ✏️"));
        // The next window of the same conversation has it back.
        if (!host)
            host = std::make_unique<QWidget>();
        open(DeskTheme::planner(), channel);
        EXPECT_EQ(window->input()->text(), QStringLiteral("쓰다 만 글 ✏️"));
        // An emptied input must also remove the stored draft when the window finishes, or the old
        // text would come back.
        window->input()->clear();
        window->finish();
        QApplication::processEvents();
        EXPECT_TRUE(drafts.peek(channel).isEmpty()) << "a sent or cleared line leaves no draft";
    }
}

TEST_F(ChatWindowTest, ClicksBesideThePanelDoNotCloseItAndANarrowWindowIsFilled)
{
    open(DeskTheme::planner(), QStringLiteral("dm:t:a:n"), {500, 400});
    EXPECT_EQ(window->panelRect(), QRect(0, 0, 500, 400));
    host->resize(900, 300);
    QApplication::processEvents();
    // At 300 px high the usual 440 does not fit, so the height becomes 300 - 2 * 24 = 252 and the
    // top lands at 24.
    EXPECT_EQ(window->panelRect(), QRect(900 - 24 - 360, 300 - 24 - 252, 360, 252));
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(done());
    window->finish();
}

TEST_F(ChatWindowTest, Renders)
{
    for (DeskThemeId id : {DeskThemeId::planner, DeskThemeId::plannerNight}) {
        const DeskTheme& theme = DeskTheme::byId(id);
        // Replaces the host of the previous theme, whose window was finished at the end of the
        // last round.
        host = std::make_unique<QWidget>();
        open(theme, QStringLiteral("dm:t:a:r"));
        state->handlers.onStatus(true);
        state->handlers.onPresence({QStringLiteral("peer"), chat->myPresenceId()});
        peerSays(QStringLiteral("안녕하세요! 내일 회의 3시 맞죠? 😀"));
        // Sending is a coroutine; waiting here keeps the messages in the order the picture should
        // show.
        QCoro::waitFor(chat->send(QStringLiteral("네, 3시에 2층 회의실이에요. 자료는 제가 챙길게요 🗂️")));
        peerSays(QStringLiteral("<b>고마워요</b> 🙏 그럼 내일 봬요"));
        QCoro::waitFor(chat->send(QStringLiteral("네 👍")));
        // Leaves the first reply read and the second unread, so both marks are in the picture.
        state->handlers.onRead(1);
        window->input()->setText(QStringLiteral("쓰는 중인 글"));
        settle();
        const QImage image = window->grabPanel(2.0);
        EXPECT_TRUE(image.save(chatRenderDir() + QStringLiteral("/chat_%1.png").arg(deskThemeIdName(id))));
        state->handlers.onEnd();
        settle();
        EXPECT_TRUE(window->grabPanel(2.0).save(chatRenderDir() + QStringLiteral("/chat_%1_ended.png").arg(deskThemeIdName(id))));
        window->finish();
        QApplication::processEvents();
    }
}

// The window with messages, read and unread marks, and after the end, in the four translated
// languages: for a person to check that nothing stays Korean and nothing is cut.
TEST_F(ChatWindowTest, RendersInEveryLanguage)
{
    // Latin names and messages, so that Korean found in the window can only come from its own
    // texts.
    peerName = u"Alex"_s;
    for (const AppLang l : {AppLang::en, AppLang::ja, AppLang::zhTW, AppLang::zhHK}) {
        SCOPED_TRACE(l.tag().toStdString());
        // Takes the place of the fixture's Korean for one round and is set before the window is
        // built.
        ScopedAppLangForTesting scoped(l);
        host = std::make_unique<QWidget>();
        open(DeskTheme::planner(), QStringLiteral("dm:t:a:r"), {800, 600}, u"Sam"_s);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->grabPanel(2.0).save(chatRenderDir() + u"/chat_empty_%1.png"_s.arg(l.tag())));
        state->handlers.onStatus(true);
        state->handlers.onPresence({QStringLiteral("peer"), chat->myPresenceId()});
        peerSays(u"Is the meeting at 3 tomorrow?"_s);
        QCoro::waitFor(chat->send(u"Yes, room 2 at 3."_s));
        QCoro::waitFor(chat->send(u"I'll bring the papers."_s));
        state->handlers.onRead(1);
        settle();
        EXPECT_TRUE(window->grabPanel(2.0).save(chatRenderDir() + u"/chat_%1.png"_s.arg(l.tag())));
        EXPECT_EQ(koreanTextsIn(window), QStringList());
        state->handlers.onEnd();
        settle();
        EXPECT_TRUE(window->grabPanel(2.0).save(chatRenderDir() + u"/chat_ended_%1.png"_s.arg(l.tag())));
        // Checked again because the end of the chat brings in texts that were not there before.
        EXPECT_EQ(koreanTextsIn(window), QStringList());
        window->finish();
        QApplication::processEvents();
    }
}
