#pragma once

#include "app/models/entry.h"
#include "app/sync/sync_clock.h"
#include "app/theme/desk_theme.h"

#include <QList>
#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QPaintDevice;
class QPainter;

namespace tivomer {

// A banner line of the home: a team's news, or the home's own notes (undo, update).
struct HomeNews
{
    QString team;
    QString by;
    QString text;
    quint64 id = 0; // set by the banners
};

// What the home reads of the updater: the running version and the newest one offered.
class UpdateSource : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(UpdateSource)

public:
    using QObject::QObject;
    ~UpdateSource() override;

    // The running version without its build part; empty until known.
    virtual QString currentVersion() const = 0;
    // A newer version than the running one, when one is offered.
    virtual std::optional<QString> latestVersion() const = 0;

signals:
    void changed();
};

// Raises a desktop notification. May throw or fail: the home ignores both.
using HomeNotifier = std::function<void(const QString& title, const QString& body)>;

// "지금 시작해요.", "{n}분 …", "{h}시간 …" or "{h}시간 {m}분 뒤에 시작해요." for a start minute
// counted from today's midnight (an entry of tomorrow is 1440 more) seen at nowMinute.
QString untilText(int startMinute, int nowMinute);
// "[team] by님이 text", or "[team] text" without an editor.
QString bannerText(const HomeNews& item);
// "by · team", or the team alone.
QString notificationTitle(const HomeNews& item);

// The banner column in the bottom-right corner: at most three items, oldest on top, each for
// 10 s on the given clock. Owned by the home, so an item's time running out after the home is
// gone reaches nobody.
class HomeBanners final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomeBanners)

public:
    static constexpr qint64 kLifeMs = 10'000;
    static constexpr int kMaxItems = 3;
    static constexpr double kEdge = 24;
    static constexpr double kGap = 6;
    static constexpr double kRadius = 10;
    static constexpr double kFontPx = 13;

    explicit HomeBanners(SyncClock& clock, QObject* parent = nullptr);
    ~HomeBanners() override;

    void show(const HomeNews& item);
    const QList<HomeNews>& items() const { return _items; }
    bool isEmpty() const { return _items.isEmpty(); }

    // The boxes of the column on a page of this size, in the order of items().
    QList<QRectF> boxes(const QSizeF& page, double textScale, const QPaintDevice* device = nullptr) const;
    void paint(QPainter& painter, const QSizeF& page, const DeskTheme& theme, double textScale,
               const QPaintDevice* device = nullptr) const;

signals:
    void changed();

private:
    SyncClock& _clock;
    QList<HomeNews> _items;
    std::map<quint64, std::unique_ptr<ClockTimer>> _timers;
    quint64 _count = 0;
};

} // namespace tivomer
