/*
 * Looks up entries as the user types and closes with the day of the result picked. Each change of
 * the text runs the repository's search through guarded(), replaces the model's results and then
 * chooses the page of the stack: the list, or a centred hint for blank text, no match or a failed
 * read. The view and its delegate reach the results through the model's roles, which format an
 * entry's lines when asked.
 */
#include "app/ui/lists/search_dialog.h"

#include "app/data/entry_repository.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/ui/widgets/desk_field.h"
#include "app/ui/widgets/header_icons.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>

using namespace Qt::StringLiterals;

namespace tivomer {

// No repeat gives an empty string; secondLine() tests for that case first, so it adds no separator
// with nothing after it.
QString repeatWord(Repeat repeat)
{
    switch (repeat) {
    case Repeat::daily: return tivomer::tr(u"매일"_s);
    case Repeat::weekly: return tivomer::tr(u"매주"_s);
    case Repeat::monthly: return tivomer::tr(u"매달"_s);
    case Repeat::yearly: return tivomer::tr(u"매년"_s);
    case Repeat::none: break;
    }
    return {};
}

SearchResultsModel::~SearchResultsModel() = default;

// A search can change any row, so the whole list is swapped inside one reset; indexes from before
// it are no longer valid.
void SearchResultsModel::setResults(QList<Entry> results)
{
    beginResetModel();
    _results = std::move(results);
    endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const
{
    // Results have no children, so a valid parent counts 0.
    return parent.isValid() ? 0 : int(_results.size());
}

// Texts are built on each request instead of being stored, so a long result list costs no
// formatting until its rows are asked for. An unknown role gives an invalid QVariant.
QVariant SearchResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _results.size())
        return {};
    const Entry& e = _results[index.row()];
    switch (role) {
    case TitleRole:
        return e.shownTitle();
    case SecondLineRole: return SearchDialog::secondLine(e);
    case ColorRole: return e.color();
    case DayRole: return e.day();
    default: return {};
    }
}

SearchRowDelegate::SearchRowDelegate(const DeskTheme& theme, QObject* parent) : QStyledItemDelegate(parent), _theme(theme) {}

SearchRowDelegate::~SearchRowDelegate() = default;

// One pixel wide: the list gives every row its whole width.
QSize SearchRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // Must stay the same for every row: with uniform item sizes the view applies one measured
    // height to all of them.
    return QSize(1, kRowHeight);
}

// Takes everything through index.data(), so it depends on the model's roles but not on its class
// or storage.
void SearchRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF r = option.rect;
    if (option.state & QStyle::State_MouseOver) {
        p->setPen(Qt::NoPen);
        p->setBrush(withOpacity(_theme.text(), 0.06));
        // The inset leaves a small gap between the highlight and the neighbouring rows.
        p->drawRoundedRect(r.adjusted(2, 1, -2, -1), 6, 6);
    }
    const QColor dot = _theme.paletteColor(index.data(SearchResultsModel::ColorRole).toInt());
    p->setPen(Qt::NoPen);
    p->setBrush(dot);
    p->drawEllipse(QRectF(r.left() + 16, r.center().y() - 4.5, 9, 9));

    // The text starts 41 pixels in: 16 to the dot, 9 for the dot, 16 after it. With 12 kept free
    // on the right, a row 520 wide leaves 467 for text.
    const double textLeft = r.left() + 16 + 9 + 16;
    const QRectF textBox(textLeft, r.top() + 7, r.right() - 12 - textLeft, r.height() - 14);
    const QFont titleFont = deskFont(14, QFont::Normal, p->device());
    const QFont subFont = deskFont(12, QFont::Normal, p->device());
    const QFontMetricsF tm(titleFont);
    const QFontMetricsF sm(subFont);
    p->setFont(titleFont);
    p->setPen(_theme.text());
    // The title sits at the top of the text box and takes its own font's height; simplified()
    // keeps a text with line breaks on one line.
    p->drawText(QRectF(textBox.left(), textBox.top(), textBox.width(), tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                tm.elidedText(index.data(SearchResultsModel::TitleRole).toString().simplified(), Qt::ElideRight, textBox.width()));
    p->setFont(subFont);
    p->setPen(_theme.subtext());
    // Placed up from the bottom edge, so the space between the two lines is whatever kRowHeight
    // leaves over. A larger font needs a larger row, or the lines meet.
    p->drawText(QRectF(textBox.left(), textBox.bottom() - sm.height(), textBox.width(), sm.height()),
                Qt::AlignLeft | Qt::AlignVCenter,
                sm.elidedText(index.data(SearchResultsModel::SecondLineRole).toString(), Qt::ElideRight, textBox.width()));
    p->restore();
}

namespace {

// 40 device pixels at ratio 2 give a 20 by 20 icon, which is why the drawing box is 20 wide.
QIcon searchIcon(const QColor& color)
{
    QPixmap pixmap(QSize(40, 40));
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    paintHeaderIcon(p, HeaderIcon::search, QRectF(0, 0, 20, 20), color);
    return QIcon(pixmap);
}

QLabel* centredText(const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // The label also shows error details, and plain text keeps any markup characters in them
    // literal.
    label->setTextFormat(Qt::PlainText);
    label->setFont(deskFont(14, QFont::Normal, label));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(color)));
    return label;
}

} // namespace

SearchDialog::SearchDialog(EntryRepository& repository, const DeskTheme& theme, QWidget* parent)
    : HomeDialog(theme, parent), _repository(repository)
{
    _field = new QLineEdit(this);
    applyDeskField(*_field, theme, tivomer::tr(u"찾을 일정"_s));
    _field->addAction(searchIcon(theme.subtext()), QLineEdit::LeadingPosition);
    _field->setFont(deskFont(15, QFont::Normal, _field));
    titleRow()->addWidget(_field, 1);

    _stack = new QStackedWidget(this);
    _stack->setFixedSize(kContentSize);
    _hint = centredText(theme.subtext(), _stack);
    _model = new SearchResultsModel(this);
    _list = new QListView(_stack);
    _list->setModel(_model);
    _list->setItemDelegate(new SearchRowDelegate(theme, _list));
    // Rows of one height are laid out and painted only as they scroll into view.
    _list->setUniformItemSizes(true);
    _list->setFrameShape(QFrame::NoFrame);
    _list->setMouseTracking(true);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setResizeMode(QListView::Adjust);
    _list->setStyleSheet(listStyleSheet(theme));
    _list->viewport()->setAutoFillBackground(false);
    _list->setCursor(Qt::PointingHandCursor);
    _stack->addWidget(_hint);
    _stack->addWidget(_list);
    content()->addWidget(_stack);

    // textChanged also fires when code sets the text, so such a change searches like typing does.
    connect(_field, &QLineEdit::textChanged, this, &SearchDialog::_search);
    connect(_list, &QListView::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
    connect(addAction(tivomer::tr(u"닫기"_s)), &QPushButton::clicked, this, &QDialog::reject);
    // No change has been signalled yet, so this call puts up the first hint. It needs the model
    // and both pages to exist.
    _search(QString());
}

SearchDialog::~SearchDialog() = default;

// Runs in full for each change of the text, before the next key press is handled, so the results
// belong to the text in the field.
void SearchDialog::_search(const QString& text)
{
    QList<Entry> found;
    QString failure;
    if (!guarded([&](const ShownError& error) { failure = error.detail; }, u"search: reading the entries"_s,
                 [&] { found = _repository.search(text); })) {
        // The field keeps what was typed; the next key press asks again.
        _model->setResults({});
        _hint->setText(tivomer::tr(u"일정을 읽지 못했어요: {error}"_s, {{u"error"_s, failure}}));
        _stack->setCurrentWidget(_hint);
        return;
    }
    // found is moved from here, so the tests below ask the model instead.
    _model->setResults(std::move(found));
    // Spaces alone count as blank. This is tested before the results, so blank text shows the hint
    // whatever the search returned.
    if (text.trimmed().isEmpty()) {
        _hint->setText(tivomer::tr(u"제목이나 메모에 들어간 글자로 찾아요."_s));
        _stack->setCurrentWidget(_hint);
    } else if (_model->results().isEmpty()) {
        _hint->setText(tivomer::tr(u"찾는 일정이 없어요."_s));
        _stack->setCurrentWidget(_hint);
    } else {
        _stack->setCurrentWidget(_list);
        // Otherwise a new set of results could open at the scroll position of the last one.
        _list->scrollToTop();
    }
}

// Ignores a row out of range, leaving the dialog open and no day chosen. The day is stored before
// accept() so that it can be read once the dialog closes.
void SearchDialog::choose(int row)
{
    if (row < 0 || row >= _model->results().size())
        return;
    _chosen = _model->results()[row].day();
    accept();
}

QString SearchDialog::emptyText() const
{
    // The hint keeps its last text while the list shows, so the current page is what counts.
    return _stack->currentWidget() == _hint ? _hint->text() : QString();
}

// The date is always there; time and repeat are added only when set. A weekly entry without a time
// gives the date, then "  · " and the word for weekly.
QString SearchDialog::secondLine(const Entry& entry)
{
    QString line = fmtYearMonthDay(entry.day());
    // Tests that a start is set, so midnight, minute 0, is shown too.
    if (entry.startMinute())
        line += u"  "_s + formatMinute(*entry.startMinute());
    if (entry.repeat() != Repeat::none)
        line += u"  · "_s + repeatWord(entry.repeat());
    return line;
}

void SearchDialog::showEvent(QShowEvent* event)
{
    HomeDialog::showEvent(event);
    // Puts the cursor in the field each time the dialog is shown, so typing can start without a
    // click.
    _field->setFocus(Qt::OtherFocusReason);
}

} // namespace tivomer
