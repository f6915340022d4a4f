/*
 * Turns a queued task write into JSON and back, so that an unsent write outlives a restart; one
 * read back has no live task until a task service restores it.
 */
#include "app/sync/caldav/task_lists.h"

namespace tivomer {

QJsonObject TaskWrite::toJson() const
{
    const GoogleTask& t = wanted;
    const char* name = op == Op::create ? "create" : op == Op::update ? "update" : "remove";
    // The live task's id wins: an update queued under new-k3 is stored under Google's id once the
    // creation is answered.
    return {{"op", QLatin1String(name)},
            {"id", live ? live->id : t.id},
            {"title", t.title},
            {"due", t.due.toString(Qt::ISODate)},
            {"done", t.done},
            {"notes", t.notes}};
}

std::optional<TaskWrite> TaskWrite::fromJson(const QJsonObject& o)
{
    const QString op = o.value("op").toString();
    TaskWrite w;
    if (op == u"create")
        w.op = Op::create;
    else if (op == u"update")
        w.op = Op::update;
    else if (op == u"remove")
        w.op = Op::remove;
    else
        return std::nullopt;
    const QString id = o.value("id").toString();
    // Due need only be a string: text that is no ISO date gives an invalid QDate.
    if (id.isEmpty() || !o.value("title").isString() || !o.value("due").isString())
        return std::nullopt;
    w.wanted = {.id = id,
                .title = o.value("title").toString(),
                .due = QDate::fromString(o.value("due").toString(), Qt::ISODate),
                .done = o.value("done").toBool(),
                .notes = o.value("notes").toString()};
    return w;
}

} // namespace tivomer
