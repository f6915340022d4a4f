#include "app/sync/caldav/caldav_sync.h"

#include "app/i18n/tr.h"
#include "app/net/dav_failure.h"
#include "app/platform/preference_store.h"
#include "app/platform/secure_secret_store.h"
#include "app/sync/caldav/linked_support.h"

namespace tivomer {

using namespace Qt::StringLiterals;

namespace {

constexpr int kRefreshSeconds = 300;

} // namespace

CalDavSync::CalDavSync(QString dir, CalDavSyncOptions options, QObject* parent)
    : RemoteCalendar(parent), _dir(std::move(dir)), _options(std::move(options)),
      _prefs(_options.preferences ? _options.preferences : &PreferenceStore::shared()),
      _ownSecrets(_options.secrets ? nullptr : makeSecureSecretStore()),
      _secrets(_options.secrets ? _options.secrets : _ownSecrets.get()),
      _accounts(_options, *_prefs, *_secrets, [this](const QString& error) { emit notSaved(error); }),
      _cache(_dir, _files), _overlay(*_prefs, [this](const QString& error) { emit notSaved(error); }),
      _queue(
          _dir, _files, _accounts, _cache, [this] { emit changed(); },
          [this](QString accountId) { return refreshAccount(std::move(accountId), false); }),
      _tasks(_options, _accounts, _queue, _overlay, *this, [this] { emit changed(); }),
      _refresh(_accounts, _cache, _overlay, _queue, _tasks),
      _face(_accounts, _cache, _overlay, _queue, _tasks, [this] { emit changed(); })
{
    if (!_options.transport)
        _options.transport = [](QString method, QUrl url, DavHeaders headers,
                                std::optional<QByteArray> body) {
            return httpTransport(std::move(method), std::move(url), std::move(headers), std::move(body));
        };
    _files.setMaxThreadCount(1);
    _files.setExpiryTimeout(-1);
    _timer.setInterval(kRefreshSeconds * 1000);
    QObject::connect(&_timer, &QTimer::timeout, this, [this] { linked::detach(refreshAll()); });
}

CalDavSync::~CalDavSync()
{
    _files.waitForDone();
}

void CalDavSync::flushFiles()
{
    _files.waitForDone();
}

// ---- accounts -------------------------------------------------------------------------------

QCoro::Task<std::optional<QString>> CalDavSync::_add(LinkedAccounts::Linking linking)
{
    if (!linking.account)
        co_return linking.message;
    for (const QString& id : std::as_const(linking.replaced))
        co_await disconnect(id, false);
    const QString id = linking.account->id;
    _accounts.add(std::move(*linking.account));
    emit changed();
    co_await refreshAccount(id, true);
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> CalDavSync::connect(CalDavProvider provider, QString username,
                                                        QString password, std::optional<QString> server)
{
    LinkedAccounts::Linking linking =
        co_await _accounts.link(provider, std::move(username), std::move(password), std::move(server));
    co_return co_await _add(std::move(linking));
}

QCoro::Task<std::optional<QString>> CalDavSync::connectGoogle()
{
    const QString failed = tivomer::tr(u"구글에 연결하지 못했어요. 인터넷 연결을 확인해 주세요."_s);
    if (!_options.googleSignIn)
        co_return failed;
    std::optional<GoogleSignIn> login;
    std::optional<QString> failure;
    try {
        login = co_await _options.googleSignIn();
    } catch (const std::exception&) {
        const DavFailure f = davFailure();
        failure = f.fromServer() ? f.message : failed;
    }
    if (failure)
        co_return failure;
    if (!login)
        co_return QString(); // cancelled
    const GoogleSignIn signedIn = *login;
    co_return co_await connectGoogle(signedIn);
}

QCoro::Task<std::optional<QString>> CalDavSync::connectGoogle(GoogleSignIn login)
{
    LinkedAccounts::Linking linking = co_await _accounts.linkGoogle(std::move(login));
    co_return co_await _add(std::move(linking));
}

QCoro::Task<> CalDavSync::disconnect(QString accountId, bool revoke)
{
    LinkedAccount* account = _accounts.find(accountId);
    if (!account)
        co_return;
    if (revoke && account->provider == CalDavProvider::google && _options.googleRevoke) {
        co_await _accounts.revoke(accountId);
        account = _accounts.find(accountId);
        if (!account)
            co_return;
    }
    const LinkedAccount gone = *account;
    _accounts.all().removeIf([&](const LinkedAccount& a) { return a.id == accountId; });
    _tasks.forget(accountId);
    _queue.release(accountId);
    for (const LinkedCalendar& c : gone.calendars) {
        _cache.calendars().remove(c.href);
        _accounts.dropTarget(c.href);
    }
    _queue.dropCalendars(gone.calendars);
    co_await _accounts.forgetSecret(accountId);
    _accounts.keep();
    _cache.save();
    _queue.save();
    emit changed();
}

void CalDavSync::setEnabled(const QString& calendarHref, bool on)
{
    const auto at = _accounts.calendar(calendarHref);
    if (!at)
        return;
    _accounts.all()[at->first].calendars[at->second].enabled = on;
    if (!on)
        _accounts.dropTarget(calendarHref);
    _accounts.keep();
    emit changed();
    if (on)
        linked::detach(refreshAll());
}

// ---- refresh ----------------------------------------------------------------------------------

QCoro::Task<> CalDavSync::start()
{
    _accounts.load();
    _overlay.load();
    _cache.load();
    _queue.load();
    if (!_accounts.all().isEmpty())
        emit changed();
    if (_options.periodicRefresh)
        _timer.start();
    _queue.kick();
    co_await refreshAll();
}

QCoro::Task<> CalDavSync::refreshAll()
{
    if (_syncing)
        co_return;
    _syncing = true;
    const linked::AtExit done([this] { _syncing = false; });
    QStringList ids;
    for (const LinkedAccount& a : _accounts.all())
        ids.append(a.id);
    for (const QString& id : ids)
        co_await refreshAccount(id, false);
    _syncing = false;
    emit changed();
}

QCoro::Task<> CalDavSync::refreshAccount(QString accountId, bool notify)
{
    const bool known = co_await _refresh.account(std::move(accountId));
    if (known && notify)
        emit changed();
}

QCoro::Task<> CalDavSync::writeBacksDone()
{
    co_await _queue.done();
}

// ---- the remote calendar ----------------------------------------------------------------------

bool CalDavSync::handles(const Entry& entry) const
{
    return entry.id().startsWith(u"cal:") || entry.id().startsWith(u"gtask:");
}

bool CalDavSync::canEdit(const Entry& entry) const
{
    return handles(entry);
}

std::optional<Entry> CalDavSync::find(const Entry&) const
{
    return std::nullopt;
}

void CalDavSync::restore(const Entry&) {}

QList<Entry> CalDavSync::recentlyDeleted() const
{
    return {};
}

void CalDavSync::update(const Entry& entry)
{
    _face.update(entry);
}

void CalDavSync::remove(const Entry& entry)
{
    _face.remove(entry);
}

std::optional<Entry> CalDavSync::create(const NewEntry& fields)
{
    return _face.create(fields);
}

QList<SaveTarget> CalDavSync::targets() const
{
    return _face.targets();
}

std::optional<QString> CalDavSync::target() const
{
    return _face.target();
}

void CalDavSync::setTarget(const std::optional<QString>& id)
{
    _face.setTarget(id);
}

QList<Entry> CalDavSync::entriesBetween(const QDate& from, const QDate& to) const
{
    return _face.entriesBetween(from, to);
}

std::optional<QString> CalDavSync::targetOf(const Entry& entry) const
{
    return _face.targetOf(entry);
}

} // namespace tivomer
