#pragma once

#include <QString>

#include <memory>

namespace tivomer {

// The calendar's start at the user's log-in: on Windows the value "Mirovat" under the user's Run
// key, on Linux an XDG autostart file. Written again at every start, so a moved program follows.
class AutoStart
{
public:
    virtual ~AutoStart() = default;

    // On registers programPath, off removes the registration; false when that could not be done.
    [[nodiscard]] virtual bool apply(bool on) = 0;
};

// The platform's registration of the program at programPath (the running program when empty).
std::unique_ptr<AutoStart> makeAutoStart(const QString& programPath = {});

} // namespace tivomer
