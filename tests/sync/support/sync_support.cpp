/*
 * Gives the sync tests one shared cloud server, signed-in clients on it, and ways to wait for a
 * task and read its failure as a value. A message handler installed for the whole run keeps a copy
 * of each log line and passes it on. Tokens handed to rememberSecret are searched for in those
 * lines at teardown, so a token obtained by other means than signInClient must be registered by
 * the test itself.
 */
#include "support/sync_support.h"

#include "tests/support/wait_until.h"

#include <QCoro/QCoroTask>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUuid>
#include <gtest/gtest.h>

namespace tivomer::testing {

namespace {

QMutex logMutex;
QStringList& logLines()
{
    static QStringList lines;
    return lines;
}
QStringList& secrets()
{
    static QStringList list;
    return list;
}
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    {
        // The lock ends before the message is passed on: the mutex is not recursive, so a previous
        // handler that logs again would otherwise deadlock here.
        QMutexLocker lock(&logMutex);
        logLines().append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

// Installed before any test runs; checks at the end that no token reached the log.
class NoSecretInLogs final : public ::testing::Environment
{
public:
    void SetUp() override { previousHandler = qInstallMessageHandler(recordMessage); }
    void TearDown() override
    {
        qInstallMessageHandler(previousHandler);
        int leaks = 0;
        for (const QString& line : std::as_const(logLines())) {
            for (const QString& s : std::as_const(secrets())) {
                // Strings under 8 characters are passed over, as they could match ordinary text by
                // chance.
                if (s.size() >= 8 && line.contains(s))
                    ++leaks;
            }
        }
        EXPECT_EQ(leaks, 0) << "a token reached the log";
    }
};

// Runs during static initialisation, so the environment is registered before RUN_ALL_TESTS.
// GoogleTest owns and deletes it.
const auto* const noSecretInLogs = ::testing::AddGlobalTestEnvironment(new NoSecretInLogs);

} // namespace

bool logContains(const QString& text)
{
    QMutexLocker lock(&logMutex);
    for (const QString& line : std::as_const(logLines())) {
        if (line.contains(text))
            return true;
    }
    return false;
}

CloudServer& syncServer()
{
    static CloudServer server(CloudServer::Options{
        {QStringLiteral("--redirect-prefix"), QStringLiteral("mirovat://auth/callback")}});
    return server;
}

void rememberSecret(const QString& secret)
{
    QMutexLocker lock(&logMutex);
    if (!secret.isEmpty() && !secrets().contains(secret))
        secrets().append(secret);
}

CloudConfig serverConfig()
{
    return {syncServer().baseUrl(), syncServer().publishableKey()};
}

QString freshEmail(const QString& tag)
{
    return tag + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::Id128).left(12) +
           QStringLiteral("@example.com");
}

SignedIn signInClient(const QString& email, SyncClock& clock)
{
    SignedIn s;
    s.email = email;
    // The client gets a raw pointer to the store, which stays valid when the struct is moved
    // because the store is on the heap.
    s.client = std::make_unique<CloudClient>(serverConfig(), s.secrets.get(), clock);
    QCoro::waitFor(s.client->sendEmailCode(email));
    const QString code = syncServer().lastMail(email).value("code").toString();
    QCoro::waitFor(s.client->verifyEmailCode(email, code));
    if (s.client->session()) {
        rememberSecret(s.client->session()->accessToken);
        rememberSecret(s.client->session()->refreshToken);
    }
    return s;
}

namespace {

QCoro::Task<std::pair<bool, int>> catching(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (const CloudError& e) {
        co_return std::make_pair(true, e.status);
    }
    co_return std::make_pair(false, 0);
}

} // namespace

std::optional<CloudError> cloudErrorOf(QCoro::Task<> task)
{
    // The task is a parameter, not a capture, so the coroutine frame owns it while suspended.
    return QCoro::waitFor([](QCoro::Task<> t) -> QCoro::Task<std::optional<CloudError>> {
        try {
            co_await std::move(t);
        } catch (const CloudError& e) {
            co_return e;
        }
        co_return std::nullopt;
    }(std::move(task)));
}

QUrl openMailedLink(const QString& link)
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(link)};
    // Qt 6 follows redirects by default, and the Location wanted here would be lost.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = manager.get(request);
    waitUntil([&] { return reply->isFinished(); });
    const QUrl location = QUrl(QString::fromUtf8(reply->rawHeader("Location")));
    if (location.isEmpty())
        ADD_FAILURE() << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << " "
                      << reply->readAll().toStdString();
    reply->deleteLater();
    return location;
}

bool failsWithCloudError(QCoro::Task<> task, int* status)
{
    const auto [failed, code] = QCoro::waitFor(catching(std::move(task)));
    // Success writes 0, overwriting any earlier status.
    if (status)
        *status = code;
    return failed;
}

} // namespace tivomer::testing
