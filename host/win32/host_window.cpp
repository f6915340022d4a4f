#include "host_window.h"

#include "win32_start.h"

namespace tivomer::win32 {

bool HostWindow::OnWindowCreated()
{
    if (!Win32Window::OnWindowCreated())
        return false;
    SetupDesktopChannel(Handle());
    return true;
}

void HostWindow::SetupDesktopChannel(HWND window)
{
    _mainWindow = window;
    _taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    _desktop = std::make_unique<Win32Desktop>(window, _send);
    _tray = std::make_unique<Win32Tray>(window, _send);
    _tray->Add();
}

void HostWindow::PreTranslateHostMessage(UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_COPYDATA && _onLink && lparam) {
        const std::string link = WideToUtf8(ReadLinkCopyData(reinterpret_cast<const COPYDATASTRUCT*>(lparam)));
        if (!link.empty())
            _onLink(link);
        return;
    }
    if (!_tray || !_desktop)
        return;
    if (message == kTrayCallbackMessage) {
        _tray->HandleCallback(lparam);
    } else if (_taskbarCreated && message == _taskbarCreated) {
        _tray->Add();
    } else if (message == WM_DESTROY) {
        _tray->Remove();
        _desktop->OnMainWindowDestroyed();
    } else {
        _desktop->HandleMessage(message, wparam, lparam);
    }
}

LRESULT HostWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // No exception may cross the system's call of the window procedure: the desktop mode's handling
    // of one message is dropped instead, and the window's own handling still runs.
    try {
        PreTranslateHostMessage(message, wparam, lparam);
    } catch (...) {
    }
    if (message == WM_NCCALCSIZE && wparam == TRUE)
        return 0;
    return Win32Window::HandleMessage(window, message, wparam, lparam);
}

} // namespace tivomer::win32
