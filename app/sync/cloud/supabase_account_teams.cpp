/*
 * Keeps the account's teams and PCs as rows of two cloud tables. Each request method builds its
 * query or rows, starts the matching CloudClient call and awaits it, so a failure of the call
 * reaches the awaiting caller.
 */
#include "app/sync/cloud/supabase_account_teams.h"

#include "app/sync/cloud/cloud_client.h"

#include <QJsonObject>
#include <QUrl>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {
const QString kTable = u"user_teams"_s;
const QString kPcs = u"user_pcs"_s;
} // namespace

QCoro::Task<QJsonArray> SupabaseAccountTeamsApi::list()
{
    const QString query = u"select=*"_s;
    auto call = _client.select(kTable, query);
    co_return co_await std::move(call);
}

QCoro::Task<> SupabaseAccountTeamsApi::upsert(QJsonArray rows)
{
    const QStringList columns{u"team_id"_s, u"name"_s, u"color"_s, u"key"_s, u"owner"_s, u"updated_at"_s};
    auto call = _client.upsert(kTable, rows, columns);
    co_await std::move(call);
}

QCoro::Task<> SupabaseAccountTeamsApi::remove(QString teamId)
{
    // Percent-encoded so that the id stays one value of the filter: a&b becomes team_id=eq.a%26b
    // and does not start a second query parameter.
    const QString query = u"team_id=eq."_s + QString::fromLatin1(QUrl::toPercentEncoding(teamId));
    auto call = _client.remove(kTable, query);
    co_await std::move(call);
}

QCoro::Task<QJsonArray> SupabaseAccountTeamsApi::pcs()
{
    const QString query = u"select=pc,pub"_s;
    auto call = _client.select(kPcs, query);
    co_return co_await std::move(call);
}

QCoro::Task<> SupabaseAccountTeamsApi::addPc(QString pc, QString pub)
{
    const QJsonArray rows{QJsonObject{{"pc"_L1, pc}, {"pub"_L1, pub}}};
    const QStringList columns{u"pc"_s, u"pub"_s};
    auto call = _client.upsert(kPcs, rows, columns);
    co_await std::move(call);
}

QString SupabaseAccountTeamsApi::account() const
{
    // Empty while the client has no user id.
    return _client.userId().value_or(QString());
}

} // namespace tivomer
