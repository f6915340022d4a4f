#pragma once

#include "win32_window.h"

#include <functional>
#include <string>

namespace tivomer::win32 {

// The main window: frameless (its client area is the whole window), and the host's first look at
// every message before the window's own handling. A link that a second instance forwards reaches the
// link handler (the channel's "link" call) as UTF-8.
class HostWindow final : public Win32Window
{
public:
    using LinkHandler = std::function<void(const std::string& link)>;

    explicit HostWindow(LinkHandler onLink) : _onLink(std::move(onLink)) {}

protected:
    LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
    bool OnWindowCreated() override;

private:
    void SetupDesktopChannel(HWND window);
    void PreTranslateHostMessage(UINT message, WPARAM wparam, LPARAM lparam);

    LinkHandler _onLink;
    HWND _mainWindow = nullptr;
    UINT _taskbarCreated = 0;
};

} // namespace tivomer::win32
