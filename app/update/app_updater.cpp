/*
 * Reads a release manifest over HTTP, announces a version newer than the running one, and on
 * request downloads, verifies and starts its installer. start() obtains the running version,
 * awaits a first check() and then arms a timer that re-arms itself. check() stores the announced
 * version, url, hash and signature in members, which install() and _verify() read later. The
 * methods are coroutines that can outlive the updater, so a QPointer taken before a wait is tested
 * before members are touched again. _progress doubles as the lock that keeps a second install()
 * out.
 */
#include "app/update/app_updater.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrlQuery>

#include <sodium.h>

#include <stdexcept>

#ifndef TIVOMER_UPDATE_PUBLIC_KEY
// Hex text of the release key. A build can define it beforehand; builtInPublicKey() decodes it to
// raw bytes.
#define TIVOMER_UPDATE_PUBLIC_KEY ""
#endif

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

Q_LOGGING_CATEGORY(lcUpdate, "tivomer.update")

struct CheckFailed : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// What the person sees for a failure that has no text of its own; the precise reason goes to the
// log.
QString downloadFailedText()
{
    return tivomer::tr(u"업데이트를 받지 못했어요. 인터넷 연결을 확인하고 다시 눌러 주세요."_s);
}

// A QProcess object is needed to pass an environment along. The started program lives on after
// this object is destroyed.
bool startDetached(const QString& program, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProgram(program);
    process.setProcessEnvironment(environment);
    return process.startDetached();
}

// The text of a string value; none when absent or null, a failure for any other type.
std::optional<QString> stringOf(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        throw CheckFailed("a manifest value has the wrong type");
    return v.toString();
}

// A part that is missing or not a plain number counts as 0, so "1.2" equals "1.2.0" and "3-beta"
// reads as 0.
int versionPart(const QStringList& parts, int i)
{
    bool ok = false;
    const int n = parts.value(i).toInt(&ok, 10);
    return ok ? n : 0;
}

} // namespace

// _options is declared before _clock, so it is already filled when _clock looks for a clock in it;
// the parameter itself has been moved from by then. The body then replaces empty options with
// their defaults.
AppUpdater::AppUpdater(Options options, QObject* parent)
    : QObject(parent), _options(std::move(options)), _clock(_options.clock ? _options.clock : &SyncClock::system())
{
    if (_options.publicKey.isEmpty())
        _options.publicKey = builtInPublicKey();
    if (!_options.startInstaller)
        _options.startInstaller = startDetached;
    if (_options.hostFolder.isEmpty())
        _options.hostFolder = QCoreApplication::applicationDirPath();
    if (_options.tempFolder.isEmpty())
        _options.tempFolder = QDir::tempPath();
}

AppUpdater::~AppUpdater() = default;

QByteArray AppUpdater::builtInPublicKey()
{
    return QByteArray::fromHex(QByteArrayLiteral(TIVOMER_UPDATE_PUBLIC_KEY));
}

// The bytes must match what was signed exactly. The hash is lowercased, so its case in the
// manifest does not matter, while the version goes in just as the manifest writes it, build number
// included.
QByteArray AppUpdater::signedText(const QString& version, const QString& sha256Hex)
{
    return "tivomer-release\n" + version.toUtf8() + '\n' + sha256Hex.toLower().toLatin1();
}

// Compares three parts as numbers, the first difference deciding: "1.10.0" is newer than "1.9.5"
// because 10 > 9. What follows a '+' is cut off, so "1.2.3+46" is not newer than "1.2.3+45".
bool AppUpdater::isNewer(const QString& a, const QString& b)
{
    const QStringList pa = a.section(u'+', 0, 0).split(u'.');
    const QStringList pb = b.section(u'+', 0, 0).split(u'.');
    for (int i = 0; i < 3; ++i) {
        const int x = versionPart(pa, i);
        const int y = versionPart(pb, i);
        if (x != y)
            return x > y;
    }
    return false;
}

QString AppUpdater::manifestUrl() const
{
    QString base = _options.baseUrl;
    // Trailing slashes are dropped because the path added below begins with its own.
    while (base.endsWith(u'/'))
        base.chop(1);
    return base + u"/storage/v1/object/public/releases/latest.json"_s;
}

QCoro::Task<> AppUpdater::start()
{
    // Every wait below may outlast the updater: each one ends here when it is gone.
    const QPointer<AppUpdater> self(this);
    std::optional<QString> version;
    try {
        if (_options.appVersion)
            version = co_await _options.appVersion();
        if (!self)
            co_return;
    } catch (const std::exception& e) {
        // Without the host's answer no release could ever be compared: no checks this run.
        qCWarning(lcUpdate) << "no version from the host:" << e.what();
        co_return;
    }
    // "1.2.3+45" is kept as "1.2.3". A null answer leaves this empty: checks still run, but
    // announce nothing.
    _currentVersion = version.value_or(QString()).section(u'+', 0, 0);
    _notify();
    co_await check();
    if (self)
        _armTimer();
}

void AppUpdater::_armTimer()
{
    _timer = _clock->singleShot(kCheckEveryMs, [this] {
        // Re-armed before the check begins, so the next tick depends neither on how long this
        // check takes nor on whether it succeeds.
        _armTimer();
        guardedTask({}, u"update check"_s, check());
    });
}

// Members are used only before the wait, so this can finish after the updater is gone. The client
// belongs to the caller, which must keep it alive until the result arrives.
QCoro::Task<QJsonObject> AppUpdater::_manifest(QNetworkAccessManager& client)
{
    QUrl url(manifestUrl());
    QUrlQuery query;
    // The changing time makes each address different, so a cache on the way does not answer with
    // an old manifest.
    query.addQueryItem(u"t"_s, QString::number(_clock->nowMs()));
    url.setQuery(query);
    QNetworkRequest request(url);
    request.setRawHeader("Cache-Control", "no-cache");
    // This limits the time without any bytes arriving, not the length of the whole transfer.
    request.setTransferTimeout(int(_options.manifestTimeout.count()));
    QNetworkReply* reply = client.get(request);
    const QPointer<QNetworkReply> guard(reply);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxManifestBytes)
            reply->abort();
    });
    // A reply that has already finished will not emit the signal again, and waiting for it would
    // never end.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    if (!guard)
        throw CheckFailed("the check was cut short");
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer came, so the network error is the useful reason. An answer
    // such as 404 also sets an error, but falls through to be reported by its number.
    if (reply->error() != QNetworkReply::NoError && status == 0)
        throw CheckFailed(reply->errorString().toStdString());
    if (status != 200)
        throw CheckFailed(std::to_string(status));
    QJsonParseError parsed{};
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &parsed);
    if (parsed.error != QJsonParseError::NoError || !doc.isObject())
        throw CheckFailed("the manifest is not a JSON object");
    co_return doc.object();
}

QCoro::Task<> AppUpdater::check()
{
    const QPointer<AppUpdater> self(this);
    QNetworkAccessManager client;
    try {
        const QJsonObject manifest = co_await _manifest(client);
        if (!self)
            co_return;
        // A missing version becomes an empty string, which compares as 0.0.0 and so is never
        // newer.
        const QString version = stringOf(manifest, u"version"_s).value_or(QString());
        if (!_currentVersion.isEmpty() && isNewer(version, _currentVersion)) {
            // All values are read into locals first. If one has the wrong type, stringOf() throws
            // before any member changes, and the release announced earlier stays whole.
            const std::optional<QString> url = stringOf(manifest, u"url"_s);
            const QString notes = stringOf(manifest, u"notes"_s).value_or(QString());
            const QString sha = stringOf(manifest, u"sha256"_s).value_or(QString());
            const QString signature = stringOf(manifest, u"signature"_s).value_or(QString());
            _latestVersion = version;
            _url = url;
            _notes = notes;
            _sha256 = sha;
            _signature = QByteArray::fromBase64(signature.toLatin1());
        } else {
            // Clearing the version alone withdraws the announcement, since install() requires it.
            _latestVersion.reset();
        }
        _lastChecked = QDateTime::currentDateTime();
        // A successful check also clears the message of an earlier failed install.
        _error.reset();
    } catch (const std::exception& e) {
        // The next tick retries; a check that fails shows nothing.
        qCInfo(lcUpdate) << "update check failed:" << e.what();
    }
    if (self)
        _notify();
}

QString AppUpdater::_verify(const QByteArray& sha256) const
{
    // libsodium takes bare pointers and reads a fixed number of bytes, so both lengths must be
    // right before the call below.
    if (_options.publicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return u"no release key is built in"_s;
    if (_signature.size() != crypto_sign_BYTES || !_latestVersion)
        return u"the release is not signed"_s;
    const QByteArray text = signedText(*_latestVersion, _sha256);
    // sodium_init() returns 1 when it was already initialised, so only a negative result is a
    // failure.
    if (sodium_init() < 0 ||
        crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(_signature.constData()),
                                    reinterpret_cast<const unsigned char*>(text.constData()), quint64(text.size()),
                                    reinterpret_cast<const unsigned char*>(_options.publicKey.constData())) != 0)
        return u"the release's signature does not check"_s;
    // The signature covers the manifest's hash, not the file. This comparison ties the downloaded
    // bytes to it.
    if (sha256.toHex() != _sha256.toLower().toLatin1())
        return u"the installer is not the signed one"_s;
    return {};
}

QCoro::Task<> AppUpdater::install()
{
    // An announced release only: a url left from an earlier check names no newer version.
    if (!_url || !_latestVersion || _progress)
        co_return;
    const QPointer<AppUpdater> self(this);
    // Set before the first wait, so a second call returns at once. It is cleared on failure to
    // allow another try, but stays set once the installer has started.
    _progress = 0.0;
    _error.reset();
    _lastProgressMs = -1;
    _notify();

    QNetworkAccessManager client;
    QString failure;
    QString folder;
    try {
        // A fresh folder only this user can enter, so nobody can swap the file between its check
        // and its start.
        QTemporaryDir dir(QDir(_options.tempFolder).filePath(u"mirovat-update-XXXXXX"_s));
        if (!dir.isValid())
            throw std::runtime_error(dir.errorString().toStdString());
        // The folder must survive the end of this block, because the started installer runs from
        // it. The failure path removes it by hand.
        dir.setAutoRemove(false);
        folder = dir.path();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        _downloadFolder = folder;
        const QString target = QDir(folder).filePath(QString::fromLatin1(kInstallerName));
        QFile file(target);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw std::runtime_error(file.errorString().toStdString());

        QNetworkRequest request{QUrl(*_url)};
        request.setTransferTimeout(int(_options.downloadIdle.count()));
        QNetworkReply* reply = client.get(request);
        const QPointer<QNetworkReply> guard(reply);
        QCryptographicHash hash(QCryptographicHash::Sha256);
        qint64 received = 0;
        QString writeError;
        // Each piece goes to the file and the hash as it comes; progress is told at most ten times
        // a second.
        const auto take = [&, reply] {
            if (!self) {
                reply->abort();
                return;
            }
            // The body of an error answer is not written. After a failed write, later pieces are
            // ignored too.
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 || !writeError.isEmpty())
                return;
            const QByteArray chunk = reply->readAll();
            if (chunk.isEmpty())
                return;
            received += chunk.size();
            if (received > kMaxInstallerBytes || file.write(chunk) != chunk.size()) {
                // The reason is stored before abort(), which makes the reply finish and so lets
                // the code after the wait read it.
                writeError = received > kMaxInstallerBytes ? u"the installer is too large"_s : file.errorString();
                reply->abort();
                return;
            }
            hash.addData(chunk);
            const qint64 expected = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            // Without a Content-Length the progress stays at 0. With one, 250 of 1000 bytes gives
            // 0.25; the last piece is told even within the 100 ms pause.
            if (expected > 0) {
                _progress = std::min(1.0, double(received) / double(expected));
                const qint64 now = _clock->nowMs();
                if (_lastProgressMs < 0 || now - _lastProgressMs >= kProgressEveryMs || received >= expected) {
                    _lastProgressMs = now;
                    _notify();
                }
            }
        };
        const QMetaObject::Connection pieces = connect(reply, &QNetworkReply::readyRead, reply, [&take] {
            (void)guarded({}, u"update download"_s, take);
        });
        if (!reply->isFinished())
            co_await qCoro(reply, &QNetworkReply::finished);
        // The signal is cut off first; the direct call to take() then collects bytes still waiting
        // in the reply.
        disconnect(pieces);
        if (!self)
            co_return;
        if (guard)
            take();
        if (!guard)
            throw std::runtime_error("the download was cut short");
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Checked before the reply's own error, because our abort() sets one as well and would
        // hide the real reason.
        if (!writeError.isEmpty())
            throw std::runtime_error(writeError.toStdString());
        if (status != 200)
            throw std::runtime_error(std::to_string(status));
        if (reply->error() != QNetworkReply::NoError)
            throw std::runtime_error(reply->errorString().toStdString());
        if (!file.flush())
            throw std::runtime_error(file.errorString().toStdString());
        // Closed before the start, as a system can refuse to run a file still open for writing.
        file.close();

        const QString refused = _verify(hash.result());
        if (!refused.isEmpty()) {
            // Set before the throw so that the handler keeps this text instead of the one about
            // the connection.
            failure = tivomer::tr(u"받은 설치 파일이 확인되지 않아 실행하지 않았어요. 다시 눌러 주세요."_s);
            throw std::runtime_error(refused.toStdString());
        }
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"MIROVAT_UPDATE"_s, u"1"_s);
        environment.insert(u"MIROVAT_UPDATE_DIR"_s, QDir::toNativeSeparators(_options.hostFolder));
        if (!_options.startInstaller(target, environment))
            throw std::runtime_error("the installer could not be started");
        _notify();
        co_return;
    } catch (const std::exception& e) {
        qCWarning(lcUpdate) << "update not installed:" << e.what();
        if (failure.isEmpty())
            failure = downloadFailedText();
    }
    // Nothing of a failed download stays behind to be started later.
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
    _progress.reset();
    _error = failure;
    _notify();
}

} // namespace tivomer
