// Test helper under Wine. "launch": starts the program in LAUNCH_EXE with the exact command line in
// LAUNCH_CMDLINE and answers its exit code. "raw": sends hand-made copy-data messages to the running
// host window, some without a terminating NUL.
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

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"launch")
        return Launch();
    if (mode == L"raw")
        return Raw();
    return 2;
}
