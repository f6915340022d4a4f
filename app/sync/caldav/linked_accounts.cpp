/*
 * Holds the linked accounts with their calendars, stores them in the preferences, and builds the
 * clients that talk to their servers. Passwords and refresh tokens go to the secret store instead,
 * under a key made from the account id. link() and linkGoogle() check a login against the server,
 * save its secret and return the finished account; it joins the list only through add(). Clients
 * are kept per account until dropClient(), so a changed secret is read only after that.
 */
#include "app/sync/caldav/linked_accounts.h"

#include "app/i18n/tr.h"
#include "app/net/dav_exception.h"
#include "app/net/dav_failure.h"
#include "app/platform/preference_store.h"
#include "app/platform/secure_secret_store.h"
#include "app/sync/caldav/linked_support.h"

#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>

namespace tivomer {

using namespace Qt::StringLiterals;

namespace {

constexpr auto kAccountsKey = "caldav_accounts";
constexpr auto kTargetKey = "caldav_new_target";

// Reading, writing and removing a secret all go through this key; with another prefix the secrets
// already stored would no longer be found.
QString secretKey(const QString& accountId)
{
    return u"caldav:"_s + accountId;
}

} // namespace

LinkedAccounts::LinkedAccounts(const CalDavSyncOptions& options, PreferenceStore& prefs,
                               const SecureSecretStore& secrets, NotSaved notSaved)
    : _options(options), _prefs(prefs), _secrets(secrets), _notSaved(std::move(notSaved))
{}

// The pointer leads into the account list, and adding or removing an account can invalidate it.
// Coroutines therefore look the account up again after each co_await.
LinkedAccount* LinkedAccounts::find(const QString& id)
{
    for (LinkedAccount& a : _accounts)
        if (a.id == id)
            return &a;
    return nullptr;
}

// Gives the position of the account and of the calendar inside it: {1, 0} is the first calendar of
// the second account. The positions hold only until either list changes.
std::optional<std::pair<qsizetype, qsizetype>> LinkedAccounts::calendar(const QString& href) const
{
    for (qsizetype a = 0; a < _accounts.size(); ++a)
        for (qsizetype c = 0; c < _accounts[a].calendars.size(); ++c)
            if (_accounts[a].calendars[c].href == href)
                return std::pair{a, c};
    return std::nullopt;
}

QSet<int> LinkedAccounts::usedColors() const
{
    QSet<int> used;
    for (const LinkedAccount& a : _accounts)
        for (const LinkedCalendar& c : a.calendars)
            used.insert(c.color);
    return used;
}

// Changes memory only; the caller makes it last with keep().
void LinkedAccounts::dropTarget(const QString& href)
{
    if (_newTarget == href)
        _newTarget.reset();
}

// Appends to the list without clearing it, so a second call would double the accounts. Tags, sync
// tokens and the last sync time are not stored, which makes the first refresh after a start fetch
// each calendar's whole window.
void LinkedAccounts::load()
{
    const QJsonDocument accounts = linked::readJson(_prefs.value(QString::fromLatin1(kAccountsKey)));
    for (const QJsonValue& v : accounts.array()) {
        const QJsonObject o = v.toObject();
        LinkedAccount a{.id = o.value("id").toString(),
                        .provider = providerFromName(o.value("provider").toString()),
                        .server = o.value("server").toString(),
                        .username = o.value("username").toString(),
                        .calendars = {}};
        for (const QJsonValue& c : o.value("calendars").toArray()) {
            const QJsonObject co = c.toObject();
            // A calendar stored without these fields gets colour 0 and counts as enabled.
            a.calendars.append({co.value("href").toString(), co.value("name").toString(),
                                int(co.value("color").toDouble(0)), co.value("enabled").toBool(true)});
        }
        _accounts.append(std::move(a));
    }
    _newTarget = _prefs.getString(QString::fromLatin1(kTargetKey));
}

bool LinkedAccounts::_save()
{
    QJsonArray accounts;
    for (const LinkedAccount& a : _accounts) {
        QJsonArray calendars;
        for (const LinkedCalendar& c : a.calendars)
            calendars.append(
                QJsonObject{{"href", c.href}, {"name", c.name}, {"color", c.color}, {"enabled", c.enabled}});
        // Keys in this order: id, provider, server, username, calendars (QJsonObject sorts them).
        accounts.append(QJsonObject{{"id", a.id},
                                    {"provider", providerName(a.provider)},
                                    {"server", a.server},
                                    {"username", a.username},
                                    {"calendars", calendars}});
    }
    bool ok = _prefs.setValue(QString::fromLatin1(kAccountsKey), linked::compact(accounts)).ok();
    // The write stands before "&& ok" so that it runs even when the accounts could not be written.
    // With no target set, a stored one is removed, or it would come back at the next load.
    if (_newTarget)
        ok = _prefs.setValue(QString::fromLatin1(kTargetKey), *_newTarget) && ok;
    else if (_prefs.contains(QString::fromLatin1(kTargetKey)))
        ok = _prefs.remove(QString::fromLatin1(kTargetKey)) && ok;
    return ok;
}

void LinkedAccounts::keep()
{
    if (!_save())
        _notSaved(QStringLiteral("the linked accounts could not be written to %1").arg(_prefs.path()));
}

void LinkedAccounts::add(LinkedAccount account)
{
    _accounts.append(std::move(account));
    keep();
}

QCoro::Task<CalDavClient> LinkedAccounts::client(const LinkedAccount& account) const
{
    // A secret-service round trip costs as much as a small calendar's change check.
    if (const auto kept = _clients.constFind(account.id); kept != _clients.cend())
        co_return *kept;
    // The account is a reference into a list that may change while the secret is read, so
    // everything needed afterwards is copied before the co_await.
    const QString id = account.id;
    const bool google = account.provider == CalDavProvider::google;
    const QString server = account.server;
    const QString user = account.username;
    const QString key = secretKey(id);
    const SecretRead secret = co_await _secrets.read(key);
    if (!secret.secret)
        throw DavException(google
                               ? tivomer::tr(u"구글 로그인 정보가 없어요. 연동을 끊고 다시 연결해 주세요."_s)
                               : tivomer::tr(u"로그인 정보가 없어요. 연동을 끊고 다시 연결해 주세요."_s));
    if (google && !_options.googleClient)
        throw DavException(tivomer::tr(u"구글 로그인 정보가 없어요. 연동을 끊고 다시 연결해 주세요."_s));
    CalDavClient built = google ? _options.googleClient(*secret.secret, _options.transport)
                                : CalDavClient({.base = QUrl(server),
                                                .user = user,
                                                .password = *secret.secret,
                                                .transport = _options.transport});
    // An account unlinked during the read keeps nothing here.
    if (std::any_of(_accounts.cbegin(), _accounts.cend(), [&](const LinkedAccount& a) { return a.id == id; }))
        _clients.insert(id, built);
    // The caller gets its client even when the account is gone by now; it is just not kept for the
    // next call.
    co_return built;
}

void LinkedAccounts::dropClient(const QString& accountId) const
{
    _clients.remove(accountId);
}

void LinkedAccounts::dropClientFor(const QString& calendarHref) const
{
    if (const auto at = calendar(calendarHref))
        dropClient(_accounts[at->first].id);
}

// An href that belongs to no account throws with an empty message. Otherwise this gives the same
// kept client as client().
QCoro::Task<CalDavClient> LinkedAccounts::clientFor(const QString& calendarHref) const
{
    const auto at = calendar(calendarHref);
    if (!at)
        throw DavException(QString());
    co_return co_await client(_accounts[at->first]);
}

// Nothing is stored until the server has accepted the login and listed at least one calendar. The
// result carries either the account or a message to show.
QCoro::Task<LinkedAccounts::Linking> LinkedAccounts::link(CalDavProvider provider, QString username,
                                                          QString password, std::optional<QString> server)
{
    // A blank server field counts as none and falls back to the provider's own address, which is
    // empty for other.
    const QString address =
        server && !server->trimmed().isEmpty() ? server->trimmed() : providerServer(provider);
    if (address.isEmpty())
        co_return Linking{.message = tivomer::tr(u"서버 주소를 넣어 주세요."_s)};
    const QString user = username.trimmed();
    const QString pass = password.trimmed();
    if (user.isEmpty() || pass.isEmpty())
        co_return Linking{.message = tivomer::tr(u"아이디와 앱 암호를 넣어 주세요."_s)};

    const QString connectFailed =
        tivomer::tr(u"연결하지 못했어요. 인터넷 연결과 서버 주소를 확인해 주세요."_s);
    const QUrl url(address, QUrl::StrictMode);
    // An address typed without its scheme is refused here, before any request is made.
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty())
        co_return Linking{.message = connectFailed};
    QList<DavCalendar> found;
    std::optional<QString> failure;
    try {
        CalDavClient client({.base = url, .user = user, .password = pass, .transport = _options.transport});
        found = co_await client.calendars();
    } catch (const std::exception&) {
        const DavFailure f = davFailure();
        // The server's own words are passed on when it answered with a failure; anything else gets
        // the general hint about connection and address.
        failure = f.fromServer() ? f.message : connectFailed;
    }
    if (failure)
        co_return Linking{.message = *failure};
    if (found.isEmpty())
        co_return Linking{.message = tivomer::tr(u"이 계정에 캘린더가 없어요."_s)};

    const QSet<int> used = usedColors();
    // The id is the current time in microseconds written in base 36, where 46655 would read zzz.
    // It also names the secret, so it has to stay the same for the life of the account.
    LinkedAccount account{.id = QString::number(UtcInstant::now().micros(), 36),
                          .provider = provider,
                          .server = address,
                          .username = user,
                          .calendars = {}};
    for (const DavCalendar& cal : found)
        account.calendars.append({cal.href, cal.name, nearestColorIndex(cal.color, used), true});

    const QString key = secretKey(account.id);
    const SecretWrite written = co_await _secrets.write(key, pass);
    // Without a stored secret no later client could be built, so no account is returned.
    if (!written)
        co_return Linking{.message = written.message};
    co_return Linking{.account = std::move(account)};
}

// Like link(), but with a refresh token from the browser sign-in. An empty token gives a result
// with neither account nor message, which sets a cancelled sign-in apart from a failed one.
QCoro::Task<LinkedAccounts::Linking> LinkedAccounts::linkGoogle(GoogleSignIn login)
{
    if (login.refreshToken.isEmpty())
        co_return Linking{}; // cancelled
    const QString listFailed =
        tivomer::tr(u"구글 캘린더 목록을 받지 못했어요. 인터넷 연결을 확인해 주세요."_s);
    if (!_options.googleClient || !_options.googleCalendars)
        co_return Linking{.message =
                              tivomer::tr(u"구글에 연결하지 못했어요. 인터넷 연결을 확인해 주세요."_s)};
    QList<GoogleCalendarListing> listed;
    std::optional<QString> failure;
    try {
        CalDavClient client = _options.googleClient(login.refreshToken, _options.transport);
        listed = co_await _options.googleCalendars(client);
    } catch (const std::exception&) {
        const DavFailure f = davFailure();
        failure = f.fromServer() ? f.message : listFailed;
    }
    if (failure)
        co_return Linking{.message = *failure};
    if (listed.isEmpty())
        co_return Linking{.message = tivomer::tr(u"이 계정에 캘린더가 없어요."_s)};

    QStringList earlier;
    QSet<int> used;
    for (const LinkedAccount& a : _accounts) {
        // Linking the same Google address again replaces the earlier link. Its colours are left
        // out of the used ones, so the new calendars may take them again.
        if (a.provider == CalDavProvider::google && a.username == login.email) {
            earlier.append(a.id);
            continue;
        }
        for (const LinkedCalendar& c : a.calendars)
            used.insert(c.color);
    }
    LinkedAccount account{.id = QString::number(UtcInstant::now().micros(), 36),
                          .provider = CalDavProvider::google,
                          .server = _options.googleServices
                                        ? _options.googleServices->caldav.toString(QUrl::FullyEncoded)
                                        : u"https://apidata.googleusercontent.com/caldav/v2/"_s,
                          .username = login.email,
                          .calendars = {}};
    // Calendars the user cannot write to start disabled, and a refresh reads only enabled ones.
    for (const GoogleCalendarListing& cal : listed)
        account.calendars.append({cal.href, cal.name, nearestColorIndex(cal.color, used), cal.writable});

    // The new secret first: a failed write leaves the earlier link working.
    const QString key = secretKey(account.id);
    const SecretWrite written = co_await _secrets.write(key, login.refreshToken);
    if (!written)
        co_return Linking{.message = written.message};
    // The earlier accounts are still in the list here; the caller gets their ids to remove them.
    co_return Linking{.account = std::move(account), .replaced = earlier};
}

// Needs the stored token, so it has to finish before forgetSecret() for the same account. Without
// a token or a revoke function it does nothing.
QCoro::Task<> LinkedAccounts::revoke(QString accountId) const
{
    const QString key = secretKey(accountId);
    const SecretRead token = co_await _secrets.read(key);
    if (token.secret && _options.googleRevoke)
        _options.googleRevoke(*token.secret);
}

// Drops the kept client as well, since it was built with the secret and would go on working from
// memory.
QCoro::Task<> LinkedAccounts::forgetSecret(QString accountId) const
{
    dropClient(accountId);
    const QString key = secretKey(accountId);
    co_await _secrets.remove(key);
}

} // namespace tivomer
