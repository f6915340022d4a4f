/*
 * Words the home's short notices and keeps the column that shows them. An item passed to show()
 * gets an id, a place at the end of the list and a timer under the same id; it leaves when the
 * timer fires or when newer items push it out. Both ways in and out end in changed(). Painting
 * holds no layout of its own: it asks boxes(), which measures the same text in the same font.
 */
#include "app/ui/home/home_banners.h"

#include "app/i18n/tr.h"
#include "app/theme/glass_panel.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace tivomer {

UpdateSource::~UpdateSource() = default;

QString untilText(int startMinute, int nowMinute)
{
    const int m = startMinute - nowMinute;
    if (m <= 0)
        return tivomer::tr(u"지금 시작해요."_s);
    if (m < 60)
        return tivomer::tr(u"{n}분 뒤에 시작해요."_s, {{u"n"_s, m}});
    // Whole hours drop the minutes: 120 gives 2 hours, while 135 falls through to 2 hours 15
    // minutes.
    if (m % 60 == 0)
        return tivomer::tr(u"{h}시간 뒤에 시작해요."_s, {{u"h"_s, m / 60}});
    return tivomer::tr(u"{h}시간 {m}분 뒤에 시작해요."_s, {{u"h"_s, m / 60}, {u"m"_s, m % 60}});
}

QString bannerText(const HomeNews& item)
{
    if (item.by.isEmpty())
        return u"["_s + item.team + u"] "_s + item.text;
    return tivomer::tr(u"[{team}] {by}님이 {text}"_s, {{u"team"_s, item.team}, {u"by"_s, item.by}, {u"text"_s, item.text}});
}

QString notificationTitle(const HomeNews& item)
{
    return item.by.isEmpty() ? item.team : item.by + u" · "_s + item.team;
}

HomeBanners::HomeBanners(SyncClock& clock, QObject* parent) : QObject(parent), _clock(clock) {}

HomeBanners::~HomeBanners() = default;

void HomeBanners::show(const HomeNews& item)
{
    HomeNews stored = item;
    // Replaces any id the caller set. Ids start at 1 and aren't reused, so a timer can't hit a
    // later item.
    stored.id = ++_count;
    _items.append(stored);
    if (_items.size() > kMaxItems)
        _timers.erase(_items.takeFirst().id);
    // That very item goes when its time is up; one pushed out before has no timer any more.
    _timers[stored.id] = _clock.singleShot(kLifeMs, [this, id = stored.id] {
        // Found by id, not by index: positions shift whenever the oldest item is pushed out.
        _items.removeIf([id](const HomeNews& n) { return n.id == id; });
        // The spent handle goes later: dropping it here would destroy the closure running now.
        QMetaObject::invokeMethod(this, [this, id] { _timers.erase(id); }, Qt::QueuedConnection);
        emit changed();
    });
    emit changed();
}

QList<QRectF> HomeBanners::boxes(const QSizeF& page, double textScale, const QPaintDevice* device) const
{
    const QFontMetricsF fm(deskFont(kFontPx * textScale, QFont::DemiBold, device));
    QList<QRectF> out(_items.size());
    double bottom = page.height() - kEdge;
    // From the newest up: with a page height of 600 and boxes 33 high, the last spans 543 to 576
    // and the one above ends at 537.
    for (qsizetype i = _items.size() - 1; i >= 0; --i) {
        // The 28 is the text's 14 px inset on both sides, which paint() takes off again. The inner
        // max keeps the upper bound from going below 0 on a page narrower than 48, where
        // std::clamp would be undefined.
        const double w = std::clamp(fm.horizontalAdvance(bannerText(_items[i])) + 28, 0.0, std::max(0.0, page.width() - 2 * kEdge));
        const double h = fm.height() + 16;
        out[i] = QRectF(page.width() - kEdge - w, bottom - h, w, h);
        bottom = out[i].top() - kGap;
    }
    return out;
}

void HomeBanners::paint(QPainter& p, const QSizeF& page, const DeskTheme& theme, double textScale,
                        const QPaintDevice* device) const
{
    const QFont font = deskFont(kFontPx * textScale, QFont::DemiBold, device);
    const QFontMetricsF fm(font);
    const QList<QRectF> rects = boxes(page, textScale, device);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    for (qsizetype i = 0; i < rects.size(); ++i) {
        const QRectF& box = rects[i];
        paintBoxShadow(p, box, kRadius, {withOpacity(Qt::black, 0.18), QPointF(0, 3), 10, 0});
        // Needed on every turn, or the text pen of the previous banner would outline this box.
        p.setPen(Qt::NoPen);
        p.setBrush(theme.accent());
        p.drawRoundedRect(box, kRadius, kRadius);
        p.setFont(font);
        p.setPen(theme.onAccent());
        // Texts from other PCs are drawn as plain text, never as markup.
        p.drawText(box.adjusted(14, 0, -14, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fm.elidedText(bannerText(_items[i]), Qt::ElideRight, std::max(0.0, box.width() - 28)));
    }
    p.restore();
}

} // namespace tivomer
