#pragma once

#include "app/models/entry.h"
#include "app/ui/widgets/home_dialog.h"

#include <QAbstractListModel>
#include <QDate>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;

namespace tivomer {

class EntryRepository;

// One line of the agenda: the header of a day, or an entry (an occurrence of a repeat on its
// own day) under it.
struct AgendaRow
{
    enum class Kind { header, entry };
    enum class Tone { text, accent, holiday, subtext };

    Kind kind = Kind::header;
    QDate day;
    QString text;       // the header's text, or the entry's title (its memo when untitled)
    Tone tone = Tone::text;
    int weight = 400;   // of the text, 100..900
    QString check;      // "☑", "☐" or empty
    bool struck = false;
    QString details;    // time, "~M/D" and the link's label, joined with "  ·  "
    int color = 0;      // palette index of the entry's dot

    friend bool operator==(const AgendaRow&, const AgendaRow&) = default;
};

// [from, to) of the agenda seen on today: today, or 30 days before it, to 120 days after it.
std::pair<QDate, QDate> agendaRange(const QDate& today, bool includePast);
// The headers and rows of the entries, which come in the repository's order (by day first).
QList<AgendaRow> agendaRows(const QList<Entry>& entries, const QDate& today);

class AgendaModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgendaModel)

public:
    enum Role { TextRole = Qt::DisplayRole, RowRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;
    ~AgendaModel() override;

    void setRows(QList<AgendaRow> rows);
    const QList<AgendaRow>& rows() const { return _rows; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<AgendaRow> _rows;
};

// Paints a day header (13 px, weight 800) or an entry's line: its dot, the checklist box, the
// title by its weight (struck through in the subtext colour when done) and the details.
class AgendaRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgendaRowDelegate)

public:
    AgendaRowDelegate(const DeskTheme& theme, QObject* parent = nullptr);
    ~AgendaRowDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    DeskTheme _theme;
};

// The coming 120 days' entries by date, optionally from 30 days back; closes with the day of
// the row picked, or with none.
class AgendaDialog final : public HomeDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AgendaDialog)

public:
    using TodayClock = std::function<QDate()>;
    static constexpr QSize kContentSize{520, 480};

    AgendaDialog(EntryRepository& repository, const DeskTheme& theme, QWidget* parent = nullptr);
    ~AgendaDialog() override;

    // The range follows the date of the moment the list is built; the system's date unless set.
    void setTodayClock(TodayClock today);
    void setIncludePast(bool include);
    bool includePast() const { return _includePast; }

    std::optional<QDate> chosen() const { return _chosen; }
    // As a tap on the row; a header is no choice.
    void choose(int row);

    const QList<AgendaRow>& rows() const { return _model->rows(); }
    QPushButton* pastChip() const { return _chip; }
    QListView* list() const { return _list; }
    // The centred text shown instead of the list, or empty while the list shows.
    QString emptyText() const;

private:
    void _rebuild();

    EntryRepository& _repository;
    TodayClock _today;
    bool _includePast = false;
    std::optional<QDate> _chosen;
    QPushButton* _chip = nullptr;
    QStackedWidget* _stack = nullptr;
    QLabel* _empty = nullptr;
    QListView* _list = nullptr;
    AgendaModel* _model = nullptr;
};

} // namespace tivomer
