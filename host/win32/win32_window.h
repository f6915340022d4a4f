#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

namespace tivomer::win32 {

struct LogicalPoint
{
    int x = 0;
    int y = 0;
};
struct LogicalSize
{
    int width = 0;
    int height = 0;
};

// Device pixels for a logical rectangle at a DPI: each value times DPI / 96, truncated.
RECT ScaleToDpi(LogicalPoint origin, LogicalSize size, UINT dpi);

// The current user's choice of dark applications: true for dark, none when it cannot be read.
std::optional<bool> ReadAppsUseDarkTheme();

// The hit-test code (HTLEFT … HTBOTTOMRIGHT) of a drag-to-resize by the given edges; HTNOWHERE for
// none or for edges that do not meet (left and right together).
UINT ResizeHitTest(bool left, bool top, bool right, bool bottom);

// The icon resource of the window class and the tray.
constexpr int kIconResource = 101;

// A top-level window of the class CALENDAR_HOST_WINDOW: class registration shared by all such
// windows, DPI-scaled creation, and the handling every such window needs.
class Win32Window
{
public:
    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    bool CreateScaled(const std::wstring& title, LogicalPoint origin, LogicalSize size);
    void ShowNormal();
    void Destroy();
    void SetContentWindow(HWND content);
    RECT ClientArea() const;
    HWND Handle() const { return _window; }
    void SetQuitWhenClosed(bool quit) { _quitWhenClosed = quit; }
    // Dark or light title bar after the user's setting; unchanged when it cannot be read.
    void ApplySystemTheme(HWND window);
    // What ApplySystemTheme last set on the title bar (none before it set anything).
    std::optional<bool> AppliedDarkMode() const { return _appliedDark; }

    static bool IsClassRegistered();

    // Drag-to-move and drag-to-resize, called on a press of the left button: the system's own
    // move and size loop takes over until the button is let go.
    void StartMove();
    void StartResize(UINT hitTest);
    // Told whenever the window stops being the active one; a new listener replaces the last.
    void SetFocusLostListener(std::function<void()> listener) { _onFocusLost = std::move(listener); }

protected:
    virtual LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    virtual bool OnWindowCreated() { return true; }
    virtual void OnWindowDestroyed() {}

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    bool _quitWhenClosed = false;
    HWND _window = nullptr;
    HWND _content = nullptr;
    std::optional<bool> _appliedDark;
    std::function<void()> _onFocusLost;
};

} // namespace tivomer::win32
