#pragma once

#include <QString>

// Pieces of the rewriter that its checks share (the fuzz target among them).
namespace tivomer::ics {

// The name of a content line: the text before the first ":" or ";", upper-cased.
QString lineName(const QString& line);

} // namespace tivomer::ics
