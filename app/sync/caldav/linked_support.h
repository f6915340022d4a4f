#pragma once

// Small pieces the parts of the linked-accounts service share.

#include "app/platform/error_boundary.h"
#include "common/utc_instant.h"

#include <QCoro/QCoroTask>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace tivomer::linked {

inline UtcInstant stamp()
{
    return UtcInstant::fromMicros(946684800LL * 1000000); // 2000-01-01T00:00:00Z
}

// The resource href of an event's entry id: "cal:" + href, "#" + occurrence for one of a series.
inline QString hrefOfId(const QString& id)
{
    const QString rest = id.mid(4);
    const qsizetype hash = rest.indexOf(u'#');
    return hash < 0 ? rest : rest.left(hash);
}

// The list href of a task's entry id: "gtask:" + list id + "/" + task id gives "gtasks:" + list id.
inline QString taskListOf(const QString& id)
{
    const qsizetype slash = id.lastIndexOf(u'/');
    return slash < 6 ? QString() : QStringLiteral("gtasks:") + id.mid(6, slash - 6);
}

inline QString compact(const QJsonValue& value)
{
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

inline QJsonDocument readJson(const std::optional<QJsonValue>& value)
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
inline void detach(QCoro::Task<> task)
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
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;

private:
    F _f;
};

} // namespace tivomer::linked
