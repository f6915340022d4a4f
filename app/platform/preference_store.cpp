/*
 * Loads a JSON file of preferences into memory once and answers reads from that object. A write
 * changes a copy, has _store put it on disk, and only then does the copy become current and
 * changed go out. A file that could not be read leaves the object empty, and its bytes must be
 * saved beside it before the first write may replace it. The process-wide instance sits in a
 * static slot that shared fills on demand and openShared replaces.
 */
#include "app/platform/preference_store.h"

#include "common/atomic_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QtGlobal>

#include <cmath>
#include <memory>

namespace tivomer {

namespace {

// Characters no folder name may hold on either platform.
QString validFolderName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c))
            out += QLatin1Char('_');
        else
            out += c;
    }
    // The checks follow the trimming so that a name of blanks, or " .. ", is caught too: "." and
    // ".." would lead to another folder instead of naming one. "a/b:c" simply becomes "a_b_c".
    out = out.trimmed();
    if (out.isEmpty() || out == QLatin1String(".") || out == QLatin1String(".."))
        out = QStringLiteral("_");
    return out;
}

QString userDataBase()
{
#ifdef Q_OS_WIN
    // An unset and an empty variable look the same here, and both fall back to the home folder.
    const QString roaming = qEnvironmentVariable("APPDATA");
    if (!roaming.isEmpty())
        return QDir::fromNativeSeparators(roaming);
    return QDir::homePath() + QStringLiteral("/AppData/Roaming");
#else
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and is ignored.
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.local/share");
#endif
}

std::unique_ptr<PreferenceStore>& sharedSlot()
{
    static std::unique_ptr<PreferenceStore> store;
    return store;
}

} // namespace

// Each name is cleaned separately, so neither can add a path level of its own. With the default
// names and no XDG_DATA_HOME, Linux gets ~/.local/share/com.mirovat/Tivomer.
QString calendarDataFolder(const QString& company, const QString& product)
{
    return QDir::cleanPath(userDataBase() + QLatin1Char('/') + validFolderName(company) + QLatin1Char('/')
                           + validFolderName(product));
}

PreferenceStore::PreferenceStore(QString filePath, QObject* parent)
    : QObject(parent)
    , _path(std::move(filePath))
{
    _load(false);
}

PreferenceStore::PreferenceStore(QString filePath, bool quiet) : _path(std::move(filePath))
{
    _load(quiet);
}

std::unique_ptr<const PreferenceStore> PreferenceStore::peek(const QString& filePath)
{
    // Plain new is used because std::make_unique cannot reach the private constructor.
    return std::unique_ptr<const PreferenceStore>(new PreferenceStore(filePath, true));
}

QString PreferenceStore::defaultPath()
{
    return calendarDataFolder() + QLatin1Char('/') + QLatin1String(fileName);
}

PreferenceStore& PreferenceStore::shared()
{
    auto& slot = sharedSlot();
    if (!slot)
        slot = std::make_unique<PreferenceStore>(defaultPath());
    return *slot;
}

// The new store is loaded first, then the assignment destroys the previous one. References and
// signal connections obtained from the earlier store end with it, so choose the file before other
// code takes hold of shared().
PreferenceStore& PreferenceStore::openShared(const QString& filePath)
{
    auto& slot = sharedSlot();
    slot = std::make_unique<PreferenceStore>(filePath);
    return *slot;
}

QString PreferenceStore::_fullKey(const QString& key)
{
    return QLatin1String(keyPrefix) + key;
}

void PreferenceStore::_load(bool quiet)
{
    // A missing file is the normal first start: the object stays empty and no error is recorded.
    QFile file(_path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        _loadError = QStringLiteral("cannot read %1: %2").arg(_path, file.errorString());
    } else {
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            _loadError = QStringLiteral("%1 is not valid JSON (%2 at offset %3)")
                             .arg(_path, parseError.errorString())
                             .arg(parseError.offset);
        else if (!doc.isObject())
            _loadError = QStringLiteral("%1 does not hold a JSON object").arg(_path);
        else
            _data = doc.object();
    }
    // _data is still empty on this path. The flag tells _store that the file holds bytes this
    // object knows nothing of, so they must be copied before they are replaced.
    if (!_loadError.isEmpty()) {
        _unreadableOnDisk = true;
        if (!quiet)
            qWarning("preferences: %s; starting with no preferences, the file is kept until the next write",
                     qUtf8Printable(_loadError));
    }
}

bool PreferenceStore::contains(const QString& key) const
{
    return _data.contains(_fullKey(key));
}

QStringList PreferenceStore::keys() const
{
    QStringList out;
    const QString prefix = QLatin1String(keyPrefix);
    // Only prefixed keys are listed, and without the prefix: "mirovat.theme" comes out as "theme",
    // and a key "theme" in the file is skipped.
    for (auto it = _data.constBegin(); it != _data.constEnd(); ++it)
        if (it.key().startsWith(prefix))
            out << it.key().mid(prefix.size());
    return out;
}

// A key stored as JSON null counts as present and comes back as a null value, while the typed
// getters answer none for it because the type does not match.
std::optional<QJsonValue> PreferenceStore::value(const QString& key) const
{
    const auto it = _data.constFind(_fullKey(key));
    if (it == _data.constEnd())
        return std::nullopt;
    return it.value();
}

std::optional<QString> PreferenceStore::getString(const QString& key) const
{
    const auto v = value(key);
    if (!v || !v->isString())
        return std::nullopt;
    return v->toString();
}

std::optional<bool> PreferenceStore::getBool(const QString& key) const
{
    const auto v = value(key);
    if (!v || !v->isBool())
        return std::nullopt;
    return v->toBool();
}

std::optional<double> PreferenceStore::getDouble(const QString& key) const
{
    const auto v = value(key);
    if (!v || !v->isDouble())
        return std::nullopt;
    return v->toDouble();
}

std::optional<qint64> PreferenceStore::getInt(const QString& key) const
{
    const auto v = value(key);
    if (!v || !v->isDouble())
        return std::nullopt;
    const double d = v->toDouble();
    // Beyond 2^53 a double no longer holds every integer, and a fraction is no integer.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9007199254740992.0)
        return std::nullopt;
    // The cast is exact, since the value is now finite, whole and far inside the range of qint64:
    // 7.0 gives 7, while 7.5 was turned away above.
    return static_cast<qint64>(d);
}

std::optional<QStringList> PreferenceStore::getStringList(const QString& key) const
{
    const auto v = value(key);
    if (!v || !v->isArray())
        return std::nullopt;
    QStringList out;
    // One item of another type rejects the whole list: ["a", 1] gives none, while [] gives an
    // empty list.
    for (const QJsonValue item : v->toArray()) {
        if (!item.isString())
            return std::nullopt;
        out << item.toString();
    }
    return out;
}

Result<void> PreferenceStore::setValue(const QString& key, const QJsonValue& value)
{
    // An undefined value has no JSON form, so setting one means removing the key.
    if (value.isUndefined())
        return remove(key);
    // The change is made on a copy, so a failed _store leaves _data as it was.
    QJsonObject next = _data;
    next.insert(_fullKey(key), value);
    if (Result<void> stored = _store(next); !stored)
        return stored;
    // Sent after _store has updated _data, so a receiver that reads the key sees the new value.
    // Setting an equal value also writes and signals.
    emit changed(key);
    return {};
}

Result<void> PreferenceStore::setStringList(const QString& key, const QStringList& list)
{
    return setValue(key, QJsonArray::fromStringList(list));
}

Result<void> PreferenceStore::remove(const QString& key)
{
    // Removing an absent key succeeds without a write or a signal, and so leaves an unreadable
    // file untouched.
    if (!_data.contains(_fullKey(key)))
        return {};
    QJsonObject next = _data;
    next.remove(_fullKey(key));
    if (Result<void> stored = _store(next); !stored)
        return stored;
    emit changed(key);
    return {};
}

Result<void> PreferenceStore::_keepUnreadableCopy()
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString copy = _path + QStringLiteral(".unreadable-") + stamp;
    // The stamp counts whole seconds, so a name already taken gets "-1", then "-2" and so on; an
    // earlier copy is not overwritten.
    for (int n = 1; QFileInfo::exists(copy); ++n)
        copy = _path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    QFile source(_path);
    if (!source.exists())
        return {}; // someone removed it meanwhile: nothing left to keep
    // Written as every other file is: a cut-off copy on a full disk would be no copy at all.
    QString why;
    if (!source.open(QIODevice::ReadOnly)) {
        why = source.errorString();
    } else {
        const QByteArray bytes = source.readAll();
        // readAll can return only part of the file when reading fails, so the error is checked
        // before the bytes are accepted as a copy.
        if (source.error() != QFileDevice::NoError)
            why = source.errorString();
        else if (const Result<void> written = writeFileAtomically(copy, bytes); !written)
            why =
                written.error().isEmpty() ? QStringLiteral("the copy could not be written") : written.error();
    }
    if (!why.isEmpty())
        return Failure{QStringLiteral("cannot keep a copy of the unreadable %1: %2").arg(_path, why)};
    qWarning("preferences: the unreadable file was kept as %s", qUtf8Printable(copy));
    return {};
}

Result<void> PreferenceStore::_store(const QJsonObject& next)
{
    // If the copy fails, the write is refused and the unreadable file stays in place.
    // _unreadableKept remembers a finished copy, so that a retry after a failed write below does
    // not make a second one.
    if (_unreadableOnDisk && !_unreadableKept) {
        if (Result<void> kept = _keepUnreadableCopy(); !kept)
            return kept;
        _unreadableKept = true;
    }
    const QString folder = QFileInfo(_path).absolutePath();
    // The first write may come before start-up has made the data folder.
    if (!QDir().mkpath(folder))
        return Failure{QStringLiteral("cannot create the folder %1").arg(folder)};
    if (const Result<void> written =
            writeFileAtomically(_path, QJsonDocument(next).toJson(QJsonDocument::Compact));
        !written) {
        const QString why = written.error();
        qWarning("preferences: cannot write %s: %s", qUtf8Printable(_path), qUtf8Printable(why));
        return Failure{QStringLiteral("cannot write %1: %2").arg(_path, why)};
    }
    // Memory follows the disk only after the write succeeded. The file now holds JSON written
    // here, so later writes need no copy.
    _data = next;
    _unreadableOnDisk = false;
    return {};
}

} // namespace tivomer
