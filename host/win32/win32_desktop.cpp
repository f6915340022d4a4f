#include "win32_desktop.h"

#include <dwmapi.h>
#include <ole2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <new>

namespace tivomer::win32 {

namespace {

constexpr DWORD kBorderColorAttribute = 34; // not in every SDK's headers
constexpr COLORREF kBorderColorNone = 0xFFFFFFFE;
constexpr LONG_PTR kCaptionBits = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
constexpr int kListItemControlType = 50007;

bool Contains(const RECT& r, POINT p)
{
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

bool IsEmpty(const RECT& r)
{
    return r.right <= r.left || r.bottom <= r.top;
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void SetBorderColorNone(HWND window)
{
    const COLORREF none = kBorderColorNone;
    DwmSetWindowAttribute(window, kBorderColorAttribute, &none, sizeof(none));
}

bool IsDesktopWindowAt(HWND mainWindow, POINT point)
{
    HWND under = WindowFromPoint(point);
    // Where no shell runs (Wine's own desktop), the system's desktop window, or nothing, lies below.
    if (!under || under == GetDesktopWindow())
        return true;
    HWND root = GetAncestor(under, GA_ROOT);
    if (!root || root == mainWindow || root == GetDesktopWindow())
        return true;
    wchar_t name[64] = {};
    GetClassNameW(root, name, 64);
    return std::wcscmp(name, L"Progman") == 0 || std::wcscmp(name, L"WorkerW") == 0;
}

struct ClickCheck
{
    POINT point;
    HWND window;
    UINT reply;
};

// The two UI Automation interfaces this needs, by their slots (this SDK's headers lack them): the
// automation object's ElementFromPoint and an element's GetCurrentPropertyValue.
struct AutomationElement : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Slot3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot6() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot7() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot8() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot9() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int property, VARIANT* value) = 0;
};
struct Automation : IUnknown
{
    virtual HRESULT STDMETHODCALLTYPE Slot3() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot4() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot5() = 0;
    virtual HRESULT STDMETHODCALLTYPE Slot6() = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT point, AutomationElement** element) = 0;
};
constexpr CLSID kAutomationClass = {0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
constexpr IID kAutomationInterface = {0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
constexpr int kControlTypeProperty = 30003;

// Whether the shell shows a desktop icon at the point; any failure of UI Automation counts as none.
bool IsDesktopIconAt(POINT point)
{
    Automation* automation = nullptr;
    if (FAILED(CoCreateInstance(kAutomationClass, nullptr, CLSCTX_INPROC_SERVER, kAutomationInterface,
                                reinterpret_cast<void**>(&automation))) ||
        !automation)
        return false;
    bool icon = false;
    AutomationElement* element = nullptr;
    if (SUCCEEDED(automation->ElementFromPoint(point, &element)) && element) {
        VARIANT type;
        VariantInit(&type);
        if (SUCCEEDED(element->GetCurrentPropertyValue(kControlTypeProperty, &type)) && type.vt == VT_I4)
            icon = type.lVal == kListItemControlType;
        VariantClear(&type);
        element->Release();
    }
    automation->Release();
    return icon;
}

} // namespace

Win32Desktop* Win32Desktop::_hooked = nullptr;

LPARAM PackPoint(POINT point)
{
    return LPARAM(std::uint32_t(std::uint16_t(point.x)) | (std::uint32_t(std::uint16_t(point.y)) << 16));
}

POINT UnpackPoint(LPARAM lparam)
{
    return POINT{std::int16_t(lparam & 0xFFFF), std::int16_t((lparam >> 16) & 0xFFFF)};
}

RECT KeptInWorkArea(const RECT& window, const RECT& work, int snap)
{
    LONG w = std::min(work.right - work.left, window.right - window.left);
    LONG h = std::min(work.bottom - work.top, window.bottom - window.top);
    LONG x = window.left;
    if (x + w > work.right)
        x = work.right - w;
    x = std::max(x, work.left);
    LONG y = window.top;
    if (y + h > work.bottom)
        y = work.bottom - h;
    y = std::max(y, work.top);
    if (x - work.left > 0 && x - work.left <= snap) {
        w += x - work.left;
        x = work.left;
    }
    if (y - work.top > 0 && y - work.top <= snap) {
        h += y - work.top;
        y = work.top;
    }
    if (work.right - (x + w) > 0 && work.right - (x + w) <= snap)
        w = work.right - x;
    if (work.bottom - (y + h) > 0 && work.bottom - (y + h) <= snap)
        h = work.bottom - y;
    return RECT{x, y, x + w, y + h};
}

POINT PanelOrigin(const RECT& work, int width, int height, int corner, int margin)
{
    return POINT{(corner & 1) ? work.right - width - margin : work.left + margin,
                 corner > 1 ? work.bottom - height - margin : work.top + margin};
}

Win32Desktop::Win32Desktop(HWND mainWindow, HostSender send) : _window(mainWindow), _send(std::move(send))
{
}

Win32Desktop::~Win32Desktop()
{
    RemoveMouseHook();
}

void Win32Desktop::Send(const char* method, const HostArgument& argument) const
{
    if (_send)
        _send(method, argument);
}

double Win32Desktop::Scale() const
{
    const UINT dpi = _window ? GetDpiForWindow(_window) : 0;
    return dpi ? dpi / 96.0 : 1.0;
}

RECT Win32Desktop::WindowRect() const
{
    RECT r = {};
    GetWindowRect(_window, &r);
    return r;
}

RECT Win32Desktop::ClientOnScreen() const
{
    RECT client = {};
    GetClientRect(_window, &client);
    MapWindowPoints(_window, nullptr, reinterpret_cast<POINT*>(&client), 2);
    return client;
}

HostArgument Win32Desktop::PointArguments(POINT screen) const
{
    ScreenToClient(_window, &screen);
    const double s = Scale();
    return HostArgument::Point(screen.x / s, screen.y / s);
}

bool Win32Desktop::LayerMode() const
{
    return _layerAvailable && _firstFrameShown && _pinned && !_interactive;
}

bool Win32Desktop::PinToDesktop()
{
    if (!_window || !IsWindow(_window))
        return false;
    _pinned = true;
    // Owned by the desktop, the window stays with it (never minimised by "show desktop").
    SetWindowLongPtrW(_window, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(FindWindowW(L"Progman", nullptr)));
    if (!_main.Exists())
        _main.Create();
    _layerAvailable = _main.Exists();
    if (_layerAvailable && _firstFrameShown)
        _main.Show(true);
    Send("layerMode", HostArgument::Bool(_layerAvailable));
    SetBorderColorNone(_window);
    const LONG_PTR style = GetWindowLongPtrW(_window, GWL_STYLE);
    if (style & WS_CAPTION) {
        _savedStyle = style & kCaptionBits;
        SetWindowLongPtrW(_window, GWL_STYLE, style & ~kCaptionBits);
        SetWindowPos(_window, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
    }
    SetWindowPos(_window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    KeepInWorkArea();
    if (!_hook)
        InstallMouseHook();
    SetTimer(_window, kPinTimer, kPinTimerMs, nullptr);
    POINT cursor = {};
    GetCursorPos(&cursor);
    // A window the application made interactive before pinning stays so: nothing clicks through.
    const bool inArea = _interactive || IsInteractiveArea(cursor);
    _passThrough = inArea; // so that the next call always counts as a change
    SetPassThrough(!inArea);
    return true;
}

bool Win32Desktop::UnpinFromDesktop()
{
    if (!_window || !IsWindow(_window))
        return false;
    _pinned = false;
    _main.Show(false);
    SetWindowLongPtrW(_window, GWLP_HWNDPARENT, 0);
    KillTimer(_window, kPinTimer);
    RemoveMouseHook();
    SetPassThrough(false);
    ApplyInteractionState();
    if (_savedStyle) {
        SetWindowLongPtrW(_window, GWL_STYLE, GetWindowLongPtrW(_window, GWL_STYLE) | _savedStyle);
        _savedStyle = 0;
        SetWindowPos(_window, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
    }
    SetBorderColorNone(_window);
    SetWindowPos(_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    return true;
}

void Win32Desktop::SetInteractiveMode(bool value)
{
    if (value == _interactive)
        return;
    _interactive = value;
    if (!_pinned)
        return;
    if (value) {
        SetPassThrough(false);
        HWND foreground = GetForegroundWindow();
        const DWORD other = foreground ? GetWindowThreadProcessId(foreground, nullptr) : 0;
        const DWORD own = GetCurrentThreadId();
        const bool attach = other && other != own && AttachThreadInput(own, other, TRUE);
        SetWindowPos(_window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        SetForegroundWindow(_window);
        SetFocus(_window);
        if (attach)
            AttachThreadInput(own, other, FALSE);
        ApplyInteractionState();
    } else {
        SetWindowPos(_window, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        POINT cursor = {};
        GetCursorPos(&cursor);
        SetPassThrough(!IsInteractiveArea(cursor));
        ApplyInteractionState();
    }
}

void Win32Desktop::SetMouseArea(AreaRect area)
{
    if (area.IsEmpty())
        area = {};
    if (area == _mouseArea)
        return;
    _mouseArea = area;
    ApplyInteractionState();
}

void Win32Desktop::SetHeaderHeight(double height)
{
    _headerHeight = height;
    ApplyInteractionState();
}

void Win32Desktop::SetPassThrough(bool value)
{
    if (value == _passThrough)
        return;
    _passThrough = value;
    ApplyInteractionState();
    Send("headerHover", HostArgument::Bool(!value));
}

void Win32Desktop::ApplyInteractionState()
{
    if (!_window)
        return;
    const bool layerMode = LayerMode();
    const LONG_PTR ex = GetWindowLongPtrW(_window, GWL_EXSTYLE);
    LONG_PTR wanted = ex | WS_EX_LAYERED;
    if (_passThrough && !layerMode)
        wanted |= WS_EX_TRANSPARENT;
    else
        wanted &= ~LONG_PTR(WS_EX_TRANSPARENT);
    if (wanted != ex)
        SetWindowLongPtrW(_window, GWL_EXSTYLE, wanted);
    if (layerMode) {
        _main.Show(true);
        const double s = Scale();
        const RECT window = WindowRect();
        const RECT client = ClientOnScreen();
        const POINT offset = {client.left - window.left, client.top - window.top};
        const RECT header = {offset.x, offset.y, offset.x + (client.right - client.left),
                             offset.y + LONG(s * _headerHeight)};
        RECT mouse = {};
        if (!_mouseArea.IsEmpty())
            mouse = RECT{offset.x + LONG(_mouseArea.left * s), offset.y + LONG(_mouseArea.top * s),
                         offset.x + LONG(_mouseArea.right * s), offset.y + LONG(_mouseArea.bottom * s)};
        ApplyHitRegion(header, mouse);
        SetLayeredWindowAttributes(_window, 0, 255, LWA_ALPHA);
        RedrawWindow(_window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
        _main.SetClip(int(s * _headerHeight), IsEmpty(mouse) ? 0 : int(_mouseArea.left * s));
    } else {
        HideHighlight();
        SetLayeredWindowAttributes(_window, 0, 255, LWA_ALPHA);
        if (!_layerAvailable)
            return;
        ApplyHitRegion(RECT{}, RECT{});
        _main.Show(false);
        _main.SetClip(0, 0);
    }
}

void Win32Desktop::ApplyHitRegion(const RECT& header, const RECT& mouse)
{
    if (_regionCached && SameRect(header, _regionHeader) && SameRect(mouse, _regionMouse))
        return;
    _regionCached = true;
    _regionHeader = header;
    _regionMouse = mouse;
    if (IsEmpty(header)) {
        SetWindowRgn(_window, nullptr, TRUE);
        return;
    }
    HRGN region = CreateRectRgnIndirect(&header);
    if (!IsEmpty(mouse)) {
        HRGN extra = CreateRectRgnIndirect(&mouse);
        CombineRgn(region, region, extra, RGN_OR);
        DeleteObject(extra);
    }
    SetWindowRgn(_window, region, TRUE); // the window owns the region from here on
}

void Win32Desktop::KeepInWorkArea()
{
    if (_clamping || !_window)
        return;
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromWindow(_window, MONITOR_DEFAULTTONEAREST), &monitor))
        return;
    const RECT r = WindowRect();
    const RECT kept = KeptInWorkArea(r, monitor.rcWork, int(Scale() * 24));
    if (SameRect(kept, r))
        return;
    _clamping = true;
    SetWindowPos(_window, nullptr, kept.left, kept.top, kept.right - kept.left, kept.bottom - kept.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    _clamping = false;
}

bool Win32Desktop::IsInteractiveArea(POINT point) const
{
    const RECT window = WindowRect();
    if (!Contains(window, point))
        return false;
    const double s = Scale();
    if (point.y < window.top + LONG(s * _headerHeight))
        return true;
    if (_mouseArea.IsEmpty())
        return false;
    const RECT client = ClientOnScreen();
    const RECT area = {client.left + LONG(_mouseArea.left * s), client.top + LONG(_mouseArea.top * s),
                       client.left + LONG(_mouseArea.right * s), client.top + LONG(_mouseArea.bottom * s)};
    return !IsEmpty(area) && Contains(area, point);
}

bool Win32Desktop::IsDesktopUnderPoint(POINT point) const
{
    return IsDesktopWindowAt(_window, point);
}

void Win32Desktop::InstallMouseHook()
{
    RemoveMouseHook();
    _hooked = this;
    _hook = SetWindowsHookExW(WH_MOUSE_LL, LowLevelMouseHook, GetModuleHandleW(nullptr), 0);
    _lastHookEvent = GetTickCount();
}

void Win32Desktop::RemoveMouseHook()
{
    if (_hook)
        UnhookWindowsHookEx(_hook);
    _hook = nullptr;
    if (_hooked == this)
        _hooked = nullptr;
}

LRESULT CALLBACK Win32Desktop::LowLevelMouseHook(int code, WPARAM message, LPARAM event)
{
    // The hook only records and posts, and never lets an exception into the system's input path.
    if (code == HC_ACTION && _hooked && event) {
        try {
            _hooked->OnHookEvent(message, *reinterpret_cast<const MSLLHOOKSTRUCT*>(event));
        } catch (...) {
        }
    }
    return CallNextHookEx(nullptr, code, message, event);
}

void Win32Desktop::OnHookEvent(WPARAM message, const MSLLHOOKSTRUCT& event)
{
    _lastHookEvent = GetTickCount();
    if (!_pinned || _interactive)
        return;
    const POINT point = event.pt;
    switch (message) {
    case WM_MOUSEMOVE:
        _movePoint = point;
        if (!_movePending) {
            _movePending = true;
            PostMessageW(_window, kMouseMoved, 0, 0);
        }
        break;
    case WM_MOUSEWHEEL:
        if (Contains(WindowRect(), point) && !IsInteractiveArea(point)) {
            _wheelPoint = point;
            _wheelSum += std::int16_t(HIWORD(event.mouseData));
            if (!_wheelPending) {
                _wheelPending = true;
                PostMessageW(_window, kWheelQueued, 0, 0);
            }
        }
        break;
    case WM_LBUTTONDOWN: {
        if (IsInteractiveArea(point))
            break;
        if (!Contains(WindowRect(), point)) {
            _lastClickTime = 0;
            break;
        }
        const bool doubleClick = _lastClickTime != 0 && event.time - _lastClickTime <= GetDoubleClickTime() &&
                                 std::abs(point.x - _lastClickPoint.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                                 std::abs(point.y - _lastClickPoint.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2;
        if (doubleClick) {
            _lastClickTime = 0;
            PostMessageW(_window, kDoubleClickCandidate, 0, PackPoint(point));
        } else {
            // 0 means "no first press": a press at tick 0 counts from 1.
            _lastClickTime = event.time ? event.time : 1;
            _lastClickPoint = point;
            if (!_mouseArea.IsEmpty())
                PostMessageW(_window, kClickCandidate, 0, PackPoint(point));
        }
        break;
    }
    default:
        break;
    }
}

void Win32Desktop::StartClickCheck(POINT point, UINT reply)
{
    auto* record = new (std::nothrow) ClickCheck{point, _window, reply};
    if (!record)
        return;
    HANDLE thread = CreateThread(nullptr, 0, ClickCheckWorker, record, 0, nullptr);
    if (!thread) {
        delete record; // no worker, no check: the click goes unreported
        return;
    }
    CloseHandle(thread);
}

DWORD WINAPI Win32Desktop::ClickCheckWorker(void* data)
{
    auto* record = static_cast<ClickCheck*>(data);
    const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    const bool onDesktop = IsDesktopWindowAt(record->window, record->point);
    const bool onIcon = onDesktop && com && IsDesktopIconAt(record->point);
    if (com)
        CoUninitialize();
    if (onDesktop && !onIcon)
        PostMessageW(record->window, record->reply, 0, PackPoint(record->point));
    delete record;
    return 0;
}

void Win32Desktop::UpdateHover(POINT point)
{
    if (!_pinned || _interactive)
        return;
    const bool interactive = IsInteractiveArea(point);
    SetPassThrough(!interactive);
    const bool onBody = Contains(WindowRect(), point) && !interactive;
    if (!onBody && !_inside)
        return;
    _inside = onBody;
    _hoverPoint = point;
    if (!_hoverPending) {
        _hoverPending = true;
        PostMessageW(_window, kHoverQueued, 0, 0);
    }
}

void Win32Desktop::SendHover()
{
    _hoverPending = false;
    if (!_send)
        return;
    if (_inside && IsDesktopUnderPoint(_hoverPoint)) {
        UpdateHighlight(_hoverPoint);
        Send("hover", PointArguments(_hoverPoint));
    } else {
        HideHighlight();
        Send("hover", HostArgument::Null());
    }
}

void Win32Desktop::SendWheel()
{
    _wheelPending = false;
    const std::int32_t sum = _wheelSum;
    _wheelSum = 0;
    if (!_send || sum == 0)
        return;
    if (IsDesktopUnderPoint(_wheelPoint)) {
        HostArgument argument = PointArguments(_wheelPoint);
        Send("wheel", HostArgument::Wheel(argument.x, argument.y, sum));
    }
}

void Win32Desktop::OnTimer()
{
    if (!_pinned || _interactive)
        return;
    POINT cursor = {};
    GetCursorPos(&cursor);
    if (cursor.x == _lastTimerCursor.x && cursor.y == _lastTimerCursor.y)
        return;
    _lastTimerCursor = cursor;
    UpdateHover(cursor);
    if (GetTickCount() - _lastHookEvent > kSilentHookMs)
        InstallMouseHook();
}

void Win32Desktop::OnPositionChanging(WINDOWPOS& position) const
{
    if (!_pinned || _interactive)
        return;
    position.hwndInsertAfter = HWND_BOTTOM;
    position.flags &= ~UINT(SWP_NOZORDER);
}

void Win32Desktop::OnPositionChanged(const WINDOWPOS& position)
{
    const bool moved = !(position.flags & SWP_NOMOVE);
    const bool sized = !(position.flags & SWP_NOSIZE);
    if (!moved && !sized)
        return;
    if (_pinned && !_interactive && !_clamping) {
        const RECT before = WindowRect();
        KeepInWorkArea();
        if (!SameRect(before, WindowRect()))
            return; // the corrected position comes as a message of its own
    }
    const RECT client = ClientOnScreen();
    _main.MoveTo(POINT{client.left, client.top});
    HideHighlight();
    _panel.Raise();
    if (sized)
        ApplyInteractionState();
}

void Win32Desktop::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_WINDOWPOSCHANGING:
        if (lparam)
            OnPositionChanging(*reinterpret_cast<WINDOWPOS*>(lparam));
        break;
    case WM_WINDOWPOSCHANGED:
        if (lparam)
            OnPositionChanged(*reinterpret_cast<const WINDOWPOS*>(lparam));
        break;
    case WM_TIMER:
        if (wparam == kPinTimer)
            OnTimer();
        break;
    case kDoubleClickCandidate: StartClickCheck(UnpackPoint(lparam), kDoubleClickConfirmed); break;
    case kClickCandidate: StartClickCheck(UnpackPoint(lparam), kClickConfirmed); break;
    case kDoubleClickConfirmed: Send("doubleClick", PointArguments(UnpackPoint(lparam))); break;
    case kClickConfirmed: Send("click", PointArguments(UnpackPoint(lparam))); break;
    case kHoverQueued: SendHover(); break;
    case kMouseMoved:
        _movePending = false;
        UpdateHover(_movePoint);
        break;
    case kWheelQueued: SendWheel(); break;
    default: break;
    }
}

void Win32Desktop::OnMainWindowDestroyed()
{
    _panel.Destroy();
    _highlight.Destroy();
    RemoveMouseHook();
}

void Win32Desktop::PresentLayerFrame(int width, int height, const unsigned char* pixels, std::size_t bytes)
{
    if (!_layerAvailable || !_pinned)
        return;
    if (!pixels || (width > 0 && height > 0 && !FrameFits(width, height, bytes)))
        return;
    const RECT client = ClientOnScreen();
    if (_main.Present(pixels, width, height, POINT{client.left, client.top})) {
        _highlight.Raise();
        _panel.Raise();
        if (!_firstFrameShown) {
            _firstFrameShown = true;
            _main.Show(true);
            ApplyInteractionState();
        }
        return;
    }
    // The shell's desktop went (a restart, or never there): make the layer again under the new one.
    _main.Destroy();
    _firstFrameShown = false;
    _layerAvailable = _main.Create();
    ApplyInteractionState();
    if (!_layerAvailable)
        Send("layerMode", HostArgument::Bool(false));
}

void Win32Desktop::PresentPanelFrame(int width, int height, int corner, const unsigned char* pixels, std::size_t bytes)
{
    if (!pixels || !FrameFits(width, height, bytes))
        return;
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof(monitor);
    if (!GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor))
        return;
    const POINT origin = PanelOrigin(monitor.rcWork, width, height, corner, int(Scale() * 24));
    if (!_panel.Exists() && !_panel.Create())
        return;
    if (_panel.Present(pixels, width, height, origin))
        _panel.Show(true);
    else
        _panel.Destroy();
}

void Win32Desktop::SetHighlightCells(std::vector<double> cells, double alpha)
{
    _cells = std::move(cells);
    if (!(alpha == _highlightAlpha)) { // a NaN never equals, and refills too
        _highlightAlpha = alpha;
        _highlightFilled = {0, 0};
    }
    if (_highlightIndex >= 0) {
        _highlight.Show(false);
        _highlightIndex = -1;
        POINT cursor = {};
        GetCursorPos(&cursor);
        UpdateHighlight(cursor);
    }
}

void Win32Desktop::HideHighlight()
{
    if (_highlightIndex < 0)
        return;
    _highlight.Show(false);
    _highlightIndex = -1;
}

void Win32Desktop::UpdateHighlight(POINT point)
{
    if (!LayerMode()) {
        HideHighlight();
        return;
    }
    const double s = Scale();
    const RECT client = ClientOnScreen();
    const double px = (point.x - client.left) / s;
    const double py = (point.y - client.top) / s;
    const std::size_t count = _cells.size() / 4;
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const double x = _cells[i * 4], y = _cells[i * 4 + 1], w = _cells[i * 4 + 2], h = _cells[i * 4 + 3];
        if (i == 0) {
            minX = x, minY = y, maxX = x + w, maxY = y + h;
        } else {
            minX = std::min(minX, x), minY = std::min(minY, y);
            maxX = std::max(maxX, x + w), maxY = std::max(maxY, y + h);
        }
        if (!(x <= px && px < x + w && y <= py && py < y + h))
            continue;
        if (int(i) == _highlightIndex)
            return;
        const LONG left = client.left + LONG(s * x + 0.5), top = client.top + LONG(s * y + 0.5);
        const LONG width = LONG(s * w + 0.5), height = LONG(s * h + 0.5);
        if (width <= 0 || height <= 0)
            return;
        if (!_highlight.Exists() && !_highlight.Create())
            return;
        if (width == _highlightFilled.cx && height == _highlightFilled.cy) {
            _highlight.MoveTo(POINT{left, top});
        } else {
            const double alpha = std::isnan(_highlightAlpha) ? 0.0 : std::clamp(_highlightAlpha, 0.0, 1.0);
            const double level = alpha * 255 + 0.5;
            const std::vector<unsigned char> fill(std::size_t(width) * std::size_t(height) * 4,
                                                  static_cast<unsigned char>(level));
            if (!_highlight.Present(fill.data(), width, height, POINT{left, top})) {
                _highlight.Destroy();
                _highlightFilled = {0, 0};
                return;
            }
            _highlightFilled = {width, height};
        }
        _highlightIndex = int(i);
        _highlight.Show(true);
        _panel.Raise();
        return;
    }
    const bool inBox = count > 0 && px >= minX && px < maxX && py >= minY && py < maxY;
    if (!inBox)
        HideHighlight();
}

} // namespace tivomer::win32
