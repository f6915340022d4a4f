/*
 * Holds the lines of one day's card while they are edited. Construction sorts the day's entries
 * into editable lines and external ones; later edits change the lines here, and entries merged
 * away are collected for removal. Lines are addressed by position, which shifts on insert and
 * remove, while each line's key stays the same and leads back to its position through indexOf.
 */
#include "app/ui/card/memo_card_model.h"

#include "app/data/entry_repository.h"
#include "app/models/memo_line.h"

namespace tivomer {

QString MemoCardLine::description() const
{
    if (body)
        return *body;
    // An entry without title keeps its text in the memo: that is the line itself, not a description.
    return entry && !entry->title().isEmpty() ? entry->memo() : QString();
}

MemoCardModel::MemoCardModel(EntryRepository& repository, const QDate& day)
    : _repository(&repository), _day(day)
{
    _all = repository.entriesOn(day);
    for (const Entry& e : std::as_const(_all)) {
        if (!repository.canEdit(e)) {
            _external.append(e);
            continue;
        }
        MemoCardLine& line = _lines.emplace_back(_make(e, MemoLine::format(e), e.color(), e.flags(), e.link()));
        for (RemoteCalendar* remote : repository.remotes()) {
            if (remote->handles(e)) {
                line.target = remote->targetOf(e);
                // The first remote that handles the entry gives the target; if none does, it stays
                // empty, meaning the local calendar.
                break;
            }
        }
        if (e.flags() & flagTimeHidden) {
            line.hiddenStart = e.startMinute();
            line.hiddenEnd = e.endMinute();
        }
    }
    // The card opens with at least one line to type in, even on a day with nothing editable.
    if (_lines.isEmpty())
        insertLine(0, QString(), 0, 0, QString(), defaultTarget());
    _dayColor = repository.dayColor(day);
}

qsizetype MemoCardModel::indexOf(quint64 key) const
{
    for (qsizetype i = 0; i < _lines.size(); ++i) {
        if (_lines[i].key == key)
            return i;
    }
    return -1;
}

std::optional<QString> MemoCardModel::defaultTarget() const
{
    const auto target = _repository->saveTarget();
    return target ? std::optional<QString>(target->id) : std::nullopt;
}

MemoCardLine MemoCardModel::_make(std::optional<Entry> entry, const QString& text, int color, int flags,
                                  const QString& link)
{
    MemoCardLine line;
    line.key = _nextKey++;
    line.entry = std::move(entry);
    line.text = text;
    line.color = color;
    line.flags = flags;
    line.link = link;
    return line;
}

MemoCardLine& MemoCardModel::insertLine(qsizetype at, const QString& text, int color, int flags,
                                        const QString& link, std::optional<QString> target)
{
    MemoCardLine line = _make(std::nullopt, text, color, flags, link);
    line.target = std::move(target);
    // A position past the end appends. The reference returned below holds only until the list next
    // changes.
    at = std::clamp<qsizetype>(at, 0, _lines.size());
    _lines.insert(at, std::move(line));
    return _lines[at];
}

std::optional<int> MemoCardModel::mergeIntoPrevious(qsizetype i)
{
    if (i <= 0 || i >= _lines.size())
        return std::nullopt;
    MemoCardLine& upper = _lines[i - 1];
    // A copy, because the line is removed before its entry is recorded.
    const MemoCardLine lower = _lines[i];
    // The caret position where the texts meet: "abc" and "de" give "abcde" and 3.
    const int join = int(upper.text.size());
    if (!lower.text.isEmpty()) {
        upper.text += lower.text;
        upper.lastLength = int(upper.text.size());
        if (upper.link.isEmpty())
            upper.link = lower.link;
    }
    _lines.removeAt(i);
    if (lower.entry)
        _removed.append(*lower.entry);
    return join;
}

qsizetype MemoCardModel::newLineAfter(qsizetype i)
{
    // A blank line here or just below is reused, so repeated calls do not pile up empty lines. A
    // new one takes over the colour but no flags.
    if (_lines[i].blank())
        return i;
    if (i + 1 < _lines.size() && _lines[i + 1].blank())
        return i + 1;
    insertLine(i + 1, QString(), _lines[i].color, 0, QString(), defaultTarget());
    return i + 1;
}

bool MemoCardModel::textChanged(qsizetype i, const QString& text)
{
    MemoCardLine& line = _lines[i];
    // Must be read before the text is replaced. A negative lastLength means no edit was recorded
    // yet, so the stored text is measured.
    const int before = line.lastLength < 0 ? int(line.text.size()) : line.lastLength;
    line.text = text;
    line.lastLength = int(text.size());
    // Growth by more than one character suggests a paste: going from 5 to 6 is typing and looks
    // for no link, 5 to 30 does.
    return int(text.size()) - before > 1 && takeLink(i);
}

bool MemoCardModel::takeLink(qsizetype i)
{
    MemoCardLine& line = _lines[i];
    const QRegularExpressionMatch match = linkPattern().match(line.text);
    if (!match.hasMatch())
        return false;
    line.link = match.captured(0);
    line.text = withoutMatch(line.text, match);
    // Without this the next edit would be measured against the longer text that still held the
    // link.
    line.lastLength = int(line.text.size());
    return true;
}

} // namespace tivomer
