#pragma once

#include <QDebug>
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

    // The same at start-up, where nothing waits for it: a platform whose registration asks a slow
    // system command returns at once. A failure is logged when it is known.
    virtual void applyLater(bool on)
    {
        if (!apply(on))
            qWarning("auto start could not be %s", on ? "registered" : "removed");
    }
};

// The platform's registration of the program at programPath (the running program when empty).
std::unique_ptr<AutoStart> makeAutoStart(const QString& programPath = {});

} // namespace tivomer
