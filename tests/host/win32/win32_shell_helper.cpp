// Plays the shell's desktop windows under Wine, whose desktop has none: a full-screen `Progman` at
// the bottom with a `SHELLDLL_DefView` holding a `SysListView32`, and a `WorkerW` made behind the
// icon view when asked with message 0x052C, as the shell does. Presses that reach the icon view are
// appended to the file in HELPER_REPORT as "press x y" (screen pixels), after a first "ready".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring reportPath;
HWND iconView = nullptr;
HWND progman = nullptr;

void Report(const std::string& line)
{
    FILE* file = _wfopen(reportPath.c_str(), L"ab");
    if (!file)
        return;
    std::fprintf(file, "%s\n", line.c_str());
    std::fclose(file);
}

LRESULT CALLBACK ShellProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == 0x052C && window == progman) {
        if (!FindWindowExW(progman, nullptr, L"WorkerW", nullptr)) {
            RECT r;
            GetClientRect(progman, &r);
            HWND worker = CreateWindowExW(0, L"WorkerW", L"", WS_CHILD | WS_VISIBLE, 0, 0, r.right, r.bottom, progman,
                                          nullptr, GetModuleHandleW(nullptr), nullptr);
            SetWindowPos(worker, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
            Report("spawned");
        }
        return 0;
    }
    if (message == WM_LBUTTONDOWN) {
        POINT p = {short(LOWORD(lparam)), short(HIWORD(lparam))};
        ClientToScreen(window, &p);
        Report("press " + std::to_string(p.x) + " " + std::to_string(p.y));
        return 0;
    }
    if (message == WM_MOUSEACTIVATE)
        return MA_NOACTIVATE;
    if (message == WM_DESTROY && window == progman)
        PostQuitMessage(0);
    return DefWindowProcW(window, message, wparam, lparam);
}

void Register(const wchar_t* name, HBRUSH background)
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = ShellProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = background;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.lpszClassName = name;
    RegisterClassExW(&wc);
}

} // namespace

int wmain()
{
    const wchar_t* path = _wgetenv(L"HELPER_REPORT");
    if (!path)
        return 2;
    reportPath = path;
    Register(L"Progman", static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    Register(L"SHELLDLL_DefView", nullptr);
    Register(L"SysListView32", static_cast<HBRUSH>(GetStockObject(DKGRAY_BRUSH)));
    Register(L"WorkerW", static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    progman = CreateWindowExW(WS_EX_TOOLWINDOW, L"Progman", L"Program Manager", WS_POPUP | WS_CLIPCHILDREN, 0, 0,
                              width, height, nullptr, nullptr, instance, nullptr);
    HWND view = CreateWindowExW(0, L"SHELLDLL_DefView", L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, width,
                                height, progman, nullptr, instance, nullptr);
    iconView = CreateWindowExW(0, L"SysListView32", L"FolderView", WS_CHILD | WS_VISIBLE, 0, 0, width, height, view,
                               nullptr, instance, nullptr);
    if (!progman || !view || !iconView)
        return 1;
    SetWindowPos(progman, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // A shell that starts tells every program's tray icon to come back.
    PostMessageW(HWND_BROADCAST, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    Report("ready");
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
