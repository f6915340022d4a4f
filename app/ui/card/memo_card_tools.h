#pragma once

#include "app/theme/desk_theme.h"
#include "app/ui/card/day_tools.h"
#include "app/ui/card/line_comments.h"
#include "app/ui/card/line_description.h"
#include "app/ui/card/line_tools.h"
#include "app/ui/card/link_opening.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace tivomer {

class MemoCardHost;

// Everything on the day memo card beyond typing, wired to one card: the day tools in its
// header, the read-only rows, each row's notice tag, description arrow, link label, target tag
// and comment button, the description box and comment panel under a line, and the tool bar at
// the foot. It changes the card's model only; the card's save writes it, except the timeline's
// moves and resizes and the comments, which are written at once.
class MemoCardTools final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MemoCardTools)

public:
    struct Options
    {
        UrlLauncher launcher = systemUrlLauncher();
        // Opens the day timeline dialog; none: the day-view button opens nothing.
        DayTimelineOpener openTimeline{};
        // Shows a snack bar on the screen; none: no snack bar host.
        std::function<void(const QString& text)> showSnack{};
        std::optional<QString> openNoticeFor{};
    };

    MemoCardTools(MemoCardHost& card, Options options);
    ~MemoCardTools() override;

    // The card calls these while it lays its rows out and paints.
    void styleRow(qsizetype i);
    // The box under line key (its description and its comments), or null when none is open.
    QWidget* below(quint64 key);
    QColor textColor(const DeskTheme& theme, qsizetype i) const;
    std::optional<int> paperColor() const;
    void toggleNotice(qsizetype i);
    // Opens a link text under the card's link rule; a refusal is told in the card.
    void openLink(const QString& text);

    // State, for the tests.
    const LineToolsState& toolsState() const;
    std::optional<quint64> bodyOpen() const { return _bodyOpen; }
    std::optional<QString> commentsOpen() const { return _commentsOpen; }
    const QString& commentDraft() const { return _commentDraft; }
    LineToolsBar* bar() const { return _bar; }
    DayTools* dayTools() const { return _dayTools; }
    DescriptionBox* descriptionBox() const { return _box; }
    CommentPanel* commentPanel() const { return _panel; }
    // The timeline's callbacks as the dialog gets them.
    TimelineCallbacks timelineCallbacks();
    // Keeps a time outside line i's text; the card shows it again.
    void hideTimeOf(qsizetype i, int start, std::optional<int> end);
    void addLineAt(int minute);

private:
    qsizetype _current() const;
    std::optional<int> _bodyOpenIndex() const;
    void _setBodyOpen(std::optional<quint64> key, bool focus);
    void _rebuildBelow();
    // Puts the description box and the comment panel of the line into its holder, when open.
    void _fill(QWidget* holder, quint64 key);
    void _placeArrow(qsizetype i);
    void _setHiddenTime(const QString& id, int start, std::optional<int> end);
    void _refreshBars();

    MemoCardHost& _card;
    Options _options;
    LineToolsBar* _bar = nullptr;
    DayTools* _dayTools = nullptr;
    std::optional<quint64> _bodyOpen;
    std::optional<QString> _commentsOpen;
    QString _commentDraft;
    QHash<quint64, QPointer<QWidget>> _below;
    QPointer<DescriptionBox> _box;
    QPointer<CommentPanel> _panel;
};

} // namespace tivomer
