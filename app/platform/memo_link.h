#pragma once

#include "app/models/entry.h"

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tivomer {

// Hands an entry dragged out of the calendar's windows to the memo program as a new memo at the
// drop point, through the brimlote:// link the memo program registers. The entry itself stays.
class MemoLink final
{
public:
    MemoLink() = delete;

    // Opens a link with the system's URL handler; true when the system took it.
    using Launcher = std::function<bool(const QUrl& url)>;

    // True when the link was handed to the system and it reported success; false when the cursor
    // is over a calendar window or the link cannot be opened. No message is shown either way.
    static bool dropOutside(const Entry& entry);

    // brimlote://new?id=…&day=…&color=…&text=…&x=…&y=… with form-encoded values.
    static QString urlFor(const Entry& entry, int x, int y);

    // The cursor's screen position, or none when it lies over a visible top-level window of this
    // process (the main window, a dialog, the day memo) or cannot be read.
    static std::optional<QPoint> _cursorOutsideApp();

    struct Screen
    {
        QRect geometry; // logical pixels of the virtual desktop
        double ratio = 1;
    };
    // A logical point in the system's own pixels: each screen keeps its origin, and from there
    // one logical pixel is ratio native ones, by the ratio of the screen under the point (the
    // first screen when none lies under it).
    static QPoint nativePoint(const QPoint& logical, const QList<Screen>& screens);

    // The launcher in use (QDesktopServices::openUrl unless replaced); returns the previous one.
    static Launcher setLauncher(Launcher launcher);

    // Form encoding: unreserved characters kept, a space as "+", every other byte of the UTF-8
    // form as "%XX".
    static QByteArray formEncode(const QString& text);
};

} // namespace tivomer
