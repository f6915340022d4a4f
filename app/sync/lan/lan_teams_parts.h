#pragma once

// What the parts of LanTeams share: the keys derived from a team key, the reading and writing of the
// JSON bodies on the network, and the forms of stored values. Internal to app/sync/lan.

#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/team_calendar.h"
#include "common/utc_instant.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>
#include <optional>

namespace tivomer::lan_parts {

inline const QByteArray kSalt = "mirovat lan v1";

inline const QHash<QByteArray, QByteArray> kJsonType{{"Content-Type", "application/json; charset=utf-8"}};

inline QByteArray teamKeyBytes(const QString& key)
{
    const QByteArray raw = QByteArray::fromHex(key.toLatin1());
    return raw.size() * 2 == key.size() && !raw.isEmpty() ? raw : key.toUtf8();
}

inline QByteArray authKey(const QString& key, const QString& teamId)
{
    return lan_crypto::hkdf(teamKeyBytes(key), kSalt, "sync auth\n" + teamId.toUtf8());
}

inline QByteArray rowsKey(const QString& key, const QString& teamId)
{
    return lan_crypto::hkdf(teamKeyBytes(key), kSalt, "sync rows\n" + teamId.toUtf8());
}

inline QByteArray authKey(const TeamCalendar& t)
{
    return authKey(t.key, t.id);
}

inline QByteArray rowsKey(const TeamCalendar& t)
{
    return rowsKey(t.key, t.id);
}

inline QByteArray compact(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

inline std::optional<QJsonObject> parseObject(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

inline std::optional<QByteArray> base64Field(const QJsonObject& o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    if (!v.isString())
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// A team key or PC secret as this PC writes it in the clear: 32 lower-case hexadecimal digits.
inline bool isPlainHex32(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(text).hasMatch();
}

// The time of what stands in for a row not yet heard of: 2000-01-01T00:00:00Z.
inline const UtcInstant kPlaceholderTime = UtcInstant::fromMSecs(946'684'800'000);

inline bool isPcId(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{16}$"));
    return pattern.match(text).hasMatch();
}

} // namespace tivomer::lan_parts
