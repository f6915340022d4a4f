#pragma once

#include "common/result.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tivomer {

// The calendar data folder: on Linux $XDG_DATA_HOME (default ~/.local/share), on Windows the
// roaming application data folder, then the company and product names of the host program.
// The memo program derives the same folder, so the two names are part of the interface.
inline constexpr auto kCompanyName = "com.mirovat";
inline constexpr auto kProductName = "Tivomer";
QString calendarDataFolder(const QString& company = QString::fromLatin1(kCompanyName),
                           const QString& product = QString::fromLatin1(kProductName));

// The calendar's key-value preferences, persisted as one JSON object in which every key is
// stored behind the prefix "mirovat.". The file is read once when the store is made; every
// write replaces the whole file atomically, so another process (the memo program) polling
// it never sees half a file. Keys in the file without the prefix are kept untouched.
class PreferenceStore final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(PreferenceStore)

public:
    static constexpr auto keyPrefix = "mirovat.";
    static constexpr auto fileName = "preferences.json";

    explicit PreferenceStore(QString filePath, QObject* parent = nullptr);

    // preferences.json in the calendar data folder.
    static QString defaultPath();
    // The file as it stands, read without a word on what is wrong with it: for a look ahead of
    // the store that opens it and says so.
    static std::unique_ptr<const PreferenceStore> peek(const QString& filePath);

    // The process-wide store that the services share; opened at defaultPath() on first use
    // unless openShared chose another file before.
    static PreferenceStore& shared();
    static PreferenceStore& openShared(const QString& filePath);

    QString path() const { return _path; }
    // Why the file could not be read at open (empty when it was read or did not exist).
    // Such a file is left as it is until the first write, which keeps a copy beside it.
    QString loadError() const { return _loadError; }

    bool contains(const QString& key) const;
    QStringList keys() const;

    // None when the key is absent.
    std::optional<QJsonValue> value(const QString& key) const;
    // Typed reads: none when absent or of another JSON type (an integer must be whole).
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;
    std::optional<QStringList> getStringList(const QString& key) const;

    // Each returns once the file is stored; on failure nothing changes in memory or on disk
    // and the error says why.
    Result<void> setValue(const QString& key, const QJsonValue& value);
    Result<void> setStringList(const QString& key, const QStringList& list);
    Result<void> remove(const QString& key);

signals:
    // The preference name without the prefix.
    void changed(const QString& key);

private:
    PreferenceStore(QString filePath, bool quiet);
    static QString _fullKey(const QString& key);
    void _load(bool quiet);
    Result<void> _store(const QJsonObject& next);
    Result<void> _keepUnreadableCopy();

    QString _path;
    QJsonObject _data;
    QString _loadError;
    bool _unreadableOnDisk = false;
    bool _unreadableKept = false;
};

} // namespace tivomer
