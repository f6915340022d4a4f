#pragma once

#include "memo/calendar_bridge.h"
#include "memo/store.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QThread;

namespace tivomer {
class SecureSecretStore;
}

namespace brimlote {

struct CloudConfig
{
    QString base;
    QString key;
};

// The first of: sync.json in the data folder ("URL" and "Key" in any case, both non-empty texts);
// the calendar project's cloud defaults in the first of the project folders whose file names both
// (see projectFolders). None: no cloud.
std::optional<CloudConfig> cloudConfig(const QString& dataFolder, const QStringList& projectFolders = {});

// A developer's checkout of the calendar, where its cloud defaults stand: "tivomer" under the
// user's Documents folder, then under the OneDrive Documents folder.
QStringList projectFolders();
// The file inside a project folder that holds the defaults, each as
// "SUPABASE_URL", defaultValue: "…" (single or double quotes).
inline constexpr const char* kProjectConfigFile = "config/cloud_defaults.conf";
// Both defaults read from such a text, or none.
std::optional<CloudConfig> projectCloudDefaults(const QString& text);

// Where the sign-in lives: the system's credential store, never a plain file. Blocking calls,
// made from the thread that asks.
class SessionVault
{
public:
    virtual ~SessionVault() = default;
    virtual std::optional<QString> read() = 0;
    virtual bool write(const QString& secret) = 0;
    virtual void remove() = 0;
};

// The credential store under one key.
std::unique_ptr<SessionVault> makeSecretStoreVault(std::shared_ptr<tivomer::SecureSecretStore> store,
                                                   QString key);

// One answer: status 0 when none came.
struct HttpAnswer
{
    int status = 0;
    QByteArray body;
    QString error;
    bool ok() const { return status > 0 && status < 300; }
    QString message() const
    {
        return status == 0 ? error : QStringLiteral("%1 %2").arg(status).arg(QString::fromUtf8(body));
    }
};

// The cloud client of the memo program: the e-mail code sign-in, the memos' push and pull against
// the table notes, and the copies of memo entries into the table entries. Requests block the
// calling thread; the sync runner runs them on a thread of its own.
class Cloud final
{
public:
    static constexpr int requestTimeoutMs = 20000;
    static constexpr int pageSize = 1000;
    static constexpr qint64 maxBodyBytes = 8 * 1024 * 1024;
    // A refresh whose answer is lost is asked again before the server's reuse interval ends.
    static constexpr int refreshTries = 3;
    static constexpr int refreshTryTimeoutMs = 3000;

    struct Hooks
    {
        std::function<void()> signedOut;                                          // from any thread
        std::function<void(QStringList changed, QStringList created)> pulled;     // from any thread
    };

    Cloud(CloudConfig config, Store& store, SessionVault& vault, Hooks hooks = {});
    ~Cloud();
    Cloud(const Cloud&) = delete;
    Cloud& operator=(const Cloud&) = delete;

    bool signedIn();
    tivomer::Result<void> sendCode(const QString& email);
    tivomer::Result<void> verify(const QString& email, const QString& code);
    void setSession(const QString& access, const QString& refresh, qint64 expiresIn);
    void signOut();
    // A fresh access token, refreshing first when it expires within 60 s; "auth" when signed out.
    tivomer::Result<QString> token();

    // Starts the runner, or asks it for one more round.
    void syncNow();
    // Waits until no runner is active.
    void waitIdle();
    tivomer::Result<void> syncOnce();
    tivomer::Result<void> pushEntries(const QList<EntryRow>& rows);
    // (created, changed)
    std::pair<bool, bool> applyRemote(const Note& remote);

    HttpAnswer request(const QByteArray& method, const QString& path, const QByteArray& body, const QString& token,
                       const QByteArray& prefer, int timeoutMs = requestTimeoutMs) const;

private:
    void runner();

    CloudConfig _config;
    Store& _store;
    SessionVault& _vault;
    Hooks _hooks;

    std::mutex _mu;
    QString _access;
    QString _refresh;
    UtcInstant _expires;
    bool _running = false;
    bool _again = false;
    std::unique_ptr<QThread> _thread;
};

} // namespace brimlote
