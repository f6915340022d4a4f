/*
 * Shows a team entry's comments: a button with their count, and a panel with one row per comment
 * and an input below. Both widgets listen to the repository and read it again when it reports a
 * change. Adding and deleting therefore only call the comment service; the rows are not touched
 * there but rebuilt by the listener. The input sits outside the rebuilt part and mirrors its text
 * into the card's draft.
 */
#include "app/ui/card/line_comments.h"

#include "app/data/entry_repository.h"
#include "app/i18n/tr.h"
#include "app/theme/desk_common.h"
#include "app/ui/widgets/tool_pill.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer {

QString commentButtonLabel(int count)
{
    return count != 0 ? u"💬 %1"_s.arg(count) : u"💬"_s;
}

QString commentRowHtml(const EntryComment& comment, const DeskTheme& theme)
{
    const QDate day = dateOnly(comment.at);
    const QString when = u"%1/%2 %3"_s.arg(day.month()).arg(day.day()).arg(fmtClock(comment.at));
    auto esc = [](const QString& s) { return s.toHtmlEscaped(); };
    // All five values go into one arg() call, which replaces the markers in a single pass; with
    // chained calls a "%1" typed in a comment could be replaced too. The pre-wrap style keeps
    // repeated blanks and line breaks as typed.
    return u"<span style=\"white-space:pre-wrap\">"
           "<span style=\"font-size:12px; font-weight:700; color:%1\">%2&nbsp;&nbsp;</span>"
           "<span style=\"font-size:13px; color:%1\">%3</span>"
           "<span style=\"font-size:10px; color:%4\">&nbsp;&nbsp;%5</span></span>"_s
        .arg(theme.text().name(QColor::HexRgb), esc(comment.name), esc(comment.text),
             theme.subtext().name(QColor::HexRgb), esc(when));
}

// ---- CommentButton

CommentButton::CommentButton(EntryRepository& repository, const Entry& entry, const DeskTheme& theme, QWidget* parent)
    : QAbstractButton(parent), _repository(repository), _entry(entry), _theme(theme)
{
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    _repository.listen(this, [this] { _refresh(); });
    _refresh();
}

void CommentButton::setOpen(bool open)
{
    _open = open;
    _refresh();
}

void CommentButton::_refresh()
{
    _count = _repository.commentCount(_entry);
    setText(commentButtonLabel(_count));
    setToolTip(_open ? tivomer::tr(u"댓글 닫기"_s) : tivomer::tr(u"댓글"_s));
    // The label's width changes with the count, from "💬" to "💬 3", so the layout has to ask for
    // the size again.
    updateGeometry();
    update();
}

QColor CommentButton::labelColor() const
{
    if (_open)
        return _theme.accent();
    return _count != 0 ? _theme.subtext() : withOpacity(_theme.subtext(), 0.5);
}

QSize CommentButton::sizeHint() const
{
    const QFontMetricsF fm(deskFont(12, QFont::Normal, this), this);
    // Rounded up so the label is not cut: a text 30.2 wide gives ceil(38.2) + 1 = 40. The font has
    // to be the one paintEvent() draws with.
    return QSize(int(std::ceil(fm.horizontalAdvance(text()) + 8)) + 1, int(std::ceil(fm.height() + 4)));
}

void CommentButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(deskFont(12, QFont::Normal, this));
    p.setPen(labelColor());
    p.setOpacity(labelColor().alphaF());
    p.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// ---- CommentPanel

CommentPanel::CommentPanel(EntryRepository& repository, const Entry& entry, const DeskTheme& theme, QString& draft,
                           QWidget* parent)
    : QWidget(parent), _repository(repository), _entry(entry), _theme(theme), _draft(draft)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 6, 4);
    column->setSpacing(0);
    // The rows get a widget of their own, so a rebuild leaves the input with its focus and cursor
    // alone.
    _list = new QWidget(this);
    auto* rows = new QVBoxLayout(_list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    column->addWidget(_list);

    _input = new QLineEdit(this);
    _input->setFrame(false);
    _input->setFont(deskFont(13, QFont::Normal, this));
    _input->setPlaceholderText(tivomer::tr(u"댓글 달기 (Enter)"_s));
    QPalette pal = _input->palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, theme.text());
    pal.setColor(QPalette::PlaceholderText, withOpacity(theme.subtext(), 0.6));
    _input->setPalette(pal);
    // Set before the connection below, so restoring the draft does not write it back. From then on
    // each edit goes into the card's string, which has to outlive this panel.
    _input->setText(_draft);
    column->addWidget(_input);
    connect(_input, &QLineEdit::textChanged, this, [this](const QString& text) { _draft = text; });
    connect(_input, &QLineEdit::returnPressed, this, &CommentPanel::_send);
    _repository.listen(this, [this] { _rebuild(); });
    _rebuild();
}

CommentPanel::~CommentPanel() = default;

void CommentPanel::_rebuild()
{
    auto* rows = static_cast<QVBoxLayout*>(_list->layout());
    // takeAt() hands over the layout item but not the widget behind it, so each is disposed of on
    // its own. The old row is hidden at once, as deleteLater() leaves it alive until the event
    // loop runs again.
    while (QLayoutItem* item = rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater(); // its delete button may be the one being pressed
        }
        delete item;
    }
    _rows.clear();
    _deletes.clear();
    TeamComments* source = _repository.commentsFor(_entry);
    const QList<EntryComment> comments = source ? source->commentsOf(_entry) : QList<EntryComment>{};
    for (const EntryComment& c : comments) {
        auto* row = new QWidget(_list);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(4);
        auto* label = new QLabel(row);
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::NoTextInteraction);
        label->setOpenExternalLinks(false);
        label->setWordWrap(true);
        label->setText(commentRowHtml(c, _theme));
        line->addWidget(label, 1);
        // Null is stored for a comment that is not ours, so that one index means the same comment
        // in _rows and _deletes.
        QAbstractButton* del = nullptr;
        if (c.mine) {
            auto* close = new TextButton(u"×"_s, deskFont(13, QFont::Normal, row), _theme.subtext(), row);
            // Holds a copy of the id, as the comment lives only as long as this method's list; the
            // source is asked for again at the press, not kept from the rebuild.
            connect(close, &TextButton::clicked, this, [this, id = c.id] {
                if (TeamComments* s = _repository.commentsFor(_entry))
                    s->deleteComment(_entry, id);
            });
            line->addWidget(close, 0, Qt::AlignTop);
            del = close;
        }
        rows->addWidget(row);
        _rows.append(label);
        _deletes.append(del);
    }
}

void CommentPanel::_send()
{
    const QString text = _input->text();
    // The service trims, drops an empty text and checks that this PC may comment.
    if (TeamComments* source = _repository.commentsFor(_entry))
        source->addComment(_entry, text);
    // The repository's change may have rebuilt the rows; the input is still ours.
    _input->clear();
    // Clearing has also emptied the card's draft through textChanged; the focus stays here for the
    // next comment.
    _input->setFocus();
}

void CommentPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(_theme.text(), 0.05));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
}

} // namespace tivomer
