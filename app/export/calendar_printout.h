#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QDate>
#include <QFont>
#include <QPageLayout>
#include <QString>

#include <optional>

class QPagedPaintDevice;
class QPainter;

namespace tivomer {

class EntryRepository;

// The weeks the home shows, on one landscape page: a title row, the weekday header, a row of
// seven day cells per week with their entries, and a footer with the day it was printed.
class CalendarPrintout final
{
public:
    static constexpr double kContentMargin = 28;   // points, on every side
    static constexpr double kFormatMargin = 56.69; // 2 cm, the format first offered

    struct Fonts
    {
        QString regular; // font families; empty keeps the painter's default
        QString bold;
    };

    // Entry lines per day cell: floor(24 / weeks), clamped to 3 .. 20.
    static int maxLines(int weeks);
    // Sunday first, in the interface language.
    static QStringList weekdayLabels();
    // "Tivomer 2026-3-1": the print job's name for a printout that starts on firstDay.
    static QString jobName(const QDate& firstDay);
    // The title's range: "2026년 3월 1일 – 4월 11일", the year again when the last day is in another.
    static QString rangeText(const QDate& first, const QDate& last);
    // "2026.3.1 인쇄".
    static QString footerText(const QDate& today);
    // A4 turned to landscape with 2 cm margins.
    static QPageLayout defaultLayout();

    // The fonts: the application's own when they load, else the system's; each family loads once.
    static Fonts fonts();

    // Paints the page onto a device that has begun painting (a PDF writer or a printer).
    static void paint(QPainter& painter, EntryRepository& repository, const QDate& firstDay, int weeks,
                      const QDate& today = QDate::currentDate());
    // The page as a PDF document in the given format.
    static Result<QByteArray> buildPdf(EntryRepository& repository, const QDate& firstDay, int weeks,
                                       const QPageLayout& layout = defaultLayout(),
                                       const QDate& today = QDate::currentDate());
    // The page printed on a device in its own format (a printer the dialog set up).
    static Result<void> print(QPagedPaintDevice& device, EntryRepository& repository, const QDate& firstDay,
                              int weeks, const QDate& today = QDate::currentDate());
};

} // namespace tivomer
