#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace tivomer::win32 {

inline constexpr wchar_t kLayerWindowClass[] = L"MIROVAT_DESKTOP_LAYER";
// What the shell answers by putting a window behind its desktop icons.
inline constexpr UINT kSpawnWorkerMessage = 0x052C;

// Whether a frame of width × height device pixels, 4 bytes each, fits in a buffer of that many
// bytes; the product is taken in 64 bits so that no size can wrap around to a small one.
bool FrameFits(std::int64_t width, std::int64_t height, std::size_t bytes);

// A window inside the shell's desktop window (Progman), right behind its icon view, that shows a
// picture of premultiplied RGBA pixels and takes no input. Without DirectComposition (Wine has none)
// the window paints the picture from a bitmap of its own: a layered child window would blend, but
// needs a manifest for it, and Wine stacks such children over the icon view.
class DesktopLayer
{
public:
    DesktopLayer() = default;
    ~DesktopLayer() { Destroy(); }
    DesktopLayer(const DesktopLayer&) = delete;
    DesktopLayer& operator=(const DesktopLayer&) = delete;

    bool Create();
    void Destroy();
    bool Present(const unsigned char* rgba, int width, int height, POINT screenTopLeft);
    bool Place(const RECT& screen);
    void MoveTo(POINT screenTopLeft);
    void Raise();
    void Show(bool visible);
    void SetClip(int top, int right);

    bool Exists() const { return _window != nullptr; }
    HWND Window() const { return _window; }
    HWND Desktop() const { return _desktop; }
    int Width() const { return _width; }
    int Height() const { return _height; }

private:
    static LRESULT CALLBACK LayerWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    bool EnsureSurface(int width, int height);
    void ReleaseSurface();

    HWND _window = nullptr;
    HWND _desktop = nullptr;
    bool _positioned = false;
    int _width = 0;
    int _height = 0;
    HDC _surfaceDc = nullptr;
    HBITMAP _surface = nullptr;
    HGDIOBJ _previous = nullptr;
    void* _bits = nullptr;
};

} // namespace tivomer::win32
