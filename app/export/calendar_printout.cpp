/*
 * Draws a run of calendar weeks as a one-page table, either into a PDF held in memory or onto a
 * paged device such as a printer. buildPdf and print differ only in how they set up the device;
 * both hand an active painter to paint, which reads the entries and day colours from the
 * repository and draws the title, weekday row, footer and day cells in that order. The footer
 * comes before the cells because its top edge bounds the height left for the weeks. All layout is
 * in points: paint scales the painter to the device, and Typesetter shrinks the fonts by the same
 * factor so that the two cancel out.
 */
#include "app/export/calendar_printout.h"

#include "app/data/entry_repository.h"
#include "app/export/export_texts.h"
#include "app/i18n/app_lang.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/models/holidays.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// Goes through fromRgba because the QColor constructor that takes a QRgb ignores the alpha byte.
QColor colour(quint32 argb)
{
    return QColor::fromRgba(argb);
}

// The family of a font file, added to the application's fonts; empty when it does not load.
QString loadFontFile(const QString& path)
{
    if (!QFile::exists(path))
        return {};
    // addApplicationFont gives -1 for a file it cannot use; value(0) on the empty list then yields
    // an empty string, which the callers take as "not loaded".
    const int id = QFontDatabase::addApplicationFont(path);
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    return families.value(0);
}

// Where the Windows fonts sit: WINDIR, else C:\Windows, then Fonts.
QString windowsFont(const QString& name)
{
    // Needs no platform check: where the folder does not exist, loadFontFile finds no file and
    // returns an empty family.
    QString folder = qEnvironmentVariable("WINDIR");
    if (folder.isEmpty())
        folder = u"C:\\Windows"_s;
    return folder + u"\\Fonts\\"_s + name;
}

// The system's CJK family for the interface language, so that Japanese and Chinese texts get their
// own glyph forms; every one of them also covers Hangul and Latin.
QString systemFamily()
{
    switch (appLang()) {
    case AppLang::ja:
        return u"Noto Sans CJK JP"_s;
    case AppLang::zhTW:
        return u"Noto Sans CJK TC"_s;
    case AppLang::zhHK:
        return u"Noto Sans CJK HK"_s;
    // English has no case of its own and takes the Korean family.
    default:
        return u"Noto Sans CJK KR"_s;
    }
}

// Fonts sized in points while the painter draws in points on a device of any resolution.
class Typesetter final
{
public:
    // Keeps a pointer to the device, which must outlive this object.
    Typesetter(const QPaintDevice& device, CalendarPrintout::Fonts fonts)
        : _device(&device), _scale(72.0 / device.logicalDpiY()), _fonts(std::move(fonts))
    {
    }

    QFont font(double points, bool bold = false) const
    {
        QFont f;
        // Without a bold family the regular one is used, and setBold below still asks for a bold
        // face. With no family at all, the font keeps the application's default.
        const QString& family = bold && !_fonts.bold.isEmpty() ? _fonts.bold : _fonts.regular;
        if (!family.isEmpty())
            f.setFamily(family);
        // Qt turns points into device pixels by the device's resolution, and the painter's scale
        // would enlarge them a second time. At 600 dpi, 9 points become 9 * 72 / 600 = 1.08, which
        // is 9 pixels on the device; the painter's scale of 600 / 72 then makes them 75 pixels,
        // the true 9 points.
        f.setPointSizeF(points * _scale);
        f.setBold(bold);
        f.setHintingPreference(QFont::PreferNoHinting); // metrics as designed, at any size
        return f;
    }

    // Measured against the device, not the screen, so that widths and heights come out in the
    // painter's units, the points used for layout.
    QFontMetricsF metrics(const QFont& f) const { return QFontMetricsF(f, _device); }

private:
    const QPaintDevice* _device;
    double _scale;
    CalendarPrintout::Fonts _fonts;
};

} // namespace

// The most entries listed in one day cell, fewer as the rows get lower: 1 week gives 20 (24
// capped), 2 give 12, 5 give 4 and 8 give 3. The inner max keeps zero or negative weeks from
// dividing by zero.
int CalendarPrintout::maxLines(int weeks)
{
    return std::clamp(24 / std::max(weeks, 1), 3, 20);
}

// Seven labels beginning with Sunday; paint indexes them by column.
QStringList CalendarPrintout::weekdayLabels()
{
    switch (appLang()) {
    case AppLang::en:
        return {u"Sun"_s, u"Mon"_s, u"Tue"_s, u"Wed"_s, u"Thu"_s, u"Fri"_s, u"Sat"_s};
    case AppLang::ja:
        return {u"日"_s, u"月"_s, u"火"_s, u"水"_s, u"木"_s, u"金"_s, u"土"_s};
    case AppLang::zhTW:
    case AppLang::zhHK:
        return {u"日"_s, u"一"_s, u"二"_s, u"三"_s, u"四"_s, u"五"_s, u"六"_s};
    default:
        return {u"일"_s, u"월"_s, u"화"_s, u"수"_s, u"목"_s, u"금"_s, u"토"_s};
    }
}

// Month and day are not padded, so 9 March 2025 ends in 2025-3-9.
QString CalendarPrintout::jobName(const QDate& firstDay)
{
    return tr(u"티보메르"_s) + u' ' + u"%1-%2-%3"_s.arg(firstDay.year()).arg(firstDay.month()).arg(firstDay.day());
}

// The year is repeated for the last day only when the range crosses into another year. Both days
// are inclusive.
QString CalendarPrintout::rangeText(const QDate& first, const QDate& last)
{
    return fmtYearMonthDay(first) + u" – "_s +
           (last.year() == first.year() ? fmtMonthDay(last) : fmtYearMonthDay(last));
}

QString CalendarPrintout::footerText(const QDate& today)
{
    const QString date = u"%1.%2.%3"_s.arg(today.year()).arg(today.month()).arg(today.day());
    return tr(u"{date} 인쇄"_s, {{u"date"_s, date}});
}

QPageLayout CalendarPrintout::defaultLayout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                       QMarginsF(kFormatMargin, kFormatMargin, kFormatMargin, kFormatMargin), QPageLayout::Point);
}

CalendarPrintout::Fonts CalendarPrintout::fonts()
{
    // Runs once per process, since each load registers the file with the application's fonts
    // again. The outcome is kept, even when nothing loaded, so the application object must exist
    // before the first call.
    static const Fonts own = [] {
        const QString assets = QCoreApplication::applicationDirPath() + u"/assets/fonts/ttf/"_s;
        Fonts f{loadFontFile(assets + u"Pretendard-Regular.ttf"_s), loadFontFile(assets + u"Pretendard-Bold.ttf"_s)};
        // Regular and bold are replaced as a pair, so a bundled bold is never mixed with a
        // different regular family.
        if (f.regular.isEmpty())
            f = {loadFontFile(windowsFont(u"malgun.ttf"_s)), loadFontFile(windowsFont(u"malgunbd.ttf"_s))};
        if (f.bold.isEmpty())
            f.bold = f.regular;
        return f;
    }();
    if (!own.regular.isEmpty())
        return own;
    // Looked up on each call, outside the cached part, so that it follows the current interface
    // language. The same family serves for both weights, and setBold selects the bold one.
    const QString family = systemFamily();
    if (QFontDatabase::hasFamily(family))
        return {family, family};
    return {};
}

// Expects an active painter, and firstDay on a Sunday: the header's labels and colours are fixed
// to the columns, while each cell takes its colour from the real weekday of its date.
void CalendarPrintout::paint(QPainter& painter, EntryRepository& repository, const QDate& firstDay, int weeks,
                             const QDate& today)
{
    weeks = std::clamp(weeks, 1, 8);
    QPaintDevice& device = *painter.device();
    const Typesetter type(device, fonts());
    // Everything below is in points from the page's top-left corner.
    const double toDevice = device.logicalDpiX() / 72.0;
    const double pageW = device.widthMM() / 25.4 * 72.0;
    const double pageH = device.heightMM() / 25.4 * 72.0;
    painter.save();
    painter.scale(toDevice, device.logicalDpiY() / 72.0);
    painter.setRenderHint(QPainter::Antialiasing);
    // A printer's paint area may already leave out its own margins; the content keeps 28 points
    // from the page's edge where the device allows.
    QRectF content(0, 0, pageW, pageH);
    // The painter's origin is the corner of the paint area, so the page's corner lies at a
    // negative offset. If the paint area starts 12 points in, content starts at -12, and the
    // margin added below is measured from the paper's edge. Other devices keep the plain rectangle
    // from their own size.
    if (auto* paged = dynamic_cast<QPagedPaintDevice*>(&device)) {
        const QRectF full = paged->pageLayout().fullRectPoints();
        const QRectF paint = paged->pageLayout().paintRectPoints();
        content = QRectF(-paint.left(), -paint.top(), full.width(), full.height());
    }
    content.adjust(kContentMargin, kContentMargin, -kContentMargin, -kContentMargin);

    // The day after the last cell; the title shows the day before it.
    const QDate end = firstDay.addDays(7 * weeks);
    const QDate last = end.addDays(-1);
    const EntriesByDay byDay = entriesByDay(repository, firstDay, end);
    const QMap<QString, int> dayColours = repository.dayColorsBetween(firstDay, end);
    const int lines = maxLines(weeks);

    // Title row on a common bottom line.
    const QFont titleFont = type.font(15, true);
    const QFont brandFont = type.font(9);
    const QFontMetricsF titleM = type.metrics(titleFont);
    const QFontMetricsF brandM = type.metrics(brandFont);
    // Both title texts are drawn from this baseline, so the smaller brand text lines up with the
    // larger range.
    const double titleBase = content.top() + titleM.ascent();
    painter.setPen(colour(exportColors::dark));
    painter.setFont(titleFont);
    painter.drawText(QPointF(content.left(), titleBase), rangeText(firstDay, last));
    painter.setPen(colour(exportColors::muted));
    painter.setFont(brandFont);
    const QString brand = tr(u"티보메르"_s);
    painter.drawText(QPointF(content.right() - brandM.horizontalAdvance(brand), titleBase), brand);
    double y = content.top() + titleM.height() + 8;

    // Weekday header.
    const double cellW = content.width() / 7;
    const QFont weekdayFont = type.font(8.5, true);
    const QFontMetricsF weekdayM = type.metrics(weekdayFont);
    const double headerH = weekdayM.height() + 6;
    painter.fillRect(QRectF(content.left(), y, content.width(), headerH), colour(exportColors::headerFill));
    painter.setFont(weekdayFont);
    const QStringList labels = weekdayLabels();
    for (int j = 0; j < 7; ++j) {
        painter.setPen(colour(j == 0 ? exportColors::red : j == 6 ? exportColors::blue : exportColors::dark));
        painter.drawText(QRectF(content.left() + j * cellW, y, cellW, headerH), Qt::AlignCenter, labels[j]);
    }
    y += headerH;

    // Footer at the bottom right.
    const QFont footerFont = type.font(7);
    const QFontMetricsF footerM = type.metrics(footerFont);
    const double footerTop = content.bottom() - footerM.height();
    painter.setFont(footerFont);
    painter.setPen(colour(exportColors::muted));
    const QString footer = footerText(today);
    painter.drawText(QPointF(content.right() - footerM.horizontalAdvance(footer), footerTop + footerM.ascent()),
                     footer);

    // The weeks share evenly what is left between the header and a gap of 4 points above the
    // footer.
    const double weekH = (footerTop - 4 - y) / weeks;
    const QFont labelFont = type.font(9, true);
    const QFontMetricsF labelM = type.metrics(labelFont);
    const QFont holidayFont = type.font(7.5);
    const QFontMetricsF holidayM = type.metrics(holidayFont);
    const QFont entryFont = type.font(7.5);
    const QFont entryBold = type.font(7.5, true);
    const QFontMetricsF entryM = type.metrics(entryFont);
    const QFont moreFont = type.font(7);
    const QFontMetricsF moreM = type.metrics(moreFont);

    for (int w = 0; w < weeks; ++w) {
        for (int j = 0; j < 7; ++j) {
            const QDate d = firstDay.addDays(7 * w + j);
            const QString key = dayKey(d);
            const QRectF box(content.left() + j * cellW, y + w * weekH, cellW, weekH);
            // The tint goes in before the border and texts, which would otherwise be painted over.
            const auto tint = dayColours.constFind(key);
            if (tint != dayColours.cend())
                painter.fillRect(box, colour(exportTint(exportPaletteColor(tint.value()))));
            painter.setPen(QPen(colour(exportColors::border), 0.5));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(box);
            painter.save();
            // The line limit depends on the number of weeks, not on the measured height, so on a
            // low page the lines may not fit; the clip cuts them at the cell's edge. The restore
            // at the end of the cell lifts it again.
            painter.setClipRect(box);
            const QRectF inner = box.adjusted(4, 3, -4, -2);

            const std::optional<QString> holiday = holidayName(d);
            // Qt counts Monday as 1 and Sunday as 7. The holiday test comes first, so a holiday on
            // a Saturday is red, not blue.
            const QColor dayColour = colour((d.dayOfWeek() == 7 || holiday) ? exportColors::red
                                            : d.dayOfWeek() == 6             ? exportColors::blue
                                                                             : exportColors::dark);
            // The month is named in the first cell and wherever a new month begins; other cells
            // show the bare day number.
            const QString label = (d == firstDay || d.day() == 1) ? fmtMonthDay(d) : QString::number(d.day());
            const bool isToday = d == today;
            // Today's label moves 3 points right to leave padding inside its frame, which is 6
            // points wider than the text. With inner.left() at 100 and a label 10 wide, the text
            // spans 103 to 113, the frame 100 to 116, and a holiday name starts at 120.
            const double labelX = inner.left() + (isToday ? 3 : 0);
            const double labelW = labelM.horizontalAdvance(label);
            const double base = inner.top() + labelM.ascent();
            painter.setFont(labelFont);
            painter.setPen(dayColour);
            painter.drawText(QPointF(labelX, base), label);
            if (isToday) {
                painter.setPen(QPen(dayColour, 0.8));
                painter.drawRoundedRect(QRectF(inner.left(), inner.top(), labelW + 6, labelM.height()), 3, 3);
            }
            if (holiday) {
                const double x = labelX + labelW + (isToday ? 3 : 0) + 4;
                painter.setFont(holidayFont);
                painter.setPen(colour(exportColors::red));
                painter.drawText(QPointF(x, base), holidayM.elidedText(*holiday, Qt::ElideRight, inner.right() - x));
            }
            double lineTop = inner.top() + labelM.height() + 2;

            const QList<Entry> entries = byDay.value(key);
            // With 5 weeks the limit is 4, so a day with 7 entries lists 4 and then shows "+3".
            const qsizetype shown = std::min<qsizetype>(entries.size(), lines);
            for (qsizetype i = 0; i < shown; ++i) {
                const Entry& e = entries[i];
                const QColor entryColour = colour(exportPaletteColor(e.color()));
                painter.fillRect(QRectF(inner.left(), lineTop + 1, 2, 8), entryColour);
                // A copy, so that striking out a done entry does not carry over to the fonts
                // shared by later entries.
                QFont f = (e.flags() & flagBold) ? entryBold : entryFont;
                f.setStrikeOut(e.flags() & flagDone);
                painter.setFont(f);
                painter.setPen((e.flags() & flagTextColor) ? entryColour : colour(exportColors::dark));
                const double x = inner.left() + 5;
                const QString text =
                    type.metrics(f).elidedText(exportEntryText(e, false), Qt::ElideRight, inner.right() - x);
                painter.drawText(QPointF(x, lineTop + entryM.ascent()), text);
                lineTop += entryM.height();
            }
            // This line comes on top of the limit, so a full cell needs room for one more line
            // than maxLines gives.
            if (entries.size() > shown) {
                painter.setFont(moreFont);
                painter.setPen(colour(exportColors::muted));
                painter.drawText(QPointF(inner.left(), lineTop + moreM.ascent()),
                                 u"+"_s + QString::number(entries.size() - shown));
            }
            painter.restore();
        }
    }
    // Undoes the scaling and the other painter settings for the caller.
    painter.restore();
}

Result<QByteArray> CalendarPrintout::buildPdf(EntryRepository& repository, const QDate& firstDay, int weeks,
                                              const QPageLayout& layout, const QDate& today)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly))
        return Failure{buffer.errorString()};
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72); // one unit a point: the fonts' metrics need no rescaling
        writer.setTitle(tr(u"티보메르"_s));
        writer.setCreator(tr(u"티보메르"_s));
        // Set before the painter begins, so that the first and only page gets this layout.
        writer.setPageLayout(layout);
        QPainter painter;
        if (!painter.begin(&writer))
            return Failure{u"the PDF could not be started"_s};
        paint(painter, repository, firstDay, weeks, today);
        if (!painter.end())
            return Failure{u"the PDF could not be finished"_s};
    }
    return bytes;
}

// Uses the device's own page layout and resolution as the caller set them. paint reports nothing
// itself, so a failure shows only when the painter begins or ends.
Result<void> CalendarPrintout::print(QPagedPaintDevice& device, EntryRepository& repository, const QDate& firstDay,
                                     int weeks, const QDate& today)
{
    QPainter painter;
    if (!painter.begin(&device))
        return Failure{u"the printer could not be started"_s};
    paint(painter, repository, firstDay, weeks, today);
    if (!painter.end())
        return Failure{u"the printout could not be finished"_s};
    return {};
}

} // namespace tivomer
