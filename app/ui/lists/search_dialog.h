#pragma once

#include "app/models/entry.h"
#include "app/ui/widgets/home_dialog.h"

#include <QAbstractListModel>
#include <QDate>
#include <QStyledItemDelegate>

#include <optional>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;

namespace tivomer {

class EntryRepository;

// The rows of the search: one per entry found, in the order found.
class SearchResultsModel final : public QAbstractListModel
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchResultsModel)

public:
    enum Role { TitleRole = Qt::DisplayRole, SecondLineRole = Qt::UserRole + 1, ColorRole, DayRole };

    using QAbstractListModel::QAbstractListModel;
    ~SearchResultsModel() override;

    void setResults(QList<Entry> results);
    const QList<Entry>& results() const { return _results; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<Entry> _results;
};

// A dense row: a 9 × 9 dot in the entry's colour, the title over the date, time and repeat.
class SearchRowDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchRowDelegate)

public:
    static constexpr int kRowHeight = 52;

    SearchRowDelegate(const DeskTheme& theme, QObject* parent = nullptr);
    ~SearchRowDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    DeskTheme _theme;
};

// Finds the calendar's own entries by words in their title or memo at every keystroke; closes
// with the day of the row picked, or with none.
class SearchDialog final : public HomeDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SearchDialog)

public:
    static constexpr QSize kContentSize{480, 360};

    SearchDialog(EntryRepository& repository, const DeskTheme& theme, QWidget* parent = nullptr);
    ~SearchDialog() override;

    // The day of the row picked; none after "닫기" or dismissing.
    std::optional<QDate> chosen() const { return _chosen; }

    // The field's change handler: the results of the repository's search, shown at once.
    void _search(const QString& text);
    // As a tap on the row.
    void choose(int row);

    const QList<Entry>& results() const { return _model->results(); }
    QLineEdit* field() const { return _field; }
    QListView* list() const { return _list; }
    // The centred text shown instead of the list, or empty while the list shows.
    QString emptyText() const;

    // The date; "  HH:MM" with a start; "  · " and the repeat's word when it repeats.
    static QString secondLine(const Entry& entry);

protected:
    void showEvent(QShowEvent* event) override;

private:
    EntryRepository& _repository;
    std::optional<QDate> _chosen;
    QLineEdit* _field = nullptr;
    QStackedWidget* _stack = nullptr;
    QLabel* _hint = nullptr;
    QListView* _list = nullptr;
    SearchResultsModel* _model = nullptr;
};

// The word of a repeat: "매일", "매주", "매달", "매년"; empty for none.
QString repeatWord(Repeat repeat);

} // namespace tivomer
