#pragma once

#include "app/platform/secure_secret_store.h"

namespace tivomer {

// The Secret Service (GNOME Keyring, KeePassXC, KWallet's bridge) through QtKeychain, never with
// its plain-file fallback. An entry is found by the service name and the key.
class KeychainSecretStore final : public SecureSecretStore
{
public:
    QCoro::Task<SecretRead> read(QString key) const override;
    [[nodiscard]] QCoro::Task<SecretWrite> write(QString key, QString secret) const override;
    QCoro::Task<> remove(QString key) const override;
};

} // namespace tivomer
