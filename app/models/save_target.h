#pragma once

#include <QString>

namespace tivomer {

// A calendar that new entries can be saved into, offered by a remote calendar. Its id carries the
// remote calendar's prefix ("team:", "cal:", "cal:gtasks:"); no target stands for the local calendar.
struct SaveTarget
{
    QString id{};
    QString name{};
    int color = 0; // palette index

    friend bool operator==(const SaveTarget&, const SaveTarget&) = default;
};

} // namespace tivomer
