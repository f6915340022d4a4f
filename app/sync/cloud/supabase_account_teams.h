/*
 * Declares the form of AccountTeamsApi that sends its requests through a CloudClient.
 */
#pragma once

#include "app/sync/lan/account_teams.h"

namespace tivomer {

class CloudClient;

// Over the shared, signed-in cloud client.
class SupabaseAccountTeamsApi final : public AccountTeamsApi
{
public:
    explicit SupabaseAccountTeamsApi(CloudClient& client) : _client(client) {}
    QCoro::Task<QJsonArray> list() override;
    QCoro::Task<> upsert(QJsonArray rows) override;
    QCoro::Task<> remove(QString teamId) override;
    QCoro::Task<QJsonArray> pcs() override;
    QCoro::Task<> addPc(QString pc, QString pub) override;
    QString account() const override;

private:
    // Not owned: the client has to outlive this object and each call still being awaited.
    CloudClient& _client;
};

} // namespace tivomer
