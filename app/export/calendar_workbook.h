#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QDate>
#include <QString>

namespace tivomer {

class EntryRepository;

// The calendar as an XLSX workbook shaped like the month view: a sheet per month from January
// of today's year to December, or on to the last month of next year in which an entry ends.
class CalendarWorkbook final
{
public:
    static constexpr double kColumnWidth = 24;
    static constexpr double kTitleHeight = 34;
    static constexpr double kWeekdayHeight = 22;
    static constexpr double kDateHeight = 20;
    static constexpr double kEntriesHeight = 96;
    // The most characters a cell holds; longer texts are cut and end with kCutMark.
    static constexpr qsizetype kCellLimit = 32767;
    static constexpr QStringView kCutMark = u"…";
    static constexpr auto kFont = "Pretendard";

    // The workbook's bytes; today decides the years it covers.
    static Result<QByteArray> build(EntryRepository& repository, const QDate& today = QDate::currentDate());
    // Builds the workbook and writes it to path whole, replacing any file there.
    static Result<void> exportTo(EntryRepository& repository, const QString& path,
                                 const QDate& today = QDate::currentDate());

    // A text the cell can hold: as it is, or cut with the mark at the end.
    static QString fitCell(const QString& text);
    // The default file name, "티보메르 2026.xlsx", and a chosen name with ".xlsx" added when it
    // does not end so (compared without case).
    static QString defaultFileName(const QDate& today = QDate::currentDate());
    static QString withExtension(const QString& path);
};

} // namespace tivomer
