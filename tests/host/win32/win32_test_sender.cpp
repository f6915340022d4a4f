// Test helper under Wine. "launch": starts the program in LAUNCH_EXE with the exact command line in
// LAUNCH_CMDLINE and answers its exit code. "raw": sends hand-made copy-data messages to the running
// host window, some without a terminating NUL. "call words...": hands the probe one command as the
// application would. "tray n": the tray callback with mouse
// message n. "menu key...": right-clicks the tray icon and, once its menu shows, presses the keys
// (virtual-key codes) in it, and ends when it has closed.
#include "win32_start.h"

#include <cstdlib>
#include <string>

using namespace tivomer::win32;

namespace {

std::wstring Environment(const wchar_t* name)
{
    const wchar_t* value = _wgetenv(name);
    return value ? value : L"";
}

int Launch()
{
    const std::wstring exe = Environment(L"LAUNCH_EXE");
    std::wstring line = Environment(L"LAUNCH_CMDLINE");
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return 100;
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0)
        return 101;
    DWORD code = 102;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return int(code);
}

void Send(HWND window, ULONG_PTR tag, const std::wstring& text, DWORD bytes)
{
    COPYDATASTRUCT data = {tag, bytes, const_cast<wchar_t*>(text.c_str())};
    SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
}

int Raw()
{
    HWND window = nullptr;
    for (const wchar_t* title : kWindowTitles)
        if (!window)
            window = FindWindowW(kWindowClass, title);
    if (!window)
        return 3;
    const std::wstring exact = L"mirovat://raw/exact";
    Send(window, kLinkCopyDataTag, exact, DWORD(exact.size() * 2)); // no NUL sent
    const std::wstring odd = L"mirovat://raw/odd";
    Send(window, kLinkCopyDataTag, odd, DWORD(odd.size() * 2 + 1));
    const std::wstring cut = L"mirovat://raw/cut-here";
    Send(window, kLinkCopyDataTag, cut, DWORD(14 * 2)); // declares only "mirovat://raw/"
    Send(window, 0xDC02, L"mirovat://raw/other-tag", 48);
    Send(window, kLinkCopyDataTag, L"", 2);
    const std::wstring last = L"mirovat://raw/last";
    Send(window, kLinkCopyDataTag, last, DWORD((last.size() + 1) * 2));
    return 0;
}

HWND HostWindowHandle()
{
    for (const wchar_t* title : kWindowTitles)
        if (HWND window = FindWindowW(kWindowClass, title))
            return window;
    return nullptr;
}

int Call(int argc, wchar_t** argv)
{
    std::wstring text;
    for (int i = 2; i < argc; ++i)
        text += (i > 2 ? L" " : L"") + std::wstring(argv[i]);
    const std::string utf8 = WideToUtf8(text);
    HWND control = FindWindowW(L"MIROVAT_PROBE_CONTROL", nullptr);
    if (!control)
        return 3;
    COPYDATASTRUCT data = {0xDC10, DWORD(utf8.size()), const_cast<char*>(utf8.data())};
    SendMessageW(control, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    return 0;
}

int Tray(int argc, wchar_t** argv)
{
    HWND window = HostWindowHandle();
    if (!window || argc < 3)
        return 3;
    SendMessageW(window, 0x8045, 1, LPARAM(_wtoi(argv[2])));
    return 0;
}

int Menu(int argc, wchar_t** argv)
{
    HWND window = HostWindowHandle();
    if (!window)
        return 3;
    // Posted: the menu runs modally inside the host's handling of it.
    PostMessageW(window, 0x8045, 1, WM_RBUTTONUP);
    HWND menu = nullptr;
    for (int tries = 0; tries < 400 && !menu; ++tries) {
        menu = FindWindowW(L"#32768", nullptr);
        if (menu && !IsWindowVisible(menu))
            menu = nullptr;
        if (!menu)
            Sleep(25);
    }
    if (!menu)
        return 6;
    for (int i = 2; i < argc; ++i) {
        const WPARAM key = WPARAM(_wtoi(argv[i]));
        PostMessageW(menu, WM_KEYDOWN, key, 1);
        PostMessageW(menu, WM_KEYUP, key, 0xC0000001);
    }
    // Done when the menu has closed, so the next one is a menu of its own.
    for (int tries = 0; tries < 400 && IsWindow(menu) && IsWindowVisible(menu); ++tries)
        Sleep(25);
    return IsWindow(menu) && IsWindowVisible(menu) ? 7 : 0;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"launch")
        return Launch();
    if (mode == L"raw")
        return Raw();
    if (mode == L"call")
        return Call(argc, argv);
    if (mode == L"tray")
        return Tray(argc, argv);
    if (mode == L"menu")
        return Menu(argc, argv);
    return 2;
}
