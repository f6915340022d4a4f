#include "win32_tray.h"

#include "win32_window.h"

#include <shellapi.h>

#include <cwchar>

namespace tivomer::win32 {

namespace {

template<std::size_t N>
void CopyCut(wchar_t (&target)[N], const std::wstring& text, std::size_t limit)
{
    const std::size_t units = std::min({text.size(), limit, N - 1});
    std::wmemcpy(target, text.data(), units);
    target[units] = L'\0';
}

void Replace(std::wstring& target, const std::string& utf8)
{
    std::wstring text = Utf8ToWide(utf8);
    if (!text.empty())
        target = std::move(text);
}

enum MenuItem : UINT { kSettings = 1, kToday, kAdjust, kQuit };

} // namespace

std::wstring Utf8ToWide(const std::string& text)
{
    if (text.empty() || text.size() > INT32_MAX)
        return {};
    const int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
    if (units <= 0)
        return {};
    std::wstring out(std::size_t(units), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), out.data(), units);
    return out;
}

void Win32Tray::FillRecord(NOTIFYICONDATAW& data, UINT flags) const
{
    data = {};
    data.cbSize = sizeof(data);
    data.hWnd = _window;
    data.uID = kTrayIconId;
    data.uFlags = flags;
    data.uCallbackMessage = kTrayCallbackMessage;
    CopyCut(data.szTip, _texts.tip, kMaxTipUnits);
}

bool Win32Tray::Add()
{
    NOTIFYICONDATAW data;
    FillRecord(data, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    data.hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    const bool added = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    if (data.hIcon)
        DestroyIcon(data.hIcon);
    return added;
}

void Win32Tray::Remove()
{
    NOTIFYICONDATAW data;
    FillRecord(data, 0);
    Shell_NotifyIconW(NIM_DELETE, &data);
}

void Win32Tray::SetLabels(const std::string& tip, const std::string& settings, const std::string& today,
                          const std::string& adjust, const std::string& quit)
{
    Replace(_texts.tip, tip);
    Replace(_texts.settings, settings);
    Replace(_texts.today, today);
    Replace(_texts.adjust, adjust);
    Replace(_texts.quit, quit);
    NOTIFYICONDATAW data;
    FillRecord(data, NIF_TIP);
    Shell_NotifyIconW(NIM_MODIFY, &data);
}

bool Win32Tray::ShowBalloon(const std::wstring& title, const std::wstring& text)
{
    NOTIFYICONDATAW data;
    FillRecord(data, NIF_INFO);
    CopyCut(data.szInfoTitle, title, 63);
    CopyCut(data.szInfo, text, 255);
    data.dwInfoFlags = NIIF_INFO;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

void Win32Tray::Send(const char* command)
{
    if (_send)
        _send("tray", HostArgument::String(command));
}

void Win32Tray::HandleCallback(LPARAM lparam)
{
    const UINT mouse = LOWORD(lparam);
    if (mouse == WM_LBUTTONUP) {
        Send("settings");
        return;
    }
    if (mouse != WM_CONTEXTMENU && mouse != WM_RBUTTONUP)
        return;
    HMENU menu = CreatePopupMenu();
    if (!menu)
        return;
    AppendMenuW(menu, MF_STRING, kSettings, _texts.settings.c_str());
    AppendMenuW(menu, MF_STRING, kToday, _texts.today.c_str());
    AppendMenuW(menu, MF_STRING, kAdjust, _texts.adjust.c_str());
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kQuit, _texts.quit.c_str());
    POINT cursor = {};
    GetCursorPos(&cursor);
    SetForegroundWindow(_window);
    const UINT chosen = UINT(TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, cursor.x, cursor.y, 0,
                                            _window, nullptr));
    DestroyMenu(menu);
    switch (chosen) {
    case kSettings: Send("settings"); break;
    case kToday: Send("today"); break;
    case kAdjust: Send("adjust"); break;
    case kQuit: Send("quit"); break;
    default: break;
    }
}

} // namespace tivomer::win32
