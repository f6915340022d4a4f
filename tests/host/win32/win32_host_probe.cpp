// The host's entry as far as it stands without the UI engine: one instance per executable path,
// forwarding of a link from a second start, and the main window with its desktop mode and tray.
// Everything it hears is appended to report.txt beside the executable: "started", each forwarded
// "link", each call to the application ("call method argument") and the answers to the commands
// that a test sends in place of the application (copy data with kCommandTag to the window of class
// MIROVAT_PROBE_CONTROL, UTF-8 words). The title comes from PROBE_TITLE (its index among the titles).
#include "host_window.h"
#include "win32_start.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace tivomer::win32;

namespace {

// Marks copy data as a command. ControlProc ignores data with another tag, though it still answers
// TRUE.
constexpr ULONG_PTR kCommandTag = 0xDC10;
// Points to the window that lives on wWinMain's stack. It is set once that window is created and
// cleared when the message loop ends; while it is null, ControlProc runs no command.
HostWindow* host = nullptr;

// Keeps the executable's folder with its trailing backslash and adds the file name. Without a
// backslash in the path, find_last_of gives npos, npos + 1 wraps to 0, and the name becomes
// relative to the current directory.
std::wstring ReportPath()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path);
    folder.resize(folder.find_last_of(L'\\') + 1);
    return folder + L"report.txt";
}

// Opens and closes the file for each line, so a test polling the report sees the line as soon as
// the call returns. Binary mode keeps the line end a bare '\n'. If the file can't be opened, the
// line is dropped.
void Report(const std::string& line)
{
    FILE* file = _wfopen(ReportPath().c_str(), L"ab");
    if (!file)
        return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

// Uses "%g", which drops trailing zeros and keeps six significant digits: 120.0 becomes "120",
// 12.5 stays "12.5", and 1234567 becomes "1.23457e+06".
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Handed to HostWindow as its second callback. The kind decides which fields of the argument are
// read; a point at 12.5, 40 ends the line with "12.5,40", and a wheel adds its delta as a third
// number.
void ReportCall(const std::string& method, const HostArgument& a)
{
    std::string text;
    switch (a.kind) {
    case HostArgument::Kind::Null: text = "null"; break;
    case HostArgument::Kind::Bool: text = a.flag ? "true" : "false"; break;
    case HostArgument::Kind::String: text = a.text; break;
    case HostArgument::Kind::Point: text = Number(a.x) + "," + Number(a.y); break;
    case HostArgument::Kind::Wheel: text = Number(a.x) + "," + Number(a.y) + "," + std::to_string(a.delta); break;
    }
    Report("call " + method + " " + text);
}

// Answers "none" for a null handle, so that a window without owner or parent still fills its place
// in the state line.
std::string ClassOf(HWND window)
{
    if (!window)
        return "none";
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return WideToUtf8(name);
}

// Writes the four edges, not a size: a 300 by 200 window at 10, 20 reads "10,20,310,220".
std::string RectText(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// A layer as "parent:rect:shown|hidden".
std::string LayerText(const DesktopLayer& layer)
{
    if (!layer.Exists())
        return "none";
    RECT r = {};
    // Gives screen coordinates even for a layer that is a child of another window.
    GetWindowRect(layer.Window(), &r);
    // IsWindowVisible also looks at the parents, so a layer with a hidden parent reads "hidden"
    // even if its own visible style is set.
    return ClassOf(GetParent(layer.Window())) + ":" + RectText(r) + ":" +
           (IsWindowVisible(layer.Window()) ? "shown" : "hidden");
}

// The classes of the shell desktop's children, top first, the host's layers named by their role.
std::string DesktopChildren(const Win32Desktop& d)
{
    HWND desktop = FindWindowW(L"Progman", nullptr);
    if (!desktop)
        return "none";
    std::string out;
    // GW_CHILD starts at the topmost child and GW_HWNDNEXT steps down the Z order, so the list
    // shows which layer lies above the icons.
    for (HWND child = GetWindow(desktop, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        const std::string name = child == d.MainLayer().Window()        ? "main"
                                 : child == d.PanelLayer().Window()     ? "panel"
                                 : child == d.HighlightLayer().Window() ? "highlight"
                                                                        : ClassOf(child);
        out += (out.empty() ? "" : ",") + name;
    }
    return out;
}

// Builds the whole answer to "state" as one line of key=value words. It dereferences host, so it
// may run only while the window exists; RunCommand is its only caller.
std::string State()
{
    const Win32Desktop& d = *host->Desktop();
    HWND window = host->Handle();
    RECT r = {};
    GetWindowRect(window, &r);
    RECT region = {};
    // GetWindowRgn copies into a region that must already exist, hence the empty one made here.
    // The copy belongs to this function and is deleted once its box is read.
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    // ERROR means that the window has no region. The box is then that of the empty region, so
    // "none" is printed in its place.
    const int kind = GetWindowRgn(window, rgn);
    GetRgnBox(rgn, &region);
    DeleteObject(rgn);
    const LONG_PTR ex = GetWindowLongPtrW(window, GWL_EXSTYLE);
    std::ostringstream out;
    out << "state pinned=" << d.Pinned() << " pass=" << d.PassThrough() << " layermode=" << d.LayerMode()
        << " hook=" << d.HookInstalled() << " owner=" << ClassOf(GetWindow(window, GW_OWNER))
        << " transparent=" << ((ex & WS_EX_TRANSPARENT) != 0) << " caption=" << ((GetWindowLongPtrW(window, GWL_STYLE) & WS_CAPTION) != 0)
        << " window=" << RectText(r) << " region=" << (kind == ERROR ? "none" : RectText(region))
        << " main=" << LayerText(d.MainLayer()) << " panel=" << LayerText(d.PanelLayer())
        << " highlight=" << d.HighlightedCell() << ":" << LayerText(d.HighlightLayer())
        << " desktop=" << DesktopChildren(d);
    return out.str();
}

// A negative count asks for a full picture of four bytes per pixel, so 20 by 10 gives 800 bytes.
// Any other count is taken as it is, which lets a test present a buffer that doesn't match the
// stated size.
std::vector<unsigned char> Pixels(int width, int height, long long bytes)
{
    if (bytes < 0)
        bytes = (long long)width * height * 4;
    // An opaque blue, so that a screenshot tells the picture from the grey desktop.
    static const unsigned char blue[4] = {0x20, 0x60, 0xC0, 0xFF};
    std::vector<unsigned char> pixels(static_cast<std::size_t>(bytes));
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = blue[i % 4];
    return pixels;
}

// The first word picks the branch and the rest of the line is read as its arguments. Only some
// commands write a reply; an unknown word does nothing and leaves no line in the report.
void RunCommand(const std::string& line)
{
    std::istringstream in(line);
    std::string name;
    in >> name;
    Win32Desktop& d = *host->Desktop();
    if (name == "pin") {
        Report(std::string("reply pin ") + (d.PinToDesktop() ? "true" : "false"));
    } else if (name == "unpin") {
        Report(std::string("reply unpin ") + (d.UnpinFromDesktop() ? "true" : "false"));
    } else if (name == "interactive") {
        int value = 0;
        in >> value;
        d.SetInteractiveMode(value != 0);
    } else if (name == "area") {
        int x = 0, y = 0, w = 0, h = 0;
        in >> x >> y >> w >> h;
        // Turns a size into edges: "area 10 20 300 200" becomes {10, 20, 310, 220}. A width or
        // height of zero or less passes a default AreaRect instead.
        d.SetMouseArea(w > 0 && h > 0 ? AreaRect{x, y, x + w, y + h} : AreaRect{});
    } else if (name == "header") {
        double height = 0;
        in >> height;
        d.SetHeaderHeight(height);
    } else if (name == "frame" || name == "panel") {
        int w = 0, h = 0, corner = 0;
        // Stays -1 if the command ends before this number, since reading at the end of the stream
        // leaves the variable alone. Pixels then works out the full size: "frame 10 10" sends 400
        // bytes, "frame 10 10 399" one too few.
        long long bytes = -1;
        in >> w >> h;
        // Only a panel has a corner, and it stands between the size and the byte count, as in
        // "panel 300 200 3".
        if (name == "panel")
            in >> corner;
        in >> bytes;
        const auto px = Pixels(w, h, bytes);
        if (name == "frame")
            d.PresentLayerFrame(w, h, px.data(), px.size());
        else
            d.PresentPanelFrame(w, h, corner, px.data(), px.size());
    } else if (name == "panelhide") {
        d.HidePanel();
    } else if (name == "cells") {
        // The first number is the alpha and all the numbers after it are cell values, up to the
        // end of the line or the first word that isn't a number.
        double alpha = 0, value = 0;
        in >> alpha;
        std::vector<double> cells;
        while (in >> value)
            cells.push_back(value);
        d.SetHighlightCells(std::move(cells), alpha);
    } else if (name == "labels" || name == "balloon") {
        std::string rest;
        // Takes the rest of the line with its inner spaces, because labels and balloon texts may
        // hold several words; '|' separates them.
        std::getline(in >> std::ws, rest);
        std::vector<std::string> parts;
        std::istringstream split(rest);
        for (std::string part; std::getline(split, part, '|');)
            parts.push_back(part);
        // Makes parts[0] to parts[4] valid whatever was sent: missing texts become empty and extra
        // ones are dropped.
        parts.resize(5);
        if (name == "labels")
            host->Tray()->SetLabels(parts[0], parts[1], parts[2], parts[3], parts[4]);
        else
            Report(std::string("reply balloon ") +
                   (host->Tray()->ShowBalloon(Utf8ToWide(parts[0]), Utf8ToWide(parts[1])) ? "true" : "false"));
    } else if (name == "readd") {
        Report(std::string("reply readd ") + (host->Tray()->Add() ? "true" : "false"));
    } else if (name == "state") {
        Report(State());
    } else if (name == "close") {
        DestroyWindow(host->Handle());
    }
}

// The data belongs to the sender and is valid only during this message, so it is copied by its
// stated length; no terminating NUL is needed. The command runs before the message returns, so a
// sender using SendMessage finds the reply already in the report.
LRESULT CALLBACK ControlProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_COPYDATA && host) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        if (data && data->dwData == kCommandTag && data->lpData)
            RunCommand(std::string(static_cast<const char*>(data->lpData), data->cbData));
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

} // namespace

// A second start leaves before it makes any window: it forwards a link if it has one, exits with 0
// and doesn't write "started". The first start makes the main window, then the control window, and
// runs the message loop for both.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int)
{
    if (IsSecondInstance()) {
        const std::wstring link = ExtractLinkArgument(commandLine);
        if (!link.empty())
            ForwardLink(link);
        return 0;
    }
    const char* index = std::getenv("PROBE_TITLE");
    // Text that isn't a number counts as 0, and an index outside 0 to 2 also falls back to the
    // first title.
    const int title = index ? std::atoi(index) : 0;
    HostWindow window([](const std::string& link) { Report("link " + link); }, ReportCall);
    if (!window.CreateScaled(kWindowTitles[title >= 0 && title < 3 ? title : 0], {100, 100}, {1000, 600}))
        return 1;
    // Set before the control window exists, so that a command can't arrive there while host is
    // still null.
    host = &window;
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = ControlProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"MIROVAT_PROBE_CONTROL";
    RegisterClassExW(&wc);
    // Never shown, as it lacks WS_VISIBLE; a test finds it by its class name.
    CreateWindowExW(WS_EX_TOOLWINDOW, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance, nullptr);
    window.SetQuitWhenClosed(true);
    window.ShowNormal();
    // Written only after the control window exists, so a test that waits for this line can send
    // commands at once.
    Report("started");
    MSG message;
    // GetMessageW returns 0 for WM_QUIT and -1 for an error; comparing with 0 ends the loop on
    // both.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    host = nullptr;
    return 0;
}
