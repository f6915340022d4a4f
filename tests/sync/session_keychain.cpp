// The cloud session in the system's credential store: with a real Secret Service (gnome-keyring on
// a private session bus) it is kept and read back; without one the next start is signed out and no
// file anywhere holds a token.
#include "app/platform/secure_secret_store.h"
#include "app/sync/cloud/cloud_client.h"
#include "support/sync_support.h"
#include "tests/support/secret_service.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

// Signs the address in on a client over the store; the session's refresh token.
QString signInOver(const SecureSecretStore& store, const QString& email)
{
    CloudClient client(serverConfig(), &store);
    QCoro::waitFor(client.sendEmailCode(email));
    QCoro::waitFor(client.verifyEmailCode(email, syncServer().lastMail(email).value("code").toString()));
    if (!client.session())
        return {};
    rememberSecret(client.session()->accessToken);
    rememberSecret(client.session()->refreshToken);
    return client.session()->refreshToken;
}

bool anyFileHolds(const QString& folder, const QString& text)
{
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text.toUtf8()))
            return true;
    }
    return false;
}

} // namespace

TEST(CloudSessionKeychain, KeptInTheSecretServiceAndReadBackAtTheNextStart)
{
    ASSERT_TRUE(SecretService::shared().isRunning()) << SecretService::shared().error().toStdString();
    ASSERT_TRUE(syncServer().ok()) << syncServer().error().toStdString();
    const std::unique_ptr<SecureSecretStore> store = makeSecureSecretStore();
    const QString refresh = signInOver(*store, freshEmail("keychain"));
    ASSERT_FALSE(refresh.isEmpty());

    CloudClient next(serverConfig(), store.get());
    QCoro::waitFor(next.loadSession());
    ASSERT_TRUE(next.session());
    EXPECT_EQ(next.session()->refreshToken, refresh);
    QCoro::waitFor(next.signOut());

    CloudClient after(serverConfig(), store.get());
    QCoro::waitFor(after.loadSession());
    EXPECT_FALSE(after.session());
}

TEST(CloudSessionKeychain, MailedLinkCompletesAfterARestartFromTheKeptVerifier)
{
    ASSERT_TRUE(SecretService::shared().isRunning()) << SecretService::shared().error().toStdString();
    ASSERT_TRUE(syncServer().ok()) << syncServer().error().toStdString();
    const QString email = freshEmail("keychainlink");
    {
        const std::unique_ptr<SecureSecretStore> store = makeSecureSecretStore();
        CloudClient asking(serverConfig(), store.get());
        QCoro::waitFor(asking.sendEmailCode(email, QStringLiteral("mirovat://auth/callback")));
    }
    const QUrl back = openMailedLink(syncServer().lastMail(email).value("link").toString());

    // The next run: a new store object and client over the same Secret Service.
    const std::unique_ptr<SecureSecretStore> store = makeSecureSecretStore();
    CloudClient later(serverConfig(), store.get());
    QCoro::waitFor(later.loadSession());
    ASSERT_TRUE(QCoro::waitFor(later.handleLink(back)));
    ASSERT_TRUE(later.session());
    rememberSecret(later.session()->accessToken);
    rememberSecret(later.session()->refreshToken);
    EXPECT_EQ(later.session()->user.email, email);
    EXPECT_FALSE(QCoro::waitFor(store->read(serverConfig().verifierKey())).secret);
    QCoro::waitFor(later.signOut());
}

TEST(NoSecretService, SignedOutAtTheNextStartAndNoTokenInAFile)
{
    ASSERT_TRUE(hasSessionBus());
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral(".local/share")).toUtf8());
    ASSERT_TRUE(syncServer().ok()) << syncServer().error().toStdString();
    const std::unique_ptr<SecureSecretStore> store = makeSecureSecretStore();
    const QString refresh = signInOver(*store, freshEmail("nokeychain"));
    ASSERT_FALSE(refresh.isEmpty()); // signed in for this run

    CloudClient next(serverConfig(), store.get());
    QCoro::waitFor(next.loadSession());
    EXPECT_FALSE(next.session());
    EXPECT_FALSE(anyFileHolds(home.path(), refresh));
}
