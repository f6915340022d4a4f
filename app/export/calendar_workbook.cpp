#include "app/export/calendar_workbook.h"

#include "app/data/entry_repository.h"
#include "app/export/export_texts.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/models/holidays.h"
#include "common/atomic_file.h"

#include <QFile>
#include <QTemporaryDir>
#include <dlfcn.h>
#include <map>
#include <tuple>
#include <xlsxwriter.h>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// The writer is loaded when a workbook is first made, not with the calendar: it brings libcrypto
// along, and the two took 5 ms of every start. Each function is the library's own, looked up once; a
// library that cannot be loaded fails each export with the reason.
#define TIVOMER_LIBXLSXWRITER(F)                                                                             \
    F(format_set_align)                                                                                      \
    F(format_set_bg_color)                                                                                   \
    F(format_set_bold)                                                                                       \
    F(format_set_bottom)                                                                                     \
    F(format_set_bottom_color)                                                                               \
    F(format_set_font_color)                                                                                 \
    F(format_set_font_name)                                                                                  \
    F(format_set_font_size)                                                                                  \
    F(format_set_left)                                                                                       \
    F(format_set_left_color)                                                                                 \
    F(format_set_pattern)                                                                                    \
    F(format_set_right)                                                                                      \
    F(format_set_right_color)                                                                                \
    F(format_set_text_wrap)                                                                                  \
    F(format_set_top)                                                                                        \
    F(format_set_top_color)                                                                                  \
    F(lxw_strerror)                                                                                          \
    F(workbook_add_format)                                                                                   \
    F(workbook_add_worksheet)                                                                                \
    F(workbook_close)                                                                                        \
    F(workbook_new)                                                                                          \
    F(worksheet_activate)                                                                                    \
    F(worksheet_merge_range)                                                                                 \
    F(worksheet_set_column)                                                                                  \
    F(worksheet_set_row)                                                                                     \
    F(worksheet_write_number)                                                                                \
    F(worksheet_write_string)

struct Xlsx
{
#define TIVOMER_XLSX_POINTER(name) decltype(&::name) name = nullptr;
    TIVOMER_LIBXLSXWRITER(TIVOMER_XLSX_POINTER)
#undef TIVOMER_XLSX_POINTER
};

struct LoadedXlsx
{
    Xlsx functions;
    QString missing; // empty when every function was found
};

const LoadedXlsx& loadedXlsx()
{
    static const LoadedXlsx loaded = [] {
        LoadedXlsx l;
        void* library = ::dlopen("libxlsxwriter.so." LXW_SOVERSION, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            l.missing = u"the spreadsheet writer could not be loaded: "_s + QString::fromLocal8Bit(::dlerror());
            return l;
        }
#define TIVOMER_XLSX_LOOKUP(name)                                                                         \
    l.functions.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                      \
    if (!l.functions.name) {                                                                              \
        l.missing = QString::fromLatin1("the spreadsheet writer lacks " #name);                           \
        return l;                                                                                         \
    }
        TIVOMER_LIBXLSXWRITER(TIVOMER_XLSX_LOOKUP)
#undef TIVOMER_XLSX_LOOKUP
        return l;
    }();
    return loaded;
}

#undef TIVOMER_LIBXLSXWRITER

// Only once build() has found the library whole.
const Xlsx& lxw()
{
    return loadedXlsx().functions;
}

lxw_color_t rgb(quint32 argb)
{
    return argb & 0xFFFFFF;
}

Failure writerFailure(lxw_error error)
{
    return Failure{QString::fromUtf8(lxw().lxw_strerror(error))};
}

// Cell formats live in the workbook; one per distinct look, made on first use.
class Formats final
{
public:
    explicit Formats(lxw_workbook* book) : _book(book) {}

    lxw_format* title()
    {
        if (!_title) {
            _title = base();
            lxw().format_set_bold(_title);
            lxw().format_set_font_size(_title, 18);
            lxw().format_set_font_color(_title, rgb(exportColors::dark));
            lxw().format_set_align(_title, LXW_ALIGN_VERTICAL_CENTER);
        }
        return _title;
    }

    lxw_format* weekday(quint32 colour)
    {
        lxw_format*& f = _weekday[colour];
        if (!f) {
            f = base();
            lxw().format_set_bold(f);
            lxw().format_set_font_color(f, rgb(colour));
            fill(f, exportColors::headerFill);
            lxw().format_set_align(f, LXW_ALIGN_CENTER);
            lxw().format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
            borders(f, true, true, true, true);
        }
        return f;
    }

    // fillColour 0: no fill.
    lxw_format* date(bool bold, quint32 colour, quint32 fillColour)
    {
        lxw_format*& f = _date[{bold, colour, fillColour}];
        if (!f) {
            f = base();
            if (bold)
                lxw().format_set_bold(f);
            lxw().format_set_font_color(f, rgb(colour));
            fill(f, fillColour);
            lxw().format_set_align(f, LXW_ALIGN_CENTER);
            lxw().format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
            borders(f, true, true, true, false);
        }
        return f;
    }

    lxw_format* entries(quint32 fillColour)
    {
        lxw_format*& f = _entries[fillColour];
        if (!f) {
            f = base();
            lxw().format_set_font_size(f, 10);
            lxw().format_set_font_color(f, rgb(exportColors::dark));
            fill(f, fillColour);
            lxw().format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
            lxw().format_set_text_wrap(f);
            borders(f, true, true, false, true);
        }
        return f;
    }

private:
    lxw_format* base()
    {
        lxw_format* f = lxw().workbook_add_format(_book);
        lxw().format_set_font_name(f, CalendarWorkbook::kFont);
        return f;
    }

    static void fill(lxw_format* f, quint32 colour)
    {
        if (!colour)
            return;
        lxw().format_set_pattern(f, LXW_PATTERN_SOLID);
        lxw().format_set_bg_color(f, rgb(colour));
    }

    static void borders(lxw_format* f, bool left, bool right, bool top, bool bottom)
    {
        const lxw_color_t c = rgb(exportColors::border);
        if (left) {
            lxw().format_set_left(f, LXW_BORDER_THIN);
            lxw().format_set_left_color(f, c);
        }
        if (right) {
            lxw().format_set_right(f, LXW_BORDER_THIN);
            lxw().format_set_right_color(f, c);
        }
        if (top) {
            lxw().format_set_top(f, LXW_BORDER_THIN);
            lxw().format_set_top_color(f, c);
        }
        if (bottom) {
            lxw().format_set_bottom(f, LXW_BORDER_THIN);
            lxw().format_set_bottom_color(f, c);
        }
    }

    lxw_workbook* _book;
    lxw_format* _title = nullptr;
    std::map<quint32, lxw_format*> _weekday;
    std::map<std::tuple<bool, quint32, quint32>, lxw_format*> _date;
    std::map<quint32, lxw_format*> _entries;
};

// Checks each call of the writer; the first failure is the sheet's.
struct Writer
{
    lxw_error error = LXW_NO_ERROR;
    void operator()(lxw_error e)
    {
        if (error == LXW_NO_ERROR)
            error = e;
    }
};

void writeText(Writer& check, lxw_worksheet* sheet, int row, int col, const QString& text, lxw_format* f)
{
    const QByteArray utf8 = CalendarWorkbook::fitCell(text).toUtf8();
    check(lxw().worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(col), utf8.constData(), f));
}

lxw_error layOutMonth(lxw_worksheet* sheet, Formats& formats, EntryRepository& repository, int year, int month)
{
    Writer check;
    const QDate first(year, month, 1);
    const QDate gridStart = first.addDays(-(first.dayOfWeek() % 7));
    const qint64 days = gridStart.daysTo(first.addMonths(1));
    const int weeks = int((days + 6) / 7);
    const QDate gridEnd = gridStart.addDays(7 * weeks);
    const EntriesByDay byDay = entriesByDay(repository, gridStart, gridEnd);
    const QMap<QString, int> colours = repository.dayColorsBetween(gridStart, gridEnd);

    check(lxw().worksheet_set_column(sheet, 0, 6, CalendarWorkbook::kColumnWidth, nullptr));
    const QByteArray title = fmtYearMonth(year, month).toUtf8();
    check(lxw().worksheet_set_row(sheet, 0, CalendarWorkbook::kTitleHeight, nullptr));
    check(lxw().worksheet_merge_range(sheet, 0, 0, 0, 6, title.constData(), formats.title()));
    check(lxw().worksheet_set_row(sheet, 1, CalendarWorkbook::kWeekdayHeight, nullptr));
    for (int j = 0; j < 7; ++j) {
        const quint32 colour = j == 0 ? exportColors::red : j == 6 ? exportColors::blue : exportColors::dark;
        writeText(check, sheet, 1, j, weekdayShort(j), formats.weekday(colour));
    }
    for (int k = 0; k < weeks; ++k) {
        const int dateRow = 2 + 2 * k;
        check(lxw().worksheet_set_row(sheet, lxw_row_t(dateRow), CalendarWorkbook::kDateHeight, nullptr));
        check(lxw().worksheet_set_row(sheet, lxw_row_t(dateRow + 1), CalendarWorkbook::kEntriesHeight,
                                      nullptr));
        for (int j = 0; j < 7; ++j) {
            const QDate d = gridStart.addDays(7 * k + j);
            const QString key = dayKey(d);
            const bool inMonth = d.month() == month;
            const std::optional<QString> holiday = holidayName(d);
            const auto colourIt = colours.constFind(key);
            const quint32 tint =
                colourIt == colours.cend() ? 0 : exportTint(exportPaletteColor(colourIt.value()));
            quint32 colour = exportColors::muted;
            if (inMonth)
                colour = (j == 0 || holiday) ? exportColors::red : j == 6 ? exportColors::blue : exportColors::dark;
            lxw_format* dateFormat = formats.date(inMonth, colour, tint);
            if (!inMonth)
                writeText(check, sheet, dateRow, j, u"%1/%2"_s.arg(d.month()).arg(d.day()), dateFormat);
            else if (holiday)
                writeText(check, sheet, dateRow, j, u"%1  %2"_s.arg(d.day()).arg(*holiday), dateFormat);
            else
                check(lxw().worksheet_write_number(sheet, lxw_row_t(dateRow), lxw_col_t(j), d.day(),
                                                   dateFormat));

            QString lines;
            if (inMonth) {
                const auto it = byDay.constFind(key);
                if (it != byDay.cend()) {
                    for (const Entry& e : it.value()) {
                        if (!lines.isEmpty())
                            lines += u'\n';
                        lines += exportEntryText(e, true);
                        if (lines.size() > CalendarWorkbook::kCellLimit)
                            break; // cut below; the rest would not show
                    }
                }
            }
            writeText(check, sheet, dateRow + 1, j, lines, formats.entries(tint));
        }
    }
    return check.error;
}

} // namespace

QString CalendarWorkbook::fitCell(const QString& text)
{
    if (text.size() <= kCellLimit)
        return text;
    qsizetype keep = kCellLimit - kCutMark.size();
    if (text.at(keep - 1).isHighSurrogate())
        --keep; // never half a character
    return text.left(keep) + kCutMark.toString();
}

Result<QByteArray> CalendarWorkbook::build(EntryRepository& repository, const QDate& today)
{
    if (const QString& missing = loadedXlsx().missing; !missing.isEmpty())
        return Failure{missing};
    const int y = today.year();
    QDate endMonth(y, 12, 1);
    for (const Entry& e : repository.entriesBetween(QDate(y + 1, 1, 1), QDate(y + 2, 1, 1))) {
        const QDate last = e.spansDays() ? *e.endDay() : e.day();
        const QDate monthStart(last.year(), last.month(), 1);
        if (monthStart > endMonth && monthStart.year() == y + 1)
            endMonth = monthStart;
    }

    // The writer works on a file; it lives in a folder only this user can read.
    QTemporaryDir dir;
    if (!dir.isValid())
        return Failure{dir.errorString()};
    const QString path = dir.filePath(u"calendar.xlsx"_s);
    const QByteArray path8 = QFile::encodeName(path);
    lxw_workbook* book = lxw().workbook_new(path8.constData());
    if (!book)
        return Failure{u"the workbook could not be made"_s};
    Formats formats(book);
    lxw_error failed = LXW_NO_ERROR;
    lxw_worksheet* firstSheet = nullptr;
    for (QDate m(y, 1, 1); m <= endMonth && failed == LXW_NO_ERROR; m = m.addMonths(1)) {
        const QByteArray name = fmtYearMonth(m.year(), m.month()).toUtf8();
        lxw_worksheet* sheet = lxw().workbook_add_worksheet(book, name.constData());
        if (!sheet) {
            failed = LXW_ERROR_WORKSHEET_INDEX_OUT_OF_RANGE;
            break;
        }
        if (!firstSheet)
            firstSheet = sheet;
        failed = layOutMonth(sheet, formats, repository, m.year(), m.month());
    }
    if (firstSheet)
        lxw().worksheet_activate(firstSheet);
    const lxw_error closed = lxw().workbook_close(book); // frees the workbook in every case
    if (failed != LXW_NO_ERROR)
        return writerFailure(failed);
    if (closed != LXW_NO_ERROR)
        return writerFailure(closed);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Failure{file.errorString()};
    return file.readAll();
}

Result<void> CalendarWorkbook::exportTo(EntryRepository& repository, const QString& path, const QDate& today)
{
    Result<QByteArray> bytes = build(repository, today);
    if (!bytes)
        return Failure{bytes.error()};
    return writeFileAtomically(path, *bytes);
}

QString CalendarWorkbook::defaultFileName(const QDate& today)
{
    return tr(u"티보메르"_s) + u' ' + QString::number(today.year()) + u".xlsx"_s;
}

QString CalendarWorkbook::withExtension(const QString& path)
{
    return path.endsWith(u".xlsx"_s, Qt::CaseInsensitive) ? path : path + u".xlsx"_s;
}

} // namespace tivomer
