/*
 * Keeps idle memo windows inside the shell's desktop and brings them back to top level when
 * clicked. findDesktop picks the parent window, sink and lift switch a memo between popup and
 * child, and keepOnTop restores the z-order. The mouse hook swallows a press on a sunk memo, notes
 * it in _pendingLift and posts a message to the host; finishLift then lifts the memo and injects
 * the click again. LayerNote::sunk ties these together: sink and lift write it, while
 * sinkInactive, keepOnTop and the hit test read it.
 */
#include "memo/win32/desktop_layer.h"

#include <cstdio>

namespace brimlote::win32 {

namespace {

// A hook procedure gets no user pointer, so mouseHook finds its object here.
DesktopLayer* gHooked = nullptr;

constexpr UINT kSpawnWorker = 0x052C;
constexpr DWORD kCornerPreference = 33; // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD kRoundSmall = 3;        // DWMWCP_ROUNDSMALL
constexpr UINT kListHitTest = 0x1012;   // LVM_HITTEST
constexpr ULONGLONG kLiftGraceMs = 1500;

void setStyle(HWND window, LONG_PTR add, LONG_PTR remove)
{
    const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
    // Clears before it adds, so a bit named in both ends up set.
    SetWindowLongPtrW(window, GWL_STYLE, (style & ~remove) | add);
}

// DwmSetWindowAttribute by name: dwmapi is not linked for one call.
void roundSmall(HWND window)
{
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    if (HMODULE dwm = LoadLibraryW(L"dwmapi.dll")) {
        auto set = reinterpret_cast<SetAttribute>(reinterpret_cast<void*>(GetProcAddress(dwm, "DwmSetWindowAttribute")));
        if (set) {
            const DWORD value = kRoundSmall;
            set(window, kCornerPreference, &value, sizeof value);
        }
        FreeLibrary(dwm);
    }
}

std::wstring hex(const void* p)
{
    wchar_t buf[32];
    std::swprintf(buf, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(p)));
    return buf;
}

struct SearchState
{
    HWND iconView = nullptr;
    HWND workerW = nullptr;
};

BOOL CALLBACK visitTopLevel(HWND window, LPARAM param)
{
    auto* state = reinterpret_cast<SearchState*>(param);
    // Where the icon view sits in a top-level window, the WorkerW wanted is the next one behind
    // that window; passing window as the child-after argument starts the search there.
    if (HWND view = FindWindowExW(window, nullptr, L"SHELLDLL_DefView", nullptr)) {
        state->iconView = view;
        if (!state->workerW)
            state->workerW = FindWindowExW(nullptr, window, L"WorkerW", nullptr);
    }
    return TRUE;
}

} // namespace

DesktopLayer::DesktopLayer(std::function<std::vector<LayerNote*>()> notes,
                           std::function<void(const std::wstring&)> log, double uiScale)
    : _notes(std::move(notes)), _log(std::move(log)), _scale(uiScale)
{
}

DesktopLayer::~DesktopLayer()
{
    if (_hook)
        UnhookWindowsHookEx(_hook);
    // Another instance may have installed itself since, so only its own pointer is cleared.
    if (gHooked == this)
        gHooked = nullptr;
    dropHitTest();
}

void DesktopLayer::searchDesktop(HWND progman, HWND& iconView, HWND& workerW)
{
    iconView = FindWindowExW(progman, nullptr, L"SHELLDLL_DefView", nullptr);
    workerW = FindWindowExW(progman, nullptr, L"WorkerW", nullptr);
    if (iconView && workerW)
        return;
    SearchState state{iconView, workerW};
    EnumWindows(visitTopLevel, reinterpret_cast<LPARAM>(&state));
    iconView = state.iconView;
    workerW = state.workerW;
}

void DesktopLayer::findDesktop()
{
    // Forgotten first, so a search that finds nothing leaves hasLayer false.
    _layer = _iconView = _iconList = nullptr;
    _raised = false;
    _progman = FindWindowW(L"Progman", nullptr);
    if (_progman) {
        HWND workerW = nullptr;
        searchDesktop(_progman, _iconView, workerW);
        if (!workerW) {
            DWORD_PTR ignored = 0;
            // Progman creates the WorkerW on this message, a well-known but undocumented shell
            // behaviour. Each send waits 1000 ms at most, so a hung shell can't block the search
            // for good.
            SendMessageTimeoutW(_progman, kSpawnWorker, 0xD, 1, SMTO_NORMAL, 1000, &ignored);
            SendMessageTimeoutW(_progman, kSpawnWorker, 0, 0, SMTO_NORMAL, 1000, &ignored);
            searchDesktop(_progman, _iconView, workerW);
        }
        if (_iconView)
            _iconList = FindWindowExW(_iconView, nullptr, L"SysListView32", nullptr);
        // With the icon view directly in Progman, memos become its siblings there; otherwise they
        // go into the WorkerW behind the icons.
        if (_iconView && GetAncestor(_iconView, GA_PARENT) == _progman) {
            _raised = true;
            _layer = _progman;
        } else {
            _layer = workerW;
            if (_layer) {
                const LONG_PTR style = GetWindowLongPtrW(_layer, GWL_STYLE);
                // Without this style the layer's own painting would draw over the memos in it.
                if (!(style & WS_CLIPCHILDREN))
                    SetWindowLongPtrW(_layer, GWL_STYLE, style | WS_CLIPCHILDREN);
            }
        }
    }
    _log(L"desktop: progman=" + hex(_progman) + L" defview=" + hex(_iconView) + L" layer=" + hex(_layer) +
         L" icons=" + hex(_iconList) + L" raised=" + (_raised ? L"true" : L"false"));
    // The process handle and buffer belong to the former icon list, so iconAt must open them anew.
    dropHitTest();
}

void DesktopLayer::dropHitTest()
{
    if (_iconProcess) {
        // The buffer lies in the other process, so it must be released before the handle that
        // reaches it is closed.
        if (_iconBuffer)
            VirtualFreeEx(_iconProcess, _iconBuffer, 0, MEM_RELEASE);
        CloseHandle(_iconProcess);
    }
    _iconProcess = nullptr;
    _iconBuffer = nullptr;
}

void DesktopLayer::placeInLayer(HWND window, int x, int y, bool move)
{
    // In the raised layout the memo goes directly below the icon view, so the icons stay in front.
    // In a WorkerW it goes above the other children.
    const HWND after = _raised ? _iconView : HWND_TOP;
    SetWindowPos(window, after, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE | (move ? 0 : SWP_NOMOVE));
}

void DesktopLayer::roundCorners(HWND window)
{
    RECT r{};
    GetWindowRect(window, &r);
    // Rounded to the nearest pixel: at a scale of 1.3, 12 * 1.3 + 0.5 = 16.1 gives 16.
    const int d = int(12 * _scale + 0.5);
    if (HRGN region = CreateRoundRectRgn(0, 0, r.right - r.left + 1, r.bottom - r.top + 1, d, d))
        SetWindowRgn(window, region, TRUE); // the window owns the region from here on
}

void DesktopLayer::sink(LayerNote& note, const std::function<void()>& flushAndSaveBounds)
{
    if (note.sunk || note.closing)
        return;
    // Called while the memo is still a top-level window at its old place.
    flushAndSaveBounds();
    if (!hasLayer())
        findDesktop();
    // Set before the layer is checked: without a layer the memo still counts as sunk, lying below
    // the other top-level windows, and lift can bring it back.
    note.sunk = true;
    if (!hasLayer()) {
        SetWindowPos(note.hwnd, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
        return;
    }
    RECT r{};
    GetWindowRect(note.hwnd, &r);
    // SetParent leaves these styles alone, so the window must be made a child before it gets its
    // parent.
    setStyle(note.hwnd, WS_CHILD, WS_POPUP);
    SetParent(note.hwnd, _layer);
    POINT corner{r.left, r.top};
    // A child's position counts from its parent's client corner: with a layer starting at x =
    // -1920, a memo at screen x = 100 goes to 2020.
    ScreenToClient(_layer, &corner);
    if (_raised) {
        SetWindowLongPtrW(note.hwnd, GWL_EXSTYLE, GetWindowLongPtrW(note.hwnd, GWL_EXSTYLE) | WS_EX_LAYERED);
        // A layered window stays invisible until its attributes are set; 255 makes it fully
        // opaque.
        SetLayeredWindowAttributes(note.hwnd, 0, 255, LWA_ALPHA);
    }
    placeInLayer(note.hwnd, corner.x, corner.y, true);
    // Windows caches frame data, so changed style bits take effect only with SWP_FRAMECHANGED.
    SetWindowPos(note.hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    roundCorners(note.hwnd);
    RedrawWindow(note.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    _log(L"sink " + hex(note.hwnd));
}

void DesktopLayer::lift(LayerNote& note)
{
    if (!note.sunk)
        return;
    note.sunk = false;
    // Starts the grace time in sinkInactive, so a memo just lifted does not sink again at once.
    note.liftedAt = GetTickCount64();
    RECT r{};
    // Taken before the parent changes, as these screen coordinates place the top-level window
    // below.
    GetWindowRect(note.hwnd, &r);
    const LONG_PTR ex = GetWindowLongPtrW(note.hwnd, GWL_EXSTYLE);
    if (ex & WS_EX_LAYERED)
        SetWindowLongPtrW(note.hwnd, GWL_EXSTYLE, ex & ~LONG_PTR(WS_EX_LAYERED));
    // A memo sunk without a layer never got another parent, so its styles and region need no
    // change.
    if (GetAncestor(note.hwnd, GA_PARENT) != GetDesktopWindow()) {
        // The reverse order of sink: the window leaves its parent first and turns from child to
        // popup afterwards.
        SetParent(note.hwnd, nullptr);
        setStyle(note.hwnd, WS_POPUP, WS_CHILD);
        SetWindowRgn(note.hwnd, nullptr, TRUE);
        roundSmall(note.hwnd);
    }
    // SWP_NOACTIVATE is left out on purpose of the lift: the memo comes to the front and becomes
    // active.
    SetWindowPos(note.hwnd, HWND_TOP, r.left, r.top, 0, 0, SWP_NOSIZE | SWP_FRAMECHANGED | SWP_SHOWWINDOW);
    RedrawWindow(note.hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    _log(L"lift " + hex(note.hwnd));
}

void DesktopLayer::sinkInactive(const std::function<bool(const LayerNote&)>& keepUp,
                                const std::function<void(LayerNote&)>& flushAndSaveBounds)
{
    const HWND foreground = GetForegroundWindow();
    const ULONGLONG now = GetTickCount64();
    for (LayerNote* note : _notes()) {
        // A memo lifted 1499 ms ago stays up; at 1500 ms the grace time no longer holds it.
        if (note->sunk || note->closing || note->hwnd == foreground || now - note->liftedAt < kLiftGraceMs ||
            keepUp(*note))
            continue;
        sink(*note, [&] { flushAndSaveBounds(*note); });
    }
}

void DesktopLayer::keepOnTop()
{
    if (!_layer)
        return;
    // Only logged here; the next sink finds hasLayer false and searches for the desktop again.
    if (!IsWindow(_layer)) {
        _log(L"desktop layer gone");
        return;
    }
    // The topmost place a memo can have. If a sunk memo holds it, the order counts as intact and
    // nothing is moved, which avoids needless z-order changes.
    const HWND first = _raised ? GetWindow(_iconView, GW_HWNDNEXT) : GetWindow(_layer, GW_CHILD);
    const std::vector<LayerNote*> notes = _notes();
    for (const LayerNote* note : notes)
        if (note->sunk && note->hwnd == first)
            return;
    int placed = 0;
    for (LayerNote* note : notes)
        if (note->sunk && !note->closing) {
            // Each memo goes to the same topmost place, so the last one listed ends up in front:
            // A, B, C become C, B, A.
            placeInLayer(note->hwnd, 0, 0, false);
            ++placed;
        }
    if (placed > 0)
        _log(L"placed " + std::to_wstring(placed) + L" memos again (was " + hex(first) + L")");
}

bool DesktopLayer::installMouseHook(HWND host, UINT liftMessage, UINT discardMessage)
{
    _host = host;
    _liftMessage = liftMessage;
    _discardMessage = discardMessage;
    gHooked = this;
    // Windows calls a low-level hook on the installing thread through its message loop, so that
    // thread must keep handling messages.
    _hook = SetWindowsHookExW(WH_MOUSE_LL, mouseHook, GetModuleHandleW(nullptr), 0);
    return _hook != nullptr;
}

LRESULT CALLBACK DesktopLayer::mouseHook(int code, WPARAM message, LPARAM info)
{
    DesktopLayer* self = gHooked;
    const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(info);
    // Injected events pass, so the click finishLift replays is not caught again.
    if (self && code >= 0 && !(event->flags & LLMHF_INJECTED)) {
        switch (message) {
        case WM_LBUTTONDOWN:
            if (LayerNote* note = self->sunkNoteAt(event->pt.x, event->pt.y)) {
                self->_pendingLift = note->hwnd;
                self->_pendingReleased = false;
                // The lift itself waits for the message, because Windows bypasses a low-level hook
                // that takes too long.
                PostMessageW(self->_host, self->_liftMessage, 0, 0);
                return 1;
            }
            break;
        case WM_LBUTTONUP:
            // A release before finishLift has run is swallowed and replayed there; a later one
            // passes, as _pendingLift is null by then.
            if (self->_pendingLift) {
                self->_pendingReleased = true;
                return 1;
            }
            break;
        case WM_MBUTTONDOWN:
            if (LayerNote* note = self->sunkNoteAt(event->pt.x, event->pt.y)) {
                self->_middleSwallowed = true;
                PostMessageW(self->_host, self->_discardMessage, reinterpret_cast<WPARAM>(note->hwnd), 0);
                return 1;
            }
            break;
        case WM_MBUTTONUP:
            // The release of a swallowed press is swallowed too, so no window sees half a click.
            if (self->_middleSwallowed) {
                self->_middleSwallowed = false;
                return 1;
            }
            break;
        default:
            break;
        }
    }
    return CallNextHookEx(nullptr, code, message, info);
}

void DesktopLayer::finishLift()
{
    const HWND pressed = _pendingLift;
    const bool released = _pendingReleased;
    // Cleared before the lift, so that a button still held sends its real release to the memo.
    _pendingLift = nullptr;
    _pendingReleased = false;
    if (!pressed)
        return;
    LayerNote* target = nullptr;
    // Looked up by handle, as the memo may have gone between the press and this message.
    for (LayerNote* note : _notes())
        if (note->hwnd == pressed)
            target = note;
    if (!target)
        return;
    lift(*target);
    INPUT inputs[2]{};
    inputs[0].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].type = INPUT_MOUSE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    // If the button is still down, only the press is injected and the user's own release ends it,
    // so a drag can start from the same press.
    SendInput(released ? 2 : 1, inputs, sizeof(INPUT));
}

LayerNote* DesktopLayer::sunkNoteAt(int x, int y)
{
    LayerNote* found = nullptr;
    for (LayerNote* note : _notes()) {
        if (!note->sunk || note->closing)
            continue;
        RECT r{};
        GetWindowRect(note->hwnd, &r);
        if (r.left <= x && x < r.right && r.top <= y && y < r.bottom) {
            found = note;
            break;
        }
    }
    if (!found)
        return nullptr;
    // The rectangle alone is not enough, since another window may cover the memo at this point.
    const HWND w = WindowFromPoint(POINT{x, y});
    if (!w)
        return nullptr;
    if (w == found->hwnd || GetAncestor(w, GA_ROOT) == found->hwnd)
        return found;
    // The icon list lies over the memo and gets the point, so a press on the desktop belongs to
    // the memo only where no icon is.
    if (_iconList && GetAncestor(w, GA_ROOT) == GetAncestor(_iconList, GA_ROOT) && !iconAt(x, y))
        return found;
    return nullptr;
}

bool DesktopLayer::iconAt(int x, int y)
{
    // True is the answer for every failure here: sunkNoteAt then leaves the press to the shell.
    if (!_iconList)
        return true;
    if (!_iconProcess) {
        DWORD pid = 0;
        GetWindowThreadProcessId(_iconList, &pid);
        // The list reads the message's record in its own process, so the record must be placed in
        // that process's memory. Handle and buffer are kept for later calls until dropHitTest.
        _iconProcess = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
        if (!_iconProcess)
            return true;
        _iconBuffer = VirtualAllocEx(_iconProcess, nullptr, 64, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (!_iconBuffer) {
            CloseHandle(_iconProcess);
            _iconProcess = nullptr;
            return true;
        }
    }
    POINT p{x, y};
    ScreenToClient(_iconList, &p);
    // LVHITTESTINFO: point, flags, item, sub-item, group.
    struct
    {
        POINT pt;
        UINT flags;
        int item;
        int subItem;
        int group;
    } record{p, 0, -1, 0, 0};
    // 8 bytes of POINT and four fields of 4 bytes, well within the 64 bytes allocated.
    static_assert(sizeof(record) == 24);
    if (!WriteProcessMemory(_iconProcess, _iconBuffer, &record, sizeof record, nullptr))
        return true;
    DWORD_PTR answer = 0;
    // The short limit matters because the mouse hook waits for this answer.
    if (!SendMessageTimeoutW(_iconList, kListHitTest, 0, reinterpret_cast<LPARAM>(_iconBuffer), SMTO_ABORTIFHUNG, 150,
                             &answer))
        return true;
    // The answer is the item's index or -1. Cut to 32 bits, 0xFFFFFFFF becomes -1 and gives false,
    // while item 0 gives true.
    return static_cast<int>(static_cast<unsigned>(answer)) >= 0;
}

bool overCalendar(int x, int y)
{
    static const wchar_t* const titles[] = {L"\uD2F0\uBCF4\uBA54\uB974", L"Tivomer", L"\uBBF8\uB85C\uBC14\uD2B8"};
    const HWND progman = FindWindowW(L"Progman", nullptr);
    const HWND places[] = {nullptr, progman};
    // Without Progman the second place would be null as well and repeat the top-level search.
    for (int i = 0; i < (progman ? 2 : 1); ++i) {
        for (const wchar_t* title : titles) {
            HWND w = nullptr;
            // Passing the last match back in continues behind it, so several windows with the same
            // title are all looked at.
            while ((w = FindWindowExW(places[i], w, L"CALENDAR_HOST_WINDOW", title)) != nullptr) {
                if (!IsWindowVisible(w))
                    continue;
                RECT r{};
                GetWindowRect(w, &r);
                if (r.left <= x && x < r.right && r.top <= y && y < r.bottom)
                    return true;
            }
        }
    }
    return false;
}

} // namespace brimlote::win32
