#pragma once

#include "desktop_layer.h"
#include "host_calls.h"

#include <windows.h>

#include <cstdint>
#include <vector>

namespace tivomer::win32 {

// Messages the hook, the worker threads and the hover updates post to the main window; a point is
// carried in lParam as two signed 16-bit words, x low.
enum DesktopMessage : UINT {
    kDoubleClickCandidate = 0x8040,
    kDoubleClickConfirmed = 0x8041,
    kHoverQueued = 0x8044,
    kMouseMoved = 0x8046,
    kWheelQueued = 0x8047,
    kClickCandidate = 0x8048,
    kClickConfirmed = 0x8049,
};
inline constexpr UINT_PTR kPinTimer = 0xDE5C;
inline constexpr UINT kPinTimerMs = 400;
inline constexpr DWORD kSilentHookMs = 2000;

LPARAM PackPoint(POINT point);
POINT UnpackPoint(LPARAM lparam);

// Logical pixels of the client area, right and bottom exclusive.
struct AreaRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const AreaRect&) const = default;
};

// The window moved inside the work area, no larger than it, gaps up to snap pixels to an edge
// closed by stretching toward that edge.
RECT KeptInWorkArea(const RECT& window, const RECT& work, int snap);

// The panel's top-left corner in a corner of the work area: bit 0 of corner the right side, a
// corner above 1 the bottom; margin device pixels from the edges.
POINT PanelOrigin(const RECT& work, int width, int height, int corner, int margin);

// The desktop mode of the main window: pinning to the shell's desktop, click-through with a
// low-level mouse hook, and the desktop layers (main picture, today panel, cell highlight).
// Everything runs on the UI thread; one object per process, as the hook has one procedure.
class Win32Desktop
{
public:
    Win32Desktop(HWND mainWindow, HostSender send);
    ~Win32Desktop();
    Win32Desktop(const Win32Desktop&) = delete;
    Win32Desktop& operator=(const Win32Desktop&) = delete;

    bool PinToDesktop();
    bool UnpinFromDesktop();
    void SetInteractiveMode(bool value);
    void SetMouseArea(AreaRect area);
    void SetHeaderHeight(double height);
    // Pixels: premultiplied RGBA, rows of width × 4 bytes; ignored unless the buffer holds them all.
    void PresentLayerFrame(int width, int height, const unsigned char* pixels, std::size_t bytes);
    void PresentPanelFrame(int width, int height, int corner, const unsigned char* pixels, std::size_t bytes);
    void HidePanel() { _panel.Destroy(); }
    void SetHighlightCells(std::vector<double> cells, double alpha);

    // The main window's messages before its own handling.
    void HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
    // The main window is going: the panel and highlight layers go with it.
    void OnMainWindowDestroyed();

    bool Pinned() const { return _pinned; }
    bool PassThrough() const { return _passThrough; }
    bool LayerMode() const;
    bool HookInstalled() const { return _hook != nullptr; }
    const DesktopLayer& MainLayer() const { return _main; }
    const DesktopLayer& PanelLayer() const { return _panel; }
    const DesktopLayer& HighlightLayer() const { return _highlight; }
    int HighlightedCell() const { return _highlightIndex; }
    bool IsInteractiveArea(POINT point) const;
    bool IsDesktopUnderPoint(POINT point) const;

private:
    static LRESULT CALLBACK LowLevelMouseHook(int code, WPARAM message, LPARAM event);
    static DWORD WINAPI ClickCheckWorker(void* record);
    void OnHookEvent(WPARAM message, const MSLLHOOKSTRUCT& event);
    void SetPassThrough(bool value);
    void ApplyInteractionState();
    void ApplyHitRegion(const RECT& header, const RECT& mouse);
    void KeepInWorkArea();
    void InstallMouseHook();
    void RemoveMouseHook();
    void StartClickCheck(POINT point, UINT reply);
    void UpdateHover(POINT point);
    void SendHover();
    void SendWheel();
    void OnTimer();
    void OnPositionChanging(WINDOWPOS& position) const;
    void OnPositionChanged(const WINDOWPOS& position);
    void UpdateHighlight(POINT point);
    void HideHighlight();
    void Send(const char* method, const HostArgument& argument) const;
    HostArgument PointArguments(POINT screen) const;
    double Scale() const;
    RECT ClientOnScreen() const;
    RECT WindowRect() const;

    HWND _window;
    HostSender _send;
    bool _pinned = false;
    bool _interactive = false;
    bool _passThrough = false;
    bool _layerAvailable = false;
    bool _firstFrameShown = false;
    double _headerHeight = 76.0;
    AreaRect _mouseArea;
    LONG_PTR _savedStyle = 0;
    HHOOK _hook = nullptr;
    DWORD _lastHookEvent = 0;
    POINT _lastTimerCursor = {LONG_MIN, LONG_MIN};
    POINT _hoverPoint = {};
    bool _inside = false;
    bool _hoverPending = false;
    POINT _movePoint = {};
    bool _movePending = false;
    POINT _wheelPoint = {};
    std::int32_t _wheelSum = 0;
    bool _wheelPending = false;
    DWORD _lastClickTime = 0;
    POINT _lastClickPoint = {};
    bool _clamping = false;
    RECT _regionHeader = {};
    RECT _regionMouse = {};
    bool _regionCached = false;

    DesktopLayer _main;
    DesktopLayer _panel;
    DesktopLayer _highlight;
    std::vector<double> _cells;
    double _highlightAlpha = 0.06;
    int _highlightIndex = -1;
    SIZE _highlightFilled = {0, 0};

    static Win32Desktop* _hooked;
};

} // namespace tivomer::win32
