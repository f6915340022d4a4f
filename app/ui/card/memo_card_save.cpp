#include "app/ui/card/memo_card_save.h"

#include "app/data/entry_repository.h"
#include "app/models/memo_line.h"
#include "app/ui/card/memo_card_model.h"

#include <QLoggingCategory>
#include <algorithm>
#include <exception>

using namespace Qt::StringLiterals;

namespace tivomer {

Q_LOGGING_CATEGORY(memoSaveLog, "tivomer.memo.save", QtInfoMsg)

namespace {

QString currentError()
{
    try {
        throw;
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

std::optional<QString> targetOf(const EntryRepository& repository, const Entry& entry)
{
    for (RemoteCalendar* remote : repository.remotes()) {
        if (remote->handles(entry))
            return remote->targetOf(entry);
    }
    return std::nullopt;
}

bool isRemote(const EntryRepository& repository, const Entry& entry)
{
    for (RemoteCalendar* remote : repository.remotes()) {
        if (remote->handles(entry))
            return true;
    }
    return false;
}

// The line as the entry itself says, for a text the person did not touch: no re-parse, so a
// format that does not read back exactly cannot change the entry.
MemoLine fromEntry(const Entry& e)
{
    const bool hidden = (e.flags() & flagTimeHidden) != 0;
    return MemoLine(e.shownTitle(), hidden ? std::nullopt : e.startMinute(),
                    hidden ? std::nullopt : e.endMinute(), e.spansDays() ? e.endDay() : std::nullopt,
                    e.repeat());
}

// A stored flagTimeHidden without a time means nothing; it must not make an untouched line look
// edited.
int comparableFlags(const Entry& e)
{
    return e.startMinute() ? e.flags() : e.flags() & ~flagTimeHidden;
}

// The line now shows what was written, so a later save of the same card writes it no more.
void commit(MemoCardLine& line, const Entry& written, const EntryRepository& repository)
{
    line.entry = written;
    line.text = MemoLine::format(written);
    line.lastLength = int(line.text.size());
    line.color = written.color();
    line.flags = written.flags();
    line.link = written.link();
    line.target = targetOf(repository, written);
    line.body.reset();
    const bool hidden = (written.flags() & flagTimeHidden) != 0;
    line.hiddenStart = hidden ? written.startMinute() : std::nullopt;
    line.hiddenEnd = hidden ? written.endMinute() : std::nullopt;
}

// The card's own dialogs wrote these entries while it was open (a description, new times): their
// lines start from what was written, so the save keeps it instead of writing the version read at
// opening over it. What the person typed in the card stays as typed.
void takeWrittenElsewhere(MemoCardModel& model, EntryRepository& repository)
{
    const QSet<QString> ids = model.takeWrittenElsewhere();
    if (ids.isEmpty())
        return;
    QList<Entry> now;
    try {
        now = repository.entriesOn(model.day());
    } catch (...) {
        qCWarning(memoSaveLog) << "day memo: the entries its dialogs wrote could not be read again:"
                               << currentError();
        return;
    }
    for (qsizetype i = 0; i < model.lineCount(); ++i) {
        MemoCardLine& line = model.line(i);
        if (!line.entry || !ids.contains(line.entry->id()))
            continue;
        const auto written = std::find_if(now.cbegin(), now.cend(),
                                          [&](const Entry& e) { return e.id() == line.entry->id(); });
        if (written == now.cend() || written->deleted())
            continue;
        const bool untouched = line.text.trimmed() == MemoLine::format(*line.entry).trimmed();
        line.entry = *written;
        if (untouched)
            line.text = MemoLine::format(*written);
    }
}

void saveLine(MemoCardLine& line, const QDate& day, EntryRepository& repository)
{
    const std::optional<Entry>& e = line.entry;
    QString t = line.text.trimmed();
    const bool untouched = e && t == MemoLine::format(*e).trimmed();
    QString k = line.link;
    // A link typed into the text leaves it at the save; an untouched text keeps what it holds.
    if (k.isEmpty() && !untouched) {
        const QRegularExpressionMatch match = linkPattern().match(t);
        if (match.hasMatch()) {
            k = match.captured(0);
            t = withoutMatch(t, match);
        }
    }
    const MemoLine m = untouched ? fromEntry(*e) : MemoLine::parse(t, day);

    QString title = m.text();
    if (title.isEmpty() && !k.isEmpty())
        title = linkLabel(k);
    std::optional<int> start = line.hiddenStart;
    std::optional<int> end = line.hiddenEnd;
    if (m.startMinute()) {
        start = m.startMinute();
        end = m.endMinute();
    }
    int flags = line.flags;
    if (m.startMinute() || !start)
        flags &= ~flagTimeHidden;
    else
        flags |= flagTimeHidden;
    const QString description = line.description().trimmed();

    if (!e) {
        if (title.isEmpty())
            return;
        const Entry made = repository.createIn({.color = line.color,
                                                .day = day,
                                                .endDay = m.endDay(),
                                                .endMinute = end,
                                                .files = {},
                                                .flags = flags,
                                                .link = k,
                                                .memo = description,
                                                .place = QString(),
                                                .repeat = m.repeat(),
                                                .startMinute = start,
                                                .target = line.target,
                                                .title = title});
        commit(line, made, repository);
        return;
    }

    const bool memoMode = e->title().isEmpty() && !e->memo().isEmpty();
    if (title.isEmpty()) {
        repository.remove(*e);
        line.entry.reset();
        line.lastLength = int(line.text.size());
        return;
    }
    const std::optional<QString> current = targetOf(repository, *e);
    // Descriptions are compared trimmed on both sides: a memo that merely ends in a line break
    // is no edit.
    const bool unchanged = line.target == current && untouched && line.color == e->color()
        && flags == comparableFlags(*e) && start == e->startMinute() && end == e->endMinute() && k == e->link()
        && (memoMode || description == e->memo().trimmed());
    if (unchanged)
        return;

    QString memo = description == e->memo().trimmed() ? e->memo() : description;
    if (memoMode)
        memo = title;
    const Entry u = e->copyWith({.color = line.color,
                                 .endDay = m.endDay(),
                                 .endMinute = end,
                                 .flags = flags,
                                 .link = k,
                                 .memo = memo,
                                 .repeat = m.repeat(),
                                 .startMinute = start,
                                 .title = memoMode ? QString() : title});
    if (line.target == current) {
        repository.update(u);
        commit(line, u, repository);
        return;
    }
    // The move deletes the version it is given, and an undo brings that deleted version back:
    // the edits are written first, so the undo of the card's step takes them back as well.
    if (!(u == *e))
        repository.update(u);
    commit(line, repository.moveTo(u, line.target), repository);
}

} // namespace

MemoCardSaveResult saveMemoCard(MemoCardModel& model, EntryRepository& repository)
{
    MemoCardSaveResult result;
    if (model.saved())
        return result;
    result.ran = true;
    model.setSaved(true);
    takeWrittenElsewhere(model, repository);
    const QDate day = model.day();
    const auto fail = [&](const QString& what) {
        const QString text = what.isEmpty() ? currentError() : what + u": "_s + currentError();
        qCWarning(memoSaveLog) << "day memo" << day.toString(Qt::ISODate) << "not saved:" << text;
        result.failures.append(text);
    };

    const QList<MemoCardLine> linesBefore = model.lines();
    const QList<Entry> removedBefore = model.removed();
    bool committed = false;
    try {
        repository.batch([&] {
            // One transaction for the local writes: a card of many lines costs one commit, not
            // one per line. A failed line rolls back only its own writes.
            repository.atomically([&] {
                QList<Entry> notRemoved;
                for (const Entry& e : std::as_const(model.removed())) {
                    try {
                        repository.remove(e);
                    } catch (...) {
                        fail(MemoLine::format(e));
                        notRemoved.append(e);
                    }
                }
                model.removed() = notRemoved;

                try {
                    if (model.dayColor() != repository.dayColor(day))
                        repository.setDayColor(day, model.dayColor());
                } catch (...) {
                    fail(QString());
                }

                for (qsizetype i = 0; i < model.lineCount(); ++i) {
                    try {
                        saveLine(model.line(i), day, repository);
                    } catch (...) {
                        fail(model.line(i).text.trimmed());
                    }
                }
            });
            committed = true;
        });
    } catch (...) {
        fail(QString());
        if (!committed) {
            // The transaction did not commit, so the local store holds none of it; the
            // calendars elsewhere took their writes. The lines written locally go back to what
            // they were, for the next save to write again.
            const auto remote = [&](const std::optional<Entry>& e) { return e && isRemote(repository, *e); };
            for (qsizetype i = 0; i < model.lineCount() && i < linesBefore.size(); ++i) {
                if (!remote(model.line(i).entry))
                    model.line(i) = linesBefore[i];
            }
            QList<Entry> removed;
            for (const Entry& e : removedBefore) {
                if (!isRemote(repository, e) || model.removed().contains(e))
                    removed.append(e);
            }
            model.removed() = removed;
        }
    }
    if (!result.ok())
        model.setSaved(false);
    return result;
}

} // namespace tivomer
