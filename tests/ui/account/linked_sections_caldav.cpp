// The linked calendars section against Radicale: an account connected through the form, its
// events read, its calendars switched, a refused password shown with the input kept, and the
// account disconnected; the feeds section's rows, status and removal over a real HTTP feed.
#include "app/data/calendar_feeds.h"
#include "app/i18n/app_lang.h"
#include "app/i18n/tr.h"
#include "app/platform/preference_store.h"
#include "app/sync/caldav/caldav_client.h"
#include "app/sync/caldav/caldav_sync.h"
#include "app/ui/account/linked_sections.h"
#include "app/ui/widgets/home_dialog.h"
#include "tests/support/caldav_servers.h"
#include "tests/support/http_test_server.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/wait_until.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace tivomer;
using namespace Qt::StringLiterals;
using tivomer::testing::CalDavServer;
using tivomer::testing::HttpTestServer;
using tivomer::testing::MemorySecretStore;
using tivomer::testing::waitUntil;

namespace {

// The result of mkpath is not checked; if the directory can't be made, it is the save in render
// that fails.
QString renderDir()
{
    const QString dir = QStringLiteral(TIVOMER_BINARY_DIR "/renders/account");
    QDir().mkpath(dir);
    return dir;
}

// Borrows the section for one picture: it is placed in a temporary frame, drawn and released
// again, so the caller can go on using it. A failed save is recorded as a test failure but does
// not stop the test.
void render(QWidget& section, const DeskTheme& theme, const QString& name)
{
    QWidget frame;
    frame.setAutoFillBackground(true);
    QPalette p = frame.palette();
    // The section is drawn over the theme's own background, so the night pictures are not set on
    // the default window colour.
    p.setColor(QPalette::Window, theme.background());
    frame.setPalette(p);
    auto* box = new QVBoxLayout(&frame);
    box->setContentsMargins(16, 16, 16, 16);
    section.setParent(&frame);
    box->addWidget(&section);
    // Only the width is fixed; adjustSize then picks the height the content needs at that width.
    frame.setFixedWidth(480);
    frame.adjustSize();
    frame.show();
    // Lets pending layout and show events run before the frame's size is read for the image.
    QCoreApplication::processEvents();
    // Twice the pixels with a device pixel ratio of 2: the 480 wide frame gives an image 960
    // pixels wide, drawn at the same logical size.
    QImage image(frame.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    frame.render(&image);
    EXPECT_TRUE(image.save(renderDir() + u'/' + name + u".png"_s));
    // Must happen before the frame goes out of scope. A QWidget deletes its children, and the
    // sections passed in are local variables of the tests, so they would be destroyed twice.
    section.setParent(nullptr);
}

// Reads the texts of all labels with this object name, at any depth. The tests call it anew on
// each poll rather than keep label pointers, so it stays valid when rows are replaced.
QStringList labels(const QWidget& w, const QString& name)
{
    QStringList out;
    for (const QLabel* l : w.findChildren<QLabel*>(name))
        out << l->text();
    return out;
}

// One account goes through its whole life, and each stage starts from the state the previous one
// left: refused, connected, synced, one calendar switched off, disconnected.
TEST(LinkedSections, CalDavAccountConnectsSwitchesAndDisconnects)
{
    // Later checks compare Korean status and button texts, so the language is fixed for the whole
    // test.
    ScopedAppLangForTesting ko(AppLang::ko);
    CalDavServer& server = CalDavServer::shared(CalDavServer::Kind::radicale);
    ASSERT_TRUE(server.isRunning()) << server.error().toStdString();
    const QString user = u"section"_s;
    // The returned path is joined to the file name by plain concatenation below, so it has to end
    // in a slash.
    const QString calendar = server.addUser(user, u"학교"_s);
    {
        // A separate client puts one event on the server before the section connects, so the event
        // can reach the sync only by being fetched.
        CalDavClient other({.base = server.base(), .user = user, .password = server.password()});
        // An all-day event on 18 December 2026, inside the December range asked for after
        // connecting.
        const QString ics = u"BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:s1\r\n"
                            u"DTSTART;VALUE=DATE:20261218\r\nSUMMARY:운동회\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n"_s;
        // The result is dropped here; if the event was not stored, the later wait for December
        // entries runs out instead.
        const auto put = QCoro::waitFor(other.put(calendar + u"s1.ics"_s, ics, QString()));
        (void)put;
    }
    // The order of these locals matters: sync gets pointers to prefs and secrets, and section
    // works on sync. Destruction runs in reverse, so each is gone before what it uses.
    QTemporaryDir dir;
    PreferenceStore prefs(dir.filePath(u"preferences.json"_s));
    MemorySecretStore secrets;
    CalDavSync sync(dir.filePath(u"caldav"_s),
                    CalDavSyncOptions{.preferences = &prefs, .secrets = &secrets, .periodicRefresh = false});
    // The first provider in the list is the one selected at the start. The flag after the list
    // offers connecting; the list-only test passes false there and finds no button.
    AccountsSection section(sync, nullptr, {CalDavProvider::icloud, CalDavProvider::other}, true, DeskTheme::planner());
    EXPECT_EQ(section.provider(), CalDavProvider::icloud);
    section.findChild<QPushButton*>(u"linked-open-form"_s)->click();
    ASSERT_TRUE(section.formOpen());
    section.chooseProvider(CalDavProvider::other);
    // The section has not been shown yet, so isVisible would be false for every field. isVisibleTo
    // asks whether the field would appear once the section does.
    EXPECT_TRUE(section.serverField()->isVisibleTo(&section));
    EXPECT_EQ(section.passwordField()->echoMode(), QLineEdit::Password);

    // A refused password: the sync's message, the form open with what was typed.
    section.serverField()->setText(server.base().toString());
    section.userField()->setText(user);
    section.passwordField()->setText(u"wrong"_s);
    // Connecting runs asynchronously. The section is busy until the server has answered, so the
    // error and the form are looked at only after the wait.
    section.connectAccount();
    ASSERT_TRUE(waitUntil([&] { return !section.busy(); }, 30000));
    ASSERT_TRUE(section.error());
    EXPECT_TRUE(section.formOpen());
    EXPECT_EQ(section.userField()->text(), user);
    EXPECT_EQ(section.serverField()->text(), server.base().toString());
    render(section, DeskTheme::planner(), u"linked-error-planner"_s);

    // Only the password is typed again. Server and user are still those of the refused attempt, so
    // this also shows that the kept input is usable.
    section.passwordField()->setText(server.password());
    section.findChild<QPushButton*>(u"linked-connect"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return !section.busy(); }, 30000));
    EXPECT_EQ(section.error(), std::nullopt);
    EXPECT_FALSE(section.formOpen());
    // Success clears the user name and password but keeps the server address, unlike a refusal,
    // which keeps the user name as well.
    EXPECT_TRUE(section.userField()->text().isEmpty());
    EXPECT_TRUE(section.passwordField()->text().isEmpty());
    EXPECT_EQ(section.serverField()->text(), server.base().toString()) << "the address stays";
    ASSERT_EQ(section.listed().size(), 1);
    EXPECT_TRUE(secrets.values.values().contains(server.password())) << "the password is in the credential store";
    // The file is searched as raw text, so the password would be found under whatever key it had
    // been written.
    QFile stored(dir.filePath(u"preferences.json"_s));
    ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QString::fromUtf8(stored.readAll()).contains(server.password())) << "and nowhere else";
    // The account is listed before its events have necessarily arrived, so the entries are polled
    // for up to 30 seconds.
    ASSERT_TRUE(waitUntil([&] {
        return !sync.entriesBetween(QDate(2026, 12, 1), QDate(2026, 12, 31)).isEmpty();
    }, 30000)) << "its events reach the calendar";
    // The sync time and the labels are waited for one after the other, since the rows may be
    // redrawn later than the account data changes.
    ASSERT_TRUE(waitUntil([&] { return section.listed().first().lastSync.has_value(); }, 30000));
    ASSERT_TRUE(waitUntil([&] { return labels(section, u"linked-account-title"_s).size() == 1; }));
    EXPECT_EQ(labels(section, u"linked-account-title"_s).first(),
              providerLabel(CalDavProvider::other) + u" · "_s + user);
    // value(0) gives an empty string when there is no status label, so a poll that meets an empty
    // list just tries again; first() would not allow that.
    ASSERT_TRUE(waitUntil([&] { return labels(section, u"linked-account-status"_s).value(0).endsWith(u"맞춤"_s); }));

    auto* check = section.findChild<QCheckBox*>(u"linked-calendar"_s);
    ASSERT_NE(check, nullptr);
    EXPECT_TRUE(check->isChecked());
    render(section, DeskTheme::planner(), u"linked-account-planner"_s);
    {
        const DeskTheme& night = DeskTheme::byId(DeskThemeId::plannerNight);
        // A second section over the same sync shows the connected account together with an open
        // form. It ends with this block, before the account is changed further.
        AccountsSection dark(sync, nullptr, {CalDavProvider::icloud, CalDavProvider::other}, true, night);
        dark.openForm();
        render(dark, night, u"linked-account-form-plannerNight"_s);
    }
    // Looked up again because the earlier pointer would dangle if the rows had been rebuilt in the
    // meantime.
    check = section.findChild<QCheckBox*>(u"linked-calendar"_s);
    check->setChecked(false);
    // The box is changed in the section but the result is read from the sync, which proves that
    // the switch gets through to the account's calendar.
    ASSERT_TRUE(waitUntil([&] { return !sync.accounts().first().calendars.first().enabled; }));

    section.findChild<QPushButton*>(u"linked-disconnect"_s)->click();
    ASSERT_TRUE(waitUntil([&] { return section.listed().isEmpty(); }, 30000));
    ASSERT_TRUE(waitUntil([&] {
        // The button is searched for on each poll and checked for null, as it may be missing while
        // the section redraws.
        auto* open = section.findChild<QPushButton*>(u"linked-open-form"_s);
        return open && open->text() == tivomer::tr(u"계정 연결하기"_s);
    })) << "no account left: the first connect again";
}

// With connecting turned off, neither the form button nor the Google button is created at all;
// they are not merely hidden.
TEST(LinkedSections, ListOnlySectionOffersNoConnect)
{
    QTemporaryDir dir;
    PreferenceStore prefs(dir.filePath(u"preferences.json"_s));
    MemorySecretStore secrets;
    CalDavSync sync(dir.filePath(u"caldav"_s),
                    CalDavSyncOptions{.preferences = &prefs, .secrets = &secrets, .periodicRefresh = false});
    AccountsSection section(sync, nullptr, {CalDavProvider::naver}, false, DeskTheme::planner());
    EXPECT_EQ(section.findChild<QPushButton*>(u"linked-open-form"_s), nullptr);
    EXPECT_EQ(section.findChild<QPushButton*>(u"linked-google"_s), nullptr);
}

TEST(LinkedSections, FeedsShowCountTimeOrErrorAndUnsubscribe)
{
    ScopedAppLangForTesting ko(AppLang::ko);
    HttpTestServer web;
    ASSERT_TRUE(web.ok());
    // Two all-day events, which is where the expected count of 2 in the first feed's status comes
    // from.
    web.on(u"/school.ics"_s, [](const auto&, auto& exchange) {
        exchange.reply(200,
                       "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:a\r\n"
                       "DTSTART;VALUE=DATE:20261218\r\nSUMMARY:x\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:b\r\n"
                       "DTSTART;VALUE=DATE:20261219\r\nSUMMARY:y\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
                       {{"Content-Type", "text/calendar"}});
    });
    // The second feed always fails, so its row has to show something other than a plain count.
    web.on(u"/gone.ics"_s, [](const auto&, auto& exchange) { exchange.reply(404); });
    QTemporaryDir dir;
    PreferenceStore prefs(dir.filePath(u"preferences.json"_s));
    QJsonArray list;
    list.append(CalendarFeed{.id = u"f1"_s, .name = u"학교 행사"_s, .url = web.url(u"/school.ics"_s), .color = 2}.toJson());
    // The empty name is deliberate: the row must show the placeholder name for it.
    list.append(CalendarFeed{.id = u"f2"_s, .name = QString(), .url = web.url(u"/gone.ics"_s), .color = 4}.toJson());
    // The feeds enter through the stored preference, so it has to be written before CalendarFeeds
    // starts; the section is not used to subscribe.
    ASSERT_TRUE(prefs.setValue(u"calendar_feeds"_s, QString::fromUtf8(QJsonDocument(list).toJson())));
    CalendarFeeds feeds(dir.filePath(u"feeds"_s), CalendarFeedsOptions{.preferences = &prefs});

    // Before anything was read: a count of 0 and no time.
    const CalendarFeed unread{.id = u"x"_s, .url = u"https://example.org"_s};
    EXPECT_EQ(FeedsSection::status(unread), u"일정 0개"_s);

    QCoro::waitFor(feeds.start());
    FeedsSection section(feeds, DeskTheme::planner());
    // The size is tested first because s[0] and s[1] are valid only with two rows. The second feed
    // is finished once its status is no longer the unread "일정 0개". On a timeout the statuses last
    // shown are printed.
    ASSERT_TRUE(waitUntil([&] {
        const QStringList s = labels(section, u"feed-status"_s);
        return s.size() == 2 && s[0].startsWith(u"일정 2개 · "_s) && s[1] != u"일정 0개"_s;
    }, 30000)) << labels(section, u"feed-status"_s).join(u" | "_s).toStdString();
    EXPECT_TRUE(labels(section, u"feed-status"_s)[0].endsWith(u"에 받음"_s));
    EXPECT_EQ(labels(section, u"feed-name"_s), (QStringList{u"학교 행사"_s, u"이름 없는 캘린더"_s}));
    render(section, DeskTheme::planner(), u"feeds-planner"_s);
    {
        const DeskTheme& night = DeskTheme::byId(DeskThemeId::plannerNight);
        FeedsSection dark(feeds, night);
        render(dark, night, u"feeds-plannerNight"_s);
    }

    // Rows follow the stored order, so the first remove button belongs to the school feed and the
    // unnamed one must remain.
    section.findChildren<QPushButton*>(u"feed-remove"_s).first()->click();
    ASSERT_TRUE(waitUntil([&] { return feeds.feeds().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return labels(section, u"feed-name"_s) == QStringList{u"이름 없는 캘린더"_s}; }));
    // Only the removed feed had events in December, so an empty range shows that its entries went
    // with it.
    EXPECT_TRUE(feeds.entriesBetween(QDate(2026, 12, 1), QDate(2026, 12, 31)).isEmpty());
}

} // namespace
