#include "app/data/calendar_feeds.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/platform/preference_store.h"
#include "common/atomic_file.h"
#include "app/platform/signal_wait.h"

#include <QCoro/QCoroNetworkReply>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>

namespace tivomer {

namespace {

using namespace Qt::StringLiterals;

const UtcInstant kFeedStamp = UtcInstant::fromMSecs(946'684'800'000); // 2000-01-01T00:00:00Z

class QtFeedTimer final : public FeedTimer
{
public:
    void start(std::chrono::seconds period, std::function<void()> tick) override
    {
        _timer.disconnect();
        QObject::connect(&_timer, &QTimer::timeout, &_timer, std::move(tick));
        _timer.start(period);
    }
    void stop() override { _timer.stop(); }
    bool isActive() const override { return _timer.isActive(); }

private:
    QTimer _timer;
};

QString connectionText()
{
    return tivomer::tr(u"인터넷 연결을 확인해 주세요."_s);
}

// What one download ended with.
struct Fetched
{
    enum Kind
    {
        body,
        status,
        network,
        tooLarge
    } kind = network;
    int code = 0;
    QByteArray data{};
};

// webcal is the same address over https; only http and https are fetched.
std::optional<QUrl> fetchable(QUrl url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == "webcal"_L1 || scheme == "webcals"_L1)
        url.setScheme(u"https"_s);
    else if (scheme != "http"_L1 && scheme != "https"_L1)
        return std::nullopt;
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

bool isRedirect(int code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// GET with redirects followed by hand, so every hop gets the same scheme check and time-outs.
// The body is read only for a 200 and only up to the cap.
QCoro::Task<Fetched> fetch(QNetworkAccessManager& nam, QUrl url, const CalendarFeedsOptions& options)
{
    for (int hop = 0;; ++hop) {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setHeader(QNetworkRequest::UserAgentHeader, u"Tivomer"_s);
        QNetworkReply* reply = nam.get(request);

        enum class Stop
        {
            none,
            timeout,
            tooLarge
        } stop = Stop::none;
        int code = 0;
        qint64 received = 0;
        QByteArray data;
        QTimer deadline;
        deadline.setSingleShot(true);
        auto expire = [&](std::chrono::milliseconds after) { deadline.start(after); };
        // Stopping from inside the reply's own signals confuses it; stop from the event loop.
        auto cancel = [reply](auto& why, auto reason) {
            why = reason;
            QMetaObject::invokeMethod(
                reply,
                [reply] {
                    if (reply->isRunning())
                        reply->abort();
                },
                Qt::QueuedConnection);
        };
        QObject::connect(&deadline, &QTimer::timeout, reply, [&, cancel] { cancel(stop, Stop::timeout); });
        // Qt does not tell of a sent request in every case; until it does, both bounds hold.
        expire(options.connectTimeout + options.responseTimeout);
        QObject::connect(reply, &QNetworkReply::requestSent, reply, [&] {
            if (code == 0)
                expire(options.responseTimeout);
        });
        QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&, cancel, reply] {
            if (code != 0 || stop != Stop::none)
                return;
            code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            if (code == 200 && length.isValid() && length.toLongLong() > options.maxBodyBytes) {
                deadline.stop();
                cancel(stop, Stop::tooLarge);
                return;
            }
            expire(options.bodyIdleTimeout);
        });
        // Only a 200 keeps its body; any other is read and dropped, under the same cap.
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&, cancel, reply] {
            const QByteArray piece = reply->readAll();
            if (stop != Stop::none)
                return;
            received += piece.size();
            if (code == 200)
                data += piece;
            if (received > options.maxBodyBytes) {
                deadline.stop();
                data.clear();
                cancel(stop, Stop::tooLarge);
                return;
            }
            expire(options.bodyIdleTimeout);
        });

        co_await reply;
        deadline.stop();
        // The reply may finish inside one of the handlers above; go on from the event loop so
        // that they return before their state goes.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (stop == Stop::none && code == 200)
            data += reply->readAll();
        const QByteArray location = reply->rawHeader("Location");
        const QNetworkReply::NetworkError error = reply->error();
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->deleteLater();

        if (code == 0)
            co_return Fetched{Fetched::network};
        if (code == 200 && (stop == Stop::tooLarge || data.size() > options.maxBodyBytes))
            co_return Fetched{Fetched::tooLarge};
        if (isRedirect(code) && !location.isEmpty()) {
            const auto next = fetchable(url.resolved(QUrl::fromEncoded(location)));
            if (!next || hop >= options.maxRedirects)
                co_return Fetched{Fetched::network};
            url = *next;
            continue;
        }
        if (code != 200)
            co_return Fetched{Fetched::status, code};
        if (stop != Stop::none || error != QNetworkReply::NoError)
            co_return Fetched{Fetched::network};
        co_return Fetched{Fetched::body, 200, std::move(data)};
    }
}

// Checked without building the text: the reader takes the bytes.
bool strictUtf8(const QByteArray& bytes)
{
    return bytes.isValidUtf8();
}

// The first line that begins with the property, from a body known to be UTF-8.
QString calendarName(const QByteArray& body)
{
    static const QByteArray key = "X-WR-CALNAME:";
    for (qsizetype at = 0; at < body.size();) {
        qsizetype end = body.indexOf('\n', at);
        if (end < 0)
            end = body.size();
        if (QByteArrayView(body).sliced(at, end - at).startsWith(key))
            return QString::fromUtf8(body.mid(at + key.size(), end - at - key.size())).trimmed();
        at = end + 1;
    }
    return {};
}

} // namespace

// ---- CalendarFeed

std::optional<CalendarFeed> CalendarFeed::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    if (!o.value("id"_L1).isString() || !o.value("url"_L1).isString())
        return std::nullopt;
    const QJsonValue name = o.value("name"_L1);
    const QJsonValue color = o.value("color"_L1);
    CalendarFeed feed;
    feed.id = o.value("id"_L1).toString();
    feed.url = o.value("url"_L1).toString();
    feed.name = name.isString() ? name.toString() : QString();
    if (color.isDouble()) {
        const double c = color.toDouble();
        feed.color = (c > -2147483648.0 && c < 2147483648.0) ? int(c) : 0;
    }
    return feed;
}

QJsonObject CalendarFeed::toJson() const
{
    return QJsonObject{{"id"_L1, id}, {"name"_L1, name}, {"url"_L1, url}, {"color"_L1, color}};
}

bool CalendarFeed::validId(const QString& id)
{
    if (id.isEmpty() || id.size() > 128 || id.front() == u'.')
        return false;
    for (const QChar c : id) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        u == u'-' || u == u'_' || u == u'.';
        if (!ok)
            return false;
    }
    return true;
}

// ---- CalendarFeeds

CalendarFeeds::CalendarFeeds(QString dir, CalendarFeedsOptions options, QObject* parent)
    : QObject(parent), _dir(std::move(dir)), _options(std::move(options)),
      _prefs(_options.preferences ? _options.preferences : &PreferenceStore::shared())
{}

CalendarFeeds::~CalendarFeeds() = default;

QString CalendarFeeds::cachePath(const QString& id) const
{
    if (!CalendarFeed::validId(id))
        return {};
    return QDir(_dir).filePath(id + ".ics"_L1);
}

CalendarFeed* CalendarFeeds::_find(const QString& id)
{
    for (CalendarFeed& feed : _feeds) {
        if (feed.id == id)
            return &feed;
    }
    return nullptr;
}

QCoro::Task<> CalendarFeeds::start()
{
    const std::optional<QString> text = _prefs->getString(QString::fromLatin1(preferenceKey));
    if (text) {
        const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
        if (!doc.isArray())
            co_return; // nothing readable: no refresh and no timer in this run
        for (const QJsonValue& element : doc.array()) {
            std::optional<CalendarFeed> feed = CalendarFeed::fromJson(element);
            if (!feed) {
                _unreadable.append(element);
                continue;
            }
            // Such a feed stays listed, so that it can be removed, but is never fetched.
            if (!CalendarFeed::validId(feed->id))
                feed->error = tivomer::tr(u"구독 정보가 잘못됐어요. 구독을 끊고 다시 넣어 주세요."_s);
            _feeds.append(std::move(*feed));
        }
        for (const CalendarFeed& feed : std::as_const(_feeds)) {
            if (feed.error)
                continue;
            QFile file(cachePath(feed.id));
            if (!file.exists() || !file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray body = file.readAll();
            // A damaged cache only costs its entries until the refresh replaces it.
            if (strictUtf8(body))
                _load(feed.id, body);
        }
    }
    if (!_feeds.isEmpty()) {
        emit changed();
        _refreshInBackground();
    }
    _startTimer();
}

void CalendarFeeds::_load(const QString& id, const QByteArray& body)
{
    const auto [from, to] = icsWindow();
    QList<IcsEvent> events = parseIcs(body, from, to);
    if (CalendarFeed* feed = _find(id))
        feed->count = int(events.size());
    _events.insert(id, std::move(events));
}

void CalendarFeeds::_startTimer()
{
    if (_feeds.isEmpty()) {
        if (_timer)
            _timer->stop();
        _timer.reset();
        return;
    }
    if (_timer && _timer->isActive())
        return;
    if (!_timer)
        _timer = _options.makeTimer ? _options.makeTimer() : std::make_unique<QtFeedTimer>();
    _timer->start(refreshPeriod, [this] { _refreshInBackground(); });
}

QCoro::Task<> CalendarFeeds::refreshAll()
{
    if (_refreshing) {
        auto finished = awaitSignal(this, &CalendarFeeds::refreshFinished);
        co_await finished;
        co_return;
    }
    co_await _refreshAll();
}

void CalendarFeeds::_refreshInBackground()
{
    // Nobody awaits this one: its failure is logged, not dropped.
    guardedTask({}, QStringLiteral("calendar feeds: the refresh failed"), refreshAll());
}

QCoro::Task<> CalendarFeeds::_refreshAll()
{
    QPointer<CalendarFeeds> self(this);
    _refreshing = true;
    // However the pass ends, the next one may start and those waiting for this one go on.
    const auto ended = qScopeGuard([self] {
        if (self && self->_refreshing) {
            self->_refreshing = false;
            emit self->refreshFinished();
        }
    });
    const QList<CalendarFeed> feeds = _feeds;
    for (const CalendarFeed& feed : feeds) {
        if (!CalendarFeed::validId(feed.id))
            continue;
        co_await _refresh(feed);
        if (!self)
            co_return;
    }
    _refreshing = false;
    emit refreshFinished();
    emit changed();
}

QCoro::Task<std::optional<QString>> CalendarFeeds::_refresh(CalendarFeed feed)
{
    QPointer<CalendarFeeds> self(this);
    Fetched fetched;
    if (const auto url = fetchable(QUrl(feed.url.trimmed()))) {
        // A client of its own per download, gone when the download is: nothing stays open.
        std::unique_ptr<QNetworkAccessManager, void (*)(QNetworkAccessManager*)> nam(
            new QNetworkAccessManager, [](QNetworkAccessManager* n) { n->deleteLater(); });
        fetched = co_await fetch(*nam, *url, _options);
        if (!self)
            co_return std::nullopt;
    }

    CalendarFeed* current = _find(feed.id);
    if (!current)
        co_return std::nullopt; // removed meanwhile: its result has nowhere to go

    std::optional<QString> error;
    switch (fetched.kind) {
    case Fetched::network:
        error = connectionText();
        break;
    case Fetched::tooLarge:
        error = tivomer::tr(u"캘린더 파일이 너무 커서 받지 않았어요 ({size}MB까지 받아요)."_s,
                            {{u"size"_s, _options.maxBodyBytes / (1024 * 1024)}});
        break;
    case Fetched::status:
        if (fetched.code == 403 || fetched.code == 404)
            error = tivomer::tr(u"주소를 찾을 수 없어요 (공개·비공개 주소를 다시 확인해 주세요)."_s);
        else
            error = tivomer::tr(u"받아 오지 못했어요 ({code})."_s, {{u"code"_s, fetched.code}});
        break;
    case Fetched::body: {
        if (!strictUtf8(fetched.data)) {
            error = tivomer::tr(u"캘린더 파일의 글자를 읽지 못했어요 (UTF-8이 아니에요)."_s);
            break;
        }
        if (!fetched.data.contains("BEGIN:VCALENDAR")) {
            error = tivomer::tr(u"캘린더 주소가 아니에요 (iCal 형식 주소를 넣어 주세요)."_s);
            break;
        }
        _load(feed.id, fetched.data);
        current = _find(feed.id);
        if (current->name.isEmpty())
            current->name = calendarName(fetched.data);
        if (!QDir().mkpath(_dir) || !writeFileAtomically(cachePath(feed.id), fetched.data)) {
            error = tivomer::tr(u"받은 캘린더를 이 PC에 저장하지 못했어요."_s);
            break;
        }
        current->lastFetch = UtcInstant::now();
        current->error.reset();
        co_return std::nullopt;
    }
    }
    current->error = error;
    co_return error;
}

QCoro::Task<> CalendarFeeds::remove(const CalendarFeed& feed)
{
    const auto it =
        std::find_if(_feeds.begin(), _feeds.end(), [&](const CalendarFeed& f) { return f.id == feed.id; });
    if (it == _feeds.end())
        co_return;
    const QString id = it->id;
    _feeds.erase(it);
    _events.remove(id);
    if (const QString path = cachePath(id); !path.isEmpty() && QFile::exists(path))
        QFile::remove(path);
    _startTimer();
    _save();
    emit changed();
}

bool CalendarFeeds::_save()
{
    QJsonArray array;
    for (const CalendarFeed& feed : std::as_const(_feeds))
        array.append(feed.toJson());
    for (const QJsonValue& element : std::as_const(_unreadable))
        array.append(element);
    const QString text = QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
    const Result<void> saved = _prefs->setValue(QString::fromLatin1(preferenceKey), text);
    _saveError = saved.error();
    return saved.ok();
}

QList<Entry> CalendarFeeds::entriesBetween(const QDate& from, const QDate& to) const
{
    QList<Entry> out;
    const QString unnamed = tivomer::tr(u"구독 캘린더"_s);
    const QString untitled = tivomer::tr(u"(제목 없음)"_s);
    for (const CalendarFeed& feed : _feeds) {
        const auto events = _events.constFind(feed.id);
        if (events == _events.constEnd())
            continue;
        const QString prefix = "ext:"_L1 + feed.id + u':';
        const QString source = feed.name.isEmpty() ? unnamed : feed.name;
        for (const IcsEvent& ev : *events) {
            if (ev.endDay.value_or(ev.day) < from || !(ev.day < to))
                continue;
            const QString minute = ev.startMinute ? QString::number(*ev.startMinute) : QString();
            out.append(Entry({.id = prefix + ev.uid + u':' + dayKey(ev.day) + u':' + minute,
                              .day = ev.day,
                              .title = ev.title.isEmpty() ? untitled : ev.title,
                              .color = feed.color,
                              .startMinute = ev.startMinute,
                              .endDay = ev.endDay,
                              .place = ev.location,
                              .link = ev.url,
                              .source = source,
                              .modifiedAt = kFeedStamp}));
        }
    }
    return out;
}

} // namespace tivomer
