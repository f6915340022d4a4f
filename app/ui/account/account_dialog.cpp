#include "app/ui/account/account_dialog.h"

#include "app/app_services.h"
#include "app/auth/google_auth.h"
#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/sync/google/google_sign_in.h"
#include "app/sync/sync_engine.h"
#include "app/ui/account/qr_painter.h"
#include "app/ui/widgets/desk_field.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <functional>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

constexpr int kWidth = 300;

QString textStyle(const QColor& color)
{
    return u"color: %1; background: transparent;"_s.arg(cssColor(color));
}

QLabel* label(const QString& text, double px, int weight, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(deskFont(px, weight, l));
    l->setStyleSheet(textStyle(color));
    return l;
}

QPushButton* pushButton(const QString& text, double px, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoDefault(false);
    b->setFont(deskFont(px, QFont::DemiBold, b));
    return b;
}

// Names a control and runs its action through the error boundary.
template <class Control, class Signal>
Control* acting(Control* control, const QString& name, Signal signal, QObject* context, const QString& what,
                std::function<void()> act)
{
    control->setObjectName(name);
    QObject::connect(control, signal, context, [what, act = std::move(act)] { guarded({}, what, act); });
    return control;
}

QString offlineText()
{
    return tivomer::tr(u"서버에 연결하지 못했어요. 인터넷 연결을 확인해 주세요."_s);
}

// A refusal says what the cloud said; no answer at all is the network's fault.
QString failureText(const std::exception& e)
{
    if (const auto* cloud = dynamic_cast<const CloudError*>(&e); cloud && !cloud->offline())
        return tivomer::tr(u"로그인하지 못했어요: {msg}"_s, {{u"msg"_s, QString::fromUtf8(e.what())}});
    return offlineText();
}

bool plausibleEmail(const QString& text)
{
    const qsizetype at = text.indexOf(u'@');
    return at > 0 && at == text.lastIndexOf(u'@') && at < text.size() - 1 && !text.contains(u' ');
}

} // namespace

std::optional<QString> realEmail(const CloudUser& user)
{
    const QString synthetic = u"@"_s + QLatin1String(kSyntheticEmailDomain);
    if (user.email.isEmpty() || user.email.endsWith(synthetic, Qt::CaseInsensitive))
        return std::nullopt;
    return user.email;
}

QString accountLabel(const CloudUser& user)
{
    const QJsonValue name = user.metadata.contains(u"full_name"_s) ? user.metadata.value(u"full_name"_s)
                                                                   : user.metadata.value(u"name"_s);
    if (name.isString() && !name.toString().trimmed().isEmpty())
        return name.toString().trimmed();
    if (const std::optional<QString> email = realEmail(user))
        return *email;
    return tivomer::tr(u"로그인됨"_s);
}

QString accountInitial(const QString& label)
{
    if (label.isEmpty())
        return u"?"_s;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, label);
    const qsizetype end = graphemes.toNextBoundary();
    return label.left(end > 0 ? end : 1).toUpper();
}

QString pcLoginCode()
{
    static constexpr QStringView kAlphabet = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString code;
    for (int i = 0; i < 20; ++i)
        code += kAlphabet[qsizetype(QRandomGenerator::system()->bounded(quint32(kAlphabet.size())))];
    return code;
}

QString pcLoginSecret()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString pcLoginLink(const QString& code)
{
    return u"mirovat://pc/login?code="_s + code;
}

bool isAccountLink(const QString& link)
{
    const QUrl url(link.trimmed());
    return url.isValid() && url.scheme() == u"mirovat" && url.host() == u"auth";
}

AccountDialog::AccountDialog(AppServices& services, const DeskTheme& theme, QWidget* parent)
    : HomeDialog(theme, parent), _services(services)
{
    setObjectName(u"account-dialog"_s);
    setFixedWidth(kWidth + 48);
    _wasSignedIn = _services.cloud().session().has_value();

    // Pages in a box, one shown: a stack would be as tall as its tallest wrapped page.
    for (auto build : {&AccountDialog::_buildQrPage, &AccountDialog::_buildOthersPage,
                       &AccountDialog::_buildSignedInPage}) {
        auto* page = new QWidget(this);
        (this->*build)(page);
        content()->addWidget(page);
        _pages.append(page);
    }
    _errorLabel = label(QString(), 12, QFont::Normal, theme.holiday(), this);
    _errorLabel->setObjectName(u"account-error"_s);
    _errorLabel->setContentsMargins(0, 8, 0, 0);
    content()->addWidget(_errorLabel);
    QPushButton* close = addAction(tivomer::tr(u"닫기"_s));
    close->setObjectName(u"account-close"_s);
    connect(close, &QPushButton::clicked, this, [this] { guarded({}, u"account: close"_s, [this] { reject(); }); });

    connect(&_services.cloud(), &CloudClient::authStateChanged, this, [this](CloudClient::AuthEvent event) {
        guarded({}, u"account: sign-in state"_s, [this, event] { _onAuth(int(event)); });
    });
    connect(&_services, &AppServices::syncChanged, this,
            [this] { guarded({}, u"account: sync"_s, [this] { _followEngine(); }); });
    _followEngine();
    if (!_wasSignedIn)
        newCode();
    _refresh();
}

AccountDialog::~AccountDialog() = default;

AccountDialog::View AccountDialog::view() const
{
    if (_services.cloud().session())
        return View::signedIn;
    return _showOthers ? View::others : View::qr;
}

void AccountDialog::_onAuth(int event)
{
    if (CloudClient::AuthEvent(event) == CloudClient::AuthEvent::SignedIn && !_popped && !_wasSignedIn &&
        isVisible()) {
        _popped = true;
        accept();
        return;
    }
    _refresh();
}

void AccountDialog::_followEngine()
{
    disconnect(_engineState);
    _engine = _services.sync();
    if (_engine)
        _engineState = connect(_engine, &SyncEngine::stateChanged, this,
                               [this] { guarded({}, u"account: sync state"_s, [this] { _refresh(); }); });
    _refresh();
}

QPushButton* AccountDialog::_textLink(const QString& text, QWidget* parent)
{
    auto* b = pushButton(text, 12, parent);
    b->setFlat(true);
    b->setStyleSheet(u"QPushButton { color: %1; background: transparent; border: none; padding: 4px 8px; }"
                     u"QPushButton:hover { text-decoration: underline; }"
                     u"QPushButton:disabled { color: %2; }"_s.arg(cssColor(theme().accent()),
                                                                   cssColor(theme().subtext())));
    return b;
}

QPushButton* AccountDialog::_outlined(const QString& text, QWidget* parent)
{
    auto* b = pushButton(text, 13, parent);
    b->setStyleSheet(u"QPushButton { color: %1; background: transparent; border: 1px solid %2; border-radius: 16px;"
                     u" padding: 7px 16px; }"
                     u"QPushButton:hover { background: %3; }"
                     u"QPushButton:disabled { color: %4; }"_s.arg(cssColor(theme().text()),
                                                                  cssColor(withOpacity(theme().subtext(), 0.5)),
                                                                  cssColor(withOpacity(theme().accent(), 0.08)),
                                                                  cssColor(theme().subtext())));
    return b;
}

QPushButton* AccountDialog::_filled(const QString& text, QWidget* parent)
{
    auto* b = pushButton(text, 13, parent);
    b->setStyleSheet(u"QPushButton { color: %1; background: %2; border: none; border-radius: 16px; padding: 7px 16px; }"
                     u"QPushButton:disabled { background: %3; }"_s.arg(cssColor(theme().onAccent()),
                                                                       cssColor(theme().accent()),
                                                                       cssColor(withOpacity(theme().accent(), 0.5))));
    return b;
}

void AccountDialog::_buildQrPage(QWidget* page)
{
    const DeskTheme& t = theme();
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    box->addWidget(label(tivomer::tr(u"아이폰과 같은 계정으로"_s), 15, QFont::Bold, t.text(), page));
    box->addWidget(label(tivomer::tr(u"아이폰 카메라로 찍으면 이 PC도 바로 로그인돼요."_s), 12, QFont::Normal,
                         t.subtext(), page));
    auto* frame = new QWidget(page);
    frame->setObjectName(u"account-qr-frame"_s);
    frame->setFixedSize(168, 168);
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(u"#account-qr-frame { background: white; border-radius: 10px; }"_s);
    auto* inner = new QVBoxLayout(frame);
    inner->setContentsMargins(10, 10, 10, 10);
    _square = new QStackedWidget(frame);
    auto* waiting = label(u"…"_s, 22, QFont::Bold, QColor(0x88, 0x88, 0x88), _square);
    waiting->setAlignment(Qt::AlignCenter);
    waiting->setStyleSheet(u"color: #888888; background: white;"_s);
    _square->addWidget(waiting);
    auto* retry = new QPushButton(u"↻"_s, _square);
    retry->setObjectName(u"account-qr-retry"_s);
    retry->setToolTip(tivomer::tr(u"다시 해 보기"_s));
    retry->setCursor(Qt::PointingHandCursor);
    retry->setFont(deskFont(26, QFont::Bold, retry));
    retry->setStyleSheet(u"QPushButton { color: #333333; background: transparent; border: none; }"_s);
    connect(retry, &QPushButton::clicked, this,
            [this] { guarded({}, u"account: new code"_s, [this] { newCode(); }); });
    _square->addWidget(retry);
    _qr = new QrPainter(_square);
    _qr->setObjectName(u"account-qr"_s);
    _square->addWidget(_qr);
    inner->addWidget(_square);
    box->addWidget(frame, 0, Qt::AlignHCenter);
    auto* life = label(tivomer::tr(u"5분 동안 쓸 수 있고, 지나면 새로 바뀌어요"_s), 11, QFont::Normal, t.subtext(), page);
    life->setAlignment(Qt::AlignHCenter);
    box->addWidget(life);
    auto* others =
        acting(_textLink(tivomer::tr(u"다른 방법으로 로그인 ›"_s), page), u"account-others"_s,
               &QPushButton::clicked, this, u"account: other sign-in"_s, [this] { showOthers(true); });
    box->addWidget(others, 0, Qt::AlignHCenter);
}

void AccountDialog::_buildOthersPage(QWidget* page)
{
    const DeskTheme& t = theme();
    const auto field = [&](const QString& name, const QString& hint, const QString& what,
                           std::function<void()> act) {
        auto* f = acting(new QLineEdit(page), name, &QLineEdit::returnPressed, this, what, std::move(act));
        applyDeskField(*f, t, hint);
        f->setFont(deskFont(13, QFont::Normal, f));
        return f;
    };
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    box->addWidget(label(tivomer::tr(u"다른 방법으로 로그인"_s), 15, QFont::Bold, t.text(), page));
    box->addWidget(label(tivomer::tr(u"아이폰 없이 이 PC에서 바로"_s), 12, QFont::Normal, t.subtext(), page));
    _googleButton = acting(_outlined(QString(), page), u"account-google"_s, &QPushButton::clicked, this,
                           u"account: Google"_s, [this] { google(); });
    box->addWidget(_googleButton);
    _googleNote = label(QString(), 11, QFont::Normal, t.subtext(), page);
    _googleNote->setObjectName(u"account-google-note"_s);
    box->addWidget(_googleNote);
    box->addSpacing(8);
    box->addWidget(label(tivomer::tr(u"이메일로 로그인"_s), 13, QFont::Bold, t.text(), page));
    box->addWidget(label(tivomer::tr(u"받은 메일의 코드를 적거나 메일의 링크를 누르면 이 PC도 로그인돼요."_s), 11,
                         QFont::Normal, t.subtext(), page));
    _emailField =
        field(u"account-email"_s, tivomer::tr(u"이메일"_s), u"account: send code"_s, [this] { sendCode(); });
    box->addWidget(_emailField);
    _sendButton = acting(_outlined(tivomer::tr(u"코드 받기"_s), page), u"account-send-code"_s,
                         &QPushButton::clicked, this, u"account: send code"_s, [this] { sendCode(); });
    box->addWidget(_sendButton, 0, Qt::AlignLeft);
    _sentNote = label(QString(), 12, QFont::Normal, t.subtext(), page);
    box->addWidget(_sentNote);
    _codeField = field(u"account-code"_s, tivomer::tr(u"메일로 받은 코드"_s), u"account: verify code"_s,
                       [this] { verifyCode(); });
    _codeField->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    box->addWidget(_codeField);
    _verifyButton = acting(_filled(tivomer::tr(u"로그인"_s), page), u"account-verify"_s,
                           &QPushButton::clicked, this, u"account: verify code"_s, [this] { verifyCode(); });
    box->addWidget(_verifyButton, 0, Qt::AlignLeft);
    auto* back = acting(_textLink(tivomer::tr(u"‹ QR 코드로 돌아가기"_s), page), u"account-back"_s,
                        &QPushButton::clicked, this, u"account: back"_s, [this] { showOthers(false); });
    box->addWidget(back, 0, Qt::AlignHCenter);
}

void AccountDialog::_buildSignedInPage(QWidget* page)
{
    const DeskTheme& t = theme();
    auto* box = new QVBoxLayout(page);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(10);
    auto* who = new QHBoxLayout;
    who->setSpacing(12);
    _avatar = new QLabel(page);
    _avatar->setFixedSize(38, 38);
    _avatar->setAlignment(Qt::AlignCenter);
    _avatar->setFont(deskFont(16, QFont::ExtraBold, _avatar));
    _avatar->setStyleSheet(u"color: %1; background: %2; border-radius: 19px;"_s.arg(cssColor(t.onAccent()),
                                                                                   cssColor(t.accent())));
    who->addWidget(_avatar, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    _accountTitle = label(QString(), 15, QFont::Bold, t.text(), page);
    _accountTitle->setObjectName(u"account-title"_s);
    names->addWidget(_accountTitle);
    _accountNote = label(QString(), 12, QFont::Normal, t.subtext(), page);
    names->addWidget(_accountNote);
    who->addLayout(names, 1);
    box->addLayout(who);
    _stateLabel = label(QString(), 12, QFont::Normal, t.subtext(), page);
    _stateLabel->setObjectName(u"account-state"_s);
    box->addWidget(_stateLabel);
    auto* row = new QHBoxLayout;
    _syncButton = acting(_textLink(tivomer::tr(u"지금 맞추기"_s), page), u"account-sync-now"_s,
                         &QPushButton::clicked, this, u"account: sync now"_s, [this] { syncNow(); });
    row->addWidget(_syncButton);
    row->addStretch(1);
    _signOutButton = acting(_outlined(tivomer::tr(u"로그아웃"_s), page), u"account-sign-out"_s,
                            &QPushButton::clicked, this, u"account: sign out"_s, [this] { signOut(); });
    row->addWidget(_signOutButton);
    box->addLayout(row);
    box->addStretch(1);
}

QString AccountDialog::_stateText() const
{
    if (!_engine)
        return {};
    switch (_engine->state()) {
    case SyncState::idle: return tivomer::tr(u"아이폰과 맞춰져 있어요"_s);
    case SyncState::syncing: return tivomer::tr(u"맞추는 중…"_s);
    case SyncState::offline: return tivomer::tr(u"서버에 연결하지 못했어요. 잠시 뒤 다시 시도해요."_s);
    }
    return {};
}

void AccountDialog::_refresh()
{
    const View v = view();
    for (int i = 0; i < _pages.size(); ++i)
        _pages[i]->setVisible(i == int(v));
    const DeskTheme& t = theme();

    // The square: waiting, retry after a failed registration, or the code (waiting while its
    // token is verified).
    if (!_code)
        _square->setCurrentIndex(_error ? 1 : 0);
    else
        _square->setCurrentIndex(_busy ? 0 : 2);
    if (_code)
        _qr->setText(pcLoginLink(*_code));

    _sendButton->setEnabled(!_busy);
    _sendButton->setText(_busy && !_sentTo ? tivomer::tr(u"보내는 중…"_s) : tivomer::tr(u"코드 받기"_s));
    _sentNote->setVisible(_sentTo.has_value());
    if (_sentTo)
        _sentNote->setText(tivomer::tr(u"{email}(으)로 코드를 보냈어요."_s, {{u"email"_s, *_sentTo}}));
    _codeField->setVisible(_sentTo.has_value());
    _verifyButton->setVisible(_sentTo.has_value());
    _verifyButton->setEnabled(!_busy);
    _verifyButton->setText(_busy && _sentTo ? tivomer::tr(u"확인하는 중…"_s) : tivomer::tr(u"로그인"_s));

    GoogleAuth* auth = _services.google();
    const bool googleReady = auth && auth->services().clientConfigured() && _services.calDav();
    _googleButton->setEnabled(googleReady && !_busy);
    _googleButton->setText(_busy && v == View::others ? tivomer::tr(u"로그인 창에서 허용해 주세요…"_s)
                                                      : u"G   "_s + tivomer::tr(u"구글로 계속하기"_s));
    _googleNote->setText(googleReady ? tivomer::tr(u"구글로 들어오면 구글 캘린더·할 일도 같이 연결돼요."_s)
                                     : tivomer::tr(u"이 빌드에는 구글 로그인이 설정되어 있지 않아요."_s));

    if (const std::optional<CloudSession>& session = _services.cloud().session()) {
        const QString name = accountLabel(session->user);
        _avatar->setText(accountInitial(name));
        // A long address stays on one line, shortened in the middle; the whole one is the tip.
        _accountTitle->setText(QFontMetrics(_accountTitle->font()).elidedText(name, Qt::ElideMiddle, kWidth - 56));
        _accountTitle->setToolTip(name);
        const std::optional<QString> email = realEmail(session->user);
        _accountNote->setVisible(email && *email != name);
        _accountNote->setText(email.value_or(QString()));
    }
    const QString state = _stateText();
    _stateLabel->setVisible(!state.isEmpty());
    _stateLabel->setText(state);
    const bool offline = _engine && _engine->state() == SyncState::offline;
    _stateLabel->setStyleSheet(textStyle(offline ? t.holiday() : t.subtext()));
    _syncButton->setVisible(_engine != nullptr);
    _signOutButton->setEnabled(!_busy);

    _errorLabel->setVisible(_error.has_value());
    _errorLabel->setText(_error.value_or(QString()));
    adjustSize();
}

void AccountDialog::_setError(std::optional<QString> error)
{
    _error = std::move(error);
    _refresh();
}

void AccountDialog::showOthers(bool others)
{
    _showOthers = others;
    _error.reset();
    _refresh();
}

void AccountDialog::done(int result)
{
    _timer.reset();
    ++_codeSerial;
    HomeDialog::done(result);
}

void AccountDialog::_arm()
{
    _timer = _services.cloud().clock().singleShot(kPollMs, [this] {
        guarded({}, u"account: poll"_s, [this] {
            _timer.reset();
            check();
        });
    });
}

void AccountDialog::newCode()
{
    _timer.reset();
    const quint64 serial = ++_codeSerial;
    const QString code = pcLoginCode();
    _secret = pcLoginSecret();
    _code.reset();
    _error.reset();
    _refresh();
    guardedTask({}, u"account: registering the phone code"_s,
                [](QPointer<AccountDialog> self, CloudClient* cloud_, quint64 serial_, QString code_,
                   QString secret_) -> QCoro::Task<> {
                    bool ok = true;
                    try {
                        const QString name = u"pc_login_start"_s;
                        const QJsonObject args{{u"p_code"_s, code_},
                                               {u"p_pc_name"_s, QHostInfo::localHostName()},
                                               {u"p_secret"_s, secret_}};
                        co_await cloud_->rpc(name, args);
                    } catch (const std::exception&) {
                        ok = false;
                    }
                    if (!self || self->_codeSerial != serial_)
                        co_return; // closed, or a newer code took over
                    if (!ok) {
                        self->_setError(offlineText());
                        co_return;
                    }
                    self->_code = code_;
                    self->_expires = cloud_->clock().nowMs() + kCodeLifeMs;
                    self->_arm();
                    self->_refresh();
                }(QPointer<AccountDialog>(this), &_services.cloud(), serial, code, _secret));
}

void AccountDialog::check()
{
    if (!_code || _polling || _services.cloud().session())
        return;
    CloudClient& cloud = _services.cloud();
    if (cloud.clock().nowMs() > _expires) {
        newCode();
        return;
    }
    _polling = true;
    guardedTask({}, u"account: polling the phone code"_s,
                [](QPointer<AccountDialog> self, CloudClient* cloud_, quint64 serial_, QString code_,
                   QString secret_) -> QCoro::Task<> {
                    std::optional<QString> token;
                    std::optional<QString> refused;
                    try {
                        const QString name = u"pc_login_poll"_s;
                        const QJsonObject args{{u"p_code"_s, code_}, {u"p_secret"_s, secret_}};
                        const QJsonValue answer = co_await cloud_->rpc(name, args);
                        if (answer.isString() && !answer.toString().isEmpty())
                            token = answer.toString();
                    } catch (const CloudError& e) {
                        if (e.status == 401 || e.status == 403)
                            refused = QString::fromUtf8(e.what());
                    } catch (const std::exception&) {
                        // The next tick asks again.
                    }
                    if (!self)
                        co_return;
                    self->_polling = false;
                    if (self->_codeSerial != serial_)
                        co_return;
                    if (refused) {
                        self->_timer.reset();
                        self->_setError(tivomer::tr(u"로그인하지 못했어요: {msg}"_s, {{u"msg"_s, *refused}}));
                        co_return;
                    }
                    if (!token) {
                        self->_arm();
                        co_return;
                    }
                    self->_timer.reset();
                    self->_busy = true;
                    self->_refresh();
                    std::optional<QString> failure;
                    try {
                        const QString type = u"magiclink"_s;
                        co_await cloud_->verifyTokenHash(*token, type);
                    } catch (const std::exception& e) {
                        failure = failureText(e);
                    }
                    if (!self)
                        co_return;
                    self->_busy = false;
                    // A refused token leaves the code shown with the error; a new code is one
                    // tap on "다른 방법으로" and back, or the next opening.
                    self->_setError(failure);
                }(QPointer<AccountDialog>(this), &cloud, _codeSerial, *_code, _secret));
}

void AccountDialog::sendCode()
{
    if (_busy)
        return;
    const QString email = _emailField->text().trimmed();
    if (!plausibleEmail(email)) {
        _setError(tivomer::tr(u"이메일을 확인해 주세요."_s));
        _emailField->setFocus();
        return;
    }
    _busy = true;
    _setError(std::nullopt);
    guardedTask({}, u"account: sending the code"_s,
                [](QPointer<AccountDialog> self, CloudClient* cloud_, QString email_) -> QCoro::Task<> {
                    std::optional<QString> failure;
                    try {
                        const QString redirect = QString::fromLatin1(kSignInRedirect);
                        co_await cloud_->sendEmailCode(email_, redirect);
                    } catch (const std::exception& e) {
                        failure = failureText(e);
                    }
                    if (!self)
                        co_return;
                    self->_busy = false;
                    if (!failure) {
                        self->_sentTo = email_;
                        self->_codeField->clear();
                    }
                    self->_setError(failure);
                    if (!failure)
                        self->_codeField->setFocus();
                }(QPointer<AccountDialog>(this), &_services.cloud(), email));
}

void AccountDialog::verifyCode()
{
    if (_busy || !_sentTo)
        return;
    const QString code = _codeField->text().trimmed();
    if (code.isEmpty()) {
        _codeField->setFocus();
        return;
    }
    _busy = true;
    _setError(std::nullopt);
    guardedTask({}, u"account: checking the code"_s,
                [](QPointer<AccountDialog> self, CloudClient* cloud_, QString email_, QString code_) -> QCoro::Task<> {
                    std::optional<QString> failure;
                    try {
                        co_await cloud_->verifyEmailCode(email_, code_);
                    } catch (const std::exception& e) {
                        failure = failureText(e);
                    }
                    if (!self)
                        co_return;
                    self->_busy = false;
                    self->_setError(failure);
                }(QPointer<AccountDialog>(this), &_services.cloud(), *_sentTo, code));
}

void AccountDialog::google()
{
    GoogleAuth* auth = _services.google();
    CalDavSync* calDav = _services.calDav();
    if (_busy || !auth || !calDav || !auth->services().clientConfigured())
        return;
    _busy = true;
    _setError(std::nullopt);
    guardedTask({}, u"account: Google sign-in"_s,
                [](QPointer<AccountDialog> self, CalDavSync* calDav_, GoogleAuth* auth_,
                   CloudClient* cloud_) -> QCoro::Task<> {
                    const std::optional<QString> result = co_await signInWithGoogle(*calDav_, *auth_, *cloud_);
                    if (!self)
                        co_return;
                    self->_busy = false;
                    self->_setError(result && !result->isEmpty() ? result : std::optional<QString>());
                }(QPointer<AccountDialog>(this), calDav, auth, &_services.cloud()));
}

void AccountDialog::syncNow()
{
    if (!_engine)
        return;
    guardedTask({}, u"account: sync now"_s, _engine->syncNow());
}

void AccountDialog::signOut()
{
    if (_busy)
        return;
    _busy = true;
    _refresh();
    guardedTask({}, u"account: sign-out"_s, [](QPointer<AccountDialog> self, AppServices* services_) -> QCoro::Task<> {
        std::optional<QString> failure;
        try {
            co_await services_->signOut();
        } catch (const std::exception& e) {
            failure = failureText(e);
        }
        if (!self)
            co_return;
        self->_busy = false;
        self->_showOthers = false;
        self->_sentTo.reset();
        self->_setError(failure);
        if (!self->_services.cloud().session())
            self->newCode();
    }(QPointer<AccountDialog>(this), &_services));
}

} // namespace tivomer
