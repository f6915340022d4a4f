#include "app/platform/memo_link.h"

#include <QCursor>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

MemoLink::Launcher& launcher()
{
    static MemoLink::Launcher current = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return current;
}

} // namespace

// A literal plus is already "%2B" and a literal percent sign "%25" when the replacement runs, so
// "%20" can only stand for a space: "a+b c" becomes "a%2Bb+c".
QByteArray MemoLink::formEncode(const QString& text)
{
    // toPercentEncoding keeps exactly the unreserved characters and writes upper-case digits.
    return QUrl::toPercentEncoding(text).replace("%20", "+");
}

QString MemoLink::urlFor(const Entry& entry, int x, int y)
{
    // Blank parts are left out so that the text has no stray line break. Title "Call" with memo
    // "at 9" gives text=Call%0Aat+9.
    QStringList parts;
    if (!entry.title().trimmed().isEmpty())
        parts << entry.title();
    if (!entry.memo().trimmed().isEmpty())
        parts << entry.memo();
    const std::pair<QString, QString> params[] = {
        {u"id"_s, entry.id()},
        {u"day"_s, dayKey(entry.day())},
        {u"color"_s, QString::number(entry.color())},
        {u"text"_s, parts.join(u'\n')},
        {u"x"_s, QString::number(x)},
        {u"y"_s, QString::number(y)},
    };
    QByteArray query;
    for (const auto& [key, value] : params) {
        if (!query.isEmpty())
            query += '&';
        query += formEncode(key) + '=' + formEncode(value);
    }
    return u"brimlote://new?"_s + QString::fromLatin1(query);
}

std::optional<QPoint> MemoLink::_cursorOutsideApp()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return std::nullopt;
    const QPoint pos = QCursor::pos(screen);
    // Every visible top-level window counts, not only the main one: a drop over the timeline's
    // dialog or the day memo is a drop on the calendar.
    const QList<QWindow*> windows = QGuiApplication::topLevelWindows();
    for (QWindow* w : windows) {
        if (!w->isVisible() || w->flags().testFlag(Qt::WindowTransparentForInput))
            continue;
        if (w->frameGeometry().contains(pos))
            return std::nullopt;
    }
    // The memo program takes the position in the system's own pixels.
    QList<Screen> screens{{screen->geometry(), screen->devicePixelRatio()}};
    // The primary screen already stands first, which makes it the one nativePoint falls back to.
    for (QScreen* s : QGuiApplication::screens())
        if (s != screen)
            screens.append({s->geometry(), s->devicePixelRatio()});
    return nativePoint(pos, screens);
}

QPoint MemoLink::nativePoint(const QPoint& logical, const QList<Screen>& screens)
{
    if (screens.isEmpty())
        return logical;
    Screen under = screens.first();
    for (const Screen& s : screens) {
        if (s.geometry.contains(logical)) {
            under = s;
            break;
        }
    }
    const QPoint origin = under.geometry.topLeft();
    const QPoint offset = logical - origin;
    // With origin (1920, 0) and ratio 1.5, the point (2020, 100) has offset (100, 100) and becomes
    // (2070, 150).
    return origin +
           QPoint(int(std::lround(offset.x() * under.ratio)), int(std::lround(offset.y() * under.ratio)));
}

MemoLink::Launcher MemoLink::setLauncher(Launcher next)
{
    // An empty function is accepted here; dropOutside then returns false.
    return std::exchange(launcher(), std::move(next));
}

bool MemoLink::dropOutside(const Entry& entry)
{
    const auto point = _cursorOutsideApp();
    if (!point)
        return false;
    // The link is already percent-encoded, so it is parsed as such; StrictMode makes a malformed
    // one invalid instead of repairing it.
    const QUrl url = QUrl::fromEncoded(urlFor(entry, point->x(), point->y()).toLatin1(), QUrl::StrictMode);
    if (!url.isValid() || !launcher())
        return false;
    return launcher()(url);
}

} // namespace tivomer
