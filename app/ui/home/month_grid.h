#pragma once

#include "app/models/entry.h"
#include "app/platform/error_boundary.h"
#include "app/theme/desk_theme.h"
#include "app/ui/home/month_layout.h"

#include <QDate>
#include <QFont>
#include <QHash>
#include <QList>
#include <QMap>
#include <QImage>
#include <QRectF>
#include <QRegion>
#include <QStaticText>
#include <QWidget>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace tivomer {

class EntryRepository;

// The weeks of the home screen, painted as one widget: a row of weekday names, week rows split
// at month changes, day cells with their labels, holiday names, colours and entry chips. It reads
// the repository once per rebuild; a burst of change notifications makes one rebuild.
class MonthGrid final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MonthGrid)

public:
    using TodayClock = std::function<QDate()>;

    explicit MonthGrid(EntryRepository& repository, QWidget* parent = nullptr);
    ~MonthGrid() override;

    // Inputs set by the home; each change rebuilds.
    void setFirstDay(const QDate& day);
    void setWeeks(int weeks);
    void setMaxChips(int chips);
    void setShowTimes(bool on);
    void setRoomy(bool on);
    void setSelected(const std::optional<QDate>& day);
    void setTextScale(double scale);
    void setTheme(const DeskTheme& theme);
    void setTodayClock(TodayClock clock);
    // Where a failed read is told; without one it is only logged.
    void setErrorSink(ErrorSink sink) { _errorSink = std::move(sink); }

    QDate firstDay() const { return _firstDay; }
    int weeks() const { return _weeks; }
    int maxChips() const { return _maxChips; }
    bool showTimes() const { return _showTimes; }
    bool roomy() const { return _roomy; }

    // Reads now when a rebuild is pending (tests and the first frame); true when it read.
    bool flush();
    // How many range reads of entries this grid has made.
    int readCount() const { return _reads; }

    // Hit tags: the day of the cell and the entry of the chip under a point of this widget.
    std::optional<QDate> dayAt(const QPointF& point) const;
    std::optional<Entry> entryAt(const QPointF& point) const;
    // Every drawn day cell with its rectangle in this widget, in order.
    QList<std::pair<QDate, QRectF>> dayCells() const;

    // What a cell shows, for tests and the desktop layers.
    struct ChipView
    {
        Entry entry;
        QRectF rect;    // the chip's box in this widget, before clipping
        QString text;   // empty on untitled bar segments
        bool segment = false;
        bool roundLeft = false;
        bool roundRight = false;
        double fontPixelSize = 0;
        bool visible = false; // wholly inside the cell
        friend bool operator==(const ChipView&, const ChipView&) = default;
    };
    struct CellView
    {
        QDate day;
        int column = 0;
        QRectF rect; // inside the surround: the bordered box
        QString label;
        std::optional<QString> holiday;
        bool isToday = false;
        bool selected = false;
        std::optional<int> dayColor;
        QList<ChipView> chips;
        int hidden = 0;
        QRectF moreRect; // the "+n" line, when hidden > 0
        bool moreAtTop = false; // no room below the chips: the count ends the label row
        QRectF labelBox;
        QRectF holidayRect; // where the holiday name is drawn, clipped; empty without one
        friend bool operator==(const CellView&, const CellView&) = default;
    };
    const QList<CellView>& cells() const;
    QList<WeekRow> rows() const { return _rows; }
    // Paints into any painter at the widget's size (renders and benchmarks).
    void paintTo(QPainter& painter);

signals:
    void selectDay(const QDate& day);
    // A double tap; the cell's rectangle in window coordinates.
    void openAt(const QDate& day, const QRectF& rect);
    void open(const QDate& day);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void _schedule();
    void _read();
    void _layout();
    void _ensureLaidOut() const;
    void _paintCell(QPainter& p, const CellView& cell, const DeskTheme& theme) const;
    void _paintChip(QPainter& p, const ChipView& chip, const DeskTheme& theme, int comments) const;
    const QFont& _fontOf(double pixelSize, int weight) const;
    void _loadFonts() const;
    double _chipFontPx() const;
    QString _chipText(const Entry& entry) const;

    EntryRepository& _repository;
    QDate _firstDay = QDate::currentDate();
    int _weeks = 6;
    int _maxChips = 3;
    bool _showTimes = false;
    bool _roomy = false;
    std::optional<QDate> _selected;
    double _scale = 1.0;
    std::optional<DeskTheme> _theme;
    TodayClock _today;
    ErrorSink _errorSink;

    // Read once per rebuild.
    QList<QDate> _cellDays;
    QList<WeekRow> _rows;
    QList<Entry> _entries;
    // Indices into _entries, day after day: those of cell i of _cellDays lie in
    // [_dayStarts[i], _dayStarts[i + 1]).
    std::vector<int> _dayStarts;
    std::vector<int> _dayEntries;
    std::span<const int> _entriesOn(qint64 cell) const
    {
        return std::span<const int>(_dayEntries).subspan(std::size_t(_dayStarts[std::size_t(cell)]),
                                                          std::size_t(_dayStarts[std::size_t(cell) + 1] -
                                                                      _dayStarts[std::size_t(cell)]));
    }
    QMap<QString, int> _dayColors;
    QDate _todayAtRead;
    int _reads = 0;
    bool _pending = false;
    bool _dirtyLayout = true;
    QSize _laidOutSize;
    mutable QHash<quint64, QFont> _fonts;

    // Laid out from the read.
    QList<CellView> _cells;
    QList<std::pair<QRectF, int>> _monthLabels; // label rows: rect, month
    QRectF _weekdayRow;

    // Painting: what stays put between layouts is drawn once into a layer and copied; each chip's
    // text is laid out once per layout.
    struct ChipPaint
    {
        // By place, not address: a selection change writes to the cells, which may copy them.
        qsizetype cell = 0;
        qsizetype chip = 0;
        int comments = 0;
        double markW = 0;
        bool fast = false; // the common chip, drawn from what is kept here
        bool clip = false; // the text is wider than its box
        QStaticText text;
        QRectF textBox; // where the text's line lies
        QRectF clipBox; // what of it may show
        double textWidth = 0;
    };
    // What the layer's pixels depend on besides the cells: a change repaints all of it.
    struct LayerKey
    {
        QSize size;
        qreal ratio = 0;
        int lang = -1;
        double scale = 0;
        bool roomy = false;
        QRectF weekdayRow;
        QList<std::pair<QRectF, int>> monthLabels;
        bool operator==(const LayerKey&) const = default;
    };
    void _paintLayer(QPainter& p, const DeskTheme& theme);
    void _repaintCells(const QList<qsizetype>& changed, const DeskTheme& theme);
    void _updateChanged();
    void _paintFrame(QPainter& p, const DeskTheme& theme, const QRegion* only = nullptr) const;
    void _paintStatic(QPainter& p, const DeskTheme& theme) const;
    void _prepareChips();
    void _paintChips(QPainter& p, const DeskTheme& theme, qsizetype onlyCell = -1) const;
    void _paintFastChip(QPainter& p, const ChipPaint& cp, const DeskTheme& theme) const;
    quint64 _layoutGeneration = 0;
    QImage _layer;
    LayerKey _layerKey;
    std::optional<DeskTheme> _layerTheme;
    QList<ChipPaint> _chipPaints;
    QList<QList<int>> _chipComments; // per cell, the comment counts of its drawn chips
    quint64 _chipPaintsFor = 0;
    // What the layer shows: a rebuild that changes a few cells repaints only those.
    QList<CellView> _layerCells;
    QList<QList<int>> _layerComments;
    // Laid out texts and widths outlive a layout: most rebuilds show the same texts again.
    QHash<std::pair<quint64, QString>, QStaticText> _staticTexts;
    QHash<QString, double> _labelWidths;
    std::pair<double, int> _labelWidthsFor{0, -1}; // scale and language
};

// The weekday names of the grid's header row, Sunday first, in the interface language.
QStringList gridWeekdayNames(AppLang lang = appLang());

} // namespace tivomer
