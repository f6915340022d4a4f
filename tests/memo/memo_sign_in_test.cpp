/*
 * Drives the sign-in window through typing and clicks, with the real client and a local test
 * server behind it. The window talks to a SignInService; here that's a wrapper which can hold a
 * request back while the test looks at the window. Requests run away from the GUI thread and their
 * answers reach the window later, so tests wait on busy() or on the window's disappearance. A test
 * calls connect() before open(), since connect() makes the service that the window is given.
 */
#include "cloud_fixture.h"

#include "memo/cloud.h"
#include "memo/store.h"
#include "memo/ui/sign_in_window.h"
#include "memo_ui_support.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSemaphore>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>

using namespace brimlote;
using tivomer::testing::CloudServer;
using tivomer::testing::MemorySecretStore;
using tivomer::testing::waitUntil;

namespace {

// The server mails one code per address a minute, as the hosted service does.
CloudServer& server()
{
    // Shared by the tests of the process. The 60 seconds make a repeat request for the same
    // address fail predictably within one test.
    static CloudServer s(CloudServer::Options{{QStringLiteral("--otp-interval-seconds"), QStringLiteral("60")}});
    return s;
}

QString freshEmail()
{
    static int n = 0;
    // Because of the limit per address on the shared server, each call gives a new one: the
    // counter separates calls, the process id separates runs.
    return QStringLiteral("signin%1-%2@example.test").arg(QCoreApplication::applicationPid()).arg(++n);
}

// The real client, with a gate a test can hold shut to look at the window while a request runs.
class Gated final : public SignInService
{
public:
    explicit Gated(std::shared_ptr<SignInService> inner) : _inner(std::move(inner)) {}
    SignInAnswer sendCode(const QString& email) override
    {
        // Runs on the request's thread, where waiting leaves the window responsive.
        pass();
        return _inner->sendCode(email);
    }
    SignInAnswer verify(const QString& email, const QString& code) override
    {
        pass();
        return _inner->verify(email, code);
    }
    void syncNow() override { _inner->syncNow(); }
    void hold() { held = true; }
    void release()
    {
        // Cleared before the permits are added, so a request arriving now passes without waiting;
        // the permits wake one that already waits.
        held = false;
        gate.release(1000);
    }
    // Atomic because the test thread sets it while request threads read it.
    std::atomic<bool> held{false};

private:
    void pass()
    {
        if (held)
            gate.acquire();
    }
    std::shared_ptr<SignInService> _inner;
    QSemaphore gate;
};

class SignIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The draft outlives a window, so text typed in an earlier test could show up in this one.
        SignInWindow::forgetDraft();
        store = std::move(*Store::open(dir.filePath(QStringLiteral("data"))));
        // The session goes into a store in memory, so the system's own credential store is left
        // alone.
        vault = makeSecretStoreVault(secrets, QStringLiteral("brimlote:session"));
        memoWindow = std::make_unique<QWidget>();
        memoWindow->setGeometry(300, 200, 320, 300);
        memoWindow->show();
    }
    void TearDown() override
    {
        // The order matters: a held request has to be let go before waitForRequests(), which would
        // otherwise wait for it in vain. Queued answers are then delivered while the window still
        // exists, and the window goes before the memo window it was opened from. Last, the cloud
        // finishes its work while the store and the vault are still there.
        if (service)
            service->release();
        SignInWindow::waitForRequests();
        QCoreApplication::processEvents();
        delete SignInWindow::current();
        memoWindow.reset();
        if (cloud)
            cloud->waitIdle();
    }
    void connect(const QString& base)
    {
        cloud = std::make_unique<Cloud>(CloudConfig{base, server().publishableKey()}, *store, *vault);
        service = std::make_shared<Gated>(cloudSignIn(*cloud));
    }
    SignInWindow* open()
    {
        SignInWindow::Request r{memoWindow.get(), service, store.get(),
                                [this] { ++laidOut; }};
        return SignInWindow::open(r, style);
    }
    static void type(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->clear();
        QTest::keyClicks(field, text);
    }
    static void press(SignInWindow* w, int target)
    {
        const QPoint at = w->target(target).center();
        QTest::mouseMove(w, at);
        QTest::mouseClick(w, Qt::LeftButton, {}, at);
    }
    static bool idle(SignInWindow* w) { return waitUntil([w] { return !w->busy(); }); }

    QTemporaryDir dir;
    std::unique_ptr<Store> store;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::unique_ptr<SessionVault> vault;
    // Declared after store and vault, which it is built on, so it's destroyed before them.
    std::unique_ptr<Cloud> cloud;
    std::shared_ptr<Gated> service;
    std::unique_ptr<QWidget> memoWindow;
    int laidOut = 0;
    PopupStyle style = testing_support::styleOf(testing_support::themes()[3]);

    static void SetUpTestSuite() { ASSERT_TRUE(server().ok()) << server().error().toStdString(); }
};

} // namespace

TEST_F(SignIn, CodeStepWrongCodeRateLimitAndSignIn)
{
    connect(server().baseUrl());
    const QString who = freshEmail();
    // Made while signed out, so it waits as dirty until the sync after signing in uploads it.
    Note dirty = store->create({}, QStringLiteral("before sign-in"), -1, {});
    SignInWindow* w = open();
    ASSERT_EQ(SignInWindow::current(), w);
    EXPECT_EQ(w->size(), QSize(300, 250));
    EXPECT_EQ(w->pos().y(), memoWindow->frameGeometry().top() + 30);
    EXPECT_TRUE(w->emailField()->isVisible());
    EXPECT_FALSE(w->codeField()->isVisible());
    EXPECT_TRUE(w->target(SignInWindow::Verify).isNull());

    // No at sign: nothing is sent.
    type(w->emailField(), QStringLiteral("no-at-sign"));
    press(w, SignInWindow::Send);
    EXPECT_EQ(w->status(), QStringLiteral("이메일을 넣어 주세요."));
    EXPECT_FALSE(w->busy());
    // Tab before a code was sent stays in the e-mail field.
    QTest::keyClick(w->emailField(), Qt::Key_Tab);
    EXPECT_TRUE(w->emailField()->hasFocus());

    // Blanks around the address are trimmed; a second press while the first runs sends nothing.
    type(w->emailField(), QStringLiteral("  ") + who + QStringLiteral(" "));
    // The request is held at the gate, so the sending state stays on screen long enough to be
    // checked.
    service->hold();
    QTest::keyClick(w->emailField(), Qt::Key_Return);
    EXPECT_TRUE(w->busy());
    EXPECT_EQ(w->status(), QStringLiteral("코드를 보내는 중…"));
    press(w, SignInWindow::Send);
    EXPECT_EQ(w->status(), QStringLiteral("이메일을 넣어 주세요."));
    service->release();
    ASSERT_TRUE(idle(w));
    EXPECT_EQ(w->status(), QStringLiteral("메일로 받은 6자리 코드를 넣어 주세요."));
    const QString code = server().lastMail(who).value(QStringLiteral("code")).toString();
    ASSERT_EQ(code.size(), 6);
    EXPECT_TRUE(w->sent());
    EXPECT_TRUE(w->codeField()->isVisible());
    EXPECT_TRUE(w->codeField()->hasFocus());
    EXPECT_FALSE(w->target(SignInWindow::Verify).isNull());

    // Enter in the empty code field does nothing.
    QTest::keyClick(w->codeField(), Qt::Key_Return);
    EXPECT_FALSE(w->busy());
    EXPECT_EQ(w->status(), QStringLiteral("메일로 받은 6자리 코드를 넣어 주세요."));
    // In the code step Tab goes from the address to the code and back.
    QTest::keyClick(w->codeField(), Qt::Key_Tab);
    EXPECT_TRUE(w->emailField()->hasFocus());
    QTest::keyClick(w->emailField(), Qt::Key_Tab);
    EXPECT_TRUE(w->codeField()->hasFocus());

    // A wrong code is reported and stays typed.
    const QString wrong = code == QLatin1String("000000") ? QStringLiteral("111111") : QStringLiteral("000000");
    // The wrong code is 000000, or 111111 in the one case where the real code is 000000.
    type(w->codeField(), wrong);
    service->hold();
    QTest::keyClick(w->codeField(), Qt::Key_Enter);
    EXPECT_EQ(w->status(), QStringLiteral("확인하는 중…"));
    service->release();
    ASSERT_TRUE(idle(w));
    EXPECT_EQ(w->status(), QStringLiteral("코드가 맞지 않거나 만료됐어요."));
    EXPECT_EQ(w->codeField()->text(), wrong);
    EXPECT_FALSE(cloud->signedIn());

    // "다시 받기" asks again for the same address: within the minute the server refuses.
    press(w, SignInWindow::Send);
    ASSERT_TRUE(idle(w));
    EXPECT_EQ(w->status(), QStringLiteral("잠시 뒤에 다시 해 주세요."));
    EXPECT_TRUE(w->sent());
    // No second mail went out, so the first code remains the one to use below.
    EXPECT_EQ(server().lastMail(who).value(QStringLiteral("code")).toString(), code);

    // The right code signs in: the window goes, the memos are laid out again, a sync begins.
    type(w->codeField(), QStringLiteral(" ") + code);
    // The window is deleted after signing in; the QPointer shows when.
    QPointer<SignInWindow> gone = w;
    press(w, SignInWindow::Verify);
    ASSERT_TRUE(waitUntil([&] { return gone.isNull(); }));
    EXPECT_EQ(SignInWindow::current(), nullptr);
    EXPECT_EQ(laidOut, 1);
    EXPECT_TRUE(cloud->signedIn());
    EXPECT_TRUE(waitUntil([&] { return !store->isDirty(dirty.id); }));
    // The session lives in the credential store alone.
    const QString session = secrets->values.value(QStringLiteral("brimlote:session"));
    ASSERT_FALSE(session.isEmpty());
    const QByteArray refresh =
        QJsonDocument::fromJson(session.toUtf8()).object().value(QStringLiteral("refresh")).toString().toUtf8();
    // An empty needle is found in any byte array, so the search below would fail for the wrong
    // reason.
    ASSERT_FALSE(refresh.isEmpty());
    // Waits for running sync work, so that the files are searched once it has written them.
    cloud->waitIdle();
    for (const QString& file : QDir(store->folder()).entryList(QDir::Files)) {
        QFile f(QDir(store->folder()).filePath(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains(refresh)) << file.toStdString();
    }
}

TEST_F(SignIn, NetworkFailureIsShownAndTypedTextSurvivesEveryWayOut)
{
    // A port nobody listens on.
    QTcpServer probe;
    // The system picks a free port; closing the socket leaves its number with nobody answering.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    connect(QStringLiteral("http://127.0.0.1:%1").arg(port));

    SignInWindow* w = open();
    type(w->emailField(), QStringLiteral("offline@example.test"));
    press(w, SignInWindow::Send);
    ASSERT_TRUE(idle(w));
    EXPECT_EQ(w->status(), QStringLiteral("네트워크 연결을 확인해 주세요."));
    // The window stays in the e-mail step, since no code is on its way.
    EXPECT_FALSE(w->sent());

    // Opening again from another memo brings the open window forward.
    EXPECT_EQ(open(), w);

    // Esc, the close button and the window's close (Alt+F4) all keep what was typed.
    QTest::keyClick(w->emailField(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([] { return SignInWindow::current() == nullptr; }));
    // The address is in the store's meta values by the time the window has closed, so it outlives
    // the window object.
    EXPECT_EQ(store->meta(QStringLiteral("login_email")), QStringLiteral("offline@example.test"));
    w = open();
    EXPECT_EQ(w->emailField()->text(), QStringLiteral("offline@example.test"));
    type(w->emailField(), QStringLiteral("second@example.test"));
    press(w, SignInWindow::Close);
    ASSERT_TRUE(waitUntil([] { return SignInWindow::current() == nullptr; }));
    w = open();
    EXPECT_EQ(w->emailField()->text(), QStringLiteral("second@example.test"));
    type(w->emailField(), QStringLiteral("third@example.test"));
    QPointer<SignInWindow> closing = w;
    w->close();
    ASSERT_TRUE(waitUntil([&] { return closing.isNull(); }));
    EXPECT_EQ(store->meta(QStringLiteral("login_email")), QStringLiteral("third@example.test"));

    // Closed while a request runs: its answer is dropped, the next window starts fresh.
    w = open();
    EXPECT_EQ(w->emailField()->text(), QStringLiteral("third@example.test"));
    service->hold();
    press(w, SignInWindow::Send);
    EXPECT_TRUE(w->busy());
    QTest::keyClick(w->emailField(), Qt::Key_Escape);
    // Released first, or waitForRequests() would wait for the held request. processEvents() then
    // delivers the late answer while no window is open, and it must not leak into the next.
    service->release();
    SignInWindow::waitForRequests();
    QCoreApplication::processEvents();
    w = open();
    EXPECT_FALSE(w->busy());
    EXPECT_TRUE(w->status().isEmpty());
}

TEST(SignInText, FailuresReadByStatus)
{
    // 429 is the rate limit and 0 means that no HTTP answer came. The other failures listed, from
    // 302 to 500, share the text about a wrong or expired code.
    const std::pair<SignInAnswer, const char16_t*> cases[] = {
        {{false, 429}, u"잠시 뒤에 다시 해 주세요."},
        {{false, 400}, u"코드가 맞지 않거나 만료됐어요."},
        {{false, 403}, u"코드가 맞지 않거나 만료됐어요."},
        {{false, 500}, u"코드가 맞지 않거나 만료됐어요."},
        {{false, 302}, u"코드가 맞지 않거나 만료됐어요."},
        {{false, 0}, u"네트워크 연결을 확인해 주세요."},
    };
    for (const auto& [answer, text] : cases)
        EXPECT_EQ(SignInWindow::failureText(answer), QString::fromUtf16(text)) << answer.status;
}
