/*
 * Flattens the repository's entries for a span of days into one list of day headers and entry
 * rows, paints it, and closes with the day of the row picked. Each rebuild asks for today's date,
 * derives the range from it, reads the entries through guarded() and hands the rows from
 * agendaRows() to the model, from which the delegate paints. Repository changes, the chip and a
 * new clock all lead to that same rebuild. A stack shows either the list or a centred text, the
 * latter for an empty range or a failed read.
 */
#include "app/ui/lists/agenda_dialog.h"

#include "app/data/entry_repository.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/ui/lists/search_dialog.h"

#include <QBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// Logical pixels. sizeHint() and paint() both use these paddings, so the row height and the text
// box change together.
constexpr double kHeaderTop = 14;
constexpr double kHeaderBottom = 4;
constexpr double kHeaderSide = 4;
constexpr double kRowPadH = 8;
constexpr double kRowPadV = 6;
constexpr double kDot = 8;
constexpr double kDotGap = 10;
constexpr double kCheckGap = 6;

// Any step without a case of its own, 2 included, gets the normal 400, so an unexpected value
// still draws.
int titleWeight(int flags)
{
    switch (Entry::weightOf(flags)) {
    case 0: return 200;
    case 1: return 300;
    case 3: return 800;
    case 4: return 900;
    default: return 400;
    }
}

// Only the parts an entry has are added, so the join leaves no stray separator. With none the
// result is empty, which paint() takes as no details column.
QString detailsOf(const Entry& e)
{
    QStringList parts;
    // Tests whether a start is set, not its value: minute 0, midnight, is still shown.
    if (e.startMinute())
        parts << formatMinute(*e.startMinute());
    // An end on the entry's own day adds nothing. An entry of 3 March that ends on 5 March gives
    // "~3/5".
    if (e.endDay() && *e.endDay() > e.day())
        parts << u"~%1/%2"_s.arg(e.endDay()->month()).arg(e.endDay()->day());
    if (!e.link().isEmpty())
        parts << linkLabel(e.link());
    return parts.join(u"  ·  "_s);
}

// The switch has no default, so a compiler can warn when a tone is added to the enum but not here.
QColor toneColor(const DeskTheme& theme, AgendaRow::Tone tone)
{
    switch (tone) {
    case AgendaRow::Tone::accent: return theme.accent();
    case AgendaRow::Tone::holiday: return theme.holiday();
    case AgendaRow::Tone::subtext: return theme.subtext();
    case AgendaRow::Tone::text: break;
    }
    return theme.text();
}

// Shared by sizeHint() and paint(), so a header is measured in the font it is drawn in.
QFont headerFont(const QPaintDevice* device)
{
    return deskFont(13, 800, device);
}

} // namespace

// The end is exclusive. Seen on 10 June, the range starts on 10 June, or on 11 May with the past,
// and ends at 8 October, so 7 October is the last day in it.
std::pair<QDate, QDate> agendaRange(const QDate& today, bool includePast)
{
    return {includePast ? today.addDays(-30) : today, today.addDays(120)};
}

// One pass that starts a header whenever the day changes, so entries of one day must be adjacent
// or their header would repeat. Two entries on the 3rd and one on the 5th give five rows: header,
// entry, entry, header, entry.
QList<AgendaRow> agendaRows(const QList<Entry>& entries, const QDate& today)
{
    QList<AgendaRow> rows;
    // The worst case is each entry on a day of its own, which takes a header and a row.
    rows.reserve(entries.size() * 2);
    // Empty at first, so it differs from any day and the first entry gets a header.
    std::optional<QDate> previous;
    for (const Entry& e : entries) {
        if (e.day() != previous) {
            previous = e.day();
            AgendaRow header;
            header.day = e.day();
            header.text = fmtMonthDay(e.day()) + u" "_s + weekdayLong(e.day().dayOfWeek());
            if (e.day() == today)
                header.text += u"  · "_s + tivomer::tr(u"오늘"_s);
            // Today is tested first, so a Sunday that is today takes the accent tone, not the
            // holiday one.
            header.tone = e.day() == today ? AgendaRow::Tone::accent
                : e.day().dayOfWeek() == Qt::Sunday ? AgendaRow::Tone::holiday
                                                    : AgendaRow::Tone::text;
            header.weight = 800;
            rows.append(std::move(header));
        }
        AgendaRow row;
        row.kind = AgendaRow::Kind::entry;
        row.day = e.day();
        row.text = e.shownTitle();
        const bool done = e.flags() & flagDone;
        // Without the checklist flag the check stays empty and paint() leaves out the box; a done
        // entry is struck through either way.
        if (e.flags() & flagChecklist)
            row.check = done ? u"☑"_s : u"☐"_s;
        row.struck = done;
        row.tone = done ? AgendaRow::Tone::subtext : AgendaRow::Tone::text;
        row.weight = titleWeight(e.flags());
        row.details = detailsOf(e);
        row.color = e.color();
        rows.append(std::move(row));
    }
    return rows;
}

AgendaModel::~AgendaModel() = default;

// The reset tells the views to drop what they hold about the old rows. Indexes and row pointers
// taken before it must not be used after it.
void AgendaModel::setRows(QList<AgendaRow> rows)
{
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

// A flat list: a valid parent is a row, and rows have no children.
int AgendaModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

// The roles carry only the text and the row number; the delegate takes tone, weight, check and
// details from rows() directly.
QVariant AgendaModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    if (role == TextRole)
        return _rows[index.row()].text;
    if (role == RowRole)
        return index.row();
    return {};
}

AgendaRowDelegate::AgendaRowDelegate(const DeskTheme& theme, QObject* parent) : QStyledItemDelegate(parent), _theme(theme) {}

AgendaRowDelegate::~AgendaRowDelegate() = default;

namespace {

// Points into the model's own list, so it holds only until the next setRows(). Null for another
// model class, a proxy included, or a row out of range.
const AgendaRow* rowAt(const QModelIndex& index)
{
    const auto* model = qobject_cast<const AgendaModel*>(index.model());
    if (!model || index.row() < 0 || index.row() >= model->rows().size())
        return nullptr;
    return &model->rows()[index.row()];
}

} // namespace

// One pixel wide: the list gives every row its whole width.
QSize AgendaRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const AgendaRow* row = rowAt(index);
    // Rounded up so that a fractional font height is not cut: a height of 18.4 gives 14 + 18.4 + 4
    // = 36.4, so 37.
    if (row && row->kind == AgendaRow::Kind::header)
        return QSize(1, int(std::ceil(kHeaderTop + QFontMetricsF(headerFont(nullptr)).height() + kHeaderBottom)));
    // Measured at weight 400 whatever the entry's own weight, so all entry rows have one height.
    return QSize(1, int(std::ceil(2 * kRowPadV + QFontMetricsF(deskFont(14, 400)).height())));
}

void AgendaRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const AgendaRow* row = rowAt(index);
    if (!row)
        return;
    // The view uses one painter for many rows, so each way out from here on must restore it, the
    // header's early return too.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF r = option.rect;
    if (row->kind == AgendaRow::Kind::header) {
        const QFont font = headerFont(p->device());
        p->setFont(font);
        p->setPen(toneColor(_theme, row->tone));
        const QRectF box = r.adjusted(kHeaderSide, kHeaderTop, -kHeaderSide, -kHeaderBottom);
        p->drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                    QFontMetricsF(font).elidedText(row->text, Qt::ElideRight, box.width()));
        p->restore();
        return;
    }
    // Headers have returned by now, so only rows that can be chosen light up under the mouse.
    if (option.state & QStyle::State_MouseOver) {
        p->setPen(Qt::NoPen);
        p->setBrush(withOpacity(_theme.text(), 0.06));
        p->drawRoundedRect(r, 6, 6);
    }
    const QRectF box = r.adjusted(kRowPadH, kRowPadV, -kRowPadH, -kRowPadV);
    // The running left edge: each part drawn moves it on, so the title starts right after whatever
    // came before it.
    double x = box.left();
    p->setPen(Qt::NoPen);
    p->setBrush(_theme.paletteColor(row->color));
    p->drawEllipse(QRectF(x, box.center().y() - kDot / 2, kDot, kDot));
    x += kDot + kDotGap;

    const QFont titleFont = [&] {
        QFont f = deskFont(14, row->weight, p->device());
        f.setStrikeOut(row->struck);
        return f;
    }();
    const QFont detailFont = deskFont(12, QFont::Normal, p->device());
    const QFontMetricsF tm(titleFont);
    const QFontMetricsF dm(detailFont);
    const QColor titleColor = toneColor(_theme, row->tone);
    // The box shares the title's colour, so it fades with a done entry, but has a plain font that
    // is neither struck through nor weighted.
    if (!row->check.isEmpty()) {
        QFont checkFont = deskFont(14, QFont::Normal, p->device());
        p->setFont(checkFont);
        p->setPen(titleColor);
        const double w = QFontMetricsF(checkFont).horizontalAdvance(row->check);
        p->drawText(QRectF(x, box.top(), w, box.height()), Qt::AlignLeft | Qt::AlignVCenter, row->check);
        x += w + kCheckGap;
    }
    // The details keep their width; the title takes what is left.
    const double detailsW = row->details.isEmpty() ? 0 : std::min(dm.horizontalAdvance(row->details) + 1, box.width() * 0.5);
    // Details take at most half the box. With a box from 8 to 508, no check and details 120 wide,
    // x is 26, detailsW 121 and the title gets 508 - 26 - 129 = 353. The max keeps a very narrow
    // row from giving a negative width.
    const double titleW = std::max(0.0, box.right() - x - (detailsW > 0 ? detailsW + 8 : 0));
    p->setFont(titleFont);
    p->setPen(titleColor);
    // simplified() folds line breaks and runs of spaces, so a memo standing in for a title stays
    // on one line.
    p->drawText(QRectF(x, box.top(), titleW, box.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                tm.elidedText(row->text.simplified(), Qt::ElideRight, titleW));
    if (detailsW > 0) {
        p->setFont(detailFont);
        p->setPen(_theme.subtext());
        p->drawText(QRectF(box.right() - detailsW, box.top(), detailsW, box.height()),
                    Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                    dm.elidedText(row->details, Qt::ElideRight, detailsW));
    }
    p->restore();
}

// The first rebuild comes last because it uses the model, the stack and both of its pages.
AgendaDialog::AgendaDialog(EntryRepository& repository, const DeskTheme& theme, QWidget* parent)
    : HomeDialog(theme, parent), _repository(repository), _today([] { return QDate::currentDate(); })
{
    auto* title = new QLabel(tivomer::tr(u"일정 목록"_s), this);
    title->setFont(deskFont(20, QFont::Bold, title));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme.text())));
    _chip = new QPushButton(tivomer::tr(u"지난 30일도"_s), this);
    _chip->setCheckable(true);
    _chip->setCursor(Qt::PointingHandCursor);
    _chip->setFont(deskFont(13, QFont::DemiBold, _chip));
    _chip->setStyleSheet(
        QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 8px; padding: 5px 12px; }"
                       "QPushButton:checked { background: %3; color: %4; border-color: %3; }")
            .arg(cssColor(theme.text()), cssColor(withOpacity(theme.subtext(), 0.6)), cssColor(withOpacity(theme.accent(), 0.22)),
                 cssColor(theme.text())));
    // Selected, the chip shows a check before its label, as filter chips do.
    const auto chipIcon = [theme](bool selected) {
        // 36 device pixels at ratio 2 make an 18 by 18 icon, so the check is drawn in coordinates
        // from 0 to 18.
        QPixmap pixmap(QSize(36, 36));
        pixmap.setDevicePixelRatio(2);
        pixmap.fill(Qt::transparent);
        if (selected) {
            QPainter p(&pixmap);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(theme.text(), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(3.5, 9.5), QPointF(7, 13), QPointF(14.5, 5.5)}));
        }
        return QIcon(pixmap);
    };
    // An icon width of 0 while unchecked keeps the label from being pushed aside by a blank
    // picture.
    connect(_chip, &QPushButton::toggled, _chip, [this, chipIcon](bool on) {
        _chip->setIcon(chipIcon(on));
        _chip->setIconSize(on ? QSize(18, 18) : QSize(0, 18));
    });
    // toggled does not fire for the initial state, so the unchecked size is set by hand.
    _chip->setIconSize(QSize(0, 18));
    titleRow()->addWidget(title, 1);
    titleRow()->addWidget(_chip, 0, Qt::AlignVCenter);

    _stack = new QStackedWidget(this);
    // A fixed size keeps the dialog from resizing when the list and the text change places.
    _stack->setFixedSize(kContentSize);
    _empty = new QLabel(_stack);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setWordWrap(true);
    _empty->setFont(deskFont(14, QFont::Normal, _empty));
    _empty->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(theme.subtext())));
    _empty->setText(tivomer::tr(u"앞으로 120일 동안 일정이 없어요."_s));
    _model = new AgendaModel(this);
    _list = new QListView(_stack);
    _list->setModel(_model);
    _list->setItemDelegate(new AgendaRowDelegate(theme, _list));
    _list->setFrameShape(QFrame::NoFrame);
    // Hover needs mouse moves reported with no button held.
    _list->setMouseTracking(true);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setResizeMode(QListView::Adjust);
    _list->setStyleSheet(listStyleSheet(theme));
    _list->viewport()->setAutoFillBackground(false);
    _stack->addWidget(_empty);
    _stack->addWidget(_list);
    content()->addWidget(_stack);

    connect(_chip, &QPushButton::toggled, this, &AgendaDialog::setIncludePast);
    connect(_list, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
    connect(addAction(tivomer::tr(u"닫기"_s)), &QPushButton::clicked, this, &QDialog::reject);
    // The list follows the repository while open.
    _repository.listen(this, [this] { _rebuild(); });
    _rebuild();
}

AgendaDialog::~AgendaDialog() = default;

// Rebuilds at once so the rows match the new clock. An empty function falls back to the system's
// date.
void AgendaDialog::setTodayClock(TodayClock today)
{
    _today = std::move(today);
    _rebuild();
}

// Works from the chip and from code with one rebuild. Called from code, setChecked() re-enters
// through toggled and does the work; the outer call then finds _includePast already equal and
// returns.
void AgendaDialog::setIncludePast(bool include)
{
    if (_chip->isChecked() != include)
        _chip->setChecked(include); // comes back here through toggled
    if (_includePast == include)
        return;
    _includePast = include;
    _rebuild();
}

void AgendaDialog::choose(int row)
{
    if (row < 0 || row >= rows().size() || rows()[row].kind != AgendaRow::Kind::entry)
        return;
    // Stored before accept(), so whoever reacts to the closing can already read it.
    _chosen = rows()[row].day;
    accept();
}

QString AgendaDialog::emptyText() const
{
    // The label keeps its text while hidden, so the current page decides, not the text.
    return _stack->currentWidget() == _empty ? _empty->text() : QString();
}

void AgendaDialog::_rebuild()
{
    // Asked anew on each rebuild, so a dialog left open past midnight moves to the new day at its
    // next rebuild.
    const QDate today = _today ? _today() : QDate::currentDate();
    const auto [from, to] = agendaRange(today, _includePast);
    QList<Entry> entries;
    QString failure;
    if (!guarded([&](const ShownError& error) { failure = error.detail; }, u"agenda: reading the entries"_s,
                 [&] { entries = _repository.entriesBetween(from, to); })) {
        // Cleared so that rows() and choose() offer no days from an earlier read behind the error
        // text.
        _model->setRows({});
        _empty->setText(tivomer::tr(u"일정을 읽지 못했어요: {error}"_s, {{u"error"_s, failure}}));
        _stack->setCurrentWidget(_empty);
        return;
    }
    // An earlier failure may have left its message in the label.
    _empty->setText(tivomer::tr(u"앞으로 120일 동안 일정이 없어요."_s));
    _model->setRows(agendaRows(entries, today));
    // The cast gives both branches one pointer type, which the conditional operator needs.
    _stack->setCurrentWidget(_model->rows().isEmpty() ? static_cast<QWidget*>(_empty) : _list);
}

} // namespace tivomer
