/*
 * Skips the registration when the stored path already equals exe, and records exe only after
 * success.
 */
#include "memo/url_scheme.h"

#include "memo/store.h"

namespace brimlote {

void registerOnce(Store& store, const QString& exe)
{
    if (exe.isEmpty() || store.meta(QStringLiteral("registered_exe")) == exe)
        return;
    if (registerScheme(exe))
        store.setMeta(QStringLiteral("registered_exe"), exe);
}

} // namespace brimlote
