#include "app/export/export_texts.h"

#include "app/data/entry_repository.h"
#include "app/i18n/entry_labels.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer {

quint32 exportPaletteColor(int index)
{
    const int n = int(exportColors::palette.size());
    return exportColors::palette[size_t(((index % n) + n) % n)];
}

quint32 exportTint(quint32 argb)
{
    const auto channel = [argb](int shift) {
        const double c = double((argb >> shift) & 0xFF);
        // std::round rounds halves away from zero.
        return quint32(std::lround(255.0 - (255.0 - c) * 0.18)) << shift;
    };
    return 0xFF000000u | channel(16) | channel(8) | channel(0);
}

QString exportColorText(quint32 argb)
{
    return QStringLiteral("%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

EntriesByDay entriesByDay(EntryRepository& repository, const QDate& from, const QDate& to)
{
    EntriesByDay byDay;
    for (const Entry& e : repository.entriesBetween(from, to)) {
        const QDate last = e.spansDays() ? *e.endDay() : e.day();
        for (QDate d = e.day(); d <= last; d = d.addDays(1))
            byDay[dayKey(d)].append(e);
    }
    return byDay;
}

QString exportEntryText(const Entry& entry, bool sheet)
{
    QString text;
    if (entry.flags() & flagChecklist) {
        const bool done = entry.flags() & flagDone;
        text += sheet ? (done ? u"☑ " : u"☐ ") : (done ? u"▣ " : u"□ ");
    }
    if (entry.startMinute())
        text += formatMinute(*entry.startMinute()) + u' ';
    text += entry.shownTitle();
    if (sheet && entry.spansDays()) {
        const QDate& a = entry.day();
        const QDate& b = *entry.endDay();
        text += QStringLiteral(" (%1/%2~%3/%4)").arg(a.month()).arg(a.day()).arg(b.month()).arg(b.day());
    }
    if (sheet && !entry.link().isEmpty())
        text += u' ' + entry.link();
    if (entry.flags() & flagDday)
        text += sheet ? u" ["_s + ddayLabel(entry.day()) + u']' : u' ' + ddayLabel(entry.day());
    if (sheet)
        text.prepend(u"• ");
    return text;
}

} // namespace tivomer
