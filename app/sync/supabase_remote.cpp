/*
 * Reads, writes and watches the rows of one cloud table through the client. A pull turns its
 * cursor into a query, asks for page after page and takes each new cursor from the rows just
 * received; pullSince only gathers what pullPages hands out. Writes go up chunk by chunk, each
 * awaited before the next. The realtime side opens a channel for the account and ties its removal
 * to the returned handle. The sort order of the query and the comparison in its cursor filter must
 * stay in step, or pages would skip or repeat rows.
 */
#include "app/sync/supabase_remote.h"

#include "app/platform/error_boundary.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/cloud/realtime_client.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

namespace tivomer {

namespace {

constexpr QChar kCursorSeparator = QLatin1Char('|');

// A value inside a filter, quoted so that commas, dots and parentheses stay part of it.
QString filterQuoted(QString value)
{
    // Backslashes go first: a"b becomes a\"b, whereas the other order would double the backslash
    // just added and leave the quote bare.
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + value + QLatin1Char('"');
}

QString percentEncoded(const QString& text)
{
    // Encoding keeps a "+" in a stamp's zone offset from being read as a space, and an "&" from
    // starting a new parameter. The result is ASCII, so Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

std::optional<QString> SupabaseRemote::userId() const
{
    return _client.userId();
}

std::optional<QString> SupabaseRemote::cursorOf(const QJsonObject& row)
{
    const QJsonValue stamp = row.value("server_updated_at");
    const QJsonValue id = row.value("id");
    if (!stamp.isString() || !id.isString() || stamp.toString().isEmpty())
        return std::nullopt;
    // _pageQuery splits at the first separator, so the stamp must not contain one, while the id
    // may.
    return stamp.toString() + kCursorSeparator + id.toString();
}

QString SupabaseRemote::_pageQuery(const std::optional<QString>& after)
{
    // The id breaks ties between equal stamps, which gives the rows one fixed order. Rows without
    // a stamp sort last because cursorOf can make no cursor from them.
    QString query =
        QStringLiteral("select=*&order=server_updated_at.asc.nullslast,id.asc&limit=%1").arg(pageSize);
    if (!after)
        return query;
    // A cursor of an older form (a bare stamp) reads from that stamp on.
    const qsizetype cut = after->indexOf(kCursorSeparator);
    const QString stamp = cut < 0 ? *after : after->left(cut);
    // A bare stamp does not tell which of the rows sharing it were read, so gte reads them all
    // again rather than miss some.
    if (cut < 0)
        return query + QStringLiteral("&server_updated_at=gte.") + percentEncoded(stamp);
    const QString id = after->mid(cut + 1);
    // For the cursor "T5|b" this asks for stamps after T5, or T5 itself with an id above b: (T5,
    // c) comes, (T5, a) does not. Both values go in through one arg call, so a "%2" inside the
    // stamp is not replaced.
    return query + QStringLiteral("&or=") +
           percentEncoded(QStringLiteral("(server_updated_at.gt.%1,and(server_updated_at.eq.%1,id.gt.%2))")
                              .arg(filterQuoted(stamp), filterQuoted(id)));
}

QCoro::Task<QList<QJsonObject>> SupabaseRemote::pullSince(std::optional<QString> cursor)
{
    QList<QJsonObject> result;
    // Capturing result by reference works because this coroutine's frame, which holds it, lives
    // until pullPages has finished.
    std::function<void(const QList<QJsonObject>&)> onPage = [&result](const QList<QJsonObject>& page) {
        result.append(page);
    };
    co_await pullPages(std::move(cursor), std::move(onPage));
    co_return result;
}

QCoro::Task<> SupabaseRemote::pullPages(std::optional<QString> cursor,
                                        std::function<void(const QList<QJsonObject>& page)> onPage)
{
    std::optional<QString> after = cursor;
    QCoro::Task<QJsonArray> request = _client.select(QString::fromLatin1(table), _pageQuery(after));
    for (;;) {
        const QJsonArray page = co_await std::move(request);
        QList<QJsonObject> rows;
        rows.reserve(page.size());
        for (const QJsonValue& v : page)
            rows.append(v.toObject());
        // A full page may not be the last. With exactly 2000 rows, a third request returns nothing
        // and onPage gets an empty list.
        bool more = page.size() >= pageSize;
        if (more) {
            // The last row that names its place moves the cursor on.
            std::optional<QString> next;
            for (qsizetype i = rows.size() - 1; i >= 0 && !next; --i)
                next = cursorOf(rows.at(i));
            // Without a new cursor the same query would repeat forever, so the read ends after
            // this page.
            more = next && next != after;
            if (more) {
                after = next;
                // Asked for before this page is handed over: the cloud works on it meanwhile. Qt
                // sends a request on a later turn of the event loop, so one turn goes by first.
                request = _client.select(QString::fromLatin1(table), _pageQuery(after));
                co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            }
        }
        onPage(rows);
        if (!more)
            co_return;
    }
}

QCoro::Task<> SupabaseRemote::upsert(QList<QJsonObject> rows,
                                     std::function<void(int from, int count)> accepted)
{
    // 1200 rows go as 500, 500 and 200, starting at 0, 500 and 1000. An empty list sends nothing.
    for (int from = 0; from < rows.size(); from += upsertChunk) {
        const int count = qMin<int>(upsertChunk, int(rows.size()) - from);
        QJsonArray chunk;
        QStringList columns;
        for (int i = from; i < from + count; ++i) {
            const QJsonObject& row = rows.at(i);
            for (auto it = row.begin(); it != row.end(); ++it) {
                // Rows need not share the same keys, so the chunk's column list is the union of
                // them, in order of first appearance.
                if (!columns.contains(it.key()))
                    columns.append(it.key());
            }
            chunk.append(row);
        }
        const QString tableName = QString::fromLatin1(table);
        co_await _client.upsert(tableName, chunk, columns);
        if (accepted)
            accepted(from, count);
    }
}

namespace {

class ChannelSubscription final : public SupabaseRemote::Subscription
{
public:
    ChannelSubscription(RealtimeClient& realtime, RealtimeChannel* channel)
        : _realtime(&realtime), _channel(channel)
    {}
    ~ChannelSubscription() override
    {
        if (_channel)
            _realtime->removeChannel(_channel);
    }

private:
    QPointer<RealtimeClient> _realtime;
    // Becomes null when the channel is deleted first, so the handle may outlive it.
    QPointer<RealtimeChannel> _channel;
};

} // namespace

std::unique_ptr<SupabaseRemote::Subscription>
SupabaseRemote::changes(std::function<void(const QJsonObject& record)> onRecord,
                        std::function<void(const QString& error)> onError)
{
    // The account is read once; a later sign-in needs a new subscription to change the filter.
    const QString userId = _client.userId().value_or(QString());
    RealtimeClient& realtime = _client.realtime();
    RealtimeChannel* channel = realtime.channel(QStringLiteral("entries-") + userId);
    channel->onPostgresChanges({QStringLiteral("*"), QStringLiteral("public"), QString::fromLatin1(table),
                                userId.isEmpty() ? QString() : QStringLiteral("user_id=eq.") + userId});
    // The channel is both sender and context, so the callbacks last as long as it does, and
    // whatever they capture must last as long too.
    QObject::connect(channel, &RealtimeChannel::postgresChange, channel, [onRecord](const QJsonObject& data) {
        guarded({}, QStringLiteral("sync: a change from the cloud"), [&] {
            const QJsonObject record = data.value("record").toObject();
            // A message without a record object yields an empty one here and is dropped.
            if (!record.isEmpty())
                onRecord(record);
        });
    });
    QObject::connect(channel, &RealtimeChannel::statusChanged, channel,
                     [onError](RealtimeChannel::Status status, const QString& message) {
                         guarded({}, QStringLiteral("sync: a realtime channel error"), [&] {
                             if (status == RealtimeChannel::Status::ChannelError)
                                 onError(message.isEmpty() ? QStringLiteral("realtime channel error")
                                                           : message);
                         });
                     });
    // Subscribing comes last, so that the handlers are in place before the first status or change
    // arrives.
    channel->subscribe();
    return std::make_unique<ChannelSubscription>(realtime, channel);
}

} // namespace tivomer
