#pragma once

#include <QtGlobal>

#include <exception>
#include <utility>

namespace tivomer {

// Where the host's exceptions stop: the event loop carries none, so every slot, timer and callback
// the toolkit calls runs its body through this, which logs the failure and carries on.
template<typename Work>
bool hostGuarded(const char* what, Work&& work) noexcept
{
    try {
        std::forward<Work>(work)();
        return true;
    } catch (const std::exception& e) {
        qWarning("mirovat_sync: %s failed: %s", what, e.what());
    } catch (...) {
        qWarning("mirovat_sync: %s failed", what);
    }
    return false;
}

} // namespace tivomer
