#pragma once

#include <QString>
#include <QStringView>

namespace tivomer {

// A version-4 UUID from 16 bytes of the system's secure random source, lower-case, 8-4-4-4-12.
QString newUuid();

// True for any UUID text in the 8-4-4-4-12 form (either case), whatever its version.
bool isUuid(QStringView text);

} // namespace tivomer
