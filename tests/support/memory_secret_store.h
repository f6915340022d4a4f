#pragma once

#include "app/platform/secure_secret_store.h"

#include <QMap>

namespace tivomer::testing {

// A credential store that lives in memory, for tests whose subject is not the store itself.
class MemorySecretStore final : public SecureSecretStore
{
public:
    QCoro::Task<SecretRead> read(QString key) const override
    {
        if (!values.contains(key))
            co_return SecretRead{};
        co_return SecretRead{values.value(key), {}};
    }
    QCoro::Task<SecretWrite> write(QString key, QString secret) const override
    {
        values.insert(key, secret);
        co_return SecretWrite{true, {}, {}};
    }
    QCoro::Task<> remove(QString key) const override
    {
        values.remove(key);
        co_return;
    }
    mutable QMap<QString, QString> values;
};

} // namespace tivomer::testing
