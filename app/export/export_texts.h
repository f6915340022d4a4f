#pragma once

#include "app/models/entry.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <array>

namespace tivomer {

class EntryRepository;

// The exports' own colours, fixed and independent of the theme (ARGB).
namespace exportColors {
inline constexpr std::array<quint32, 6> palette{0xFF3B82F6, 0xFFEF4444, 0xFF10B981,
                                                0xFFF59E0B, 0xFF8B5CF6, 0xFF6B7280};
inline constexpr quint32 dark = 0xFF1E2630;
inline constexpr quint32 red = 0xFFD64545;
inline constexpr quint32 blue = 0xFF3D6FD6;
inline constexpr quint32 muted = 0xFF8A93A0;
inline constexpr quint32 headerFill = 0xFFEEF1F4;
inline constexpr quint32 border = 0xFFC9CFD6;
} // namespace exportColors

// The palette colour of an entry's or a day's colour index, taken modulo 6 (never negative).
quint32 exportPaletteColor(int index);
// A light tint of a colour: each channel moved 82 % of the way to white; alpha FF.
quint32 exportTint(quint32 argb);
// Eight upper-case hexadecimal digits, "FF1E2630".
QString exportColorText(quint32 argb);

using EntriesByDay = QHash<QString, QList<Entry>>;
// Every entry between the two days listed under the day key of each day it covers, in the
// repository's order. Keys outside [from, to) can appear; readers only look up days they show.
EntriesByDay entriesByDay(EntryRepository& repository, const QDate& from, const QDate& to);

// One line of an entry: the workbook's form ("• ☑ 09:30 Meeting (3/4~3/6) link [D-day]") or the
// printout's ("▣ 09:30 Meeting D-day").
QString exportEntryText(const Entry& entry, bool sheet = false);

} // namespace tivomer
