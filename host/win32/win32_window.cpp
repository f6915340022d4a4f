#include "win32_window.h"

#include "win32_start.h"

#include <dwmapi.h>
#include <shellscalingapi.h>

namespace tivomer::win32 {

namespace {

int liveWindows = 0;
bool classRegistered = false;

// Not in every SDK's headers.
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr UINT kDwmColorizationColorChanged = 0x0320;

UINT DpiNearest(POINT point)
{
    HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONEAREST);
    UINT dpiX = 96, dpiY = 96;
    if (!monitor || FAILED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY)))
        return 96;
    return dpiX;
}

} // namespace

RECT ScaleToDpi(LogicalPoint origin, LogicalSize size, UINT dpi)
{
    const double scale = double(dpi) / 96.0;
    RECT r;
    r.left = LONG(origin.x * scale);
    r.top = LONG(origin.y * scale);
    r.right = r.left + LONG(size.width * scale);
    r.bottom = r.top + LONG(size.height * scale);
    return r;
}

std::optional<bool> ReadAppsUseDarkTheme()
{
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value == 0;
}

UINT ResizeHitTest(bool left, bool top, bool right, bool bottom)
{
    if ((left && right) || (top && bottom))
        return HTNOWHERE;
    if (top)
        return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    if (bottom)
        return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    return left ? HTLEFT : right ? HTRIGHT : HTNOWHERE;
}

Win32Window::Win32Window()
{
    ++liveWindows;
}

Win32Window::~Win32Window()
{
    --liveWindows;
    Destroy();
}

bool Win32Window::IsClassRegistered()
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    return GetClassInfoExW(GetModuleHandleW(nullptr), kWindowClass, &wc) != 0;
}

bool Win32Window::CreateScaled(const std::wstring& title, LogicalPoint origin, LogicalSize size)
{
    Destroy();
    if (!classRegistered) {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(kIconResource));
        wc.lpszClassName = kWindowClass;
        wc.lpfnWndProc = WindowProcedure;
        RegisterClassExW(&wc);
        classRegistered = true;
    }
    const RECT r = ScaleToDpi(origin, size, DpiNearest(POINT{origin.x, origin.y}));
    HWND window = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, r.left, r.top,
                                  r.right - r.left, r.bottom - r.top, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    ApplySystemTheme(window);
    return OnWindowCreated();
}

// The pointer's capture goes back to the system, which then runs its move or size loop as if the
// caption or the border had been pressed.
void Win32Window::StartMove()
{
    if (!_window)
        return;
    ReleaseCapture();
    SendMessageW(_window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
}

void Win32Window::StartResize(UINT hitTest)
{
    if (!_window || hitTest < HTLEFT || hitTest > HTBOTTOMRIGHT)
        return;
    ReleaseCapture();
    SendMessageW(_window, WM_NCLBUTTONDOWN, hitTest, 0);
}

void Win32Window::ShowNormal()
{
    ShowWindow(_window, SW_SHOWNORMAL);
}

void Win32Window::Destroy()
{
    OnWindowDestroyed();
    if (_window) {
        HWND window = _window;
        _window = nullptr;
        DestroyWindow(window);
    }
    // Inside the destroy message the class still has its window and cannot go yet; the outer
    // Destroy, after DestroyWindow returned, unregisters it.
    if (liveWindows == 0 && classRegistered && UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr)))
        classRegistered = false;
}

void Win32Window::SetContentWindow(HWND content)
{
    _content = content;
    SetParent(content, _window);
    const RECT frame = ClientArea();
    MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    SetFocus(content);
}

RECT Win32Window::ClientArea() const
{
    RECT frame = {};
    GetClientRect(_window, &frame);
    return frame;
}

void Win32Window::ApplySystemTheme(HWND window)
{
    const std::optional<bool> dark = ReadAppsUseDarkTheme();
    if (!dark)
        return;
    const BOOL value = *dark ? TRUE : FALSE;
    DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &value, sizeof(value));
    _appliedDark = *dark;
}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* self = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        using EnableScaling = BOOL(WINAPI*)(HWND);
        if (HMODULE user32 = GetModuleHandleW(L"User32.dll"))
            if (auto enable = reinterpret_cast<EnableScaling>(
                    reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling"))))
                enable(window);
        self->_window = window;
        return DefWindowProcW(window, message, wparam, lparam);
    }
    if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
        return self->HandleMessage(window, message, wparam, lparam);
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_DESTROY:
        _window = nullptr;
        Destroy();
        if (_quitWhenClosed)
            PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (_content) {
            const RECT frame = ClientArea();
            MoveWindow(_content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
        }
        return 0;
    case WM_ACTIVATE:
        if (LOWORD(wparam) == WA_INACTIVE) {
            if (_onFocusLost)
                _onFocusLost();
            return 0;
        }
        if (_content)
            SetFocus(_content);
        return 0;
    case kDwmColorizationColorChanged:
        ApplySystemTheme(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

} // namespace tivomer::win32
