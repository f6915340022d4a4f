#pragma once

#include "app/models/entry.h"
#include "app/models/ics_reader.h"
#include "common/utc_instant.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tivomer {

class PreferenceStore;

// One subscription to a calendar published at an address. Only id, name, url and color are
// stored; the rest describes this run for the settings.
struct CalendarFeed
{
    QString id{};
    QString name{};
    QString url{};
    int color = 0;
    std::optional<UtcInstant> lastFetch{};
    std::optional<QString> error{};
    int count = 0;

    // None unless "id" and "url" are strings; a missing or null "name" is empty, "color" any
    // number (truncated) or missing or null (0).
    static std::optional<CalendarFeed> fromJson(const QJsonValue& value);
    QJsonObject toJson() const;

    // An id that can name a cache file and sit inside an entry id: letters, digits, "-", "_" and
    // ".", not starting with ".", at most 128 characters.
    static bool validId(const QString& id);

    friend bool operator==(const CalendarFeed&, const CalendarFeed&) = default;
};

// The periodic refresh; tests drive it by hand instead of waiting 900 seconds.
class FeedTimer
{
public:
    virtual ~FeedTimer() = default;
    virtual void start(std::chrono::seconds period, std::function<void()> tick) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
};

struct CalendarFeedsOptions
{
    // PreferenceStore::shared() when null.
    PreferenceStore* preferences = nullptr;
    std::chrono::milliseconds connectTimeout{15'000};
    // From the request sent to the first byte of the answer.
    std::chrono::milliseconds responseTimeout{30'000};
    // Between two pieces of the body: one stalled body would otherwise hold every later refresh.
    std::chrono::milliseconds bodyIdleTimeout{60'000};
    qint64 maxBodyBytes = 50LL * 1024 * 1024;
    int maxRedirects = 5;
    // A QTimer when empty.
    std::function<std::unique_ptr<FeedTimer>()> makeTimer{};
};

// The read-only calendars the user subscribed to by address. Each good download replaces a
// feed's occurrences and is kept as <dir>/<id>.ics, so the entries are there at the next start
// without a network. Writes no entry anywhere; the repository reads entriesBetween.
class CalendarFeeds final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CalendarFeeds)

public:
    static constexpr auto preferenceKey = "calendar_feeds";
    static constexpr std::chrono::seconds refreshPeriod{900};

    explicit CalendarFeeds(QString dir, CalendarFeedsOptions options = {}, QObject* parent = nullptr);
    ~CalendarFeeds() override;

    // Loads the subscriptions and their cached bodies, then refreshes them all (not awaited)
    // and starts the timer.
    QCoro::Task<> start();
    // Downloads every feed in turn, then notifies once. A call while a refresh runs waits for
    // that one instead of starting a second.
    QCoro::Task<> refreshAll();
    // Ends a subscription: its entries, cache file and stored row go; the timer stops with the
    // last one.
    QCoro::Task<> remove(const CalendarFeed& feed);

    // Read-only entries of every feed overlapping the days [from, to).
    QList<Entry> entriesBetween(const QDate& from, const QDate& to) const;

    const QList<CalendarFeed>& feeds() const { return _feeds; }
    const QString& dir() const { return _dir; }
    bool timerActive() const { return _timer && _timer->isActive(); }
    bool refreshing() const { return _refreshing; }

    // The cache file of a feed id; empty for an id that cannot name one.
    QString cachePath(const QString& id) const;
    // Why saving the subscriptions failed last (empty when it did not).
    const QString& saveError() const { return _saveError; }

signals:
    void changed();
    // After each refreshAll pass, before changed().
    void refreshFinished();

private:
    QCoro::Task<> _refreshAll();
    void _refreshInBackground();
    QCoro::Task<std::optional<QString>> _refresh(CalendarFeed feed);
    void _load(const QString& id, const QByteArray& body);
    void _startTimer();
    bool _save();
    CalendarFeed* _find(const QString& id);

    QString _dir;
    CalendarFeedsOptions _options;
    PreferenceStore* _prefs;
    QList<CalendarFeed> _feeds;
    QHash<QString, QList<IcsEvent>> _events;
    // Elements of the preference that could not be read; written back unchanged.
    QJsonArray _unreadable;
    std::unique_ptr<FeedTimer> _timer;
    bool _refreshing = false;
    QString _saveError;
};

} // namespace tivomer
