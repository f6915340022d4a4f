#pragma once

#include "app/models/entry.h"

#include <QDate>
#include <QString>

// Texts shown for entries: they read the clock or the interface language, so they live with the
// texts and the entry model stays plain data.
namespace tivomer {

// "D-day", "D-3" (ahead) or "D+3" (past), counted from today.
QString ddayLabel(const QDate& date);
// "고친 사람: {name} · {time}" in the interface language, with by and editedAt.
QString editedLabel(const Entry& entry);
// modifiedAt in local time: month and day with the weekday, a blank, the clock time.
QString editedAt(const Entry& entry);

} // namespace tivomer
