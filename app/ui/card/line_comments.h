#pragma once

#include "app/models/entry.h"
#include "app/theme/desk_theme.h"

#include <QAbstractButton>
#include <QList>
#include <QString>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace tivomer {

class EntryRepository;

// "💬" alone, or followed by a blank and the count.
QString commentButtonLabel(int count);
// One comment as the panel writes it: author, two blanks, text, two blanks, "M/D HH:MM" in local
// time. The markup is escaped: comments come from other PCs and are shown as typed.
QString commentRowHtml(const EntryComment& comment, const DeskTheme& theme);

// The comment button at the end of a team entry's line; follows the repository's changes.
class CommentButton final : public QAbstractButton
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommentButton)

public:
    CommentButton(EntryRepository& repository, const Entry& entry, const DeskTheme& theme, QWidget* parent = nullptr);

    void setOpen(bool open);
    bool isOpen() const { return _open; }
    int count() const { return _count; }
    // The label's colour now.
    QColor labelColor() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _refresh();

    EntryRepository& _repository;
    Entry _entry;
    DeskTheme _theme;
    bool _open = false;
    int _count = 0;
};

// The comments of a team entry, oldest first, and the input for a new one. Rebuilt on every change
// the repository passes on. The input's text is the card's draft, kept across panels.
class CommentPanel final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CommentPanel)

public:
    CommentPanel(EntryRepository& repository, const Entry& entry, const DeskTheme& theme, QString& draft,
                 QWidget* parent = nullptr);
    ~CommentPanel() override;

    QLineEdit* input() const { return _input; }
    // The rows' labels and, for comments written on this PC, their delete buttons (null otherwise).
    const QList<QLabel*>& rows() const { return _rows; }
    const QList<QAbstractButton*>& deleteButtons() const { return _deletes; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void _rebuild();
    void _send();

    EntryRepository& _repository;
    Entry _entry;
    DeskTheme _theme;
    QString& _draft;
    QWidget* _list = nullptr;
    QLineEdit* _input = nullptr;
    QList<QLabel*> _rows;
    QList<QAbstractButton*> _deletes;
};

} // namespace tivomer
