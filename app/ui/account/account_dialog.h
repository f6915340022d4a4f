#pragma once

#include "app/ui/widgets/home_dialog.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace tivomer {

class AppServices;
class ClockTimer;
class QrPainter;
class SyncEngine;
struct CloudUser;

// Accounts made without an e-mail carry an address under this domain; it must match the cloud's.
inline constexpr auto kSyntheticEmailDomain = "users.mirovat.invalid";
// Where the mailed sign-in link sends the browser: back to this program.
inline constexpr auto kSignInRedirect = "mirovat://auth/callback";

// The user's e-mail unless it is empty or one of the synthetic addresses.
std::optional<QString> realEmail(const CloudUser& user);
// The name in the account's metadata, else the real e-mail, else "로그인됨".
QString accountLabel(const CloudUser& user);
// The label's first character (a whole grapheme) in upper case, "?" for an empty label.
QString accountInitial(const QString& label);

// A link of the account's sign-in (the mailed link's way back to the program).
bool isAccountLink(const QString& link);

// The phone sign-in's code: 20 characters, each uniform over A-Z, a-z, 0-9, from the system's
// secure random source; and the poll secret beside it, which only this PC ever holds.
QString pcLoginCode();
QString pcLoginSecret();
// What the QR code holds: the link the phone app reads.
QString pcLoginLink(const QString& code);

// The cloud account of this PC. Signed out: a QR code the signed-in phone approves (this PC polls
// for the approval every 2 s and takes the one-time token it yields), or, as other ways, Google
// and a mailed code (the mail's link completes through the program's link handler). Signed in:
// who, the sync's state, "sync now" and sign-out. A dialog opened signed out closes itself once a
// sign-in completes.
class AccountDialog final : public HomeDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountDialog)

public:
    enum class View
    {
        qr,       // signed out: the phone's QR code
        others,   // signed out: Google and the e-mail code
        signedIn, // the account
    };

    static constexpr qint64 kCodeLifeMs = 300'000;
    static constexpr qint64 kPollMs = 2'000;

    AccountDialog(AppServices& services, const DeskTheme& theme, QWidget* parent = nullptr);
    ~AccountDialog() override;

    View view() const;
    std::optional<QString> error() const { return _error; }
    bool busy() const { return _busy; }
    // The address the last code went to; none until a code was sent.
    std::optional<QString> codeSentTo() const { return _sentTo; }
    // The phone sign-in's code once the cloud took it, and its poll secret.
    std::optional<QString> pcCode() const { return _code; }
    QString pcSecret() const { return _secret; }
    bool polling() const { return bool(_timer); }
    QrPainter* qrPainter() const { return _qr; }

    // What the buttons do, also for tests.
    void sendCode();
    void verifyCode();
    void google();
    void syncNow();
    void signOut();
    void showOthers(bool others);
    // A new phone code (registered, then polled); one poll.
    void newCode();
    void check();

    QLineEdit* emailField() const { return _emailField; }
    QLineEdit* codeField() const { return _codeField; }

    // Closing ends the polling: a closed dialog signs nothing in.
    void done(int result) override;

private:
    void _onAuth(int event);
    void _followEngine();
    void _refresh();
    void _setError(std::optional<QString> error);
    QString _stateText() const;
    void _buildQrPage(QWidget* page);
    void _arm();
    void _buildOthersPage(QWidget* page);
    void _buildSignedInPage(QWidget* page);
    QPushButton* _textLink(const QString& label, QWidget* parent);
    QPushButton* _outlined(const QString& label, QWidget* parent);
    QPushButton* _filled(const QString& label, QWidget* parent);

    AppServices& _services;
    bool _wasSignedIn = false;
    bool _showOthers = false;
    bool _popped = false;
    bool _busy = false;
    std::optional<QString> _error;
    std::optional<QString> _sentTo;
    std::optional<QString> _code;
    QString _secret;
    qint64 _expires = 0;
    std::unique_ptr<ClockTimer> _timer;
    bool _polling = false;
    quint64 _codeSerial = 0; // which registration an answer belongs to
    QPointer<SyncEngine> _engine;
    QMetaObject::Connection _engineState;

    QList<QWidget*> _pages;
    QStackedWidget* _square = nullptr;
    QrPainter* _qr = nullptr;
    QLineEdit* _emailField = nullptr;
    QLineEdit* _codeField = nullptr;
    QPushButton* _sendButton = nullptr;
    QPushButton* _verifyButton = nullptr;
    QLabel* _sentNote = nullptr;
    QPushButton* _googleButton = nullptr;
    QLabel* _googleNote = nullptr;
    QLabel* _avatar = nullptr;
    QLabel* _accountTitle = nullptr;
    QLabel* _accountNote = nullptr;
    QLabel* _stateLabel = nullptr;
    QPushButton* _syncButton = nullptr;
    QPushButton* _signOutButton = nullptr;
    QLabel* _errorLabel = nullptr;
};

} // namespace tivomer
