#include "desktop_layer.h"

#include <cstring>

namespace tivomer::win32 {

namespace {

HWND FindIconView(HWND desktop)
{
    return desktop ? FindWindowExW(desktop, nullptr, L"SHELLDLL_DefView", nullptr) : nullptr;
}

} // namespace

bool FrameFits(std::int64_t width, std::int64_t height, std::size_t bytes)
{
    // 2^31 × 2^31 × 4 still fits in 64 bits, so the product below cannot wrap.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        return false;
    return std::uint64_t(width) * std::uint64_t(height) * 4u <= std::uint64_t(bytes);
}

LRESULT CALLBACK DesktopLayer::LayerWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == WM_NCHITTEST)
        return HTTRANSPARENT;
    if (message == WM_WINDOWPOSCHANGING && lparam) {
        // Nothing lifts a layer over the icon view: any restacking lands right behind it.
        auto* position = reinterpret_cast<WINDOWPOS*>(lparam);
        HWND view = FindIconView(GetParent(window));
        if (view && !(position->flags & SWP_NOZORDER) && position->hwndInsertAfter != view &&
            GetWindow(view, GW_HWNDNEXT) != window)
            position->hwndInsertAfter = view;
        return 0;
    }
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        auto* self = reinterpret_cast<DesktopLayer*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && self->_surfaceDc)
            BitBlt(dc, 0, 0, self->_width, self->_height, self->_surfaceDc, 0, 0, SRCCOPY);
        EndPaint(window, &paint);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

bool DesktopLayer::Create()
{
    if (_window)
        return true;
    HWND desktop = FindWindowW(L"Progman", nullptr);
    if (!desktop)
        return false;
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(desktop, kSpawnWorkerMessage, 0x0D, 1, SMTO_NORMAL, 1000, &answer);
    if (!FindIconView(desktop))
        return false;

    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = LayerWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kLayerWindowClass;
    RegisterClassExW(&wc); // again at every creation: a repeated registration only fails harmlessly

    HWND window = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT, kLayerWindowClass, L"",
                                  WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, wc.hInstance, nullptr);
    if (!window)
        return false;
    _window = window;
    _desktop = desktop;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window, GWL_STYLE, WS_CHILD | WS_DISABLED);
    if (!SetParent(window, desktop) || GetParent(window) != desktop) {
        Destroy();
        return false;
    }
    return true;
}

void DesktopLayer::ReleaseSurface()
{
    if (_surfaceDc) {
        SelectObject(_surfaceDc, _previous);
        DeleteDC(_surfaceDc);
    }
    if (_surface)
        DeleteObject(_surface);
    _surfaceDc = nullptr;
    _surface = nullptr;
    _previous = nullptr;
    _bits = nullptr;
    _width = 0;
    _height = 0;
}

void DesktopLayer::Destroy()
{
    ReleaseSurface();
    if (_window) {
        SetWindowLongPtrW(_window, GWLP_USERDATA, 0);
        DestroyWindow(_window);
    }
    _window = nullptr;
    _desktop = nullptr;
    _positioned = false;
}

bool DesktopLayer::EnsureSurface(int width, int height)
{
    if (_surface && width == _width && height == _height)
        return true;
    ReleaseSurface();
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first, as the frames come
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    _surfaceDc = CreateCompatibleDC(nullptr);
    _surface = _surfaceDc ? CreateDIBSection(_surfaceDc, &info, DIB_RGB_COLORS, &_bits, nullptr, 0) : nullptr;
    if (!_surface || !_bits) {
        ReleaseSurface();
        return false;
    }
    _previous = SelectObject(_surfaceDc, _surface);
    _width = width;
    _height = height;
    return true;
}

bool DesktopLayer::Present(const unsigned char* rgba, int width, int height, POINT screenTopLeft)
{
    if (!_window || !rgba || width <= 0 || height <= 0)
        return false;
    if (!IsWindow(_desktop) || GetParent(_window) != _desktop)
        return false;
    if (!EnsureSurface(width, height))
        return false;
    const bool first = !_positioned;
    // The surface keeps the system's blue-green-red-alpha order; alpha stays premultiplied.
    auto* out = static_cast<unsigned char*>(_bits);
    const std::size_t pixels = std::size_t(width) * std::size_t(height);
    for (std::size_t i = 0; i < pixels; ++i) {
        out[i * 4 + 0] = rgba[i * 4 + 2];
        out[i * 4 + 1] = rgba[i * 4 + 1];
        out[i * 4 + 2] = rgba[i * 4 + 0];
        out[i * 4 + 3] = rgba[i * 4 + 3];
    }
    if (!Place(RECT{screenTopLeft.x, screenTopLeft.y, screenTopLeft.x + width, screenTopLeft.y + height}))
        return false;
    RedrawWindow(_window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    if (first)
        Raise(); // a fresh window may have been stacked anew by its first drawing
    return true;
}

bool DesktopLayer::Place(const RECT& screen)
{
    if (!_window)
        return false;
    POINT origin = {screen.left, screen.top};
    ScreenToClient(_desktop, &origin);
    const bool placed = SetWindowPos(_window, nullptr, origin.x, origin.y, screen.right - screen.left,
                                     screen.bottom - screen.top, SWP_NOZORDER | SWP_NOACTIVATE) != FALSE;
    // The z-order is set once, on its own: together with a move some systems leave it as it was.
    if (placed && !_positioned)
        Raise();
    _positioned = placed;
    return placed;
}

void DesktopLayer::MoveTo(POINT screenTopLeft)
{
    if (_window && _width != 0)
        Place(RECT{screenTopLeft.x, screenTopLeft.y, screenTopLeft.x + _width, screenTopLeft.y + _height});
}

void DesktopLayer::Raise()
{
    if (!_window)
        return;
    HWND after = FindIconView(_desktop);
    SetWindowPos(_window, after ? after : HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void DesktopLayer::Show(bool visible)
{
    // Never ShowWindow: showing a child that way can lift it over the icon view.
    if (_window)
        SetWindowPos(_window, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE |
                         (visible ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

void DesktopLayer::SetClip(int top, int right)
{
    if (!_window)
        return;
    if (top > 0 || right > 0) {
        HRGN region = CreateRectRgn(0, top >= 1 ? top : 0, right >= 1 ? right : 100000, 100000);
        SetWindowRgn(_window, region, TRUE); // the window owns the region from here on
    } else {
        SetWindowRgn(_window, nullptr, TRUE);
    }
}

} // namespace tivomer::win32
