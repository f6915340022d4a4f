#pragma once

#include "host_calls.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace tivomer::win32 {

inline constexpr UINT kTrayCallbackMessage = 0x8045;
inline constexpr UINT kTrayIconId = 1;
inline constexpr std::size_t kMaxTipUnits = 127;

struct TrayTexts
{
    std::wstring tip = L"\uD2F0\uBCF4\uBA54\uB974";
    std::wstring settings = L"\uC124\uC815 \uC5F4\uAE30";
    std::wstring today = L"\uC624\uB298\uB85C \uAC00\uAE30";
    std::wstring adjust = L"\uD06C\uAE30\u00B7\uC704\uCE58 \uC870\uC808";
    std::wstring quit = L"\uB2EC\uB825 \uB044\uAE30";
};

// The text converted from UTF-8; empty for empty or invalid UTF-8.
std::wstring Utf8ToWide(const std::string& text);

// The notification-area icon of the main window: four commands passed to the application as
// "tray", the texts after "trayLabels", and balloons for system notifications (the form that needs
// neither a start-menu shortcut nor an application id).
class Win32Tray
{
public:
    Win32Tray(HWND mainWindow, HostSender send) : _window(mainWindow), _send(std::move(send)) {}

    bool Add();
    void Remove();
    // Non-empty UTF-8 texts replace the current ones; the tip is shown again at once, the menu
    // texts the next time the menu opens.
    void SetLabels(const std::string& tip, const std::string& settings, const std::string& today,
                   const std::string& adjust, const std::string& quit);
    const TrayTexts& Texts() const { return _texts; }
    bool ShowBalloon(const std::wstring& title, const std::wstring& text);

    // The callback message's low word of lParam: the mouse message on the icon.
    void HandleCallback(LPARAM lparam);

private:
    void FillRecord(NOTIFYICONDATAW& data, UINT flags) const;
    void Send(const char* command);

    HWND _window;
    HostSender _send;
    TrayTexts _texts;
};

} // namespace tivomer::win32
