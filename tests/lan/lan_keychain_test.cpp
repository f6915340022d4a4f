#include "app/i18n/app_lang.h"
#include "app/platform/secure_secret_store.h"
#include "app/sync/lan/lan_teams.h"
#include "support/lan_test_support.h"
#include "tests/support/secret_service.h"
#include "tests/support/wait_until.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tivomer {
namespace {

// The keys of an old teams.json move into the real Secret Service, whose answers come later
// than the start of the team calendars.
TEST(LanKeychainTest, AnOldFileMovesToTheSecretServiceAndReadsBack)
{
    ASSERT_TRUE(testing::SecretService::shared().isRunning())
        << testing::SecretService::shared().error().toStdString();
    ScopedAppLangForTesting korean{AppLang::ko};
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int udpPort = freeUdpPort();
    const auto make = [&](const SecureSecretStore* store) {
        auto teams = std::make_unique<LanTeams>(dir.filePath(u"a"_s), loopbackSettings(udpPort));
        teams->setSecretStore(store);
        teams->start();
        EXPECT_TRUE(testing::waitUntil([&] { return teams->started(); }));
        return teams;
    };
    const auto fileBytes = [&] {
        QFile file(dir.filePath(u"a/teams.json"_s));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    auto old = make(nullptr);
    const QString teamId = old->createTeam(u"가족"_s).id;
    const QString key = old->team(teamId)->key;
    const QString secret = old->secret();
    const QByteArray privateKey = old->_signingKeys().secretKey;
    old.reset();
    ASSERT_TRUE(fileBytes().contains(key.toLatin1()));

    const auto store = makeSecureSecretStore();
    auto teams = make(store.get());
    ASSERT_TRUE(testing::waitUntil([&] { return !teams->secretsInFile(); }));
    const QByteArray bytes = fileBytes();
    EXPECT_FALSE(bytes.contains(key.toLatin1()));
    EXPECT_FALSE(bytes.contains(secret.toLatin1()));
    EXPECT_FALSE(bytes.contains(privateKey.left(30).toBase64()));
    teams.reset();

    teams = make(store.get());
    ASSERT_NE(teams->team(teamId), nullptr);
    EXPECT_EQ(teams->team(teamId)->key, key);
    EXPECT_EQ(teams->secret(), secret);
    EXPECT_EQ(teams->_signingKeys().secretKey, privateKey);
    EXPECT_FALSE(fileBytes().contains(key.toLatin1()));
}

} // namespace
} // namespace tivomer
