#pragma once

#include "memo/store.h"
#include "memo/ui/popups/popup_style.h"

#include <QDate>
#include <QList>
#include <QRect>
#include <QWidget>

#include <functional>

namespace brimlote {

// The month picker of a memo: a day gives the memo that day, "오늘" today, "캘린더에서 빼기"
// removes it. It closes on a pick, Esc, close, or when another window is activated.
class DatePicker final : public QWidget
{
    Q_OBJECT

public:
    enum Cell { Previous = 100, Next = 101, Today = 102, Remove = 103 };
    struct Target
    {
        int id = 0;
        QRect r;
    };
    struct Request
    {
        MemoRef memo;           // the memo window and its memo
        QRect dayButton;        // the memo's calendar-day button, owner client pixels; empty: the client origin
        std::function<void(const QString& day)> setDay; // the memo window's setDay
        std::function<QDate()> today = &QDate::currentDate;
    };

    // Replaces an open picker; nothing when the memo cannot be read.
    static DatePicker* open(Request request, Store& store, const PopupStyle& style);
    static DatePicker* current();
    ~DatePicker() override;

    QDate month() const { return _month; }
    QString day() const { return _day; }
    const QList<Target>& cells() const { return _cells; }
    QRect cell(int id) const;
    int hover() const { return _hover; }
    static QSize sizeFor(const PopupStyle& style) { return {style.dip(234), style.dip(269)}; }
    static QPoint place(QPoint anchor, QSize size, const PopupStyle& style, const QRect& work);
    // Gives the memo the day (empty removes it) and closes.
    void choose(const QString& day);

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent*) override;

private:
    DatePicker(Request request, QString day, QDate month, const PopupStyle& style);
    void layoutCells();
    int cellAt(QPoint p) const;
    void dismiss();

    Request _req;
    PopupStyle _style;
    QString _day;
    QDate _month;
    QList<Target> _cells;
    int _hover = 0;
    bool _hadOwner = false;
    bool _gone = false;
};

} // namespace brimlote
