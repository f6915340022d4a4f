/*
 * Shows linked calendar accounts and subscribed calendar addresses as lists that are thrown away
 * and built again from the current data at each change. Notices from the sync, the repository or
 * the feeds lead to a `_rebuild`, which empties the section's layout and fills it from the model;
 * clicks go back to the sync or the feeds as guarded calls. The form's three input fields outlive
 * every rebuild, so typed text is kept. Connecting is a coroutine that sets `_busy` first, awaits
 * the sync, then stores the outcome and redraws if the section still exists. `addLinkedSections`
 * puts the sections under their headings.
 */
#include "app/ui/account/linked_sections.h"

#include "app/data/calendar_feeds.h"
#include "app/data/entry_repository.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/sync/caldav/caldav_sync.h"
#include "app/ui/widgets/desk_field.h"
#include "app/ui/widgets/home_dialog.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// Plain text format matters here: calendar names, user names and error messages pass through this
// label, and markup in them must appear literally instead of being rendered. Word wrap lets the
// long help and error texts grow downwards.
QLabel* text(const QString& s, double px, int weight, const QColor& color, QWidget* parent)
{
    auto* l = new QLabel(s, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    l->setFont(deskFont(px, weight, l));
    l->setStyleSheet(u"color: %1; background: transparent;"_s.arg(cssColor(color)));
    return l;
}

// Builds the style sheet for one of three looks. Only the filled look has a disabled colour, the
// accent at half opacity, so a disabled outlined button keeps its normal colours.
QPushButton* button(const QString& label, int style, const DeskTheme& t, QWidget* parent)
{
    // 0: text, 1: outlined, 2: filled
    auto* b = new QPushButton(label, parent);
    b->setCursor(Qt::PointingHandCursor);
    // Inside a dialog an auto-default button can be pressed by Enter. Here Enter in the password
    // field must start the connection and nothing else.
    b->setAutoDefault(false);
    b->setFont(deskFont(13, QFont::DemiBold, b));
    const QString sheet =
        style == 0 ? u"QPushButton { color: %1; background: transparent; border: none; padding: 4px 8px; }"_s.arg(
                         cssColor(t.accent()))
        : style == 1
            ? u"QPushButton { color: %1; background: transparent; border: 1px solid %2; border-radius: 16px; padding: 6px 14px; }"_s
                  .arg(cssColor(t.text()), cssColor(withOpacity(t.subtext(), 0.5)))
            : u"QPushButton { color: %1; background: %2; border: none; border-radius: 16px; padding: 6px 16px; }"
              u"QPushButton:disabled { background: %3; }"_s.arg(cssColor(t.onAccent()), cssColor(t.accent()),
                                                                cssColor(withOpacity(t.accent(), 0.5)));
    b->setStyleSheet(sheet);
    return b;
}

// A fixed square that consists only of its style sheet background. Calendars use side 10 with
// radius 2, feeds side 12 with radius 3.
QWidget* swatch(const QColor& color, int side, int radius, QWidget* parent)
{
    auto* w = new QWidget(parent);
    w->setFixedSize(side, side);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(u"background: %1; border-radius: %2px;"_s.arg(cssColor(color)).arg(radius));
    return w;
}

// Empties a layout, deleting its widgets except the kept ones, which are only taken out.
void clear(QLayout* layout, const QList<QWidget*>& kept)
{
    // `takeAt(0)` hands over ownership of the item but not of the widget inside it, so both have
    // to be dealt with separately. The loop ends when the layout returns null.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            if (kept.contains(w))
                w->hide();
            else {
                // Out of the section at once; deleted later, as it may be the button being clicked.
                w->hide();
                w->setParent(nullptr);
                w->deleteLater();
            }
        } else if (QLayout* inner = item->layout()) {
            // Rows are nested layouts, so their widgets are reached by recursion; the kept list
            // goes along because a kept field may sit at any depth.
            clear(inner, kept);
            delete inner;
            // A layout is its own layout item: `inner` and `item` are the same object, and the
            // delete below would free it a second time without this reset. Deleting null does
            // nothing.
            item = nullptr;
        }
        delete item;
    }
}

} // namespace

// Expects at least one provider. The list decides both which accounts are shown and which can be
// connected; `mayConnect` false leaves a section that only lists and manages existing accounts.
// `sync` is held by reference and must outlive the section.
AccountsSection::AccountsSection(CalDavSync& sync, EntryRepository* repository, QList<CalDavProvider> providers,
                                 bool mayConnect, const DeskTheme& theme, QWidget* parent)
    : QWidget(parent), _sync(sync), _providers(std::move(providers)), _mayConnect(mayConnect), _theme(theme)
{
    Q_ASSERT(!_providers.isEmpty());
    // Preselects the first provider that is not Google, since Google does not use the form. With
    // {icloud, other} this is icloud; with {google} alone the loop finds nothing and google stays.
    _provider = _providers.first();
    for (CalDavProvider p : std::as_const(_providers))
        if (p != CalDavProvider::google) {
            _provider = p;
            break;
        }
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 0, 0, 0);
    _box->setSpacing(4);
    // The fields are created once, hidden, as children of the section. `_rebuild` only moves them
    // in and out of the layout, and they become visible when the open form places them.
    const auto field = [this](const QString& hint, const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        applyDeskField(*e, _theme, hint);
        e->setFont(deskFont(13, QFont::Normal, e));
        e->hide();
        return e;
    };
    _server = field(tivomer::tr(u"서버 주소 (https://…)"_s), "linked-server");
    _user = field(tivomer::tr(u"아이디"_s), "linked-user");
    _password = field(tivomer::tr(u"앱 암호"_s), "linked-password");
    _password->setEchoMode(QLineEdit::Password);
    // Asks input methods not to learn, predict or capitalise what is typed, as any of these would
    // expose or alter the password.
    _password->setInputMethodHints(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    connect(_password, &QLineEdit::returnPressed, this,
            [this] { guarded({}, u"linked calendars: connect"_s, [this] { connectAccount(); }); });

    // One redraw for a burst of notifications.
    const auto redraw = [this] {
        if (_queued)
            return;
        // The flag stays set until the zero timer fires in the event loop, so ten notices in one
        // go cause one rebuild. `this` as the timer's context drops the call if the section is
        // destroyed first.
        _queued = true;
        QTimer::singleShot(0, this, [this] {
            guarded({}, u"linked calendars: redraw"_s, [this] {
                // Cleared before the rebuild, not after it, so a notice arriving during the
                // rebuild queues another one instead of being lost, and an exception in the
                // rebuild can't block later redraws.
                _queued = false;
                _rebuild();
            });
        });
    };
    connect(&_sync, &RemoteCalendar::changed, this, redraw);
    if (repository)
        repository->listen(this, redraw);
    _rebuild();
}

AccountsSection::~AccountsSection() = default;

// True only for a section with Google as its single provider. Such a section gets one sign-in
// button in place of the form.
bool AccountsSection::_googleOnly() const
{
    return _providers.size() == 1 && _providers.first() == CalDavProvider::google;
}

// Filters the sync's accounts by this section's providers and keeps their order. Several sections
// can thus share one sync: the {icloud, other} section leaves out a Google account.
QList<LinkedAccount> AccountsSection::listed() const
{
    QList<LinkedAccount> out;
    for (const LinkedAccount& a : _sync.accounts())
        if (_providers.contains(a.provider))
            out << a;
    return out;
}

// An empty result means there is nothing to explain, and `_rebuild` then adds no help label. The
// switch has no default, so a compiler can warn when a new provider is not handled; the last
// return covers values outside the enum.
QString AccountsSection::help(CalDavProvider provider)
{
    switch (provider) {
    case CalDavProvider::google: return {};
    case CalDavProvider::icloud:
        return tivomer::tr(
            u"아이디: 애플 계정 이메일\n앱 암호: https://account.apple.com → 로그인 및 보안 → 앱 암호 → \"+\"로 새로 만들어요 (애플 계정 비밀번호가 아니에요)."_s);
    case CalDavProvider::naver:
        return tivomer::tr(
            u"아이디: 네이버 아이디\n앱 암호: 네이버 → 내정보 → 보안설정 → 2단계 인증 → \"애플리케이션 비밀번호 관리\"에서 만들어요 (2단계 인증을 켜야 보여요)."_s);
    case CalDavProvider::other:
        return tivomer::tr(u"CalDAV를 지원하는 캘린더라면 서버 주소, 아이디, (앱) 암호로 연결할 수 있어요."_s);
    }
    return {};
}

// Draws the whole section from `_busy`, `_formOpen`, `_provider`, `_error` and the sync's
// accounts. Whoever changes one of these must call it afterwards, as no widget is updated in
// place.
void AccountsSection::_rebuild()
{
    clear(_box, {_server, _user, _password});
    const DeskTheme& t = _theme;
    const QList<LinkedAccount> accounts = listed();
    for (const LinkedAccount& a : accounts) {
        auto* head = new QHBoxLayout;
        auto* titles = new QVBoxLayout;
        titles->setSpacing(2);
        // With a single provider the section's heading already names it, so the user name is
        // enough. With several, the provider's label goes in front to tell accounts apart.
        const QString title =
            _providers.size() == 1 ? a.username : providerLabel(a.provider) + u" · "_s + a.username;
        auto* titleLabel = text(title, 14, QFont::DemiBold, t.text(), this);
        titleLabel->setObjectName(u"linked-account-title"_s);
        titles->addWidget(titleLabel);
        QString status;
        QColor statusColor = t.subtext();
        // An error wins over the time of the last sync, so an account that synced earlier but
        // fails now shows the failure. Without either, the account counts as still being fetched.
        if (a.error) {
            status = *a.error;
            statusColor = t.holiday();
        } else if (!a.lastSync) {
            status = tivomer::tr(u"받는 중…"_s);
        } else {
            const QTime time = a.lastSync->toLocalTime().time();
            status = tivomer::tr(u"{time}에 맞춤"_s, {{u"time"_s, fmtTime(time.hour(), time.minute())}});
        }
        auto* statusLabel = text(status, 11, QFont::Normal, statusColor, this);
        statusLabel->setObjectName(u"linked-account-status"_s);
        titles->addWidget(statusLabel);
        // The account is connected but its tasks were refused; the link runs the Google sign-in
        // again to ask for them.
        if (a.tasksDenied) {
            auto* again = button(tivomer::tr(u"할 일도 보려면 여기를 눌러 다시 연결해 주세요"_s), 0, t, this);
            again->setStyleSheet(u"QPushButton { color: %1; background: transparent; border: none; text-decoration: underline; padding: 0; }"_s
                                     .arg(cssColor(t.holiday())));
            connect(again, &QPushButton::clicked, this,
                    [this] { guarded({}, u"linked calendars: Google again"_s, [this] { connectGoogle(); }); });
            titles->addWidget(again, 0, Qt::AlignLeft);
        }
        head->addLayout(titles, 1);
        auto* now = button(tivomer::tr(u"지금 맞추기"_s), 0, t, this);
        now->setObjectName(u"linked-refresh"_s);
        // Copied for the two handlers below: `a` refers into a local list that is gone once this
        // function returns, long before a click.
        const QString id = a.id;
        connect(now, &QPushButton::clicked, this, [this, id] {
            guardedTask({}, u"linked calendars: refresh"_s, _sync.refreshAccount(id, true));
        });
        head->addWidget(now, 0, Qt::AlignTop);
        auto* off = button(tivomer::tr(u"연동 끊기"_s), 0, t, this);
        off->setObjectName(u"linked-disconnect"_s);
        connect(off, &QPushButton::clicked, this, [this, id] {
            guardedTask({}, u"linked calendars: disconnect"_s, _sync.disconnect(id, true));
        });
        head->addWidget(off, 0, Qt::AlignTop);
        _box->addLayout(head);
        for (const LinkedCalendar& c : a.calendars) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            auto* check = new QCheckBox(this);
            check->setObjectName(u"linked-calendar"_s);
            check->setProperty("href", c.href);
            // Set before the signal is connected. In the other order, every redraw of an enabled
            // calendar would fire `toggled` and write the setting back to the sync.
            check->setChecked(c.enabled);
            const QString href = c.href;
            connect(check, &QCheckBox::toggled, this, [this, href](bool on) {
                guarded({}, u"linked calendars: switch"_s, [this, href, on] { _sync.setEnabled(href, on); });
            });
            row->addWidget(check);
            row->addWidget(swatch(t.paletteColor(c.color), 10, 2, this));
            row->addWidget(text(c.name, 13, QFont::Normal, t.text(), this), 1);
            _box->addLayout(row);
        }
        // Each account ends with a gap of 10, and the 4 added after the last one makes 14 before
        // the connect button or form.
        _box->addSpacing(10);
    }
    if (!accounts.isEmpty())
        _box->addSpacing(4);

    if (_mayConnect) {
        if (_googleOnly()) {
            // Three cases: busy asks the user to allow access in the sign-in window, no account
            // yet offers the first connection, otherwise another one.
            const QString label = _busy ? tivomer::tr(u"로그인 창에서 허용해 주세요…"_s)
                                  : accounts.isEmpty() ? tivomer::tr(u"구글 계정으로 연결"_s)
                                                       : tivomer::tr(u"다른 구글 계정 연결"_s);
            auto* g = button(u"G   "_s + label, 1, t, this);
            g->setObjectName(u"linked-google"_s);
            g->setEnabled(!_busy);
            connect(g, &QPushButton::clicked, this,
                    [this] { guarded({}, u"linked calendars: Google"_s, [this] { connectGoogle(); }); });
            _box->addWidget(g, 0, Qt::AlignLeft);
        } else if (_formOpen) {
            if (_providers.size() > 1) {
                auto* chips = new QHBoxLayout;
                for (CalDavProvider p : std::as_const(_providers)) {
                    // The chosen provider's chip is filled, the rest are outlined. A click
                    // rebuilds the section, chips included, which is why `clear` puts off deleting
                    // the clicked one.
                    auto* chip = button(providerLabel(p), p == _provider ? 2 : 1, t, this);
                    chip->setObjectName(u"linked-chip"_s);
                    connect(chip, &QPushButton::clicked, this, [this, p] {
                        guarded({}, u"linked calendars: provider"_s, [this, p] { chooseProvider(p); });
                    });
                    chips->addWidget(chip);
                }
                chips->addStretch(1);
                _box->addLayout(chips);
            }
            if (const QString h = help(_provider); !h.isEmpty())
                _box->addWidget(text(h, 12, QFont::Normal, t.subtext(), this));
            // Only this provider needs an address typed in. For the others the field stays hidden
            // but keeps its text, and `connectAccount` ignores it.
            if (_provider == CalDavProvider::other) {
                _box->addWidget(_server);
                _server->show();
            }
            _box->addWidget(_user);
            _user->show();
            _box->addWidget(_password);
            _password->show();
            auto* row = new QHBoxLayout;
            auto* go = button(_busy ? tivomer::tr(u"연결하는 중…"_s) : tivomer::tr(u"연결"_s), 2, t, this);
            go->setObjectName(u"linked-connect"_s);
            go->setEnabled(!_busy);
            connect(go, &QPushButton::clicked, this,
                    [this] { guarded({}, u"linked calendars: connect"_s, [this] { connectAccount(); }); });
            row->addWidget(go);
            auto* cancel = button(tivomer::tr(u"취소"_s), 0, t, this);
            connect(cancel, &QPushButton::clicked, this, [this] {
                guarded({}, u"linked calendars: cancel"_s, [this] {
                    // Closing the form also drops the last failure, which would otherwise stay
                    // below the reopened button. The choice of provider is kept.
                    _formOpen = false;
                    _error.reset();
                    _rebuild();
                });
            });
            row->addWidget(cancel);
            row->addStretch(1);
            _box->addLayout(row);
            _box->addWidget(text(
                tivomer::tr(
                    u"앱 암호는 이 기기 안(Windows 자격 증명·아이폰 키체인)에만 보관하고, 캘린더 서버 말고는 어디에도 보내지 않아요."_s),
                11, QFont::Normal, t.subtext(), this));
        } else {
            auto* open = button(accounts.isEmpty() ? tivomer::tr(u"계정 연결하기"_s) : tivomer::tr(u"다른 계정 연결하기"_s),
                                1, t, this);
            open->setObjectName(u"linked-open-form"_s);
            connect(open, &QPushButton::clicked, this,
                    [this] { guarded({}, u"linked calendars: form"_s, [this] { openForm(); }); });
            _box->addWidget(open, 0, Qt::AlignLeft);
        }
    }
    // Drawn last and outside the form, so a failure is also visible in the Google section, which
    // has no form.
    if (_error) {
        auto* e = text(*_error, 12, QFont::Normal, t.holiday(), this);
        e->setObjectName(u"linked-error"_s);
        _box->addWidget(e);
    }
}

void AccountsSection::openForm()
{
    _formOpen = true;
    _rebuild();
}

// Switches the form's help and fields to another provider. The user name and password already
// typed are carried over, because the fields themselves are kept.
void AccountsSection::chooseProvider(CalDavProvider provider)
{
    _provider = provider;
    _rebuild();
}

void AccountsSection::connectAccount()
{
    // A disabled button alone would not be enough: Enter in the password field also leads here,
    // and it must not start a second connection while one is running.
    if (_busy)
        return;
    _busy = true;
    _error.reset();
    _rebuild();
    // No value for a provider other than `other`, even if an address was typed earlier and is now
    // hidden.
    const std::optional<QString> server =
        _provider == CalDavProvider::other ? std::optional<QString>(_server->text()) : std::nullopt;
    // The lambda captures nothing and takes everything as parameters. Parameters are copied into
    // the coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension. The field texts are thus fixed at the click, and later typing does not affect
    // this attempt.
    guardedTask({}, u"linked calendars: connecting"_s,
                [](QPointer<AccountsSection> self, CalDavSync* sync, CalDavProvider provider, QString user,
                   QString password, std::optional<QString> address) -> QCoro::Task<> {
                    const std::optional<QString> failure = co_await sync->connect(provider, user, password, address);
                    // The section may have been closed during the wait, which makes the `QPointer`
                    // null; no member may be touched before this check. `sync` is a plain pointer
                    // and has to outlive the attempt.
                    if (!self)
                        co_return;
                    self->_busy = false;
                    self->_error = failure;
                    // No failure text means success: the form closes and the credentials leave the
                    // fields. After a failure the form stays open with its contents, ready for
                    // another try.
                    if (!failure) {
                        self->_formOpen = false;
                        self->_user->clear();
                        self->_password->clear();
                    }
                    self->_rebuild();
                }(QPointer<AccountsSection>(this), &_sync, _provider, _user->text(), _password->text(), server));
}

// Shares `_busy` with `connectAccount`, so one section runs one connection at a time. Both the
// connect button and the reconnect link of an account with refused tasks end up here.
void AccountsSection::connectGoogle()
{
    if (_busy)
        return;
    _busy = true;
    _error.reset();
    _rebuild();
    guardedTask({}, u"linked calendars: Google"_s,
                [](QPointer<AccountsSection> self, CalDavSync* sync) -> QCoro::Task<> {
                    const std::optional<QString> result = co_await sync->connectGoogle();
                    if (!self)
                        co_return;
                    self->_busy = false;
                    // Three outcomes are told apart: no value is success, a non-empty text is an
                    // error to show, and an empty text means it did not succeed but there is
                    // nothing to tell. The last leaves no error label.
                    self->_error = result && !result->isEmpty() ? result : std::nullopt;
                    self->_rebuild();
                }(QPointer<AccountsSection>(this), &_sync));
}

// Unlike the accounts section, this one redraws at once on each change, without queueing. A
// rebuild may therefore run while the feeds are still emitting their signal.
FeedsSection::FeedsSection(CalendarFeeds& feeds, const DeskTheme& theme, QWidget* parent)
    : QWidget(parent), _feeds(feeds), _theme(theme)
{
    _box = new QVBoxLayout(this);
    _box->setContentsMargins(0, 0, 0, 0);
    _box->setSpacing(6);
    connect(&_feeds, &CalendarFeeds::changed, this,
            [this] { guarded({}, u"feeds: redraw"_s, [this] { _rebuild(); }); });
    _rebuild();
}

FeedsSection::~FeedsSection() = default;

// An error replaces the whole line. Otherwise the event count comes first, and the fetch time,
// converted to local time, is added only after a first fetch.
QString FeedsSection::status(const CalendarFeed& feed)
{
    if (feed.error)
        return *feed.error;
    QString s = tivomer::tr(u"일정 {count}개"_s, {{u"count"_s, feed.count}});
    if (feed.lastFetch) {
        const QTime time = feed.lastFetch->toDateTime().toLocalTime().time();
        s += u" · "_s + tivomer::tr(u"{time}에 받음"_s, {{u"time"_s, fmtTime(time.hour(), time.minute())}});
    }
    return s;
}

void FeedsSection::_rebuild()
{
    clear(_box, {});
    const DeskTheme& t = _theme;
    for (const CalendarFeed& f : _feeds.feeds()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(swatch(t.paletteColor(f.color), 12, 3, this), 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = text(f.name.isEmpty() ? tivomer::tr(u"이름 없는 캘린더"_s) : f.name, 14, QFont::Normal, t.text(), this);
        name->setObjectName(u"feed-name"_s);
        texts->addWidget(name);
        auto* st = text(status(f), 11, QFont::Normal, f.error ? t.holiday() : t.subtext(), this);
        st->setObjectName(u"feed-status"_s);
        texts->addWidget(st);
        row->addLayout(texts, 1);
        auto* remove = button(tivomer::tr(u"구독 끊기"_s), 0, t, this);
        remove->setObjectName(u"feed-remove"_s);
        // A copy of its own for the click handler, as `f` is valid only during this loop. It is
        // copied once more into the coroutine's parameters, so the removal keeps working when the
        // rebuild it causes destroys the button and its handler.
        const CalendarFeed feed = f;
        connect(remove, &QPushButton::clicked, this,
                [this, feed] {
                    guardedTask({}, u"feeds: remove"_s, [](CalendarFeeds* feeds, CalendarFeed gone) -> QCoro::Task<> {
                        co_await feeds->remove(gone);
                    }(&_feeds, feed));
                });
        row->addWidget(remove, 0, Qt::AlignTop);
        _box->addLayout(row);
    }
}

// Appends to a layout that should already sit on a widget, since that widget becomes the parent of
// the headings and sections. A null `calDav` or `feeds` leaves out its part, and a null
// `repository` means the account sections listen to the sync alone.
void addLinkedSections(QVBoxLayout* into, CalDavSync* calDav, CalendarFeeds* feeds, EntryRepository* repository,
                       const DeskTheme& theme)
{
    QWidget* page = into->parentWidget();
    const auto heading = [&](const QString& title) {
        auto* l = text(title, 15, QFont::Bold, theme.text(), page);
        l->setContentsMargins(0, 14, 0, 4);
        into->addWidget(l);
    };
    if (calDav) {
        heading(providerLabel(CalDavProvider::google));
        into->addWidget(new AccountsSection(*calDav, repository, {CalDavProvider::google}, true, theme, page));
        heading(tivomer::tr(u"CalDAV 캘린더"_s));
        into->addWidget(new AccountsSection(*calDav, repository, {CalDavProvider::icloud, CalDavProvider::other},
                                            true, theme, page));
        const bool naver = std::any_of(calDav->accounts().cbegin(), calDav->accounts().cend(),
                                       [](const LinkedAccount& a) { return a.provider == CalDavProvider::naver; });
        // This section appears only if such an account already exists, and `mayConnect` is false:
        // it can be refreshed, switched and disconnected, but no new one can be added.
        if (naver) {
            heading(providerLabel(CalDavProvider::naver));
            into->addWidget(new AccountsSection(*calDav, repository, {CalDavProvider::naver}, false, theme, page));
        }
    }
    // Without a subscription there is neither heading nor section, so the page shows no empty
    // title.
    if (feeds && !feeds->feeds().isEmpty()) {
        heading(tivomer::tr(u"주소로 구독 (보기 전용)"_s));
        into->addWidget(new FeedsSection(*feeds, theme, page));
    }
}

} // namespace tivomer
