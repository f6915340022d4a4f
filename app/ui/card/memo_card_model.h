#pragma once

#include "app/models/entry.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace tivomer {

class EntryRepository;

// One editable line of the day memo card: the entry it edits (none for a new line) and what the
// card has made of it so far. Plain data; the card's widgets show it and write back into it.
struct MemoCardLine
{
    // Stable for the line's life and unique within its card, so widgets can find their line
    // again after lines were inserted or removed.
    quint64 key = 0;
    std::optional<Entry> entry{};
    // The memo-line text as typed, untrimmed.
    QString text{};
    int color = 0;      // palette index
    int flags = 0;      // entry flags as edited on this line
    QString link{};     // "" for none
    // The save target the entry lives in or will be made in; none is the local calendar.
    std::optional<QString> target{};
    // Text length remembered for paste detection; -1 until first used.
    int lastLength = -1;
    // Start and end kept outside the text (flagTimeHidden).
    std::optional<int> hiddenStart{};
    std::optional<int> hiddenEnd{};
    // The description as edited; none while its box was never opened, which leaves the entry's
    // memo as it is.
    std::optional<QString> body{};

    // No entry and no text.
    bool blank() const { return !entry && text.isEmpty(); }
    // The description the save compares and writes: the edited one, else the entry's memo when
    // the entry has a title ("" for an entry without title, whose memo is its line).
    QString description() const;
};

// The day memo card's state apart from its widgets: the day's entries read once when the card
// opens, the editable lines in their order, the entries of lines merged away, and the card's
// flags. Every editing step of the card (Backspace merge, Enter, paste of a link) is a method
// here, so the rules can be tested without widgets; the widgets mirror the lines after each step.
// The save (memo_card_save.h) turns this state into repository writes.
class MemoCardModel final
{
public:
    // Reads the day's entries once: one line per entry the repository lets the user edit, each
    // line's target from the first remote calendar that handles the entry, and the others as
    // read-only entries. A day without editable entries gets one empty line in the current save
    // target. The current line is 0; the caret belongs at the end of the last line.
    MemoCardModel(EntryRepository& repository, const QDate& day);

    EntryRepository& repository() const { return *_repository; }
    const QDate& day() const { return _day; }

    // Every entry of the day as read at opening, in the repository's order.
    const QList<Entry>& all() const { return _all; }
    // The entries of all() the user may not edit, in that order (shown as read-only rows).
    const QList<Entry>& external() const { return _external; }
    const QList<MemoCardLine>& lines() const { return _lines; }
    qsizetype lineCount() const { return _lines.size(); }
    MemoCardLine& line(qsizetype i) { return _lines[i]; }
    const MemoCardLine& line(qsizetype i) const { return _lines[i]; }
    // The index of the line with that key, or -1.
    qsizetype indexOf(quint64 key) const;

    // Entries of lines merged away, in the order of the merges; the save deletes them.
    const QList<Entry>& removed() const { return _removed; }
    QList<Entry>& removed() { return _removed; }

    // The day's cell colour as the card will leave it; starts as the stored one.
    std::optional<int> dayColor() const { return _dayColor; }
    void setDayColor(std::optional<int> color) { _dayColor = color; }

    // The save has run and wrote everything; a later save does nothing.
    bool saved() const { return _saved; }
    void setSaved(bool saved) { _saved = saved; }
    // A line's entry was handed to the home's carry; the card then shows nothing.
    bool carrying() const { return _carrying; }
    void setCarrying(bool carrying) { _carrying = carrying; }

    // The card's own dialogs (the day timeline) wrote this entry while the card was open: the
    // save starts from what they wrote, not from the version read at opening.
    void noteWrittenElsewhere(const QString& id) { _writtenElsewhere.insert(id); }
    QSet<QString> takeWrittenElsewhere() { return std::exchange(_writtenElsewhere, {}); }

    // The line whose field last gained the focus; only focus changes move it.
    int currentLine() const { return _currentLine; }
    void setCurrentLine(int i) { _currentLine = i; }

    // The id of the repository's current save target, none for the local calendar.
    std::optional<QString> defaultTarget() const;

    // A new line without entry, inserted at index at; returns it.
    MemoCardLine& insertLine(qsizetype at, const QString& text, int color, int flags = 0,
                             const QString& link = QString(), std::optional<QString> target = std::nullopt);

    // Backspace at the start of line i (or on an empty line i): joins its text onto the line
    // above without a blank, hands its link up when the upper line has none, and removes it,
    // its entry going to removed(). Its colour, flags, target, description and hidden times are
    // dropped. Returns the caret offset in the upper line (where the texts meet); none, with
    // nothing changed, for the first line.
    std::optional<int> mergeIntoPrevious(qsizetype i);

    // Enter on line i. Returns the index of the line that takes the focus (caret at its end):
    // line i itself when it is blank, the next line when that one is blank, else a new empty
    // line inserted after i in i's colour and the current save target. Never splits the text.
    qsizetype newLineAfter(qsizetype i);

    // The field of line i shows this text now. Stores it and, when more than one character
    // arrived in one change (a paste), takes a web link out of it. True when the model changed
    // the text itself, so the field must show line(i).text again (caret at its end).
    bool textChanged(qsizetype i, const QString& text);

    // Moves the first web link of line i's text into its link (replacing any link it had) and
    // joins the remaining words by single blanks. False when the text holds no link.
    bool takeLink(qsizetype i);

private:
    MemoCardLine _make(std::optional<Entry> entry, const QString& text, int color, int flags, const QString& link);

    EntryRepository* _repository;
    QDate _day;
    QList<Entry> _all;
    QList<Entry> _external;
    QList<MemoCardLine> _lines;
    QList<Entry> _removed;
    QSet<QString> _writtenElsewhere;
    std::optional<int> _dayColor;
    bool _saved = false;
    bool _carrying = false;
    int _currentLine = 0;
    quint64 _nextKey = 1;
};

} // namespace tivomer
