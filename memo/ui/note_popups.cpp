/*
 * Fills the NoteHooks of a NoteWindows with lambdas that open the popups, so a memo window only
 * calls a hook and needs to know no popup type. A memo passes itself in; the lambda turns it into
 * a request with the memo's id, a flush callback or a button rectangle as the popup needs, adds
 * the current style and opens it. Answers come back through callbacks holding QPointers, because
 * the memo or its owner may be gone by then. The store is captured by reference and must outlive
 * the hooks.
 */
#include "memo/ui/note_popups.h"

#include "memo/ui/drawing.h"
#include "memo/ui/note_window.h"
#include "memo/ui/popups/popup_menu.h"
#include "memo/ui/popups/toast.h"
#include "memo/ui/popups/trash.h"

#include <QApplication>
#include <QPointer>

namespace brimlote {

PopupStyle popupStyle(const Theme& theme, double scale, const QString& face)
{
    PopupStyle s;
    s.dark = theme.dark;
    s.ink = theme.ink;
    s.sub = theme.sub;
    s.accent = theme.accent;
    s.onAccent = theme.onAccent;
    s.scale = scale;
    s.face = face;
    return s;
}

PopupStyle currentPopupStyle()
{
    return popupStyle(currentTheme(), uiScale(), uiFace());
}

namespace {

// The rectangles date from the memo's last layoutTargets, in device pixels; an id without a target
// gives a null QRect.
QRect targetRect(const NoteWindow& w, int id)
{
    for (const NoteTarget& t : w.targets())
        if (t.id == id)
            return t.r;
    return {};
}

// Calling the flush callback moves text that is still only in the editor to the store; once the
// memo is deleted it does nothing.
MemoRef memoRef(NoteWindow& w)
{
    QPointer<NoteWindow> p(&w);
    return MemoRef{QPointer<QWidget>(&w), w.id(), [p] {
                       if (p)
                           p->flush();
                   }};
}

} // namespace

void joinPopups(NoteWindows& views, PopupServices services)
{
    NoteHooks& h = views.hooks();
    Store& store = views.store();
    const QPointer<NoteWindows> owner(&views);

    h.openDatePicker = [&store, today = services.today](NoteWindow& w) {
        QPointer<NoteWindow> p(&w);
        DatePicker::Request request;
        request.memo = memoRef(w);
        request.dayButton = targetRect(w, kDay);
        request.setDay = [p](const QString& day) {
            if (p)
                p->setDay(day);
        };
        if (today)
            request.today = today;
        DatePicker::open(std::move(request), store, currentPopupStyle());
    };
    h.openLogin = [owner, &store, signIn = services.signIn](NoteWindow& w) {
        if (!signIn)
            return;
        SignInWindow::Request request;
        request.memoWindow = &w;
        request.service = signIn();
        request.store = &store;
        // The sign-in button goes from every memo once signed in.
        request.signedIn = [owner] {
            if (owner)
                owner->restyleAll();
        };
        // The factory may give null; then no window opens.
        if (request.service)
            SignInWindow::open(std::move(request), currentPopupStyle());
    };
    h.openTrash = [owner, &store](NoteWindow& w) {
        openTrash(memoRef(w), targetRect(w, kTrashList), store, currentPopupStyle(), [owner](const QString& id) {
            if (owner)
                owner->showNote(id, true);
        });
    };
    h.openShare = [&store, share = services.share](NoteWindow& w) {
        openShare(memoRef(w), targetRect(w, kShare), store, currentPopupStyle(), share);
    };
    h.showToast = [owner](const QString& message, const QString& undoId, const QRect& at) {
        ToastSpec spec{undoId, message, {}};
        // A toast without an id, such as the one for a failed calendar drop, gets no undo
        // callback.
        if (!undoId.isEmpty())
            spec.undo = [owner](const QString& id) {
                if (owner)
                    (void)owner->restoreNote(id);
            };
        Toast::show(std::move(spec), at, currentPopupStyle());
    };
    // NoteWindows asks this before it reports the last memo closed, so a toast that offers an undo
    // delays that report.
    h.toastShowing = [] { return Toast::current() != nullptr; };
    // In front of the others, a memo's own date picker keeps that memo up, the sign-in window all.
    h.keepsUp = [](const NoteWindow& w) {
        const QWidget* active = QApplication::activeWindow();
        if (!active)
            return false;
        const DatePicker* picker = DatePicker::current();
        if (picker && picker == active && picker->parentWidget() == &w)
            return true;
        const SignInWindow* signIn = SignInWindow::current();
        return signIn && signIn == active;
    };
    Toast::setGoneHook([owner] {
        if (owner)
            owner->toastGone();
    });
}

} // namespace brimlote
