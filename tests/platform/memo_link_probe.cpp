// A calendar stand-in on a real X display: one window of its own, and the memo link asked twice,
// with the cursor over the window and beside it. Prints what it saw for memo_link_x11_test.
#include "app/platform/memo_link.h"

#include <QCursor>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QWindow>

#include <cstdio>

using namespace tivomer;
using namespace Qt::StringLiterals;

namespace {

bool waitFor(const std::function<bool()>& done)
{
    QDeadlineTimer deadline(15000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QWindow window;
    window.setTitle(u"calendar"_s);
    window.setGeometry(200, 200, 400, 300);
    window.show();
    if (!waitFor([&] { return window.isExposed(); })) {
        std::printf("error=window not shown\n");
        return 2;
    }
    const Entry entry({.id = u"e1"_s, .day = QDate(2025, 3, 7), .title = u"Team meeting"_s, .memo = u"Room 3"_s, .color = 2});
    auto moveTo = [](QPoint p) {
        QCursor::setPos(p);
        return waitFor([p] { return QCursor::pos() == p; });
    };
    const QPoint inside = window.mapToGlobal(QPoint(200, 150));
    const QPoint outside(1500, 900);
    if (!moveTo(inside) || !moveTo(inside)) {
        std::printf("error=cursor not moved\n");
        return 2;
    }
    const bool overWindow = MemoLink::dropOutside(entry);
    if (!moveTo(outside)) {
        std::printf("error=cursor not moved\n");
        return 2;
    }
    const bool overDesktop = MemoLink::dropOutside(entry);
    std::printf("inside=%d\noutside=%d\nurl=%s\n", int(overWindow), int(overDesktop),
                qPrintable(MemoLink::urlFor(entry, outside.x(), outside.y())));
    return 0;
}
