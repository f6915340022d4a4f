// The credential store over a real Secret Service (gnome-keyring-daemon on a private session bus),
// and over a session bus where no Secret Service runs.
#include "app/i18n/app_lang.h"
#include "app/platform/secure_secret_store.h"
#include "tests/support/secret_service.h"

#include <QCoro/QCoroTask>
#include <QProcess>
#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;
using testing::SecretService;

namespace {

SecretRead readNow(const SecureSecretStore& store, const QString& key)
{
    return QCoro::waitFor(store.read(key));
}

SecretWrite writeNow(const SecureSecretStore& store, const QString& key, const QString& secret)
{
    return QCoro::waitFor(store.write(key, secret));
}

// The secret as another client of the Secret Service finds it.
QString lookedUpElsewhere(const QString& key)
{
    QProcess tool;
    tool.start(u"secret-tool"_s, {u"lookup"_s, u"server"_s, QString::fromLatin1(SecureSecretStore::serviceName),
                                  u"user"_s, key});
    if (!tool.waitForFinished(20000))
        return u"<no answer>"_s;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

class SecretStore : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(SecretService::shared().isRunning()) << SecretService::shared().error().toStdString(); }

    std::unique_ptr<SecureSecretStore> store = makeSecureSecretStore();
};

} // namespace

TEST_F(SecretStore, SecretsRoundTripAndAreFoundByTheirKey)
{
    const struct
    {
        const char* name;
        QString key;
        QString secret;
    } cases[] = {
        {"app password of an account", u"caldav:m3x7kq2w1"_s, u"abcd-efgh-ijkl-mnop"_s},
        {"Korean and symbols", u"caldav:ko"_s, u"비밀번호-한글 🔑 \"quoted\" \\ slash"_s},
        {"long refresh token", u"caldav:google"_s, QString(2048, u'x')},
        {"empty secret", u"cloud:session"_s, QString()},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeNow(*store, c.key, c.secret)) << c.name;
        const SecretRead read = readNow(*store, c.key);
        EXPECT_EQ(read.secret, c.secret) << c.name;
        EXPECT_TRUE(read.error.isEmpty()) << c.name << ": " << read.error.toStdString();
    }
    // Stored as the service's own entry, under the key, as UTF-8.
    EXPECT_EQ(lookedUpElsewhere(u"caldav:ko"_s), u"비밀번호-한글 🔑 \"quoted\" \\ slash"_s);
    // A key is matched whole.
    EXPECT_FALSE(readNow(*store, u"caldav:m3x7kq2w"_s).secret);
}

TEST_F(SecretStore, WritingAgainReplacesAndDeletingLeavesNothing)
{
    const QString key = u"caldav:replace"_s;
    ASSERT_TRUE(writeNow(*store, key, u"첫 번째"_s));
    ASSERT_TRUE(writeNow(*store, key, u"두 번째"_s));
    EXPECT_EQ(readNow(*store, key).secret, u"두 번째"_s);
    ASSERT_TRUE(writeNow(*store, u"caldav:other"_s, u"남는 것"_s));

    QCoro::waitFor(store->remove(key));
    const SecretRead gone = readNow(*store, key);
    EXPECT_FALSE(gone.secret);
    EXPECT_TRUE(gone.error.isEmpty()) << "a missing key is not a failure: " << gone.error.toStdString();
    EXPECT_EQ(lookedUpElsewhere(key), QString());
    EXPECT_EQ(readNow(*store, u"caldav:other"_s).secret, u"남는 것"_s);

    // Deleting what is not there, twice, is quiet.
    QCoro::waitFor(store->remove(key));
    QCoro::waitFor(store->remove(u"caldav:never-written"_s));
    EXPECT_FALSE(readNow(*store, u"caldav:never-written"_s).secret);
}

// Run in a process of its own whose bus has no Secret Service (see CMakeLists.txt).
TEST(NoSecretService, ReadsFindNothingWithAReasonAndWritesFailWithTheText)
{
    ScopedAppLangForTesting ko(AppLang::ko); // the message is compared in Korean
    ASSERT_TRUE(testing::hasSessionBus());
    const auto store = makeSecureSecretStore();
    const SecretRead read = readNow(*store, u"caldav:any"_s);
    EXPECT_FALSE(read.secret);
    EXPECT_FALSE(read.error.isEmpty());

    const SecretWrite write = writeNow(*store, u"caldav:any"_s, u"secret"_s);
    EXPECT_FALSE(write);
    EXPECT_EQ(write.message, u"로그인 정보를 이 PC에 저장하지 못했어요."_s);
    EXPECT_FALSE(write.detail.isEmpty());
    QCoro::waitFor(store->remove(u"caldav:any"_s));
    EXPECT_FALSE(readNow(*store, u"caldav:any"_s).secret);
}

} // namespace tivomer
