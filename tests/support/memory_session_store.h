#pragma once

#include "app/sync/cloud/cloud_client.h"

#include <QMap>

namespace tivomer::testing {

// A credential store that lives in memory, for tests whose subject is not the store itself.
class MemorySessionStore final : public CloudSessionStore
{
public:
    QCoro::Task<std::optional<QString>> read(const QString& key) override
    {
        if (!values.contains(key))
            co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<bool> write(const QString& key, const QString& value) override
    {
        values.insert(key, value);
        co_return true;
    }
    QCoro::Task<bool> remove(const QString& key) override
    {
        values.remove(key);
        co_return true;
    }
    QMap<QString, QString> values;
};

} // namespace tivomer::testing
