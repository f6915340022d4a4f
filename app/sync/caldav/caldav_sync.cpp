/*
 * Mirrors the calendars and task lists of linked accounts in memory, shows them as entries, and
 * writes local edits back to their servers. A refresh fills the event cache by sync token, by tag
 * or by a full range query; queries for entries read only memory. An edit changes the cached text
 * at once, then joins a single queue that sends one job at a time, and a refresh puts still queued
 * edits back over the server's text. Accounts can vanish at any await, so the coroutines look them
 * up again by id. start() must load the saved state before the queue runs.
 */
#include "app/sync/caldav/caldav_sync.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/platform/preference_store.h"
#include "app/platform/secure_secret_store.h"
#include "app/sync/caldav/dav_exception.h"
#include "app/sync/google/google_api.h"
#include "app/sync/google/google_tasks.h"
#include "common/atomic_file.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <algorithm>

namespace tivomer {

using namespace Qt::StringLiterals;

namespace {

// The colours the linked calendars already have, so a new one gets another.
QSet<int> usedColors(const QList<LinkedAccount>& accounts)
{
    QSet<int> used;
    for (const LinkedAccount& a : accounts)
        for (const LinkedCalendar& c : a.calendars)
            used.insert(c.color);
    return used;
}

// Accounts and overlay are stored as compact JSON text, the target as the bare href. start() reads
// them back under the same keys, so a changed key loses what was saved.
constexpr auto kAccountsKey = "caldav_accounts";
constexpr auto kTargetKey = "caldav_new_target";
constexpr auto kOverlayKey = "caldav_overlay";
// The constructor multiplies this by 1000 for the timer, so a periodic refresh comes every five
// minutes.
constexpr int kRefreshSeconds = 300;

// Event entries and queued task entries built here carry this one fixed time, so building the same
// entry twice gives the same modification time.
UtcInstant linkedStamp()
{
    return UtcInstant::fromMicros(946684800LL * 1000000); // 2000-01-01T00:00:00Z
}

QString hrefOfId(const QString& id)
{
    const QString rest = id.mid(4);
    const qsizetype hash = rest.indexOf(u'#');
    return hash < 0 ? rest : rest.left(hash);
}

// No value means no repetition. Edit::toJson() then leaves out the rrule key, so the absence
// survives a restart.
std::optional<QString> ruleOf(Repeat repeat)
{
    switch (repeat.value()) {
    case Repeat::daily:
        return u"FREQ=DAILY"_s;
    case Repeat::weekly:
        return u"FREQ=WEEKLY"_s;
    case Repeat::monthly:
        return u"FREQ=MONTHLY"_s;
    case Repeat::yearly:
        return u"FREQ=YEARLY"_s;
    case Repeat::none:
        break;
    }
    return std::nullopt;
}

// What is not an array is treated as an object, so a plain value would come out as "{}". Callers
// pass only arrays and objects.
QString compact(const QJsonValue& value)
{
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// Takes a preference either as JSON text, the way compact() wrote it, or as a value that is
// already structured. A missing value, bad text or another type gives a null document, whose
// array() and object() are empty, so start() simply loads nothing from it.
QJsonDocument readJson(const std::optional<QJsonValue>& value)
{
    if (!value)
        return {};
    if (value->isString())
        return QJsonDocument::fromJson(value->toString().toUtf8());
    if (value->isArray())
        return QJsonDocument(value->toArray());
    if (value->isObject())
        return QJsonDocument(value->toObject());
    return {};
}

// Runs a task to its end without anyone waiting; a failure is logged (nobody else would see it).
void detach(QCoro::Task<> task)
{
    guardedTask({}, QStringLiteral("linked calendars: background work failed"), std::move(task));
}

// Runs at the end of the scope however it ends: a flag set for the duration of some work must not
// stay set after an exception.
template <typename F> class AtExit final
{
public:
    explicit AtExit(F f) : _f(std::move(f)) {}
    ~AtExit() { _f(); }
    // A copy would run the function a second time, possibly while the work it guards is still
    // going on.
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    F _f;
};

// The list href of a task's entry id: "gtask:" + list id + "/" + task id gives "gtasks:" + list id.
QString taskListOf(const QString& id)
{
    // For "gtask:L1/T9" the slash is at 8, so mid(6, 2) gives "L1" and the result is "gtasks:L1".
    // The last slash counts, so a list id may contain slashes itself. Without a slash the index is
    // -1, and an empty string comes back.
    const qsizetype slash = id.lastIndexOf(u'/');
    return slash < 6 ? QString() : u"gtasks:"_s + id.mid(6, slash - 6);
}

QString offlineText()
{
    return tivomer::tr(u"인터넷이 끊겨 서버에 쓰지 못했어요. 다시 연결되면 고쳐 주세요."_s);
}

QString badAnswerText()
{
    return tivomer::tr(
        u"서버의 답을 읽지 못해 고친 내용을 아직 보내지 못했어요. 다음 새로 고침 때 다시 보내요."_s);
}

// The code goes in through a named argument, so the sentence stays one translatable text whatever
// the number is.
QString busyText(int code)
{
    TrArgs args;
    args.insert(u"code"_s, code);
    return tivomer::tr(u"서버가 지금 받지 못했어요 ({code}). 고친 내용은 다음 새로 고침 때 다시 보내요."_s,
                       args);
}

} // namespace

// These names are stored with the accounts and read back by providerFromName(). Changing one turns
// the saved accounts of that provider into `other` at the next start.
QString providerName(CalDavProvider provider)
{
    switch (provider) {
    case CalDavProvider::google:
        return u"google"_s;
    case CalDavProvider::icloud:
        return u"icloud"_s;
    case CalDavProvider::naver:
        return u"naver"_s;
    case CalDavProvider::other:
        break;
    }
    return u"other"_s;
}

// Compares with providerName() itself, so the two directions cannot drift apart. An unknown or
// empty name becomes `other`.
CalDavProvider providerFromName(const QString& name)
{
    for (CalDavProvider p : {CalDavProvider::google, CalDavProvider::icloud, CalDavProvider::naver})
        if (providerName(p) == name)
            return p;
    return CalDavProvider::other;
}

QString providerLabel(CalDavProvider provider)
{
    switch (provider) {
    case CalDavProvider::google:
        return tivomer::tr(u"구글 캘린더"_s);
    case CalDavProvider::icloud:
        return tivomer::tr(u"애플 캘린더 (iCloud)"_s);
    case CalDavProvider::naver:
        return tivomer::tr(u"네이버 캘린더"_s);
    case CalDavProvider::other:
        break;
    }
    return tivomer::tr(u"기타 (CalDAV)"_s);
}

// Empty for Google and for `other`. connect() then insists on an address from the user, while
// Google accounts go through connectGoogle() and do not need one from here.
QString providerServer(CalDavProvider provider)
{
    switch (provider) {
    case CalDavProvider::icloud:
        return u"https://caldav.icloud.com/"_s;
    case CalDavProvider::naver:
        return u"https://caldav.calendar.naver.com/"_s;
    case CalDavProvider::google:
    case CalDavProvider::other:
        break;
    }
    return {};
}

// The task service works on the client by reference, so the client is declared first and destroyed
// last. The state is shared: a queued task job holds it too, so it outlives an unlinked account
// until that job is done.
struct CalDavSync::GoogleState
{
    std::unique_ptr<CalDavClient> client;
    std::unique_ptr<GoogleTasks> tasks; // uses client
};

// ---- edits ----------------------------------------------------------------------------------

QString CalDavSync::Edit::applyTo(const QString& text) const
{
    // Works from text to text and touches nothing else, so the same edit can be applied to the
    // local copy first and later again to a newer text from the server, as _putFresh() does.
    switch (kind) {
    case Kind::none:
        return text;
    case Kind::event:
        return rewriteEvent(text, values);
    case Kind::occurrence:
        return rewriteOccurrence(text, values, occurrence);
    case Kind::repeat:
        return rewriteRepeat(text, values, rrule);
    case Kind::removeOccurrence:
        return removeOccurrence(text, occurrence);
    }
    return text;
}

// Optional fields are written only when they are set. The difference matters when reading back: a
// missing description key means no value, an empty string means a description that was set to
// nothing.
QJsonObject CalDavSync::Edit::toJson() const
{
    QJsonObject o{{"kind", int(kind)},
                  {"day", values.day.toString(Qt::ISODate)},
                  {"title", values.title},
                  {"duration", qint64(values.duration.count())}};
    if (values.startMinute)
        o["startMinute"] = *values.startMinute;
    if (values.endDay)
        o["endDay"] = values.endDay->toString(Qt::ISODate);
    if (values.description)
        o["description"] = *values.description;
    if (occurrence.isValid())
        o["occurrence"] = occurrence.toString(Qt::ISODateWithMs);
    if (rrule)
        o["rrule"] = *rrule;
    return o;
}

// Rebuilds an edit from the pending file. An edit that cannot be trusted to mean what it did gives
// no value, and _loadPending() then skips that job alone.
std::optional<CalDavSync::Edit> CalDavSync::Edit::fromJson(const QJsonObject& o)
{
    Edit e;
    const int kind = o.value("kind").toInt(-1);
    // Checked before the cast, so that a number outside the enum never becomes a Kind. A missing
    // or non-numeric kind reads as -1 and fails here too.
    if (kind < int(Kind::none) || kind > int(Kind::removeOccurrence))
        return std::nullopt;
    e.kind = Kind(kind);
    e.values.day = QDate::fromString(o.value("day").toString(), Qt::ISODate);
    e.values.title = o.value("title").toString();
    e.values.duration = std::chrono::seconds(o.value("duration").toInteger());
    if (o.contains("startMinute"))
        e.values.startMinute = o.value("startMinute").toInt();
    if (o.contains("endDay"))
        e.values.endDay = QDate::fromString(o.value("endDay").toString(), Qt::ISODate);
    if (o.contains("description"))
        e.values.description = o.value("description").toString();
    if (o.contains("occurrence"))
        e.occurrence = QDateTime::fromString(o.value("occurrence").toString(), Qt::ISODateWithMs);
    if (o.contains("rrule"))
        e.rrule = o.value("rrule").toString();
    // These two kinds act on one occurrence and have no target without its time, so an unreadable
    // time refuses the whole edit.
    if ((e.kind == Kind::occurrence || e.kind == Kind::removeOccurrence) && !e.occurrence.isValid())
        return std::nullopt;
    return e;
}

// ---- construction and persistence -----------------------------------------------------------

CalDavSync::CalDavSync(QString dir, CalDavSyncOptions options, QObject* parent)
    : RemoteCalendar(parent), _dir(std::move(dir)), _options(std::move(options)),
      _prefs(_options.preferences ? _options.preferences : &PreferenceStore::shared()),
      _random(QRandomGenerator::securelySeeded())
{
    // A store passed in the options is borrowed and must outlive this object. Otherwise one is
    // made and owned here, and _secrets points at it either way.
    if (_options.secrets) {
        _secrets = _options.secrets;
    } else {
        _ownSecrets = makeSecureSecretStore();
        _secrets = _ownSecrets.get();
    }
    if (!_options.transport)
        _options.transport = [](QString method, QUrl url, DavHeaders headers,
                                std::optional<QByteArray> body) {
            return httpTransport(std::move(method), std::move(url), std::move(headers), std::move(body));
        };
    // One thread writes the files in the order they were queued, so an older snapshot cannot land
    // on top of a newer one.
    _files.setMaxThreadCount(1);
    // A negative timeout keeps that thread from expiring between writes.
    _files.setExpiryTimeout(-1);
    _timer.setInterval(kRefreshSeconds * 1000);
    // If the previous pass is still running when the timer fires, refreshAll() returns at once, so
    // slow servers do not pile up passes.
    QObject::connect(&_timer, &QTimer::timeout, this, [this] { detach(refreshAll()); });
}

// Blocks until the queued files are written, so the last edits are on disk before the object is
// gone.
CalDavSync::~CalDavSync()
{
    _files.waitForDone();
}

// Waits for the files queued so far and blocks the calling thread meanwhile. It does not wait for
// writes to the servers; writeBacksDone() is for those.
void CalDavSync::flushFiles()
{
    _files.waitForDone();
}

// Tags, sync tokens and errors are not stored. A new run therefore starts without a tag to
// compare, and the first refresh of each calendar takes the full query. The password is not in
// here either: it lives in the secret store under "caldav:" and the account id.
bool CalDavSync::_saveAccounts()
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
    bool ok = _prefs->setValue(QString::fromLatin1(kAccountsKey), compact(accounts)).ok();
    // The call stands left of `&& ok` so that the target is still written after the accounts
    // failed. A target that was cleared is removed from the store, or the next start would bring
    // it back.
    if (_newTarget)
        ok = _prefs->setValue(QString::fromLatin1(kTargetKey), *_newTarget) && ok;
    else if (_prefs->contains(QString::fromLatin1(kTargetKey)))
        ok = _prefs->remove(QString::fromLatin1(kTargetKey)) && ok;
    return ok;
}

// Used wherever the accounts or the target change. A failed write does not undo the change in
// memory; it is reported through notSaved().
void CalDavSync::_keepAccounts()
{
    if (!_saveAccounts())
        emit notSaved(QStringLiteral("the linked accounts could not be written to %1").arg(_prefs->path()));
}

void CalDavSync::_saveOverlay()
{
    QJsonObject overlay;
    for (auto it = _overlay.cbegin(); it != _overlay.cend(); ++it)
        overlay.insert(it.key(), QJsonArray{it->first, it->second});
    if (const Result<void> saved = _prefs->setValue(QString::fromLatin1(kOverlayKey), compact(overlay));
        !saved)
        emit notSaved(saved.error());
}

void CalDavSync::_saveCache()
{
    // Cleared when the snapshot is taken, not when the file is written, so a change that comes
    // after the snapshot marks the cache as dirty again.
    _cacheDirty = false;
    // The maps are shared, not copied: the file is built and written on the file thread.
    const QMap<QString, QMap<QString, Item>> snapshot = _events;
    // The job gets its own folder string and snapshot and never reaches through `this`, so the
    // file thread shares no changing members with the main code.
    const QString dir = _dir;
    _files.start([dir, snapshot] {
        QJsonObject root;
        for (auto cal = snapshot.cbegin(); cal != snapshot.cend(); ++cal) {
            QJsonObject items;
            // Only tag and text are stored. The parsed occurrences are derived from the text, and
            // _loadCache() parses them again.
            for (auto it = cal->cbegin(); it != cal->cend(); ++it)
                items.insert(it.key(), QJsonObject{{"etag", it->resource.etag}, {"ics", it->resource.ics}});
            root.insert(cal.key(), items);
        }
        // The old cache stays on a failed write; the next refresh that changes something writes again.
        const Result<void> written =
            QDir().mkpath(dir)
                ? writeFileAtomically(dir + u'/' + QString::fromLatin1(cacheFileName),
                                      QJsonDocument(root).toJson(QJsonDocument::Compact), FileAccess::Private)
                : Result<void>(Failure{QStringLiteral("cannot make the folder")});
        if (!written)
            qWarning("linked calendars: cache not saved in %s: %s", qPrintable(dir),
                     qPrintable(written.error()));
    });
}

// The array keeps the order of the queue, which _loadPending() relies on. A task job's function
// cannot be stored, so its Write description goes to disk instead, and _restoreTaskJobs() makes a
// new function from it later.
void CalDavSync::_savePending()
{
    QJsonArray jobs;
    for (const Job& j : _pending) {
        if (j.kind == Job::Kind::task) {
            if (j.taskWrite)
                jobs.append(QJsonObject{
                    {"kind", int(j.kind)}, {"calendar", j.calendar}, {"task", j.taskWrite->toJson()}});
            continue;
        }
        jobs.append(QJsonObject{{"kind", int(j.kind)},
                                {"calendar", j.calendar},
                                {"href", j.href},
                                {"etag", j.etag},
                                {"edit", j.edit.toJson()}});
    }
    // Serialised before the job is handed over, so the file thread sees finished bytes and never
    // the queue itself.
    QByteArray data = QJsonDocument(jobs).toJson(QJsonDocument::Compact);
    const QString dir = _dir;
    _files.start([dir, data = std::move(data)] {
        // The jobs stay queued in memory and every change to them writes the file again.
        const Result<void> written =
            QDir().mkpath(dir) ? writeFileAtomically(dir + u'/' + QString::fromLatin1(pendingFileName), data,
                                                     FileAccess::Private)
                               : Result<void>(Failure{QStringLiteral("cannot make the folder")});
        if (!written)
            qWarning("linked calendars: pending write-backs not saved in %s: %s", qPrintable(dir),
                     qPrintable(written.error()));
    });
}

// A missing file or one that is not a JSON object leaves the cache empty, and the next refresh
// fills it from the server.
void CalDavSync::_loadCache()
{
    QFile file(_dir + u'/' + QString::fromLatin1(cacheFileName));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject())
        return;
    const QJsonObject root = doc.object();
    for (auto cal = root.begin(); cal != root.end(); ++cal) {
        // A malformed calendar or object ends the loading. Calendars read before it stay.
        if (!cal->isObject())
            return;
        QMap<QString, Item> items;
        const QJsonObject objects = cal->toObject();
        for (auto it = objects.begin(); it != objects.end(); ++it) {
            if (!it->isObject() || !it->toObject().value("ics").isString())
                return;
            const QString ics = it->toObject().value("ics").toString();
            items.insert(it.key(),
                         Item{{it.key(), it->toObject().value("etag").toString(), ics}, _parse(ics)});
        }
        // Inserted only after its objects have passed the checks, so a calendar is either loaded
        // whole or absent.
        _events.insert(cal.key(), std::move(items));
    }
}

// Job ids are handed out anew, as they have a meaning only within one run. An unreadable job is
// skipped and the ones after it still load, in their old order.
void CalDavSync::_loadPending()
{
    QFile file(_dir + u'/' + QString::fromLatin1(pendingFileName));
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QJsonArray jobs = QJsonDocument::fromJson(file.readAll()).array();
    for (const QJsonValue& v : jobs) {
        const QJsonObject o = v.toObject();
        const int kind = o.value("kind").toInt(-1);
        if (kind == int(Job::Kind::task)) {
            std::optional<GoogleTasks::Write> write =
                GoogleTasks::Write::fromJson(o.value("task").toObject());
            if (!write || !o.value("calendar").isString())
                continue;
            // The job has no function yet. _nextJob() passes over it until the account's refresh
            // has made the task service and _restoreTaskJobs() has filled it in.
            Job job;
            job.id = _nextJobId++;
            job.kind = Job::Kind::task;
            job.calendar = o.value("calendar").toString();
            job.taskWrite = std::move(write);
            _pending.append(std::move(job));
            continue;
        }
        const std::optional<Edit> edit = Edit::fromJson(o.value("edit").toObject());
        // The kind is checked before the cast further down, and a job without an href has no
        // object to write to.
        if (kind < 0 || kind > int(Job::Kind::remove) || !edit || !o.value("href").isString())
            continue;
        _pending.append(Job{_nextJobId++, Job::Kind(kind), o.value("calendar").toString(),
                            o.value("href").toString(), *edit, o.value("etag").toString()});
    }
}

// Expands the text into occurrences within icsWindow(), the same window that refreshAccount() asks
// the server for. An object can therefore be valid and still give an empty list, which the callers
// have to allow for.
QList<IcsEvent> CalDavSync::_parse(const QString& text) const
{
    const auto [from, to] = icsWindow();
    return parseIcs(text, from, to);
}

// ---- accounts -------------------------------------------------------------------------------

LinkedAccount* CalDavSync::_account(const QString& id)
{
    // The pointer leads into _accounts. It must not be kept over a co_await or a change to the
    // list; look the account up again instead.
    for (LinkedAccount& a : _accounts)
        if (a.id == id)
            return &a;
    return nullptr;
}

// Gives the index of the account and the index of the calendar in it. Indexes go stale as pointers
// do when accounts or calendars are added or removed, so callers ask again after each wait.
std::optional<std::pair<qsizetype, qsizetype>> CalDavSync::_calendar(const QString& href) const
{
    for (qsizetype a = 0; a < _accounts.size(); ++a)
        for (qsizetype c = 0; c < _accounts[a].calendars.size(); ++c)
            if (_accounts[a].calendars[c].href == href)
                return std::pair{a, c};
    return std::nullopt;
}

// Reads the secret anew for each client, so nothing here keeps a password between uses. Throws a
// DavException with a message for the user when the secret is missing.
QCoro::Task<CalDavClient> CalDavSync::_client(const LinkedAccount& account) const
{
    const bool google = account.provider == CalDavProvider::google;
    // Copied before the co_await: the account is a reference into a list that may change while the
    // secret store answers.
    const QString server = account.server;
    const QString user = account.username;
    const QString key = u"caldav:"_s + account.id;
    const SecretRead secret = co_await _secrets->read(key);
    if (!secret.secret)
        throw DavException(google
                               ? tivomer::tr(u"구글 로그인 정보가 없어요. 연동을 끊고 다시 연결해 주세요."_s)
                               : tivomer::tr(u"로그인 정보가 없어요. 연동을 끊고 다시 연결해 주세요."_s));
    if (google) {
        if (!_options.googleClient)
            throw DavException(tivomer::tr(u"구글 로그인 정보가 없어요. 연동을 끊고 다시 연결해 주세요."_s));
        co_return _options.googleClient(*secret.secret, _options.transport);
    }
    co_return CalDavClient(
        {.base = QUrl(server), .user = user, .password = *secret.secret, .transport = _options.transport});
}

// An unlinked calendar throws with an empty message, which _pushNow() takes as a reason to stop
// without telling the user anything.
QCoro::Task<CalDavClient> CalDavSync::_clientFor(const QString& calendarHref) const
{
    const auto at = _calendar(calendarHref);
    if (!at)
        throw DavException(QString());
    co_return co_await _client(_accounts[at->first]);
}

// Gives no value on success and otherwise the message to show. Nothing is stored until the server
// has listed its calendars and the secret store has taken the password, so a failed attempt leaves
// no trace in the accounts.
QCoro::Task<std::optional<QString>> CalDavSync::connect(CalDavProvider provider, QString username,
                                                        QString password, std::optional<QString> server)
{
    // A server of nothing but spaces counts as none given and falls back to the provider's own
    // address.
    const QString address =
        server && !server->trimmed().isEmpty() ? server->trimmed() : providerServer(provider);
    if (address.isEmpty())
        co_return tivomer::tr(u"서버 주소를 넣어 주세요."_s);
    const QString user = username.trimmed();
    const QString pass = password.trimmed();
    if (user.isEmpty() || pass.isEmpty())
        co_return tivomer::tr(u"아이디와 앱 암호를 넣어 주세요."_s);

    const QString connectFailed =
        tivomer::tr(u"연결하지 못했어요. 인터넷 연결과 서버 주소를 확인해 주세요."_s);
    const QUrl url(address, QUrl::StrictMode);
    // A valid QUrl may still be relative or have another scheme, so scheme and host are checked
    // apart. "caldav.example.com" without a scheme, for example, is refused here before any
    // request goes out.
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.host().isEmpty())
        co_return connectFailed;
    QList<DavCalendar> found;
    std::optional<QString> failure;
    try {
        CalDavClient client({.base = url, .user = user, .password = pass, .transport = _options.transport});
        found = co_await client.calendars();
    } catch (const DavException& e) {
        failure = e.message();
    } catch (const std::exception&) {
        failure = connectFailed;
    }
    if (failure)
        co_return failure;
    if (found.isEmpty())
        co_return tivomer::tr(u"이 계정에 캘린더가 없어요."_s);

    const QSet<int> used = usedColors(_accounts);
    // The id is the current time in microseconds in base 36. It also names the account's secret,
    // so it must stay the same for the life of the link.
    LinkedAccount account{.id = QString::number(UtcInstant::now().micros(), 36),
                          .provider = provider,
                          .server = address,
                          .username = user,
                          .calendars = {}};
    for (const DavCalendar& cal : found)
        account.calendars.append({cal.href, cal.name, nearestColorIndex(cal.color, used), true});

    const QString key = u"caldav:"_s + account.id;
    // Written before the account is added: if the store fails, there is no account left behind
    // that could not log in.
    const SecretWrite written = co_await _secrets->write(key, pass);
    if (!written)
        co_return written.message;
    // Taken now because the account is moved into the list on the next line.
    const QString id = account.id;
    _accounts.append(std::move(account));
    _keepAccounts();
    emit changed();
    // The link stands even when this first refresh fails. refreshAccount() catches the failure and
    // leaves it in the account's error, so the result below is still success.
    co_await refreshAccount(id, true);
    co_return std::nullopt;
}

// Only runs the sign-in and passes its result on. The caller has three answers to tell apart: no
// value is success, an empty string is a sign-in the user cancelled, and other text is an error to
// show.
QCoro::Task<std::optional<QString>> CalDavSync::connectGoogle()
{
    const QString failed = tivomer::tr(u"구글에 연결하지 못했어요. 인터넷 연결을 확인해 주세요."_s);
    if (!_options.googleSignIn)
        co_return failed;
    std::optional<GoogleSignIn> login;
    std::optional<QString> failure;
    try {
        login = co_await _options.googleSignIn();
    } catch (const DavException& e) {
        failure = e.message();
    } catch (const std::exception&) {
        failure = failed;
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
    if (login.refreshToken.isEmpty())
        co_return QString(); // cancelled
    const QString listFailed =
        tivomer::tr(u"구글 캘린더 목록을 받지 못했어요. 인터넷 연결을 확인해 주세요."_s);
    // Both hooks are needed: one makes a client from the refresh token, the other lists the
    // calendars with it.
    if (!_options.googleClient || !_options.googleCalendars)
        co_return tivomer::tr(u"구글에 연결하지 못했어요. 인터넷 연결을 확인해 주세요."_s);
    QList<GoogleCalendarListing> listed;
    std::optional<QString> failure;
    try {
        CalDavClient client = _options.googleClient(login.refreshToken, _options.transport);
        listed = co_await _options.googleCalendars(client);
    } catch (const DavException& e) {
        failure = e.message();
    } catch (const std::exception&) {
        failure = listFailed;
    }
    if (failure)
        co_return failure;
    if (listed.isEmpty())
        co_return tivomer::tr(u"이 계정에 캘린더가 없어요."_s);

    // Signing in again with the same address replaces the earlier link. Its colours are left out
    // of `used`, since they become free, and the new link may take them again.
    QStringList earlier;
    QSet<int> used;
    for (const LinkedAccount& a : _accounts) {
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
    // The last field is whether the calendar is shown, so calendars the user cannot write to start
    // switched off. setEnabled() can turn them on later.
    for (const GoogleCalendarListing& cal : listed)
        account.calendars.append({cal.href, cal.name, nearestColorIndex(cal.color, used), cal.writable});

    // The new secret first: a failed write leaves the earlier link working.
    const QString key = u"caldav:"_s + account.id;
    const SecretWrite written = co_await _secrets->write(key, login.refreshToken);
    if (!written)
        co_return written.message;
    // With false, googleRevoke is not called, because the same Google account has just been signed
    // in again. The earlier link's calendars, queue and secret go before the new account is added,
    // since both may use the same hrefs.
    for (const QString& id : earlier)
        co_await disconnect(id, false);
    const QString id = account.id;
    _accounts.append(std::move(account));
    _keepAccounts();
    emit changed();
    co_await refreshAccount(id, true);
    co_return std::nullopt;
}

// Removes the account from memory first and waits for the secret store afterwards, so a refresh or
// write-back that wakes up meanwhile finds the account gone and stops. An unknown id does nothing.
QCoro::Task<> CalDavSync::disconnect(QString accountId, bool revoke)
{
    LinkedAccount* account = _account(accountId);
    if (!account)
        co_return;
    // The token has to be read here, while the secret still exists; further down it is deleted.
    if (revoke && account->provider == CalDavProvider::google && _options.googleRevoke) {
        const QString key = u"caldav:"_s + accountId;
        const SecretRead token = co_await _secrets->read(key);
        if (token.secret)
            _options.googleRevoke(*token.secret);
        // The read above waited, and the account may have been unlinked by another call in that
        // time.
        account = _account(accountId);
        if (!account)
            co_return;
    }
    // A copy, because the calendars are still needed for the cleaning up after the account has
    // left the list.
    const LinkedAccount gone = *account;
    _accounts.removeIf([&](const LinkedAccount& a) { return a.id == accountId; });
    // Drops this object's hold on the task service. A task job that is running keeps it alive
    // through its own `owner`.
    _google.remove(accountId);
    _held.remove(accountId);
    for (const LinkedCalendar& c : gone.calendars) {
        _events.remove(c.href);
        if (_newTarget == c.href)
            _newTarget.reset();
    }
    // Edits not sent yet are lost with the link, as there is no account left to send them with.
    _pending.removeIf([&](const Job& j) {
        return std::any_of(gone.calendars.cbegin(), gone.calendars.cend(),
                           [&](const LinkedCalendar& c) { return c.href == j.calendar; });
    });
    const QString key = u"caldav:"_s + accountId;
    co_await _secrets->remove(key);
    _keepAccounts();
    _saveCache();
    _savePending();
    emit changed();
}

// Switching off keeps the cached events and only hides them, so switching on shows them at once. A
// refresh follows then, because hidden calendars are not refreshed and may be out of date.
void CalDavSync::setEnabled(const QString& calendarHref, bool on)
{
    const auto at = _calendar(calendarHref);
    if (!at)
        return;
    _accounts[at->first].calendars[at->second].enabled = on;
    // A hidden calendar must not stay the place where new entries go.
    if (!on && _newTarget == calendarHref)
        _newTarget.reset();
    _keepAccounts();
    emit changed();
    if (on)
        detach(refreshAll());
}

// ---- refresh ----------------------------------------------------------------------------------

QCoro::Task<> CalDavSync::start()
{
    // Accounts come first, then overlay, cache and queue, and only then does anything go to the
    // network. A queue started before the accounts are loaded would take its jobs for those of
    // unlinked calendars and drop them.
    const QJsonDocument accounts = readJson(_prefs->value(QString::fromLatin1(kAccountsKey)));
    for (const QJsonValue& v : accounts.array()) {
        const QJsonObject o = v.toObject();
        LinkedAccount a{.id = o.value("id").toString(),
                        .provider = providerFromName(o.value("provider").toString()),
                        .server = o.value("server").toString(),
                        .username = o.value("username").toString(),
                        .calendars = {}};
        for (const QJsonValue& c : o.value("calendars").toArray()) {
            const QJsonObject co = c.toObject();
            // A calendar stored without `enabled` counts as shown, and one without a colour gets
            // 0.
            a.calendars.append({co.value("href").toString(), co.value("name").toString(),
                                int(co.value("color").toDouble(0)), co.value("enabled").toBool(true)});
        }
        _accounts.append(std::move(a));
    }
    _newTarget = _prefs->getString(QString::fromLatin1(kTargetKey));
    const QJsonObject overlay = readJson(_prefs->value(QString::fromLatin1(kOverlayKey))).object();
    for (auto it = overlay.begin(); it != overlay.end(); ++it) {
        const QJsonArray pair = it->toArray();
        // A row that is not a pair of numbers is passed over; its entry then shows the calendar's
        // own colour and no flags.
        if (pair.size() == 2 && pair[0].isDouble() && pair[1].isDouble())
            _overlay.insert(it.key(), {int(pair[0].toDouble()), int(pair[1].toDouble())});
    }
    _loadCache();
    _loadPending();
    // Sent before any request, so the cached events are on screen while the servers are still
    // being asked.
    if (!_accounts.isEmpty())
        emit changed();
    if (_options.periodicRefresh)
        _timer.start();
    // Event jobs left from the last run go out before the refresh begins. Restored task jobs are
    // passed over until the refresh has made their service.
    _kickQueue();
    co_await refreshAll();
}

QCoro::Task<> CalDavSync::refreshAll()
{
    // A second call during a pass returns at once and does not wait for that pass to end.
    if (_syncing)
        co_return;
    _syncing = true;
    const AtExit done([this] { _syncing = false; });
    // The ids are copied because accounts may be linked or unlinked during the waits below.
    // refreshAccount() ignores an id that is no longer there.
    QStringList ids;
    for (const LinkedAccount& a : _accounts)
        ids.append(a.id);
    for (const QString& id : ids)
        co_await refreshAccount(id, false);
    // Cleared before the signal, so that listeners find the refresh already finished. The guard
    // above covers the ways out that do not reach this line.
    _syncing = false;
    emit changed();
}

QMap<QString, CalDavSync::Item> CalDavSync::_keepPendingLocal(const QString& calendarHref,
                                                              QMap<QString, Item> fresh) const
{
    // Local changes that have not reached the server yet stay as they are here.
    const auto local = _events.constFind(calendarHref);
    // Walks the queue in order over the server's fresh items: a queued removal takes its object
    // out, a queued creation or update puts the local copy back. An object just created here is
    // thus kept although the server does not list it yet. Task jobs have no objects in this cache.
    for (const Job& job : _pending) {
        if (job.calendar != calendarHref || job.kind == Job::Kind::task)
            continue;
        if (job.kind == Job::Kind::remove) {
            fresh.remove(job.href);
        } else if (local != _events.cend() && local->contains(job.href)) {
            fresh.insert(job.href, local->value(job.href));
        }
    }
    return fresh;
}

// Tries the cheapest way first: changes since the sync token, then comparing the tag, then the
// full range query. True means the calendar was dealt with, false that it was unlinked during a
// wait. `gone` is set when the server answers 404 twice, and the caller then removes the calendar.
QCoro::Task<bool> CalDavSync::_refreshCalendar(CalDavClient& client, LinkedAccount& account, qsizetype index,
                                               const QDateTime& from, const QDateTime& to, bool* gone)
{
    // Account id and href are copied because the reference must not be used after the first wait.
    // The lambda below finds the calendar again each time, or gives null once it is unlinked.
    const QString accountId = account.id;
    const QString href = account.calendars[index].href;
    auto calendar = [&]() -> LinkedCalendar* {
        LinkedAccount* a = _account(accountId);
        if (!a)
            return nullptr;
        for (LinkedCalendar& c : a->calendars)
            if (c.href == href)
                return &c;
        return nullptr;
    };

    // With a token of this run: what changed since, in one request.
    if (const std::optional<QString> token = calendar()->syncToken; token && _events.contains(href)) {
        std::optional<DavChanges> changes;
        try {
            changes = co_await client.changesSince(href, *token);
        } catch (const DavSyncUnsupported&) {
        }
        if (LinkedCalendar* c = calendar(); c && changes) {
            // A reference into the cache, which the insert below replaces. The old hrefs are
            // collected beforehand for that reason, and _pruneOverlay() compares against them.
            const QMap<QString, Item>& old = _events[href];
            QSet<QString> oldHrefs(old.keyBegin(), old.keyEnd());
            QMap<QString, Item> next = old;
            for (const QString& removed : changes->removed)
                next.remove(removed);
            for (const DavResource& r : changes->changed) {
                QList<IcsEvent> events = _parse(r.ics);
                // As the range query would: nothing in the window, not in the cache.
                if (events.isEmpty())
                    next.remove(r.href);
                else
                    next.insert(r.href, Item{r, std::move(events)});
            }
            // Without changes the cache stays as it is and is not written again. The token moves
            // on in either case.
            if (!changes->changed.isEmpty() || !changes->removed.isEmpty()) {
                next = _keepPendingLocal(href, std::move(next));
                _events.insert(href, next);
                _cacheDirty = true;
            }
            c->syncToken = changes->syncToken;
            _pruneOverlay(oldHrefs, next);
            co_return true;
        }
        // The server refused the token, so it is forgotten and the fuller way below is taken. A
        // new token comes with the collection's state.
        if (LinkedCalendar* c = calendar())
            c->syncToken.reset();
    }

    DavCollectionState state;
    // A co_await is not allowed inside a catch handler, so the handler only sets this flag and the
    // second request is made after it.
    bool missing = false;
    try {
        state = co_await client.state(href);
    } catch (const DavException& e) {
        // An exception without a status code differs from 404 as well and is thrown on to
        // refreshAccount().
        if (e.code() != 404)
            throw;
        missing = true;
    }
    if (missing) {
        // One 404 may be a server's bad moment; a second one says the calendar is gone.
        try {
            state = co_await client.state(href);
        } catch (const DavException& e) {
            if (e.code() != 404)
                throw;
            *gone = true;
            co_return true;
        }
    }
    LinkedCalendar* c = calendar();
    if (!c)
        co_return false;
    // An equal tag proves nothing without a cache to keep, so both are required. After a start the
    // stored tag is empty and this cannot match, which leads to the full query once per run.
    if (state.ctag && state.ctag == c->ctag && _events.contains(href)) {
        c->syncToken = state.syncToken;
        co_return true;
    }
    // The state was read before this query. If something changes on the server between the two,
    // the older tag and token are the ones stored, so the next refresh sees a difference and asks
    // again; the other order could miss the change.
    const QList<DavResource> resources = co_await client.events(href, from, to);
    c = calendar();
    if (!c)
        co_return false;
    QSet<QString> oldHrefs;
    if (const auto old = _events.constFind(href); old != _events.cend())
        oldHrefs = QSet<QString>(old->keyBegin(), old->keyEnd());
    QMap<QString, Item> next;
    for (const DavResource& r : resources)
        next.insert(r.href, Item{r, _parse(r.ics)});
    // Has to happen before the insert, which replaces the calendar's items, because the local
    // copies are taken from the old ones.
    next = _keepPendingLocal(href, std::move(next));
    _events.insert(href, next);
    _cacheDirty = true;
    c->ctag = state.ctag;
    c->syncToken = state.syncToken;
    _pruneOverlay(oldHrefs, next);
    co_return true;
}

// Refreshes the shown calendars of one account and then its task lists. Ordinary exceptions do not
// leave it: they become the account's error text, and the events already cached stay visible.
// `notify` is false where the caller sends changed() itself, as refreshAll() and _pushNow() do.
QCoro::Task<> CalDavSync::refreshAccount(QString accountId, bool notify)
{
    LinkedAccount* account = _account(accountId);
    if (!account)
        co_return;
    std::optional<QString> failure;
    try {
        CalDavClient client = co_await _client(*account);
        const auto [from, to] = icsWindow();
        // Hrefs rather than indexes, because calendars may come and go while the loop waits. Each
        // one is located again before its turn.
        QStringList hrefs;
        if ((account = _account(accountId)))
            for (const LinkedCalendar& c : account->calendars)
                if (c.enabled && !c.isTasks())
                    hrefs.append(c.href);
        QStringList goneHrefs;
        for (const QString& href : hrefs) {
            account = _account(accountId);
            if (!account)
                co_return;
            const auto at = _calendar(href);
            // Skips a calendar that was removed meanwhile or that now belongs to another account.
            if (!at || _accounts[at->first].id != accountId)
                continue;
            bool gone = false;
            co_await _refreshCalendar(client, *account, at->second, from, to, &gone);
            if (gone)
                goneHrefs.append(href);
        }
        account = _account(accountId);
        if (!account)
            co_return;
        if (!goneHrefs.isEmpty()) {
            // Jobs still queued for such a calendar are not removed here. _nextJob() finds no
            // calendar for them and lets them through, and _pushNow() ends them without a request.
            account->calendars.removeIf([&](const LinkedCalendar& c) { return goneHrefs.contains(c.href); });
            for (const QString& href : goneHrefs) {
                _events.remove(href);
                if (_newTarget == href)
                    _newTarget.reset();
            }
            _keepAccounts();
        }
        // The first good refresh of a run creates the task service here, which also gives task
        // jobs read from disk something to run with.
        if (account->provider == CalDavProvider::google && _googleState(accountId, client)) {
            const QDate fromDay = from.date();
            const QDate toDay = to.date();
            co_await _refreshTasks(accountId, fromDay, toDay);
            account = _account(accountId);
            if (!account)
                co_return;
        }
        account->error.reset();
        account->lastSync = QDateTime::currentDateTime();
        // The flag is shared by the accounts. When a refresh fails halfway, the calendars it did
        // update stay marked, and the next successful one writes them.
        if (_cacheDirty || !goneHrefs.isEmpty())
            _saveCache();
        // The server answers again: the write-backs that waited for it go on.
        _held.remove(accountId);
        _kickQueue();
    } catch (const DavException& e) {
        failure = e.message();
    } catch (const TransportError& e) {
        // An answer that came but could not be read is the server's fault, not the network's.
        failure = e.answered() ? tivomer::tr(u"서버 응답을 읽지 못했어요."_s)
                               : tivomer::tr(u"인터넷 연결을 확인해 주세요."_s);
    } catch (const std::exception&) {
        failure = tivomer::tr(u"인터넷 연결을 확인해 주세요."_s);
    }
    // The account is looked up again, since it may have been unlinked before the failure came.
    // lastSync keeps the time of the last success.
    if (failure)
        if ((account = _account(accountId)))
            account->error = failure;
    if (notify)
        emit changed();
}

// Forgets colours and flags of objects that were cached before and are missing now. Hrefs that
// were never cached are left alone, so a calendar whose cache is not loaded keeps its rows.
void CalDavSync::_pruneOverlay(const QSet<QString>& oldHrefs, const QMap<QString, Item>& items)
{
    QSet<QString> gone;
    for (const QString& href : oldHrefs)
        if (!items.contains(href))
            gone.insert(href);
    if (gone.isEmpty())
        return;
    const qsizetype before = _overlay.size();
    // hrefOfId() drops the occurrence key, so "cal:H" and "cal:H#K" both go when H is gone. Task
    // rows start with "gtask:" and are not touched.
    _overlay.removeIf(
        [&](const auto& it) { return it.key().startsWith(u"cal:") && gone.contains(hrefOfId(it.key())); });
    if (_overlay.size() != before)
        _saveOverlay();
}

// Null when nothing is cached for the calendar, which differs from a calendar cached as empty. The
// pointer holds only until the cache changes.
const QMap<QString, CalDavSync::Item>* CalDavSync::cached(const QString& calendarHref) const
{
    const auto it = _events.constFind(calendarHref);
    return it == _events.cend() ? nullptr : &*it;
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

// Linked entries have no trash here: this finds nothing, restore() does nothing, and
// recentlyDeleted() is empty.
std::optional<Entry> CalDavSync::find(const Entry&) const
{
    return std::nullopt;
}

void CalDavSync::restore(const Entry&) {}

QList<Entry> CalDavSync::recentlyDeleted() const
{
    return {};
}

Entry CalDavSync::_entryOf(const IcsEvent& event, const QString& href, const LinkedCalendar& calendar) const
{
    QString id = u"cal:"_s + href;
    // Events with an occurrence key share one object, so the key tells their ids apart: "cal:" and
    // href, then '#' and the key. hrefOfId() and _occurrence() take the id apart again and depend
    // on this form.
    if (event.occurrence)
        id += u'#' + occurrenceKey(*event.occurrence);
    // The overlay is looked up by the full id, so two occurrences of one series can have different
    // colours and flags.
    const auto overlay = _overlay.constFind(id);
    return Entry({.id = id,
                  .day = event.day,
                  .title = event.title.isEmpty() ? tivomer::tr(u"(제목 없음)"_s) : event.title,
                  .memo = event.description,
                  .color = overlay != _overlay.cend() ? overlay->first : calendar.color,
                  .startMinute = event.startMinute,
                  .endMinute = event.startMinute
                                   ? shownEndMinute(event.startMinute, event.duration, event.endDay)
                                   : std::nullopt,
                  .endDay = event.endDay,
                  .repeat = Repeat::fromCode(event.repeatCode),
                  .flags = overlay != _overlay.cend() ? overlay->second : 0,
                  .place = event.location,
                  .link = event.url,
                  .files = {},
                  .source = calendar.name,
                  .by = {},
                  .modifiedAt = linkedStamp(),
                  .deleted = false});
}

// Covers the days from `from` up to but not including `to`, reading memory only. The order is that
// of accounts, calendars and hrefs, not of dates.
QList<Entry> CalDavSync::entriesBetween(const QDate& from, const QDate& to) const
{
    QList<Entry> out;
    for (const LinkedAccount& a : _accounts) {
        for (const LinkedCalendar& c : a.calendars) {
            if (!c.enabled)
                continue;
            if (c.isTasks()) {
                if (const auto state = _google.value(a.id)) {
                    for (const Entry& e : state->tasks->entriesOf(c.href, from, to))
                        out.append(_taskEntry(e));
                } else {
                    // Without a task service, before the account's first good refresh, the list
                    // can show only the creations waiting in the queue, tested against the same
                    // half-open range.
                    for (const Job& j : _pending)
                        if (j.calendar == c.href && j.taskWrite &&
                            j.taskWrite->op == GoogleTasks::Write::Op::create &&
                            !(j.taskWrite->wanted.due < from) && j.taskWrite->wanted.due < to)
                            out.append(_taskEntry(_queuedTaskEntry(c, j.taskWrite->wanted)));
                }
                continue;
            }
            const auto cache = _events.constFind(c.href);
            if (cache == _events.cend())
                continue;
            for (auto it = cache->cbegin(); it != cache->cend(); ++it) {
                for (const IcsEvent& e : it->events) {
                    const QDate last = e.endDay.value_or(e.day);
                    if (last < from || e.day >= to || e.url.startsWith(u"mirovat://"))
                        continue;
                    out.append(_entryOf(e, it.key(), c));
                }
            }
        }
    }
    return out;
}

// Task lists are offered too. Their hrefs begin with "gtasks:", so such an id reads
// "cal:gtasks:L1", and create() cuts off the first four characters in either case.
QList<SaveTarget> CalDavSync::targets() const
{
    QList<SaveTarget> out;
    for (const LinkedAccount& a : _accounts)
        for (const LinkedCalendar& c : a.calendars)
            if (c.enabled)
                out.append({u"cal:"_s + c.href, c.name, c.color});
    return out;
}

std::optional<QString> CalDavSync::target() const
{
    if (!_newTarget)
        return std::nullopt;
    return u"cal:"_s + *_newTarget;
}

// No value, or an id without the "cal:" prefix, clears the target. Setting the same one again
// neither writes nor signals.
void CalDavSync::setTarget(const std::optional<QString>& id)
{
    std::optional<QString> href;
    if (id && id->startsWith(u"cal:"))
        href = id->mid(4);
    if (href == _newTarget)
        return;
    _newTarget = href;
    _keepAccounts();
    emit changed();
}

// Answers in the same form as targets(), or with no value when the entry is not held here any
// more.
std::optional<QString> CalDavSync::targetOf(const Entry& entry) const
{
    if (entry.id().startsWith(u"gtask:")) {
        const QString list = taskListOf(entry.id());
        const auto state = _stateOfList(list);
        // A queued creation is searched for only while the account has no task service; after that
        // the service knows the task. The cast is there because the lookup gives a changeable job
        // for update(), while nothing is changed here.
        const bool queued = !state && const_cast<CalDavSync*>(this)->_queuedTaskCreation(entry.id());
        if (!queued && (!state || !state->tasks->holds(entry)))
            return std::nullopt;
        return u"cal:"_s + list;
    }
    if (!entry.id().startsWith(u"cal:"))
        return std::nullopt;
    const auto found = _find(entry);
    if (!found)
        return std::nullopt;
    return u"cal:"_s + found->first;
}

// The id does not name the calendar, so each calendar's map is asked for the href. The item
// pointer is valid only until the cache changes.
std::optional<std::pair<QString, const CalDavSync::Item*>> CalDavSync::_find(const Entry& entry) const
{
    if (!entry.id().startsWith(u"cal:"))
        return std::nullopt;
    const QString href = hrefOfId(entry.id());
    for (auto cal = _events.cbegin(); cal != _events.cend(); ++cal) {
        const auto it = cal->constFind(href);
        if (it != cal->cend())
            return std::pair{cal.key(), &*it};
    }
    return std::nullopt;
}

std::optional<std::pair<QString, CalDavSync::Item*>> CalDavSync::_find(const Entry& entry)
{
    if (!entry.id().startsWith(u"cal:"))
        return std::nullopt;
    const QString href = hrefOfId(entry.id());
    // The non-const begin() and find() detach the maps from a snapshot the file thread may still
    // be reading, so changing the item found leaves that snapshot as it was.
    for (auto cal = _events.begin(); cal != _events.end(); ++cal) {
        const auto it = cal->find(href);
        if (it != cal->end())
            return std::pair{cal.key(), &*it};
    }
    return std::nullopt;
}

// Null has two causes: the id names no occurrence, or the one it names is not in the parsed list
// any more. update() and remove() tell them apart by the '#', as the second must not fall back to
// the whole series.
const IcsEvent* CalDavSync::_occurrence(const Entry& entry, const Item& item) const
{
    const qsizetype hash = entry.id().indexOf(u'#');
    if (hash < 0)
        return nullptr;
    const QString key = entry.id().mid(hash + 1);
    for (const IcsEvent& e : item.events)
        if (e.occurrence && occurrenceKey(*e.occurrence) == key)
            return &e;
    return nullptr;
}

// Finds the entry the way the lists show it, with overlay colour and flags, by asking for just
// that one day.
std::optional<Entry> CalDavSync::_shownOn(const QDate& day, const QString& id) const
{
    for (const Entry& e : entriesBetween(day, nextDay(day)))
        if (e.id() == id)
            return e;
    return std::nullopt;
}

void CalDavSync::_applyLocal(Item& item, const Edit& edit)
{
    // Text first, then the occurrences parsed from it, so both halves of the item always agree.
    item.resource.ics = edit.applyTo(item.resource.ics);
    item.events = _parse(item.resource.ics);
    // This object is being sent right now with its earlier text. The edit is noted as well, so
    // that _pushNow() can apply it to what the server accepted; otherwise the finished write would
    // put the old text back.
    if (_inFlightHref == item.resource.href)
        _inFlightEdits[item.resource.href].append(edit);
}

// Splits an edit in two: colour and flags go to the overlay on this PC, and the rest becomes a job
// only if it differs from the cached event. An entry that is no longer known is ignored.
void CalDavSync::update(const Entry& entry)
{
    if (entry.id().startsWith(u"gtask:")) {
        const auto state = _stateOfList(taskListOf(entry.id()));
        Job* queued = state ? nullptr : _queuedTaskCreation(entry.id());
        if (!queued && (!state || !state->tasks->holds(entry)))
            return;
        // Colour and the flags other than done stay on this PC; Google keeps the rest.
        _overlay.insert(entry.id(), {entry.color(), entry.flags() & ~flagDone});
        _saveOverlay();
        if (queued) {
            // Not made yet: the creation itself takes the new fields.
            GoogleTask& wanted = queued->taskWrite->wanted;
            wanted.title = entry.title();
            wanted.due = entry.day();
            wanted.done = (entry.flags() & flagDone) != 0;
            wanted.notes = entry.memo();
            _savePending();
            emit changed();
            return;
        }
        state->tasks->update(entry);
        return;
    }
    auto found = _find(entry);
    if (!found)
        return;
    const auto [calendarHref, item] = *found;
    // Saved before the comparison, so a change of colour alone is kept even though no job follows
    // from it.
    _overlay.insert(entry.id(), {entry.color(), entry.flags()});
    _saveOverlay();

    const IcsEvent* occurrence = _occurrence(entry, *item);
    // The occurrence has vanished from the series. Going on would take the first event in the list
    // and change the wrong one.
    if (entry.id().contains(u'#') && !occurrence)
        return;
    const IcsEvent* event =
        occurrence ? occurrence : (item->events.isEmpty() ? nullptr : &item->events.first());
    // The text gave no occurrence inside the parsed window, so there is nothing to compare with
    // and only the overlay changes.
    if (!event) {
        emit changed();
        return;
    }
    // The end is compared as it is shown, not as the raw duration, so an event whose real end the
    // entry cannot express does not look edited.
    const std::optional<int> shownEnd = shownEndMinute(event->startMinute, event->duration, event->endDay);
    bool differs = entry.title() != event->title || entry.day() != event->day ||
                   entry.startMinute() != event->startMinute || entry.endDay() != event->endDay ||
                   entry.memo() != event->description || entry.repeat().code() != event->repeatCode;
    // An entry without an end minute is not taken as a request to remove the end.
    if (!differs && entry.endMinute() && entry.endMinute() != shownEnd)
        differs = true;
    if (!differs) {
        emit changed();
        return;
    }
    Edit edit;
    edit.values.day = entry.day();
    edit.values.title = entry.title();
    edit.values.startMinute = entry.startMinute();
    edit.values.endDay = entry.endDay();
    // Set only when the memo changed, so an edit of the title alone carries no description with
    // it.
    if (entry.memo() != event->description)
        edit.values.description = entry.memo();
    // The event keeps its own length unless the entry gives an end after its start: 540 to 600
    // makes 60 minutes. With an end at or before the start, as when it passes midnight, the old
    // length stays.
    edit.values.duration = event->duration;
    if (entry.startMinute() && entry.endMinute() && *entry.endMinute() - *entry.startMinute() >= 1)
        edit.values.duration = std::chrono::minutes(*entry.endMinute() - *entry.startMinute());
    // A changed repetition concerns the whole series, so it is tested before the occurrence and
    // wins even when the entry edited is a single one. Choosing no repetition leaves rrule without
    // a value.
    if (entry.repeat().code() != event->repeatCode) {
        edit.kind = Edit::Kind::repeat;
        edit.rrule = ruleOf(entry.repeat());
    } else if (occurrence) {
        edit.kind = Edit::Kind::occurrence;
        edit.occurrence = *occurrence->occurrence;
    } else {
        edit.kind = Edit::Kind::event;
    }
    const QString href = item->resource.href;
    // The cache changes before the signal, so listeners already read the new text. The job follows
    // last, and its id of 0 is replaced in _push().
    _applyLocal(*item, edit);
    emit changed();
    _push(Job{0, Job::Kind::update, calendarHref, href, edit, {}});
}

// Takes the entry off the screen at once and queues the rest. The overlay row goes too.
void CalDavSync::remove(const Entry& entry)
{
    if (entry.id().startsWith(u"gtask:")) {
        const auto state = _stateOfList(taskListOf(entry.id()));
        Job* queued = state ? nullptr : _queuedTaskCreation(entry.id());
        if (!queued && (!state || !state->tasks->holds(entry)))
            return;
        if (_overlay.remove(entry.id()))
            _saveOverlay();
        // The task was never sent, so dropping its creation from the queue is enough and no
        // request is made.
        if (queued) {
            const qint64 id = queued->id;
            _pending.removeIf([&](const Job& j) { return j.id == id; });
            _savePending();
            emit changed();
            return;
        }
        state->tasks->remove(entry);
        return;
    }
    auto found = _find(entry);
    if (!found)
        return;
    const auto [calendarHref, item] = *found;
    if (_overlay.remove(entry.id()))
        _saveOverlay();
    const IcsEvent* occurrence = _occurrence(entry, *item);
    if (!occurrence) {
        // An occurrence that cannot be found must not lead to deleting the whole object.
        if (entry.id().contains(u'#'))
            return;
        const QString href = item->resource.href;
        // The item leaves the cache on the next line, so its tag has to travel in the job. If an
        // earlier write of the same object is still queued, _pushNow() replaces the tag with the
        // newer one.
        const QString etag = item->resource.etag;
        _events[calendarHref].remove(href);
        emit changed();
        _push(Job{0, Job::Kind::remove, calendarHref, href, {}, etag});
        return;
    }
    // Removing one day of a series changes the object's text, so it goes out as an update and not
    // as a removal.
    Edit edit;
    edit.kind = Edit::Kind::removeOccurrence;
    edit.occurrence = *occurrence->occurrence;
    const QString href = item->resource.href;
    _applyLocal(*item, edit);
    emit changed();
    _push(Job{0, Job::Kind::update, calendarHref, href, edit, {}});
}

// Makes the entry locally, queues its creation and returns it as the lists will show it. No value
// means that the target is not one of the linked calendars.
std::optional<Entry> CalDavSync::create(const NewEntry& fields)
{
    if (!fields.target || !fields.target->startsWith(u"cal:"))
        return std::nullopt;
    const QString calendarHref = fields.target->mid(4);
    const auto at = _calendar(calendarHref);
    if (!at)
        return std::nullopt;
    const LinkedCalendar& calendar = _accounts[at->first].calendars[at->second];
    if (calendar.isTasks()) {
        const auto state = _google.value(_accounts[at->first].id);
        const int color = calendar.color;
        Entry made;
        if (state) {
            made = state->tasks->create(calendarHref, fields.day, fields.title, fields.memo, fields.flags);
        } else {
            // Before the account's first refresh of this run there is no task service yet: the
            // creation waits in the queue for it, as one read from disk does, and shows meanwhile.
            QString taskId = u"new-"_s + QString::number(UtcInstant::now().micros(), 36);
            // Two tasks made within the same microsecond would get the same id, so an 'x' is added
            // until the id is free. mid(7) cuts "gtasks:" from the list's href.
            while (_queuedTaskCreation(u"gtask:"_s + calendarHref.mid(7) + u'/' + taskId))
                taskId += u'x';
            GoogleTasks::Write write{.op = GoogleTasks::Write::Op::create,
                                     .wanted = {.id = taskId,
                                                .title = fields.title,
                                                .due = fields.day,
                                                .done = (fields.flags & flagDone) != 0,
                                                .notes = fields.memo}};
            // Built from the write before that is moved into the job.
            made = _queuedTaskEntry(calendar, write.wanted);
            Job job;
            job.kind = Job::Kind::task;
            job.calendar = calendarHref;
            job.taskWrite = std::move(write);
            _push(std::move(job));
            emit changed();
        }
        // The overlay needs a row only for what the list does not give by itself: another colour,
        // or flags other than done, which is kept in the task.
        if (fields.color != color || (fields.flags & ~flagDone) != 0) {
            _overlay.insert(made.id(), {fields.color, fields.flags & ~flagDone});
            _saveOverlay();
            emit changed();
        }
        // Read back through the lists so that the overlay is in it. The fallback covers an entry
        // that the day does not show.
        if (std::optional<Entry> shown = _shownOn(fields.day, made.id()))
            return shown;
        return _taskEntry(made);
    }

    // Time and a random number together, both in base 36, keep two events made in the same
    // microsecond apart, on this PC or on two.
    const QString uid = QString::number(UtcInstant::now().micros(), 36) + u'-' +
                        QString::number(_random.generate(), 36) + u"@mirovat"_s;
    // The resource's name holds only characters no server percent-encodes, so the address this PC
    // made is the one the server lists back, and a refresh finds the same event, not a second one.
    const QString name = QString(uid).replace(u'@', u'-');
    const QString href = calendarHref + (calendarHref.endsWith(u'/') ? u""_s : u"/"_s) + name + u".ics"_s;
    // One hour unless the fields give an end after the start: 600 to 630 makes 30 minutes, while
    // an end equal to the start keeps the hour.
    std::chrono::seconds duration = std::chrono::hours(1);
    if (fields.startMinute && fields.endMinute && *fields.endMinute > *fields.startMinute)
        duration = std::chrono::minutes(*fields.endMinute - *fields.startMinute);
    IcsEdit values{.day = fields.day,
                   .startMinute = fields.startMinute,
                   .endDay = fields.endDay,
                   .duration = duration,
                   .title = fields.title,
                   .description = fields.memo};
    const QString text = newEventIcs(values, fields.place, ruleOf(fields.repeat), uid);
    // The tag is empty until the server has answered; _pushNow() fills it in after the put.
    Item item{{href, QString(), text}, _parse(text)};
    QString id = u"cal:"_s + href;
    // A repeating event is shown by its occurrences, so the entry returned and its overlay row
    // must carry the id of the first one.
    if (!item.events.isEmpty() && item.events.first().occurrence)
        id += u'#' + occurrenceKey(*item.events.first().occurrence);
    _events[calendarHref].insert(href, item);
    if (fields.color != calendar.color || fields.flags != 0) {
        _overlay.insert(id, {fields.color, fields.flags});
        _saveOverlay();
    }
    emit changed();
    _push(Job{0, Job::Kind::create, calendarHref, href, {}, {}});

    if (std::optional<Entry> shown = _shownOn(fields.day, id))
        return shown;
    return Entry({.id = id,
                  .day = fields.day,
                  .title = fields.title,
                  .memo = fields.memo,
                  .color = fields.color,
                  .startMinute = fields.startMinute,
                  .endMinute = fields.startMinute
                                   ? shownEndMinute(fields.startMinute, duration, fields.endDay)
                                   : std::nullopt,
                  .endDay = fields.endDay,
                  .repeat = fields.repeat,
                  .flags = fields.flags,
                  .place = fields.place,
                  .link = {},
                  .files = {},
                  .source = calendar.name,
                  .by = {},
                  .modifiedAt = linkedStamp(),
                  .deleted = false});
}

// ---- write-back ---------------------------------------------------------------------------------

void CalDavSync::_push(Job job)
{
    // Numbered here, whatever id the caller passed. Positions in the queue shift when jobs are
    // removed, so the other methods recognise a job by this number.
    job.id = _nextJobId++;
    _pending.append(std::move(job));
    // The local text and the job reach the disk together, so a restart sends what was shown.
    _saveCache();
    _savePending();
    _kickQueue();
}

// The first job that may go now, by its position. With the queue A1, B1, A2 and account A held, it
// is B1 at index 1; when A is released, A1 goes before A2. No value means that whatever is left
// has to wait.
std::optional<qsizetype> CalDavSync::_nextJob() const
{
    for (qsizetype i = 0; i < _pending.size(); ++i) {
        const Job& j = _pending[i];
        const auto at = _calendar(j.calendar);
        if (!at)
            return i; // unlinked meanwhile: goes at once
        // A task job read from disk waits for its account's refresh, which gives it its task
        // service; a held account's jobs wait for its next good refresh, in their order.
        if ((j.kind == Job::Kind::task && !j.run) || _held.contains(_accounts[at->first].id))
            continue;
        return i;
    }
    return std::nullopt;
}

// May be called at any time. A queue that is running asks for the next job after each one, so it
// finds new jobs by itself.
void CalDavSync::_kickQueue()
{
    if (!_queueRunning && _nextJob())
        detach(_runQueue());
}

// Looks again every 10 ms, so it needs a running event loop. It waits only for jobs that can go:
// those of held accounts, or tasks without a service, may still be queued when it returns.
QCoro::Task<> CalDavSync::writeBacksDone()
{
    while (_queueRunning || _nextJob()) {
        if (!_queueRunning)
            detach(_runQueue());
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(10);
        co_await qCoro(&tick, &QTimer::timeout);
    }
}

// Sends the jobs strictly one after the other, which lets _inFlightHref be a single value and
// keeps the edits of one event in order.
QCoro::Task<> CalDavSync::_runQueue()
{
    if (_queueRunning)
        co_return;
    _queueRunning = true;
    const AtExit done([this] { _queueRunning = false; });
    while (const std::optional<qsizetype> next = _nextJob()) {
        // A copy, because the queue can grow or shrink while the job is out. It also holds the
        // task service alive through `owner`.
        const Job job = _pending[*next];
        co_await _pushNow(job);
        // A held account keeps its job for the next try; any other ending takes it out.
        const auto at = _calendar(job.calendar);
        // The job stays in place, and _nextJob() now skips this account, so the loop does not spin
        // on it. The second test matters when the job was removed from the queue during the wait.
        if (at && _held.contains(_accounts[at->first].id) &&
            std::any_of(_pending.cbegin(), _pending.cend(), [&](const Job& j) { return j.id == job.id; }))
            continue;
        _pending.removeIf([&](const Job& j) { return j.id == job.id; });
        _savePending();
    }
}

QCoro::Task<DavResource> CalDavSync::_putFresh(CalDavClient& client, const Job& job, DavResource resource)
{
    // Kept outside the handler, since the requests that settle the conflict are co_awaits and
    // cannot stand in a catch block.
    std::optional<DavException> conflict;
    try {
        const QString etag = co_await client.put(job.href, resource.ics, resource.etag);
        co_return DavResource{job.href, etag, resource.ics};
    } catch (const DavException& e) {
        // 412 says that the object no longer has the tag the put named. Other failures go to
        // _pushNow().
        if (e.code() != 412)
            throw;
        conflict = e;
    }
    // Changed elsewhere: on the server's text, this job's edit and then every edit still queued
    // for the event, in their order; what the local text showed is kept, nothing in between lost.
    const DavResponse current = co_await client.get(job.href);
    // Without a readable current text there is nothing to merge into, so the first conflict is
    // reported. This includes an object that was deleted on the server.
    if (current.code < 200 || current.code > 299 || current.body.isEmpty())
        throw *conflict;
    QString merged = job.edit.applyTo(current.body);
    bool later = false;
    // Say J1 changes the title and J2, queued later, the time. When J1 meets the conflict, the new
    // text gets J1 and then J2, the state the user already sees. Jobs before J1 are not applied.
    for (const Job& queued : std::as_const(_pending)) {
        if (queued.id == job.id) {
            later = true;
            continue;
        }
        if (later && queued.href == job.href && queued.kind == Job::Kind::update)
            merged = queued.edit.applyTo(merged);
    }
    // Those are in the text now; only edits made from here on go on top of the result.
    _inFlightEdits.remove(job.href);
    const std::optional<QString> ifMatch = current.headers.value(u"etag"_s);
    // A change that slips in between the read and this put gives a second 412 when the read came
    // with a tag. That one is not merged again but goes to the caller.
    const QString etag = co_await client.put(job.href, merged, ifMatch);
    co_return DavResource{job.href, etag, merged};
}

// Sends one job and settles its outcome in the cache, the account's error and the hold. Exceptions
// from the write do not get out, so the queue goes on with the next job.
QCoro::Task<> CalDavSync::_pushNow(Job job)
{
    if (!_calendar(job.calendar))
        co_return; // unlinked meanwhile: nothing to write to
    // How the write ended: refused by the server (the edit is dropped and the server's version
    // shown), or kept for the account's next good refresh (no network, a busy server, an answer
    // that could not be read).
    std::optional<QString> refused;
    std::optional<QString> held;
    try {
        if (job.kind == Job::Kind::task) {
            if (job.run)
                co_await job.run();
        } else {
            CalDavClient client = co_await _clientFor(job.calendar);
            if (job.kind == Job::Kind::remove) {
                co_await client.remove(job.href, job.etag);
            } else {
                const auto cache = _events.constFind(job.calendar);
                if (cache == _events.cend() || !cache->contains(job.href))
                    co_return; // gone meanwhile (deleted here or on the server)
                // The cached text is sent, not the job's own edit, so edits queued later for the
                // same event already travel with it. It is a copy, as the item may change during
                // the wait.
                const DavResource sent = cache->value(job.href).resource;
                // From here until it is cleared, _applyLocal() also collects new edits to this
                // object. Edits made earlier are in `sent` already, so older leftovers are
                // dropped.
                _inFlightHref = job.href;
                _inFlightEdits.remove(job.href);
                DavResource result;
                if (job.kind == Job::Kind::create) {
                    // Awaited apart from the braced list: GCC 12 destroys temporaries of a co_await
                    // inside one twice.
                    const std::optional<QString> noEtag;
                    QString etag = co_await client.put(job.href, sent.ics, noEtag);
                    result = {job.href, std::move(etag), sent.ics};
                } else
                    result = co_await _putFresh(client, job, sent);
                _inFlightHref.clear();
                // Edits made while this job was out go on top of what it wrote.
                QString text = result.ics;
                for (const Edit& later : _inFlightEdits.take(job.href))
                    text = later.applyTo(text);
                // The event may have been deleted here while the write was out. It is then not put
                // back into the cache.
                auto it = _events.find(job.calendar);
                if (it != _events.end() && it->contains(job.href)) {
                    Item& item = (*it)[job.href];
                    // The occurrences are parsed again only when the text differs, as after a
                    // merge; otherwise only the tag is new.
                    const bool textChanged = item.resource.ics != text;
                    item.resource = {job.href, result.etag, text};
                    if (textChanged)
                        item.events = _parse(text);
                }
                // A removal queued meanwhile still names the tag from before this write and would
                // be refused with it, so it gets the new one.
                for (Job& later : _pending)
                    if (later.href == job.href && later.kind == Job::Kind::remove)
                        later.etag = result.etag;
            }
        }
    } catch (const DavException& e) {
        // 5xx and 429 speak of the server's condition and not of the edit, so the job is kept for
        // later. Other codes, such as 403 or a 412 that could not be merged, refuse the edit, and
        // so does an exception without a code.
        if (e.code() && (*e.code() >= 500 || *e.code() == 429))
            held = busyText(*e.code());
        else
            refused = e.message();
    } catch (const TransportError& e) {
        qWarning("linked calendars: a write-back got no usable answer: %s", qUtf8Printable(e.reason()));
        held = e.answered() ? badAnswerText() : offlineText();
    } catch (const std::exception& e) {
        qWarning("linked calendars: a write-back failed: %s", e.what());
        held = badAnswerText();
    } catch (...) {
        qWarning("linked calendars: a write-back failed");
        held = badAnswerText();
    }
    // Cleared once more for the ways that left through an exception, or later edits would go on
    // being collected for an object that is not being sent.
    _inFlightHref.clear();
    _inFlightEdits.remove(job.href);

    const auto at = _calendar(job.calendar);
    if (at) {
        LinkedAccount& account = _accounts[at->first];
        LinkedCalendar& calendar = account.calendars[at->second];
        if (refused) {
            // The server's collection did not change, so an unchanged tag would leave the refused
            // local text in the cache. Without tag and token the next refresh takes the full query
            // and replaces it.
            calendar.ctag.reset();
            calendar.syncToken.reset();
            if (!refused->isEmpty()) {
                const QString id = account.id;
                // The failed job goes before the refresh, so the server's version replaces the local one.
                _pending.removeIf([&](const Job& j) { return j.id == job.id; });
                _savePending();
                co_await refreshAccount(id, false);
                // Set after the refresh, because a successful one clears the account's error and
                // the message would be lost.
                if (LinkedAccount* a = _account(id)) {
                    TrArgs args;
                    args.insert(u"reason"_s, *refused);
                    a->error = tivomer::tr(u"{reason} 고친 내용이 반영되지 않았어요."_s, args);
                }
            }
        } else if (held) {
            // The next good refresh then reads the whole collection, lays the kept jobs over it
            // and releases the hold.
            calendar.ctag.reset();
            calendar.syncToken.reset();
            account.error = held;
            // Kept, with the account's later jobs, for its next refresh that reaches the server.
            _held.insert(account.id);
        } else {
            account.error.reset();
            // Stores the new tag with the text. Task writes leave the event cache alone.
            if (job.kind != Job::Kind::task)
                _saveCache();
        }
    }
    emit changed();
}

// ---- Google tasks -----------------------------------------------------------------------------

std::shared_ptr<CalDavSync::GoogleState> CalDavSync::_googleState(const QString& accountId,
                                                                  const CalDavClient& client)
{
    // One service per account and run. The client passed in is used only when the service is first
    // made.
    if (const auto it = _google.constFind(accountId); it != _google.cend())
        return *it;
    if (!_options.googleServices)
        return nullptr;
    auto state = std::make_shared<GoogleState>();
    // A copy of its own, since the one passed in ends with the refresh that made it.
    state->client = std::make_unique<CalDavClient>(client);
    // The function below is held by the task service, which the state owns. A strong pointer in it
    // would make a circle that never gets freed; lock() gives the queued job a strong one instead.
    const std::weak_ptr<GoogleState> weak = state;
    // Task writes join the one write-back queue of linked accounts, in call order.
    state->tasks = std::make_unique<GoogleTasks>(
        *state->client, *_options.googleServices,
        [this, weak](const QString& href, GoogleTasks::Job job, GoogleTasks::Write write) {
            Job queued;
            queued.kind = Job::Kind::task;
            queued.calendar = href;
            queued.run = std::move(job);
            queued.owner = weak.lock();
            queued.taskWrite = std::move(write);
            _push(std::move(queued));
        });
    QObject::connect(state->tasks.get(), &GoogleTasks::changed, this, [this] { emit changed(); });
    // When a task's entry id changes, its colour and flags move to the new id; under the old one
    // they would not be found again.
    QObject::connect(state->tasks.get(), &GoogleTasks::entryIdChanged, this,
                     [this](const QString& from, const QString& to) {
                         const auto it = _overlay.constFind(from);
                         if (it == _overlay.cend())
                             return;
                         // Copied out first, because removing the row makes the iterator invalid.
                         const QPair<int, int> pair = *it;
                         _overlay.remove(from);
                         _overlay.insert(to, pair);
                         _saveOverlay();
                     });
    _google.insert(accountId, state);
    // The lists as this PC knows them show what is restored at once, before Google answers.
    if (const LinkedAccount* account = _account(accountId))
        for (const LinkedCalendar& c : account->calendars)
            if (c.isTasks())
                state->tasks->setList(c.href, c.name, c.color);
    // Comes last: the lists have to be known to the service, and the state has to be registered
    // for the account.
    _restoreTaskJobs(accountId, state);
    return state;
}

// Gives the task jobs read from disk their functions, in queue order. Jobs that already have one
// were queued in this run and are left alone.
void CalDavSync::_restoreTaskJobs(const QString& accountId, const std::shared_ptr<GoogleState>& state)
{
    QList<qint64> ids;
    QList<std::pair<QString, GoogleTasks::Write>> writes;
    for (const Job& j : std::as_const(_pending)) {
        if (j.kind != Job::Kind::task || j.run || !j.taskWrite)
            continue;
        const auto at = _calendar(j.calendar);
        if (!at || _accounts[at->first].id != accountId)
            continue;
        ids.append(j.id);
        writes.append({j.calendar, *j.taskWrite});
    }
    if (ids.isEmpty())
        return;
    // ids, writes and jobs run in parallel: entry i of each belongs to the same queued job.
    const QList<GoogleTasks::Job> jobs = state->tasks->restore(writes);
    for (Job& j : _pending) {
        // Matched by job id and not by position, as jobs of other kinds and accounts stand between
        // them.
        const qsizetype i = ids.indexOf(j.id);
        if (i < 0)
            continue;
        j.run = jobs[i];
        j.owner = state;
        j.taskWrite = writes[i].second;
    }
}

// Null for an unlinked list and also before the account's first good refresh in this run. Callers
// then look for a queued creation.
std::shared_ptr<CalDavSync::GoogleState> CalDavSync::_stateOfList(const QString& listHref) const
{
    const auto at = _calendar(listHref);
    if (!at)
        return nullptr;
    return _google.value(_accounts[at->first].id);
}

Entry CalDavSync::_taskEntry(const Entry& entry) const
{
    const auto overlay = _overlay.constFind(entry.id());
    if (overlay == _overlay.cend())
        return entry;
    EntryFields f = entry.fields();
    f.color = overlay->first;
    // Done comes from the task itself and the other flags from the overlay. So a task ticked off
    // elsewhere shows as done here, even though its overlay row is older.
    f.flags = (overlay->second & ~flagDone) | (entry.flags() & flagDone);
    return Entry(std::move(f));
}

// For "gtask:L1/new-x" this looks for a creation of task "new-x" in list "gtasks:L1" that has no
// function yet. The pointer leads into the queue and is void as soon as the queue changes.
CalDavSync::Job* CalDavSync::_queuedTaskCreation(const QString& entryId)
{
    const QString list = taskListOf(entryId);
    const QString taskId = entryId.mid(entryId.lastIndexOf(u'/') + 1);
    for (Job& j : _pending)
        if (j.kind == Job::Kind::task && !j.run && j.calendar == list && j.taskWrite &&
            j.taskWrite->op == GoogleTasks::Write::Op::create && j.taskWrite->wanted.id == taskId)
            return &j;
    return nullptr;
}

Entry CalDavSync::_queuedTaskEntry(const LinkedCalendar& list, const GoogleTask& task) const
{
    // mid(7) cuts "gtasks:" from the list's href, so "gtasks:L1" and task "T9" give "gtask:L1/T9",
    // the form that taskListOf() takes apart.
    return Entry({.id = u"gtask:"_s + list.href.mid(7) + u'/' + task.id,
                  .day = task.due,
                  .title = task.title,
                  .memo = task.notes,
                  .color = list.color,
                  .flags = task.done ? flagDone : 0,
                  .source = list.name,
                  .modifiedAt = linkedStamp()});
}

QCoro::Task<> CalDavSync::_refreshTasks(QString accountId, QDate from, QDate to)
{
    // This shared pointer keeps the service alive over the waits below, even if the account is
    // unlinked meanwhile.
    const std::shared_ptr<GoogleState> state = _google.value(accountId);
    if (!state || !_options.googleServices)
        co_return;
    const GoogleTaskListsAnswer answer = co_await google::taskLists(*state->client, *_options.googleServices);
    LinkedAccount* account = _account(accountId);
    // The account may be gone, or its service may no longer be the one that was asked; the answer
    // is then not used.
    if (!account || _google.value(accountId) != state)
        co_return;
    if (answer.denied) {
        // The lists and tasks stay as they were; the settings offer a new link.
        account->tasksDenied = true;
        co_return;
    }
    // No lists in the answer is not the same as an empty set of lists: treating it so would drop
    // each list the account has.
    if (!answer.lists)
        co_return;
    account->tasksDenied = false;

    bool listsChanged = false;
    QSet<QString> seen;
    for (const GoogleTaskList& list : *answer.lists) {
        const QString href = QLatin1String(GoogleTasks::listPrefix) + list.id;
        TrArgs args;
        args.insert(u"title"_s, list.title);
        const QString name = tivomer::tr(u"할 일 · {title}"_s, args);
        seen.insert(href);
        const auto known = std::find_if(account->calendars.begin(), account->calendars.end(),
                                        [&](const LinkedCalendar& c) { return c.href == href; });
        if (known == account->calendars.end()) {
            // A colour no calendar of any account has yet, looked for again for every new list.
            const QSet<int> used = usedColors(_accounts);
            int color = 0;
            // Takes the first free colour from 1 to 5: with 1, 2 and 4 in use it is 3. When all
            // five are taken, it stays 0.
            for (int i = 1; i <= 5 && color == 0; ++i)
                if (!used.contains(i))
                    color = i;
            account->calendars.append({href, name, color, true});
            listsChanged = true;
        } else if (known->name != name) {
            known->name = name;
            listsChanged = true;
        }
    }
    QStringList dropped;
    // Event calendars are not in `seen`, so the isTasks() test is what keeps them from being
    // dropped here.
    for (const LinkedCalendar& c : account->calendars)
        if (c.isTasks() && !seen.contains(c.href))
            dropped.append(c.href);
    if (!dropped.isEmpty()) {
        account->calendars.removeIf([&](const LinkedCalendar& c) { return dropped.contains(c.href); });
        for (const QString& href : dropped) {
            state->tasks->dropList(href);
            if (_newTarget == href)
                _newTarget.reset();
        }
        listsChanged = true;
    }
    if (listsChanged)
        _keepAccounts();

    // Copied before the waits, after which the account pointer may no longer be valid. Hidden
    // lists are still made known to the service, but their tasks are not fetched.
    QStringList enabled;
    for (const LinkedCalendar& c : account->calendars) {
        if (!c.isTasks())
            continue;
        state->tasks->setList(c.href, c.name, c.color);
        if (c.enabled)
            enabled.append(c.href);
    }
    for (const QString& href : enabled)
        co_await state->tasks->refresh(href, from, to);
}

} // namespace tivomer
