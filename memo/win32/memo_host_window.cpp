/*
 * Lets one running program receive the commands of later starts. The mutex tells a second instance
 * that it is one; forward then finds the first instance's message-only window and sends it the
 * command as WM_COPYDATA, which procedure unpacks and gives to the handler stored by create.
 * registerScheme writes the registry keys through which a link starts the program with --url.
 */
#include "memo/win32/memo_host_window.h"

namespace brimlote::win32 {

std::wstring commandFromCopyData(const COPYDATASTRUCT* data)
{
    if (!data || data->cbData <= 1 || !data->lpData)
        return {};
    // Whole characters only: 7 bytes give 3 units, and the odd byte is ignored. The text needs no
    // closing NUL, as the loop also stops at this count.
    const size_t units = data->cbData / sizeof(wchar_t);
    const auto* text = static_cast<const wchar_t*>(data->lpData);
    size_t length = 0;
    while (length < units && text[length] != L'\0')
        ++length;
    return std::wstring(text, length);
}

HostWindow::~HostWindow()
{
    if (_window)
        DestroyWindow(_window);
    if (_mutex)
        CloseHandle(_mutex);
}

bool HostWindow::isSecondInstance()
{
    _mutex = CreateMutexW(nullptr, FALSE, mutexName);
    // An existing mutex still yields a valid handle, so only the error code tells the cases apart,
    // and it must be read before another call changes it.
    if (_mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(_mutex);
        _mutex = nullptr;
        return true;
    }
    return false;
}

bool HostWindow::create(CommandHandler onCommand, std::function<void()> onEndSession)
{
    _onCommand = std::move(onCommand);
    _onEndSession = std::move(onEndSession);
    const HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &HostWindow::procedure;
    wc.hInstance = module;
    wc.hIcon = LoadIconW(module, MAKEINTRESOURCEW(1));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    wc.lpszClassName = hostClassName;
    RegisterClassExW(&wc);
    _window = CreateWindowExW(0, hostClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    if (!_window)
        return false;
    // Messages sent during creation arrive before this pointer is set, which is why procedure
    // checks self.
    SetWindowLongPtrW(_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

LRESULT CALLBACK HostWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<HostWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // wParam is zero when the session does not end after all.
        if (wParam && self && self->_onEndSession)
            self->_onEndSession();
        return 0;
    case WM_COPYDATA: {
        // Answered TRUE whatever it holds; dwData is not examined.
        const std::wstring command = commandFromCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lParam));
        if (!command.empty() && self && self->_onCommand)
            self->_onCommand(command);
        return TRUE;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

bool HostWindow::forward(const std::wstring& command)
{
    HWND host = nullptr;
    for (int attempt = 0; attempt < 50; ++attempt) {
        host = FindWindowExW(HWND_MESSAGE, nullptr, hostClassName, nullptr);
        if (host)
            break;
        // The first instance may hold the mutex before its window exists, so the search goes on
        // for about five seconds.
        Sleep(100);
    }
    if (!host)
        return false;
    // Lets the receiving process bring its window to the front, which Windows otherwise restricts.
    AllowSetForegroundWindow(ASFW_ANY);
    const std::wstring text = command.empty() ? std::wstring(L"new") : command;
    COPYDATASTRUCT data{};
    data.dwData = commandCopyDataKind;
    // No closing NUL is counted: "new" is sent as 6 bytes.
    data.cbData = DWORD(text.size() * sizeof(wchar_t));
    data.lpData = const_cast<wchar_t*>(text.data());
    // SendMessageW returns only after the receiver has answered, so text outlives its use there.
    SendMessageW(host, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    return true;
}

namespace {

void setString(HKEY key, const wchar_t* name, const std::wstring& value)
{
    // The size of a REG_SZ value is in bytes and includes the closing NUL, so an empty string
    // takes 2.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(wchar_t)));
}

} // namespace

bool registerScheme(const std::wstring& exePath)
{
    HKEY root = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\brimlote", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &root, nullptr) != ERROR_SUCCESS)
        return false;
    setString(root, nullptr, L"URL:Brimlote");
    setString(root, L"URL Protocol", L"");
    RegCloseKey(root);
    HKEY command = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\brimlote\\shell\\open\\command", 0, nullptr, 0,
                        KEY_ALL_ACCESS, nullptr, &command, nullptr) != ERROR_SUCCESS)
        return false;
    // Both quotes matter: a path or link with spaces stays one argument.
    setString(command, nullptr, L"\"" + exePath + L"\" --url \"%1\"");
    RegCloseKey(command);
    HKEY run = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0, KEY_SET_VALUE,
                      &run) == ERROR_SUCCESS) {
        // Neither a missing key nor a missing value changes the result.
        RegDeleteValueW(run, L"Brimlote");
        RegCloseKey(run);
    }
    return true;
}

} // namespace brimlote::win32
