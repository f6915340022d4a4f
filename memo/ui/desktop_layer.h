#pragma once

#include <QPoint>
#include <QString>

#include <memory>

class QWidget;

namespace brimlote {

// Where memos not in use rest: below every other window, on the wallpaper. On X11 a sunk memo is a
// keep-below window; it still takes the pointer, so a click on it reaches it and lifts it.
class DesktopLayer
{
public:
    virtual ~DesktopLayer() = default;
    virtual void sink(QWidget& window) = 0;
    // Back to a normal window, raised and active.
    virtual void lift(QWidget& window) = 0;
    // Whether the screen point (device pixels) lies on a visible window of the calendar.
    virtual bool overCalendar(QPoint device) = 0;
};

// The X11 form where the program runs on xcb, else a form that only raises and lowers.
std::unique_ptr<DesktopLayer> makeDesktopLayer();

// The calendar's window titles, in the order the calendar's own second start looks for them.
inline const QString kCalendarTitles[] = {QStringLiteral("티보메르"), QStringLiteral("Tivomer"),
                                          QStringLiteral("미로바트")};
inline constexpr auto kCalendarWindowClass = "CALENDAR_HOST_WINDOW";

} // namespace brimlote
