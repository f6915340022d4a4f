#pragma once

// The Windows form of the desktop layer: memos not in use become children of the shell's layer
// behind the desktop icons, a click on one lifts it back into a top-level window and replays the
// click, and a move that ends over the calendar's window is found here. Pure Win32, without Qt.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace brimlote::win32 {

// One memo window as the layer sees it; `sunk` is kept here by sink and lift.
struct LayerNote
{
    HWND hwnd = nullptr;
    bool sunk = false;
    bool closing = false;
    ULONGLONG liftedAt = 0; // GetTickCount64 of its creation or last lift
};

class DesktopLayer final
{
public:
    // notes lists every memo window; log takes the lines the layer writes.
    DesktopLayer(std::function<std::vector<LayerNote*>()> notes, std::function<void(const std::wstring&)> log,
                 double uiScale);
    ~DesktopLayer();
    DesktopLayer(const DesktopLayer&) = delete;
    DesktopLayer& operator=(const DesktopLayer&) = delete;

    void findDesktop();
    void sink(LayerNote& note, const std::function<void()>& flushAndSaveBounds);
    void lift(LayerNote& note);
    void placeInLayer(HWND window, int x, int y, bool move);
    // Sinks every memo except the foreground one, one lifted within 1.5 s, and those keepUp names
    // (the memo of a date picker in front, every memo while the sign-in window is in front).
    void sinkInactive(const std::function<bool(const LayerNote&)>& keepUp,
                      const std::function<void(LayerNote&)>& flushAndSaveBounds);
    void keepOnTop();
    bool hasLayer() const { return _layer != nullptr && IsWindow(_layer); }

    // The low-level mouse hook; press events on sunk memos are swallowed and posted to host as
    // liftMessage (left) or discardMessage (middle, the memo's window as wParam).
    bool installMouseHook(HWND host, UINT liftMessage, UINT discardMessage);
    // After liftMessage: lifts the pressed memo and replays the click.
    void finishLift();

    LayerNote* sunkNoteAt(int x, int y);
    bool iconAt(int x, int y);

private:
    static LRESULT CALLBACK mouseHook(int code, WPARAM message, LPARAM info);
    void searchDesktop(HWND progman, HWND& iconView, HWND& workerW);
    void dropHitTest();
    void roundCorners(HWND window);

    std::function<std::vector<LayerNote*>()> _notes;
    std::function<void(const std::wstring&)> _log;
    double _scale = 1.0;
    HWND _progman = nullptr;
    HWND _iconView = nullptr;
    HWND _iconList = nullptr;
    HWND _layer = nullptr;
    bool _raised = false;
    HANDLE _iconProcess = nullptr;
    void* _iconBuffer = nullptr;
    HHOOK _hook = nullptr;
    HWND _host = nullptr;
    UINT _liftMessage = 0;
    UINT _discardMessage = 0;
    HWND _pendingLift = nullptr;
    bool _pendingReleased = false;
    bool _middleSwallowed = false;
};

// Whether the screen point lies on a visible calendar window (class CALENDAR_HOST_WINDOW, one of
// its three titles), among the top-level windows and Progman's children.
bool overCalendar(int x, int y);

} // namespace brimlote::win32
