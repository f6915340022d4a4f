#pragma once

#include <functional>
#include <string>

namespace tivomer::win32 {

// One argument of a host-to-application call on "mirovat/desktop", in the few shapes the host sends:
// null, a bool, a string, a point {"x", "y"} or a wheel report {"x", "y", "delta"}. Coordinates are
// logical pixels of the main window's client area.
struct HostArgument
{
    enum class Kind { Null, Bool, String, Point, Wheel };
    Kind kind = Kind::Null;
    bool flag = false;
    std::string text;
    double x = 0;
    double y = 0;
    int delta = 0;

    static HostArgument Null() { return {}; }
    static HostArgument Bool(bool value)
    {
        HostArgument a;
        a.kind = Kind::Bool;
        a.flag = value;
        return a;
    }
    static HostArgument String(std::string value)
    {
        HostArgument a;
        a.kind = Kind::String;
        a.text = std::move(value);
        return a;
    }
    static HostArgument Point(double px, double py)
    {
        HostArgument a;
        a.kind = Kind::Point;
        a.x = px;
        a.y = py;
        return a;
    }
    static HostArgument Wheel(double px, double py, int sum)
    {
        HostArgument a = Point(px, py);
        a.kind = Kind::Wheel;
        a.delta = sum;
        return a;
    }
};

// Sends a call to the application without waiting for an answer; empty while there is no channel.
using HostSender = std::function<void(const std::string& method, const HostArgument& argument)>;

} // namespace tivomer::win32
