#pragma once

#include "memo/ui/popups/popup_style.h"

#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>

namespace brimlote {

class Cloud;
class Store;

// One answer of a sign-in request: status 0 when no HTTP answer came.
struct SignInAnswer
{
    bool ok = false;
    int status = 0;
};

// The two requests of the e-mail code sign-in; blocking, called off the UI thread.
class SignInService
{
public:
    virtual ~SignInService() = default;
    virtual SignInAnswer sendCode(const QString& email) = 0;
    // On success the sign-in is stored (in the credential store only) and a sync can begin.
    virtual SignInAnswer verify(const QString& email, const QString& code) = 0;
    virtual void syncNow() = 0;
};

// The memo program's cloud client as that service.
std::shared_ptr<SignInService> cloudSignIn(Cloud& cloud);

// The sign-in window: the e-mail address, then the six-digit code mailed to it. Its requests run in
// the background; their answers are taken on the UI thread only while the window still stands.
class SignInWindow final : public QWidget
{
    Q_OBJECT

public:
    enum Target { Close = 1, Send = 2, Verify = 3 };
    struct Request
    {
        QPointer<QWidget> memoWindow;
        std::shared_ptr<SignInService> service;
        Store* store = nullptr;           // keeps the typed address across runs; may be none
        std::function<void()> signedIn;   // lays every memo window out again
    };

    // Brings an open window forward instead of making a second one.
    static SignInWindow* open(Request request, const PopupStyle& style);
    static SignInWindow* current();
    // Forgets what was typed in earlier windows of this run (not the stored address).
    static void forgetDraft();
    // Waits for requests still running (the program's end).
    static void waitForRequests();
    ~SignInWindow() override;

    bool sent() const { return _sent; }
    bool busy() const { return _busy; }
    QString status() const { return _status; }
    QLineEdit* emailField() const { return _email; }
    QLineEdit* codeField() const { return _code; }
    QRect target(int id) const;
    static QSize sizeFor(const PopupStyle& style) { return {style.dip(300), style.dip(250)}; }
    static QPoint place(const QRect& memo, QSize size, const PopupStyle& style, const QRect& work);
    // Status text for a failed answer.
    static QString failureText(const SignInAnswer& answer);

    void send();
    void verify();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent*) override;
    void closeEvent(QCloseEvent* e) override;

private:
    SignInWindow(Request request, const PopupStyle& style);
    void layoutTargets();
    void setStatus(const QString& s);
    int targetAt(QPoint p) const;
    QRect fieldBox(int y) const;
    QRect buttonBox(const QString& label, int y) const;
    void keepDraft();
    void dismiss();
    // Runs work off the UI thread and hands its answer back to done on the UI thread.
    void inBackground(std::function<SignInAnswer()> work, std::function<void(SignInAnswer)> done);

    Request _req;
    PopupStyle _style;
    QLineEdit* _email = nullptr;
    QLineEdit* _code = nullptr;
    bool _sent = false;
    bool _busy = false;
    QString _status;
    int _hover = 0;
    int _down = 0;
    QList<std::pair<int, QRect>> _targets;
    bool _gone = false;
};

} // namespace brimlote
