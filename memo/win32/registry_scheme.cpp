/*
 * Hands the path, with native separators, to the Win32 function that writes the keys.
 */
#include "memo/url_scheme.h"
#include "memo/win32/memo_host_window.h"

#include <QDir>

namespace brimlote {

bool registerScheme(const QString& exe)
{
    return win32::registerScheme(QDir::toNativeSeparators(exe).toStdWString());
}

} // namespace brimlote
