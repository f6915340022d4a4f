#pragma once

#include "host_calls.h"
#include "win32_desktop.h"
#include "win32_tray.h"
#include "win32_window.h"

#include <functional>
#include <memory>
#include <string>

namespace tivomer::win32 {

// The main window: frameless (its client area is the whole window), and the host's first look at
// every message before the window's own handling. A link that a second instance forwards reaches the
// link handler (the channel's "link" call) as UTF-8; the desktop mode and the tray icon start with
// the window and send their calls through the sender.
class HostWindow final : public Win32Window
{
public:
    using LinkHandler = std::function<void(const std::string& link)>;

    explicit HostWindow(LinkHandler onLink, HostSender send = {})
        : _onLink(std::move(onLink)), _send(std::move(send))
    {
    }

    // Both exist from the window's creation on, and stay after it is gone (inert then).
    Win32Desktop* Desktop() const { return _desktop.get(); }
    Win32Tray* Tray() const { return _tray.get(); }

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool OnWindowCreated() override;

private:
    void SetupDesktopChannel(HWND window);
    void PreTranslateHostMessage(UINT message, WPARAM wparam, LPARAM lparam);

    LinkHandler _onLink;
    HostSender _send;
    HWND _mainWindow = nullptr;
    UINT _taskbarCreated = 0;
    std::unique_ptr<Win32Desktop> _desktop;
    std::unique_ptr<Win32Tray> _tray;
};

} // namespace tivomer::win32
