#pragma once

#include <QString>

namespace brimlote {

// Where log lines go: log.txt in this folder. Set once at start.
void setLogFolder(const QString& folder);
// One line "HH:MM:SS.mmm message". A log over 204800 bytes starts anew; failures lose the line.
void logf(const QString& message);

} // namespace brimlote
