#pragma once

#include "app/sync/sync_clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace tivomer {

// Finds out whether a newer release is published and, when asked, downloads its installer and
// starts it. The release manifest `latest.json` in the public bucket `releases`:
//   {"version": "1.2.3+45", "url": "https://…/setup.exe", "notes": "…",
//    "sha256": "<64 hex digits of the installer>",
//    "signature": "<base64 Ed25519 signature of signedText(version, sha256)>"}
// An installer runs only after both the signature, under the public key built into the program,
// and the file's SHA-256 check; it is downloaded into a folder only this user can enter.
class AppUpdater final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppUpdater)

public:
    static constexpr qint64 kCheckEveryMs = 4LL * 3600 * 1000;
    // Progress is told at most this often while downloading.
    static constexpr qint64 kProgressEveryMs = 100;
    static constexpr qint64 kMaxManifestBytes = 64 * 1024;
    static constexpr qint64 kMaxInstallerBytes = 1024LL * 1024 * 1024;
    static constexpr auto kInstallerName = "setup.exe";

    struct Options
    {
        QString baseUrl;      // the cloud back end's base address
        QByteArray publicKey; // 32 bytes of the release key; the build's own when empty
        // The host's answer to "appVersion"; none for a null answer. Throws when the call fails.
        std::function<QCoro::Task<std::optional<QString>>()> appVersion;
        // Starts the verified installer detached; false when it could not be started.
        std::function<bool(const QString& program, const QProcessEnvironment& environment)> startInstaller;
        QString hostFolder; // MIROVAT_UPDATE_DIR; the running program's folder when empty
        QString tempFolder; // where the private download folder is made; the system's when empty
        SyncClock* clock = nullptr; // the system clock when null
        std::chrono::milliseconds manifestTimeout{15000};
        std::chrono::milliseconds downloadIdle{30000};
    };

    explicit AppUpdater(Options options, QObject* parent = nullptr);
    ~AppUpdater() override;

    // The build's release key (32 bytes).
    static QByteArray builtInPublicKey();
    // What the release's signature signs: the version and the installer's SHA-256 in hex.
    static QByteArray signedText(const QString& version, const QString& sha256Hex);
    static bool isNewer(const QString& a, const QString& b);

    QString manifestUrl() const;
    const QString& currentVersion() const { return _currentVersion; }
    const std::optional<QString>& latestVersion() const { return _latestVersion; }
    const std::optional<QString>& url() const { return _url; }
    const QString& notes() const { return _notes; }
    const std::optional<double>& progress() const { return _progress; }
    const std::optional<QString>& error() const { return _error; }
    const std::optional<QDateTime>& lastChecked() const { return _lastChecked; }
    // Where the last download went; empty before one.
    QString downloadFolder() const { return _downloadFolder; }

    // Once at start-up: the running version, a first check and then one every four hours.
    QCoro::Task<> start();
    QCoro::Task<> check();
    QCoro::Task<> install();

signals:
    void changed();

private:
    QCoro::Task<QJsonObject> _manifest(QNetworkAccessManager& client);
    // Empty when the download is the signed installer; else why it is not.
    QString _verify(const QByteArray& sha256) const;
    void _armTimer();
    void _notify() { emit changed(); }

    Options _options;
    SyncClock* _clock;
    QString _currentVersion;
    std::optional<QString> _latestVersion;
    std::optional<QString> _url;
    QString _notes;
    QString _sha256;    // of the announced release
    QByteArray _signature;
    std::optional<double> _progress;
    std::optional<QString> _error;
    std::optional<QDateTime> _lastChecked;
    QString _downloadFolder;
    std::unique_ptr<ClockTimer> _timer;
    qint64 _lastProgressMs = -1;
};

} // namespace tivomer
