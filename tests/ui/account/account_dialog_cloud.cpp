// The account dialog against the local cloud server: a code mailed and typed signs the PC in and
// the dialog closes itself; a second PC signed in the same way receives what the first one writes;
// sign-out from the dialog stops the sync and keeps the store; refusals are shown, not swallowed.
#include "app/app_services.h"
#include "app/auth/google_auth.h"
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/platform/preference_store.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/sync_engine.h"
#include "app/theme/theme_controller.h"
#include "app/ui/account/account_dialog.h"
#include "app/i18n/tr.h"
#include "app/ui/account/qr_painter.h"
#include "cloud_fixture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QHostInfo>
#include <QUrlQuery>
#include <QUuid>
#include <gtest/gtest.h>

using namespace tivomer;
using namespace Qt::StringLiterals;
using tivomer::testing::CloudServer;
using tivomer::testing::HttpResult;
using tivomer::testing::Session;
using tivomer::testing::MemorySecretStore;
using tivomer::testing::waitUntil;

namespace {

CloudServer& server()
{
    static CloudServer s(CloudServer::Options{{u"--redirect-prefix"_s, QString::fromLatin1(kSignInRedirect)}});
    return s;
}

QString freshEmail(const char* tag)
{
    return QString::fromLatin1(tag) + QUuid::createUuid().toString(QUuid::Id128).left(12) + u"@example.com"_s;
}

QString renderDir()
{
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/account");
    QDir().mkpath(dir);
    return dir;
}

// One PC: its own store, preferences, credential store and cloud client, and the services over them.
struct Pc
{
    QTemporaryDir dir;
    std::unique_ptr<SqliteLocalStore> opened = SqliteLocalStore::open(dir.filePath(u"mirovat.db"_s));
    std::unique_ptr<EntryRepository> repository = std::make_unique<EntryRepository>(std::move(opened));
    PreferenceStore prefs{dir.filePath(u"preferences.json"_s)};
    ThemeController theme;
    MemorySecretStore secrets;
    CloudClient cloud;
    GoogleAuth google{[] {
        GoogleAuth::Options o;
        o.services.clientId.clear(); // as the build is by default
        return o;
    }()};
    AppServices services{{.repository = repository.get(), .theme = &theme, .google = &google, .cloud = &cloud,
                          .prefs = &prefs}};

    explicit Pc(SyncClock* clock = nullptr)
        : cloud(CloudConfig{server().baseUrl(), server().publishableKey()}, &secrets,
                clock ? *clock : SyncClock::system())
    {
        services.watchAccount();
    }
    ~Pc() { QCoro::waitFor(services.stopSync()); }

    std::unique_ptr<AccountDialog> dialog(const DeskTheme& look = DeskTheme::planner())
    {
        auto d = std::make_unique<AccountDialog>(services, look);
        d->show();
        return d;
    }

    // Through the dialog as a person does: the address, the code from the mail, and the dialog
    // closes itself signed in.
    void signIn(const QString& email)
    {
        std::unique_ptr<AccountDialog> d = dialog();
        ASSERT_EQ(d->view(), AccountDialog::View::qr);
        d->findChild<QPushButton*>(u"account-others"_s)->click();
        ASSERT_EQ(d->view(), AccountDialog::View::others);
        d->emailField()->setText(email);
        d->findChild<QPushButton*>(u"account-send-code"_s)->click();
        ASSERT_TRUE(waitUntil([&] { return d->codeSentTo().has_value() || d->error(); }))
            << "no answer to the code request";
        ASSERT_EQ(d->error(), std::nullopt);
        ASSERT_TRUE(d->codeField()->isVisible());
        const QString code = server().lastMail(email).value(u"code"_s).toString();
        ASSERT_FALSE(code.isEmpty());
        d->codeField()->setText(code);
        d->findChild<QPushButton*>(u"account-verify"_s)->click();
        ASSERT_TRUE(waitUntil([&] { return !d->isVisible(); })) << d->error().value_or(QString()).toStdString();
        EXPECT_EQ(d->result(), QDialog::Accepted);
        ASSERT_TRUE(waitUntil([&] { return services.sync() != nullptr; }));
    }
};

bool hasTitle(EntryRepository& repository, const QDate& day, const QString& title)
{
    for (const Entry& e : repository.entriesOn(day))
        if (e.title() == title || e.memo() == title)
            return true;
    return false;
}

TEST(AccountDialogCloud, CodeSignsTwoPcsInEntriesCrossSignOutStopsAndKeeps)
{
    ASSERT_TRUE(server().ok()) << server().error().toStdString();
    const QString email = freshEmail("account-");
    Pc first;
    Pc second;
    first.signIn(email);
    if (::testing::Test::HasFatalFailure())
        return;
    second.signIn(email);
    if (::testing::Test::HasFatalFailure())
        return;

    const QDate day(2026, 12, 17);
    first.repository->create(day, u"from the first PC"_s);
    ASSERT_TRUE(waitUntil([&] { return hasTitle(*second.repository, day, u"from the first PC"_s); }, 30000));

    // Opened signed in: the account and the sync, and no closing on its own.
    std::unique_ptr<AccountDialog> d = first.dialog();
    EXPECT_EQ(d->view(), AccountDialog::View::signedIn);
    EXPECT_EQ(d->findChild<QLabel*>(u"account-title"_s)->toolTip(), email);
    ASSERT_TRUE(waitUntil([&] { return first.services.sync()->state() == SyncState::idle; }));
    EXPECT_TRUE(d->findChild<QPushButton*>(u"account-sync-now"_s)->isVisible());
    d->syncNow();
    ASSERT_TRUE(waitUntil([&] { return first.services.sync()->state() == SyncState::idle; }));

    d->findChild<QPushButton*>(u"account-sign-out"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return d->view() == AccountDialog::View::qr && !d->busy(); }));
    EXPECT_TRUE(d->isVisible()) << "signing out keeps the dialog, ready for the next sign-in";
    ASSERT_TRUE(waitUntil([&] { return d->pcCode().has_value() && d->polling(); })) << "a fresh phone code";
    EXPECT_EQ(first.services.sync(), nullptr);
    EXPECT_FALSE(first.cloud.session().has_value());
    EXPECT_TRUE(hasTitle(*first.repository, day, u"from the first PC"_s)) << "the store stays";

    // Signed out, the first PC no longer follows the second.
    second.repository->create(day, u"after the sign-out"_s);
    Pc third;
    third.signIn(email);
    ASSERT_TRUE(waitUntil([&] { return hasTitle(*third.repository, day, u"after the sign-out"_s); }, 30000));
    EXPECT_FALSE(hasTitle(*first.repository, day, u"after the sign-out"_s));
}

TEST(AccountDialogCloud, RefusalsAreShownAndLeaveTheDialogReady)
{
    ASSERT_TRUE(server().ok()) << server().error().toStdString();
    Pc pc;
    std::unique_ptr<AccountDialog> d = pc.dialog();
    d->showOthers(true);
    // Not an address: refused here, nothing sent.
    d->emailField()->setText(u"not an address"_s);
    d->sendCode();
    EXPECT_EQ(d->error(), tivomer::tr(u"이메일을 확인해 주세요."_s));
    EXPECT_FALSE(d->codeSentTo());

    const QString email = freshEmail("wrong-code-");
    d->emailField()->setText(email);
    d->sendCode();
    ASSERT_TRUE(waitUntil([&] { return d->codeSentTo().has_value(); }));
    d->codeField()->setText(u"000000"_s == server().lastMail(email).value(u"code"_s).toString() ? u"111111"_s
                                                                                                   : u"000000"_s);
    d->verifyCode();
    ASSERT_TRUE(waitUntil([&] { return !d->busy(); }));
    ASSERT_TRUE(d->error());
    EXPECT_TRUE(d->error()->startsWith(tivomer::tr(u"로그인하지 못했어요: {msg}"_s, {{u"msg"_s, QString()}})))
        << d->error()->toStdString();
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(pc.cloud.session());

    // The right code after a wrong one still signs in.
    d->codeField()->setText(server().lastMail(email).value(u"code"_s).toString());
    d->verifyCode();
    ASSERT_TRUE(waitUntil([&] { return !d->isVisible(); })) << d->error().value_or(QString()).toStdString();

    // A dialog closed while its request is under way is left alone by the answer.
    Pc other;
    auto closing = std::make_unique<AccountDialog>(other.services, DeskTheme::planner());
    closing->show();
    closing->showOthers(true);
    const QString closedEmail = freshEmail("closed-");
    closing->emailField()->setText(closedEmail);
    closing->sendCode();
    closing.reset();
    ASSERT_TRUE(waitUntil([&] { return !server().lastMail(closedEmail).isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(other.cloud.session());
}

TEST(AccountDialogCloud, GoogleWithoutClientIdSaysSoAndRendersInEveryState)
{
    ASSERT_TRUE(server().ok()) << server().error().toStdString();
    Pc pc;
    ASSERT_FALSE(pc.google.services().clientConfigured());
    for (const DeskThemeId id : {DeskThemeId::planner, DeskThemeId::plannerNight}) {
        const DeskTheme look = DeskTheme::byId(id);
        const QString tag = deskThemeIdName(id);
        std::unique_ptr<AccountDialog> d = pc.dialog(look);
        ASSERT_TRUE(waitUntil([&] { return d->pcCode().has_value(); }));
        EXPECT_TRUE(d->grabDialog(2).save(renderDir() + u"/qr-"_s + tag + u".png"_s));
        d->showOthers(true);
        d->emailField()->setText(u"someone@example.com"_s);
        auto* google = d->findChild<QPushButton*>(u"account-google"_s);
        EXPECT_FALSE(google->isEnabled());
        EXPECT_EQ(d->findChild<QLabel*>(u"account-google-note"_s)->text(),
                  tivomer::tr(u"이 빌드에는 구글 로그인이 설정되어 있지 않아요."_s));
        d->google();
        EXPECT_FALSE(d->busy()) << "nothing starts without a client id";
        EXPECT_TRUE(d->grabDialog(2).save(renderDir() + u"/others-"_s + tag + u".png"_s));
    }
    const QString email = freshEmail("render-");
    pc.signIn(email);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return pc.services.sync()->state() == SyncState::idle; }));
    for (const DeskThemeId id : {DeskThemeId::planner, DeskThemeId::plannerNight}) {
        std::unique_ptr<AccountDialog> d = pc.dialog(DeskTheme::byId(id));
        EXPECT_TRUE(d->grabDialog(2).save(renderDir() + u"/signed-in-"_s + deskThemeIdName(id) + u".png"_s));
    }
}

// What zbarimg reads from the dialog's QR square as painted, at twice its size.
QString decodeShownQr(AccountDialog& dialog, const QString& tag)
{
    QWidget* frame = dialog.findChild<QWidget*>(u"account-qr-frame"_s);
    QImage image(frame->size() * 2, QImage::Format_RGB32);
    image.setDevicePixelRatio(2);
    image.fill(Qt::white);
    frame->render(&image);
    const QString path = renderDir() + u"/qr-code-"_s + tag + u".png"_s;
    if (!image.save(path))
        return {};
    QProcess zbar;
    zbar.start(u"zbarimg"_s, {u"--raw"_s, u"-q"_s, path});
    if (!zbar.waitForFinished(30000))
        return u"(zbarimg did not finish)"_s;
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

HttpResult rpc(const QString& name, const QJsonObject& args, const Session* who = nullptr)
{
    const QByteArray body = QJsonDocument(args).toJson(QJsonDocument::Compact);
    if (who)
        return server().rest("POST", u"rpc/"_s + name, *who, body);
    return server().request("POST", u"/rest/v1/rpc/"_s + name, body);
}

TEST(AccountDialogCloud, PhoneApprovesTheScannedCodeAndThePcSignsIn)
{
    ASSERT_TRUE(server().ok()) << server().error().toStdString();
    const QString email = freshEmail("phone-");
    const Session phone = server().signIn(email);
    ASSERT_FALSE(phone.accessToken.isEmpty());

    Pc pc;
    std::unique_ptr<AccountDialog> d = pc.dialog();
    ASSERT_TRUE(waitUntil([&] { return d->pcCode().has_value() && d->polling(); })) << "the code is registered";
    const QString link = decodeShownQr(*d, u"planner"_s);
    ASSERT_EQ(link, pcLoginLink(*d->pcCode()));
    const QString code = QUrlQuery(QUrl(link)).queryItemValue(u"code"_s);
    EXPECT_EQ(code.size(), 20);

    // Only the code travels in the QR: with it alone, a poll gets nothing.
    EXPECT_EQ(rpc(u"pc_login_poll"_s, {{u"p_code"_s, code}, {u"p_secret"_s, pcLoginSecret()}}).body, "null");
    // Switching to the other ways keeps the code polled.
    d->showOthers(true);
    const HttpResult approved = rpc(u"pc_login_approve"_s, {{u"p_code"_s, code}}, &phone);
    ASSERT_EQ(approved.status, 200) << approved.body.toStdString();
    EXPECT_EQ(approved.body, QJsonDocument(QJsonArray{QHostInfo::localHostName()}).toJson(QJsonDocument::Compact).mid(1).chopped(1));
    ASSERT_TRUE(waitUntil([&] { return !d->isVisible(); }, 30000)) << d->error().value_or(QString()).toStdString();
    ASSERT_TRUE(pc.cloud.session());
    EXPECT_EQ(pc.cloud.session()->user.email, email);
    EXPECT_FALSE(d->polling());
    ASSERT_TRUE(waitUntil([&] { return pc.services.sync() != nullptr; }));
    // Handed out once: the code is gone.
    EXPECT_EQ(rpc(u"pc_login_approve"_s, {{u"p_code"_s, code}}, &phone).body, "null");
}

TEST(AccountDialogCloud, PhoneCodeProceduresGuardTheirRows)
{
    ASSERT_TRUE(server().ok()) << server().error().toStdString();
    const Session phone = server().signIn(freshEmail("guard-"));
    const auto start = [](const QString& code, const QString& secret, const QString& name = u"desk"_s) {
        return rpc(u"pc_login_start"_s, {{u"p_code"_s, code}, {u"p_pc_name"_s, name}, {u"p_secret"_s, secret}});
    };

    struct Bad
    {
        const char* why;
        QString code, secret, name;
    };
    const QString secret = pcLoginSecret();
    for (const Bad& b : {Bad{"short code", u"abc"_s, secret, u"pc"_s},
                         Bad{"code with a quote", u"aaaaaaaaaaaaaaaaaaa'"_s, secret, u"pc"_s},
                         Bad{"short secret", pcLoginCode(), u"abc"_s, u"pc"_s},
                         Bad{"control character in the name", pcLoginCode(), secret, u"pc\nx"_s},
                         Bad{"long name", pcLoginCode(), secret, QString(101, u'x')}})
        EXPECT_EQ(start(b.code, b.secret, b.name).status, 400) << b.why;

    // The tables are the procedures' alone.
    EXPECT_NE(server().request("GET", u"/rest/v1/pc_logins?select=*"_s).status, 200);
    EXPECT_NE(server().rest("GET", u"pc_logins?select=*"_s, phone).status, 200);
    EXPECT_NE(server().rest("GET", u"pc_login_approvals?select=*"_s, phone).status, 200);
    // Approving needs a signed-in phone.
    const QString code = pcLoginCode();
    ASSERT_EQ(start(code, secret).status, 204);
    EXPECT_EQ(rpc(u"pc_login_approve"_s, {{u"p_code"_s, code}}).status, 401);

    // Five wrong secrets end the code, even approved.
    ASSERT_EQ(rpc(u"pc_login_approve"_s, {{u"p_code"_s, code}}, &phone).status, 200);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(rpc(u"pc_login_poll"_s, {{u"p_code"_s, code}, {u"p_secret"_s, pcLoginSecret()}}).body, "null");
    EXPECT_EQ(rpc(u"pc_login_poll"_s, {{u"p_code"_s, code}, {u"p_secret"_s, secret}}).body, "null");

    // An expired code can be neither approved nor polled.
    const QString late = pcLoginCode();
    ASSERT_EQ(start(late, secret).status, 204);
    server().sql(u"update public.pc_logins set expires_at = now() - interval '1 second' "
                 u"where code_hash = encode(sha256(convert_to('%1', 'UTF8')), 'hex')"_s.arg(late));
    EXPECT_EQ(rpc(u"pc_login_approve"_s, {{u"p_code"_s, late}}, &phone).body, "null");
    EXPECT_EQ(rpc(u"pc_login_poll"_s, {{u"p_code"_s, late}, {u"p_secret"_s, secret}}).body, "null");

    // The right secret takes a token once; the token signs in once.
    const QString good = pcLoginCode();
    ASSERT_EQ(start(good, secret).status, 204);
    ASSERT_EQ(rpc(u"pc_login_approve"_s, {{u"p_code"_s, good}}, &phone).status, 200);
    const HttpResult taken = rpc(u"pc_login_poll"_s, {{u"p_code"_s, good}, {u"p_secret"_s, secret}});
    const QString token = QJsonDocument::fromJson("[" + taken.body + "]").array().at(0).toString();
    ASSERT_FALSE(token.isEmpty()) << taken.body.toStdString();
    EXPECT_EQ(rpc(u"pc_login_poll"_s, {{u"p_code"_s, good}, {u"p_secret"_s, secret}}).body, "null");
    const QByteArray verify =
        QJsonDocument(QJsonObject{{u"type"_s, u"magiclink"_s}, {u"token_hash"_s, token}}).toJson();
    EXPECT_EQ(server().request("POST", u"/auth/v1/verify"_s, verify).status, 200);
    EXPECT_NE(server().request("POST", u"/auth/v1/verify"_s, verify).status, 200);
    EXPECT_EQ(server().sql(u"select count(*) from public.pc_logins where user_id = '%1'"_s.arg(phone.userId)),
              u"0"_s) << "ended and handed-out codes are gone";

    // Ten approvals in ten minutes per account, misses included, then 429 (three were used above).
    int status = 0;
    for (int i = 0; i < 9 && status != 429; ++i) {
        const QString c = pcLoginCode();
        ASSERT_EQ(start(c, secret).status, 204);
        status = rpc(u"pc_login_approve"_s, {{u"p_code"_s, c}}, &phone).status;
    }
    EXPECT_EQ(status, 429);
}

TEST(AccountDialogCloud, AnExpiredPhoneCodeIsReplacedAndAClosedDialogStopsPolling)
{
    ASSERT_TRUE(server().ok()) << server().error().toStdString();
    ManualClock clock;
    Pc pc(&clock);
    std::unique_ptr<AccountDialog> d = pc.dialog();
    ASSERT_TRUE(waitUntil([&] { return d->pcCode().has_value() && d->polling(); }));
    const QString first = *d->pcCode();
    clock.advance(AccountDialog::kPollMs);
    clock.advance(AccountDialog::kCodeLifeMs);
    ASSERT_TRUE(waitUntil([&] {
        if (d->polling() && d->pcCode() == first)
            clock.advance(AccountDialog::kPollMs);
        return d->pcCode() && *d->pcCode() != first;
    })) << "a new code about 300 s after the first";
    ASSERT_TRUE(waitUntil([&] { return d->polling(); }));
    d->reject();
    EXPECT_FALSE(d->polling());
    EXPECT_EQ(clock.pending(), 0) << "no tick left armed";
}

} // namespace
