#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tivomer {

// What a read found. A store that could not be asked (no Secret Service, a refused call) finds
// nothing, like a key that was never written; `error` tells the two apart for a log.
struct SecretRead
{
    std::optional<QString> secret{};
    QString error{}; // empty when the store answered
};

struct SecretWrite
{
    bool ok = false;
    QString message{}; // ready to show when the write failed: "로그인 정보를 이 PC에 저장하지 못했어요."
    QString detail{};  // the system's own reason, for a log

    explicit operator bool() const { return ok; }
};

// The signed-in user's credential store of the system: the Windows Credential Manager, the Secret
// Service on Linux. Secrets go nowhere else: when the store cannot be reached, reads find nothing
// and writes fail; there is no file to fall back on. Keys are free texts ("caldav:" + account id,
// the cloud session's key, ...). Operations may be awaited from the UI thread and never block it
// for longer than one short system call.
class SecureSecretStore
{
public:
    // The common part of every entry's name in the store.
    static constexpr auto serviceName = "Mirovat Sync";

    virtual ~SecureSecretStore() = default;

    virtual QCoro::Task<SecretRead> read(QString key) const = 0;
    // Creates or replaces the secret of the key.
    [[nodiscard]] virtual QCoro::Task<SecretWrite> write(QString key, QString secret) const = 0;
    // Whether the key existed, or the removal worked, is not reported.
    virtual QCoro::Task<> remove(QString key) const = 0;

    // The text a failed write shows, in the interface language.
    static QString writeFailedText();
};

// The store of the platform the program runs on.
std::unique_ptr<SecureSecretStore> makeSecureSecretStore();

} // namespace tivomer
