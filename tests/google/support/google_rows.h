#pragma once
// Rows as the fake Google server holds them, shared by the task and the sync tests.

#include "app/sync/google/google_tasks.h"

#include <QDate>
#include <QJsonObject>
#include <optional>

namespace tivomer::testing {

// A day of next month: always ahead, whatever today is.
inline QDate day(int d)
{
    const QDate next = QDate::currentDate().addMonths(1);
    return QDate(next.year(), next.month(), d);
}

// A task list item; more overrides or adds members.
inline QJsonObject task(const QString& id, const QString& title, std::optional<QDate> due, const QJsonObject& more = {})
{
    QJsonObject t{{"id", id}, {"title", title}, {"status", "needsAction"}};
    if (due)
        t.insert("due", google::taskDue(*due));
    for (auto it = more.begin(); it != more.end(); ++it)
        t.insert(it.key(), it.value());
    return t;
}

} // namespace tivomer::testing
