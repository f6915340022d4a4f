/*
 * Shows a real top-level widget, opens the memo overlay on it against the fixture's repository,
 * and drives the card with synthetic key and mouse events. A test calls open() first, since the
 * row, field and text accessors all go through the overlay it stores. Input helpers address rows
 * by zero-based index.
 */
#pragma once
// The day memo card opened over a shown host widget, for tests that type into it.

#include "app/theme/desk_theme.h"
#include "app/ui/card/day_memo_card.h"
#include "app/ui/card/memo_card_row.h"
#include "tests/ui/support/memo_card_fixture.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>

namespace tivomer::testing {

class MemoCardWidgetFixture : public MemoCardFixture
{
protected:
    void SetUp() override
    {
        MemoCardFixture::SetUp();
        host = std::make_unique<QWidget>();
        host->resize(1280, 720);
        DeskTheme::install(host.get(), DeskTheme::planner());
        host->show();
        host->activateWindow();
        // Qt gives keyboard focus only inside the active window, so focused() would return -1
        // without this wait.
        ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    }

    DayMemoCard* open(DayMemoOverlay::Args more = {})
    {
        more.repository = repo.get();
        // A day set by the caller wins; otherwise the card opens on the fixture's 2025-10-14.
        if (!more.day.isValid())
            more.day = day;
        overlay = showDayMemo(host.get(), std::move(more));
        drainPosted();
        return overlay->card();
    }

    DayMemoCard* card() const { return overlay->card(); }
    MemoCardRow* row(qsizetype i) const { return card()->row(i); }
    MemoLineField* field(qsizetype i) const { return row(i)->field(); }
    QStringList texts() const
    {
        QStringList out;
        for (qsizetype i = 0; i < card()->rowCount(); ++i)
            out << field(i)->text();
        return out;
    }
    // The row whose field has the focus, or -1.
    qsizetype focused() const
    {
        for (qsizetype i = 0; i < card()->rowCount(); ++i)
            if (field(i)->hasFocus())
                return i;
        return -1;
    }

    void key(qsizetype line, Qt::Key k)
    {
        QTest::keyClick(field(line), k);
        drainPosted();
    }

    // A press, a move far enough to be a drag, and a release, on the widget.
    static void drag(QWidget* w, QPoint to)
    {
        // The target is in w's own coordinates: on a 100x20 widget, a drag to (49, 69) presses at
        // (49, 9) and moves through (49, 39).
        const QPoint from = w->rect().center();
        auto send = [w](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
            QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(w, &e);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }

    std::unique_ptr<QWidget> host;
    // Turns null once the overlay is destroyed, and card() does not check for that.
    QPointer<DayMemoOverlay> overlay;
};

} // namespace tivomer::testing
