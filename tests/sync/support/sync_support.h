#pragma once

#include "app/sync/cloud/cloud_client.h"
#include "cloud_fixture.h"
#include "tests/support/memory_secret_store.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>

namespace tivomer::testing {

// The cloud server of this program: one cluster, sign-in links back to the calendar allowed.
CloudServer& syncServer();

// Every token a test saw; the program fails at its end when any log line held one.
void rememberSecret(const QString& secret);

// A signed-in client on the program's server, its session in memory.
struct SignedIn
{
    std::unique_ptr<MemorySecretStore> secrets = std::make_unique<MemorySecretStore>();
    std::unique_ptr<CloudClient> client;
    QString email;
};
SignedIn signInClient(const QString& email, SyncClock& clock = SyncClock::system());

// True when some log line since the start of the program holds the text.
bool logContains(const QString& text);

// A fresh address per call, so tests do not share rows.
QString freshEmail(const QString& tag);

CloudConfig serverConfig();

// Waits for a task to end; true when it threw a CloudError (its status in *status).
// A task that may throw goes through one of these two: QCoro::waitFor never returns from
// one that throws after it suspended, and the test then looks like an unanswered request.
bool failsWithCloudError(QCoro::Task<> task, int* status = nullptr);
// The CloudError a task ended with, or none when it succeeded.
std::optional<CloudError> cloudErrorOf(QCoro::Task<> task);

// Opens the mailed link as a browser would (no project key, no redirect followed); the Location.
QUrl openMailedLink(const QString& link);

} // namespace tivomer::testing
