#pragma once

#include "app/models/entry.h"
#include "app/theme/desk_theme.h"
#include "app/ui/card/link_opening.h"
#include "app/ui/widgets/tool_pill.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QMenu;
class QToolButton;

namespace tivomer {

class EntryRepository;

// ---- Sharing a line

// What a line shares, taken from its present state in the card (saved or not).
struct ShareLine
{
    QString text{};        // the memo-line text
    QString place{};       // the entry's place; empty for a new line
    QString description{}; // the description as typed
    QString link{};
};

enum class ShareChoice { copy, telegram, whatsapp, line };

// "📅 3/5(화) 09:30 주간회의" and, each on a line of its own, the place, the description and
// the link. Only a start time written in the text is shared.
QString shareText(const QDate& day, const ShareLine& line);
// Percent-encoding of every character but the unreserved ones of RFC 3986.
QByteArray encodeUriComponent(const QString& text);
// The messenger's public share address carrying the text; an empty address for copy.
QUrl shareAddress(ShareChoice choice, const QString& text);

// ---- The timeline opened from the card

// The ways the day timeline dialog calls back into the card.
struct TimelineCallbacks
{
    std::function<void(const Entry& entry)> onTapEntry;
    std::function<void(const Entry& entry, int startMinute)> onMove;
    std::function<void(const Entry& entry, int endMinute)> onResize;
    std::function<void(int minute)> onAddAt;
    // The dialog wrote this entry itself (a description, a move to the trash).
    std::function<void(const QString& id)> onWrote;
};

// Opens the day timeline dialog of a day over the card; the card does not wait for it.
using DayTimelineOpener = std::function<void(const QDate& day, const TimelineCallbacks& callbacks)>;

// A move in the timeline to a new start: the end keeps the duration (at most 24:00) and the times
// are kept outside the text from then on. Reads the entry again first: one that cannot be edited
// or that was deleted meanwhile is left alone (none). The written entry otherwise; one undo step.
std::optional<Entry> moveFromTimeline(EntryRepository& repository, const Entry& given, int startMinute);
// A resize in the timeline to a new end, read again and written as a move is.
std::optional<Entry> resizeFromTimeline(EntryRepository& repository, const Entry& given, int endMinute);

// ---- The buttons

// The day tools of the card's header: the day timeline, the notice button and the share button
// of the current line, in a row aligned to the end. Takes no focus.
class DayTools final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DayTools)

public:
    // The current line: its flags, whether it is blank, and what it shares; none when the card
    // has no lines.
    struct Current
    {
        int flags = 0;
        bool blank = true;
        ShareLine share{};
    };
    using Reader = std::function<std::optional<Current>()>;

    DayTools(const QDate& day, const DeskTheme& theme, QWidget* parent = nullptr);
    ~DayTools() override;

    void setReader(Reader reader);
    void setUrlLauncher(UrlLauncher launcher) { _launcher = std::move(launcher); }
    // Shows a snack bar; empty when the screen has no snack-bar host.
    std::function<void(const QString& text)> showSnack;
    std::function<void()> onOpenDayView;
    std::function<void()> onToggleNotice;
    // Shows the current line's state again.
    void refresh();

    void share(ShareChoice choice);

    ToolPill* dayViewButton() const { return _dayView; }
    ToolPill* noticeButton() const { return _notice; }
    ToolPill* shareButton() const { return _share; }
    QMenu* shareMenu() const { return _menu; }

private:
    QDate _day;
    DeskTheme _theme;
    Reader _reader;
    UrlLauncher _launcher = systemUrlLauncher();
    ToolPill* _dayView = nullptr;
    ToolPill* _notice = nullptr;
    ToolPill* _share = nullptr;
    QMenu* _menu = nullptr;
};

} // namespace tivomer
