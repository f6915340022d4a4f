#pragma once

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace tivomer {

class CloudClient;
class RealtimeChannel;

// The sync's access to the cloud table `entries`, through the signed-in client. Rows are read in
// pages by the pair (server_updated_at, id), so rows that share one stamp across a page boundary
// are neither skipped nor read twice; the cursor text holds both.
class SupabaseRemote final
{
    Q_DISABLE_COPY_MOVE(SupabaseRemote)

public:
    static constexpr int pageSize = 1000;
    static constexpr int upsertChunk = 500;
    static constexpr auto table = "entries";

    explicit SupabaseRemote(CloudClient& client) : _client(client) {}

    // The signed-in account, none while signed out.
    std::optional<QString> userId() const;

    // Every row after the cursor (all rows without one), all pages, in cursor order.
    QCoro::Task<QList<QJsonObject>> pullSince(std::optional<QString> cursor);
    // The same rows, handed to onPage one page at a time as they arrive; the next page is already
    // asked for while onPage runs. An exception of onPage ends the read.
    QCoro::Task<> pullPages(std::optional<QString> cursor,
                            std::function<void(const QList<QJsonObject>& page)> onPage);
    // The rows in requests of at most upsertChunk rows, in order; each chunk that the cloud accepted
    // is reported before the next one goes, so a failure later keeps the earlier ones' effect.
    QCoro::Task<> upsert(QList<QJsonObject> rows, std::function<void(int from, int count)> accepted = {});

    // The cursor that follows the row; none when the row lacks its stamp or id.
    static std::optional<QString> cursorOf(const QJsonObject& row);

    // The realtime feed of the signed-in account's rows: inserted and updated records go to
    // onRecord, channel failures to onError. Destroying the handle removes the channel.
    class Subscription
    {
    public:
        virtual ~Subscription() = default;
    };
    std::unique_ptr<Subscription> changes(std::function<void(const QJsonObject& record)> onRecord,
                                          std::function<void(const QString& error)> onError);

private:
    static QString _pageQuery(const std::optional<QString>& after);

    CloudClient& _client;
};

} // namespace tivomer
