/*
 * Runs the e-mail code sign-in in a frameless window with two steps, told apart by _sent. send and
 * verify hand a blocking call to inBackground, which runs it on its own thread and queues the
 * answer to the UI thread, where the callbacks change the window. layoutTargets turns the step
 * into rectangles that painting, hovering and clicking share. What was typed goes through
 * keepDraft into g_draft and the store whenever the window ends, and the constructor reads it
 * back.
 */
#include "memo/ui/sign_in_window.h"

#include "app/platform/error_boundary.h"
#include "memo/cloud.h"
#include "memo/store.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QThread>
#include <QWindow>

#include <mutex>

namespace brimlote {

namespace {

// The one open window. A window taken out of here is on its way out, even while its object still
// exists, and answers meant for it are dropped.
QPointer<SignInWindow> g_login;

// What was typed survives every way out of the window: the address also a restart.
struct Draft
{
    QString email;
    QString code;
    // The step to reopen in: true brings the code field and its button back at once.
    bool sent = false;
};
Draft g_draft;
const QString kEmailKey = QStringLiteral("login_email");

const QString kSend = QStringLiteral("코드 받기");
const QString kResend = QStringLiteral("다시 받기");
const QString kVerify = QStringLiteral("로그인");

// Requests still running, so the program's end can wait for them.
std::mutex g_threadsMu;
// Touched only under g_threadsMu. An entry leaves in the thread's finished handler or in
// waitForRequests, whichever comes first.
QList<QThread*> g_threads;

// Keeps only a reference, so the Cloud must outlive this object, which the window and running
// requests share.
class CloudSignIn final : public SignInService
{
public:
    explicit CloudSignIn(Cloud& cloud) : _cloud(cloud) {}
    SignInAnswer sendCode(const QString& email) override { return answerOf(_cloud.sendCode(email)); }
    SignInAnswer verify(const QString& email, const QString& code) override
    {
        return answerOf(_cloud.verify(email, code));
    }
    void syncNow() override { _cloud.syncNow(); }

private:
    // A failure with an HTTP answer reads "<status> <body>" (HttpAnswer::message); without one it
    // is the network's own words.
    static SignInAnswer answerOf(const tivomer::Result<void>& r)
    {
        if (r.ok())
            return {true, 0};
        static const QRegularExpression statusForm(QStringLiteral("^([1-5]\\d\\d) "));
        // The added blank lets a bare "429" match as well. "401 denied" gives 401; text that does
        // not start with three such digits and a blank gives 0.
        const QRegularExpressionMatch m = statusForm.match(r.error() + QLatin1Char(' '));
        return {false, m.hasMatch() ? m.captured(1).toInt() : 0};
    }
    Cloud& _cloud;
};

} // namespace

std::shared_ptr<SignInService> cloudSignIn(Cloud& cloud)
{
    return std::make_shared<CloudSignIn>(cloud);
}

// The base class is initialized before the members, so memoWindow is read before request is moved
// from. As the parent, the memo window deletes this one along with itself.
SignInWindow::SignInWindow(Request request, const PopupStyle& style)
    : QWidget(request.memoWindow), _req(std::move(request)), _style(style)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_DeleteOnClose, true);
    // Qt no longer clears the background, so paintEvent has to fill the whole rectangle itself.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setWindowTitle(kVerify);
    setMouseTracking(true);
    auto field = [this](const QString& cue) {
        auto* e = new QLineEdit(this);
        e->setFrame(false);
        e->setPlaceholderText(cue);
        e->setFont(_style.font(false, 13));
        QPalette pal = e->palette();
        // The same mix as the box in paintEvent, so that the field blends into the frame painted
        // around it; change both together.
        const QColor fill = QColor::fromRgba(blend(_style.ink, _style.paperBase(), 0.07));
        pal.setColor(QPalette::Base, fill);
        pal.setColor(QPalette::Window, fill);
        pal.setColor(QPalette::Text, QColor::fromRgba(_style.ink));
        pal.setColor(QPalette::PlaceholderText, QColor::fromRgba(_style.sub));
        e->setPalette(pal);
        e->setAutoFillBackground(true);
        e->hide();
        // Keys reach the focused field and not the window, so the filter is where Tab, Enter and
        // Escape are caught.
        e->installEventFilter(this);
        return e;
    };
    _email = field(QStringLiteral("이메일"));
    _code = field(QStringLiteral("6자리 코드"));
    QString email = g_draft.email;
    // What was typed earlier in this run wins; the stored address only fills in when that is
    // empty.
    if (email.isEmpty() && _req.store)
        email = _req.store->meta(kEmailKey);
    _email->setText(email);
    _code->setText(g_draft.code);
    _sent = g_draft.sent;
}

SignInWindow::~SignInWindow()
{
    // Also covers the end by way of the parent, where neither dismiss nor closeEvent runs. The
    // fields are children and still exist here.
    keepDraft();
    if (g_login == this)
        g_login = nullptr;
}

SignInWindow* SignInWindow::current()
{
    return g_login.data();
}

QPoint SignInWindow::place(const QRect& memo, QSize size, const PopupStyle& s, const QRect& work)
{
    int x = memo.left() + (memo.width() - size.width()) / 2;
    int y = memo.top() + s.dip(30);
    const int right = work.x() + work.width();
    const int bottom = work.y() + work.height();
    // The upper limit is applied first, so on a work area smaller than the window the left and top
    // edges win. A memo at 100 that is 240 wide centers a window of 300 at 70.
    x = std::max(std::min(x, right - size.width()), work.left());
    y = std::max(std::min(y, bottom - size.height()), work.top());
    return {x, y};
}

SignInWindow* SignInWindow::open(Request request, const PopupStyle& style)
{
    if (g_login) {
        g_login->raise();
        g_login->activateWindow();
        return g_login;
    }
    // Read now, because the next line moves the request away.
    const QRect memo = request.memoWindow ? request.memoWindow->frameGeometry() : QRect();
    auto* w = new SignInWindow(std::move(request), style);
    const QSize size = sizeFor(style);
    w->resize(size);
    w->move(place(memo, size, style, workAreaNear(memo.topLeft())));
    g_login = w;
    // Follows resize because the boxes are derived from width(). It also shows or hides the code
    // field before the focus is given out.
    w->layoutTargets();
    w->show();
    w->raise();
    w->activateWindow();
    (w->_sent && w->_email->text().trimmed().contains(QLatin1Char('@')) ? w->_code : w->_email)->setFocus();
    return w;
}

void SignInWindow::forgetDraft()
{
    g_draft = {};
}

void SignInWindow::waitForRequests()
{
    // Takes one thread at a time and waits without holding the lock, until the list is empty. To
    // be called on the UI thread: the finished handler that deletes a thread is queued there and
    // cannot run during the wait.
    for (;;) {
        QThread* t = nullptr;
        {
            std::lock_guard lock(g_threadsMu);
            if (g_threads.isEmpty())
                return;
            t = g_threads.first();
        }
        t->wait();
        std::lock_guard lock(g_threadsMu);
        // That handler has not run yet, so the entry is removed here; its own removal later finds
        // nothing and does no harm.
        g_threads.removeOne(t);
    }
}

QString SignInWindow::failureText(const SignInAnswer& a)
{
    // Tested first because 429 is also at least 300. Status 0, meaning no HTTP answer, falls
    // through to the network text.
    if (a.status == 429)
        return QStringLiteral("잠시 뒤에 다시 해 주세요.");
    if (a.status >= 300)
        return QStringLiteral("코드가 맞지 않거나 만료됐어요.");
    return QStringLiteral("네트워크 연결을 확인해 주세요.");
}

QRect SignInWindow::fieldBox(int y) const
{
    const PopupStyle& s = _style;
    // y is an unscaled distance from the top. With dip(n) equal to n and a width of 300,
    // fieldBox(80) covers columns 14 to 285 and rows 80 to 107, since QRect includes both corners.
    return QRect(QPoint(s.dip(14), s.dip(y)), QPoint(width() - s.dip(14) - 1, s.dip(y + 28) - 1));
}

QRect SignInWindow::buttonBox(const QString& label, int y) const
{
    const PopupStyle& s = _style;
    // The label's width with the font paintEvent draws it in, 6 dip on either side and 2 pixels
    // more.
    const int right = s.dip(14) + s.textWidth(label, true, 11) + 2 * s.dip(6) + 2;
    return QRect(QPoint(s.dip(14), s.dip(y)), QPoint(right - 1, s.dip(y + 19) - 1));
}

// Rebuilds the clickable areas and places both fields for the current step. It must run again
// after _sent or the width changes.
void SignInWindow::layoutTargets()
{
    const PopupStyle& s = _style;
    const int W = width();
    _targets.clear();
    _targets.append({Close, QRect(QPoint(W - s.dip(36), s.dip(11)), QPoint(W - s.dip(14) - 1, s.dip(33) - 1))});
    // Measured with the first label in both steps.
    _targets.append({Send, buttonBox(kSend, 116)});
    // Before a code was sent this target does not exist, so it can be neither painted, hovered nor
    // clicked.
    if (_sent)
        _targets.append({Verify, buttonBox(kVerify, 182)});
    auto place = [&](QLineEdit* e, const QRect& box) {
        const int h = s.dip(19);
        e->setGeometry(box.left() + s.dip(8), box.top() + (box.height() - h) / 2, box.width() - s.dip(16), h);
    };
    place(_email, fieldBox(80));
    _email->show();
    place(_code, fieldBox(146));
    _code->setVisible(_sent);
    update();
}

QRect SignInWindow::target(int id) const
{
    for (const auto& [tid, r] : _targets)
        if (tid == id)
            return r;
    // An empty rectangle when the target is not part of the current step.
    return {};
}

int SignInWindow::targetAt(QPoint p) const
{
    for (const auto& [tid, r] : _targets)
        if (r.contains(p))
            return tid;
    // Zero means no target, which is why the Target values start at 1.
    return 0;
}

void SignInWindow::setStatus(const QString& s)
{
    _status = s;
    update();
}

void SignInWindow::keepDraft()
{
    g_draft.email = _email->text();
    g_draft.code = _code->text();
    g_draft.sent = _sent;
    // The store gets the trimmed address and is written only when it differs; the draft keeps the
    // text as typed. Emptying the field empties the stored address too.
    if (_req.store && _req.store->meta(kEmailKey) != _email->text().trimmed())
        _req.store->setMeta(kEmailKey, _email->text().trimmed());
}

void SignInWindow::dismiss()
{
    if (_gone)
        return;
    _gone = true;
    keepDraft();
    // Cleared at once, so that open can make a new window before this one is deleted.
    if (g_login == this)
        g_login = nullptr;
    hide();
    // Deferred because dismiss is called from the window's own key, mouse and answer handlers,
    // which still have to return.
    deleteLater();
}

void SignInWindow::inBackground(std::function<SignInAnswer()> work, std::function<void(SignInAnswer)> done)
{
    // Turns null when the window is deleted, which the queued answer tests before it touches
    // anything.
    QPointer<SignInWindow> self(this);
    QThread* thread = QThread::create([work = std::move(work), done = std::move(done), self] {
        // Starts as a failure with status 0, so work that never fills it in is reported like a
        // missing network.
        SignInAnswer answer;
        (void)tivomer::guarded({}, QStringLiteral("sign-in request"), [&] { answer = work(); });
        QMetaObject::invokeMethod(
            qApp,
            [done, self, answer] {
                (void)tivomer::guarded({}, QStringLiteral("sign-in answer"), [&] {
                    // A window closed meanwhile drops the answer.
                    if (!self || self != g_login)
                        return;
                    // The callbacks of send and verify hold a bare this, so they may run only
                    // behind the test above. It compares with g_login too, because a dismissed
                    // window exists for a while longer.
                    done(answer);
                });
            },
            Qt::QueuedConnection);
    });
    {
        // Listed before it starts, so waitForRequests cannot miss a running request.
        std::lock_guard lock(g_threadsMu);
        g_threads.append(thread);
    }
    // With qApp as the context this runs on the UI thread, after the thread has ended.
    QObject::connect(thread, &QThread::finished, qApp, [thread] {
        {
            std::lock_guard lock(g_threadsMu);
            g_threads.removeOne(thread);
        }
        thread->deleteLater();
    });
    thread->start();
}

void SignInWindow::send()
{
    const QString e = _email->text().trimmed();
    if (_busy || !e.contains(QLatin1Char('@'))) {
        setStatus(QStringLiteral("이메일을 넣어 주세요."));
        return;
    }
    _busy = true;
    setStatus(QStringLiteral("코드를 보내는 중…"));
    // A shared copy keeps the service alive for the request even if the window goes first. Without
    // a service the answer is a failure with status 0.
    auto service = _req.service;
    inBackground([service, e] { return service ? service->sendCode(e) : SignInAnswer{}; },
                 [this](SignInAnswer a) {
                     // Cleared on failure as well, so that the user can try again.
                     _busy = false;
                     if (!a.ok) {
                         setStatus(failureText(a));
                         return;
                     }
                     // Set before layoutTargets, which reads it to show the code field that takes
                     // the focus below.
                     _sent = true;
                     layoutTargets();
                     setStatus(QStringLiteral("메일로 받은 6자리 코드를 넣어 주세요."));
                     _code->setFocus();
                 });
}

void SignInWindow::verify()
{
    const QString e = _email->text().trimmed();
    const QString c = _code->text().trimmed();
    // An empty code or a request still running is ignored without a message.
    if (_busy || c.isEmpty())
        return;
    _busy = true;
    setStatus(QStringLiteral("확인하는 중…"));
    auto service = _req.service;
    inBackground([service, e, c] { return service ? service->verify(e, c) : SignInAnswer{}; },
                 [this, service](SignInAnswer a) {
                     _busy = false;
                     if (!a.ok) {
                         setStatus(failureText(a));
                         return;
                     }
                     // Both are reset before dismiss, which saves them in the draft: the next
                     // window starts at the first step, with the address kept but not the used
                     // code.
                     _code->clear();
                     _sent = false;
                     // Copied out so that the call after dismiss does not rely on the window's
                     // members.
                     auto signedIn = _req.signedIn;
                     dismiss();
                     if (signedIn)
                         signedIn();
                     // Not null here: without a service the answer could not have been ok.
                     service->syncNow();
                 });
}

bool SignInWindow::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() != QEvent::KeyPress || (watched != _email && watched != _code))
        return QWidget::eventFilter(watched, e);
    const auto* key = static_cast<QKeyEvent*>(e);
    // Only the default case clears this. A key handled here returns true and never reaches the
    // field, so Tab does not also move the focus in Qt's own order.
    bool used = true;
    (void)tivomer::guarded({}, QStringLiteral("sign-in key"), [&] {
        switch (key->key()) {
        // With two fields at most, both directions do the same: they switch to the other field, or
        // stay on the address while the code field is hidden.
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            (watched == _email && _sent ? _code : _email)->setFocus(Qt::TabFocusReason);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (watched == _email)
                send();
            else
                verify();
            break;
        case Qt::Key_Escape:
            dismiss();
            break;
        default:
            used = false;
        }
    });
    return used;
}

void SignInWindow::paintEvent(QPaintEvent*)
{
    const PopupStyle& s = _style;
    const int W = width();
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(s.paperBase()));
    paint::roundRect(p, s, QRectF(rect()), Qt::transparent, withAlpha(s.sub, 0x4D), 6);
    const QColor box = QColor::fromRgba(blend(s.ink, s.paperBase(), 0.07));
    paint::roundRect(p, s, QRectF(fieldBox(80)), box, withAlpha(s.sub, 0x66), 5);
    if (_sent)
        paint::roundRect(p, s, QRectF(fieldBox(146)), box, withAlpha(s.sub, 0x66), 5);
    const QColor sub = QColor::fromRgba(s.sub);
    // Painted from the same rectangles targetAt tests, so what is seen is what can be clicked.
    for (const auto& [id, r] : _targets) {
        if (id == Close) {
            if (_hover == Close)
                paint::roundRect(p, s, QRectF(r), withAlpha(s.sub, 0x2E), Qt::transparent, 5);
            paint::closeGlyph(p, s, r, sub, 10.5);
            continue;
        }
        paint::roundRect(p, s, QRectF(r), _hover == id ? withAlpha(s.sub, 0x1A) : QColor(Qt::transparent),
                         withAlpha(s.sub, 0x66), 5);
        const QString label = id == Verify ? kVerify : (_sent ? kResend : kSend);
        paint::text(p, r, label, s.font(true, 11), sub, Qt::AlignCenter);
    }
    // Ends 4 dip before the close button, which begins 36 dip from the right edge.
    paint::text(p, QRect(QPoint(s.dip(14), s.dip(10)), QPoint(W - s.dip(40) - 1, s.dip(34) - 1)),
                QStringLiteral("동기화 로그인"), s.font(true, 13), sub, Qt::AlignLeft | Qt::AlignVCenter);
    paint::text(p, QRect(QPoint(s.dip(14), s.dip(38)), QPoint(W - s.dip(14) - 1, s.dip(74) - 1)),
                QStringLiteral("미로바트·iPhone과 같은 이메일로 로그인하면 메모가 맞춰져요."), s.font(false, 11), sub,
                Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
    // The button above ends at 201 dip, so the status starts below it at 206; its bottom at 244
    // fits the window's 250.
    paint::text(p, QRect(QPoint(s.dip(14), s.dip(206)), QPoint(W - s.dip(14) - 1, s.dip(244) - 1)), _status,
                s.font(false, 11), sub, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap);
}

void SignInWindow::keyPressEvent(QKeyEvent* e)
{
    // Reached when neither field has the focus; otherwise eventFilter has already taken the key.
    if (e->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(e);
}

void SignInWindow::mouseMoveEvent(QMouseEvent* e)
{
    const int h = targetAt(e->position().toPoint());
    setCursor(h != 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (h != _hover) {
        _hover = h;
        update();
    }
}

void SignInWindow::leaveEvent(QEvent*)
{
    // No move event comes once the mouse is outside, so the highlight has to be taken off here.
    if (_hover != 0) {
        _hover = 0;
        update();
    }
}

void SignInWindow::mousePressEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    _down = targetAt(e->position().toPoint());
    // Any free part of the face drags the window.
    if (_down == 0 && windowHandle())
        (void)windowHandle()->startSystemMove();
}

void SignInWindow::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const int id = targetAt(e->position().toPoint());
    // Forgets the press whatever happens next. A button acts only when press and release hit the
    // same target: pressing Close and letting go over Send does nothing.
    const int down = std::exchange(_down, 0);
    if (id == 0 || id != down)
        return;
    (void)tivomer::guarded({}, QStringLiteral("sign-in button"), [&] {
        if (id == Close)
            dismiss();
        else if (id == Send)
            send();
        else if (id == Verify)
            verify();
    });
}

void SignInWindow::closeEvent(QCloseEvent* e)
{
    // Alt+F4 and the window manager's close end the window like the close button.
    keepDraft();
    if (g_login == this)
        g_login = nullptr;
    // Makes a later dismiss do nothing. Deletion is left to WA_DeleteOnClose once the event is
    // accepted.
    _gone = true;
    e->accept();
}

} // namespace brimlote
