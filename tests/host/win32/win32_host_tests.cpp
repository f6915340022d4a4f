// Checks of the Win32 host pieces, run under Wine. Prints each failure and ends with the count.
#include "desktop_layer.h"
#include "host_window.h"
#include "win32_desktop.h"
#include "win32_tray.h"
#include "win32_start.h"
#include "win32_window.h"

#include <cstdint>
#include <cstdio>
#include <string>

using namespace tivomer::win32;

namespace {

// Raised by CHECK and turned into the exit code by wmain.
int failures = 0;

// Counts a failure and carries on, so one run shows them all. The condition is evaluated exactly
// once, which matters for calls with a lasting effect such as IsSecondInstance. The do/while makes
// the macro a single statement, usable as the body of a loop without braces.
#define CHECK(condition)                                                                                   \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            ++failures;                                                                                    \
            std::fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #condition);            \
        }                                                                                                  \
    } while (0)

std::string Narrow(const std::wstring& text)
{
    return WideToUtf8(text);
}

void MutexNames()
{
    // The colon and each backslash become an underscore, so "C:\" turns into "C__". Only the
    // backslash after "Local" stays, as it separates the namespace from the name.
    CHECK(SingleInstanceMutexName(L"C:\\Apps\\Tivomer\\mirovat_sync.exe") ==
          L"Local\\MirovatSync-C__Apps_Tivomer_mirovat_sync.exe");
    CHECK(SingleInstanceMutexName(L"D:\\a\\mirovat_sync.exe") != SingleInstanceMutexName(L"D:\\b\\mirovat_sync.exe"));
    const std::wstring deep = L"C:\\" + std::wstring(400, L'd');
    // The path has 403 characters and the prefix 18, 421 together; the name is cut to 259.
    CHECK(SingleInstanceMutexName(deep).size() == 259);
    // The first call creates this executable's mutex; a later one finds it taken.
    CHECK(!IsSecondInstance());
    CHECK(IsSecondInstance());
}

void LinkArguments()
{
    const struct
    {
        const wchar_t* line;
        const wchar_t* link;
    } cases[] = {
        {L"\"C:\\Apps\\mirovat_sync.exe\" \"mirovat://memo/drop?color=2&x=5\"", L"mirovat://memo/drop?color=2&x=5"},
        {L"mirovat://team/join?code=AB more args", L"mirovat://team/join?code=AB"},
        {L"mirovat:/", L""},
        {L"", L""},
        {L"no link in here at all", L""},
        {L"MIROVAT://upper/case/x", L""},
        {L"x\"mirovat://quoted\"tail", L"mirovat://quoted"},
    };
    for (const auto& c : cases)
        CHECK(ExtractLinkArgument(c.line) == c.link);
    CHECK(ExtractLinkArgument(nullptr).empty());
}

void Utf8()
{
    CHECK(WideToUtf8(L"\uD2F0") == "\xed\x8b\xb0");
    // wchar_t has 16 bits here, so this character is a surrogate pair, which must come out as one
    // sequence of four bytes.
    CHECK(WideToUtf8(L"\U0001F600") == "\xf0\x9f\x98\x80");
    CHECK(WideToUtf8(std::wstring(1, wchar_t(0xD800))).empty());
    // A lone surrogate empties the whole result; the valid letters around it aren't kept.
    CHECK(WideToUtf8(L"a" + std::wstring(1, wchar_t(0xDC00)) + L"b").empty());
    // Longer text is cut at 32767 rather than refused.
    CHECK(WideToUtf8(std::wstring(40000, L'a')).size() == 32767);
}

void CopyData()
{
    // No NUL within the declared size, and more text after it in memory.
    wchar_t buffer[] = L"mirovat://xYYYYYYYY";
    // Declares 11 units, 22 bytes, which end right after the "x". Reading on to the NUL would add
    // the row of Y.
    COPYDATASTRUCT data = {kLinkCopyDataTag, DWORD(11 * sizeof(wchar_t)), buffer};
    CHECK(ReadLinkCopyData(&data) == L"mirovat://x");
    data.cbData = 11 * sizeof(wchar_t) + 1; // half a unit is not read
    CHECK(ReadLinkCopyData(&data) == L"mirovat://x");
    // One byte holds no whole unit, so nothing is read.
    data.cbData = 1;
    CHECK(ReadLinkCopyData(&data).empty());
    // The array holds 15 units, and the declared size covers them all. The NUL after the "a" ends
    // the link, so "bc" is left out.
    wchar_t withNul[] = L"mirovat://a\0bc";
    COPYDATASTRUCT early = {kLinkCopyDataTag, DWORD(sizeof(withNul)), withNul};
    CHECK(ReadLinkCopyData(&early) == L"mirovat://a");
    COPYDATASTRUCT otherTag = {0xDC02, DWORD(sizeof(withNul)), withNul};
    CHECK(ReadLinkCopyData(&otherTag).empty());
    // Claims 8 bytes but has no pointer; the null must be noticed before the size is used.
    COPYDATASTRUCT noData = {kLinkCopyDataTag, 8, nullptr};
    CHECK(ReadLinkCopyData(&noData).empty());
    CHECK(ReadLinkCopyData(nullptr).empty());
    // An odd address: the data need not be aligned.
    unsigned char odd[1 + 2 * 3] = {0, 'm', 0, 'i', 0, 'r', 0};
    COPYDATASTRUCT unaligned = {kLinkCopyDataTag, 6, odd + 1};
    CHECK(ReadLinkCopyData(&unaligned) == L"mir");
}

// Position and size are both scaled by DPI / 96, and fractions are dropped. At 144 the factor is
// 1.5, so 1280 becomes 1920. At 120 it is 1.25: 10 gives 12.5 and then 12, 1281 gives 1601.25 and
// then 1601.
void Scaling()
{
    const RECT at150 = ScaleToDpi({10, 10}, {1280, 720}, 144);
    CHECK(at150.left == 15 && at150.top == 15 && at150.right - at150.left == 1920 && at150.bottom - at150.top == 1080);
    const RECT at125 = ScaleToDpi({10, 10}, {1281, 721}, 120);
    CHECK(at125.left == 12 && at125.top == 12 && at125.right - at125.left == 1601 && at125.bottom - at125.top == 901);
}

// Writes the theme value for the current user, or deletes it when given null, so the tests can
// also try the case with nothing to read.
void SetLightTheme(const DWORD* value)
{
    const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
    if (value)
        RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, value, sizeof(*value));
    else
        RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
}

void WindowClassAndTheme()
{
    SetLightTheme(nullptr);
    {
        // The inner scope destroys this window before the other two are made, so it doesn't count
        // when the class is checked at the end.
        Win32Window plain;
        CHECK(plain.CreateScaled(L"plain", {10, 10}, {640, 480}));
        CHECK(!plain.AppliedDarkMode()); // nothing to read: the default stays
    }
    // The registry value says whether apps are light, so 0 means dark mode.
    const DWORD dark = 0, light = 1;
    SetLightTheme(&dark);
    // Made with new so that each can be deleted at a chosen moment; the checks at the end depend
    // on one outliving the other.
    auto* first = new Win32Window;
    auto* second = new Win32Window;
    CHECK(first->CreateScaled(L"Tivomer", {10, 10}, {1280, 720}));
    CHECK(second->CreateScaled(L"other", {20, 20}, {800, 600}));
    CHECK(first->AppliedDarkMode() == std::optional<bool>(true));
    wchar_t className[64] = {};
    GetClassNameW(first->Handle(), className, 64);
    CHECK(std::wstring(className) == kWindowClass);
    RECT r = {};
    GetWindowRect(first->Handle(), &r);
    // The rectangle is expected to equal the requested numbers, which holds only at 96 DPI, where
    // nothing is scaled.
    CHECK(r.left == 10 && r.top == 10 && r.right - r.left == 1280 && r.bottom - r.top == 720);
    CHECK(FindWindowW(kWindowClass, L"Tivomer") == first->Handle());

    SetLightTheme(&light);
    // The message makes the window read the theme again; changing the registry alone doesn't
    // update it.
    SendMessageW(first->Handle(), 0x0320 /* WM_DWMCOLORIZATIONCOLORCHANGED */, 0, 0);
    CHECK(first->AppliedDarkMode() == std::optional<bool>(false));
    SetLightTheme(nullptr);
    SendMessageW(first->Handle(), 0x0320, 0, 0);
    // With the value gone, the last applied mode stays, here light. It doesn't go back to the
    // empty state of a window that never read one.
    CHECK(first->AppliedDarkMode() == std::optional<bool>(false));

    // The class goes with the last window object.
    delete first;
    CHECK(Win32Window::IsClassRegistered());
    delete second;
    CHECK(!Win32Window::IsClassRegistered());
}

void HostWindowMessages()
{
    // Declared before the window, so that the variables its callback writes to outlive it.
    std::string received;
    int calls = 0;
    HostWindow window([&](const std::string& link) {
        received = link;
        ++calls;
    });
    CHECK(window.CreateScaled(L"Tivomer", {10, 10}, {400, 300}));
    // Asked with wParam TRUE the window keeps no frame; with FALSE it gets the default frame.
    NCCALCSIZE_PARAMS params = {};
    // On the way in, the first rectangle is the whole window; on the way out, it is the client
    // area. Left unchanged, the client area covers the window and no room is left for a frame. In
    // the FALSE case the default frame moves the top edge down.
    GetWindowRect(window.Handle(), &params.rgrc[0]);
    const RECT whole = params.rgrc[0];
    CHECK(SendMessageW(window.Handle(), WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params)) == 0);
    CHECK(EqualRect(&params.rgrc[0], &whole));
    RECT framed = whole;
    SendMessageW(window.Handle(), WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&framed));
    CHECK(framed.top > whole.top);
    // SWP_FRAMECHANGED makes the system ask for the client area again, while the other flags keep
    // position, size and Z order. The client area must then measure the full 400 by 300.
    SetWindowPos(window.Handle(), nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER);
    RECT client = window.ClientArea();
    CHECK(client.right == 400 && client.bottom == 300);

    std::wstring link = L"mirovat://team/join?code=\uD2F0";
    // The size is in bytes: two for each unit, with the closing NUL included.
    COPYDATASTRUCT data = {kLinkCopyDataTag, DWORD((link.size() + 1) * 2), link.data()};
    SendMessageW(window.Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
    // SendMessageW returns only after the window has handled the message, so the callback's effect
    // can be checked right away.
    CHECK(calls == 1);
    CHECK(received == "mirovat://team/join?code=\xed\x8b\xb0");
    // Three messages follow that must not reach the callback: an empty link, a valid link under
    // another tag, and a link whose lone surrogate can't be turned into UTF-8. The count therefore
    // stays at 1.
    wchar_t empty[] = L"";
    COPYDATASTRUCT none = {kLinkCopyDataTag, 2, empty};
    SendMessageW(window.Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&none));
    COPYDATASTRUCT other = {1, DWORD((link.size() + 1) * 2), link.data()};
    SendMessageW(window.Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&other));
    std::wstring invalid = L"mirovat://" + std::wstring(1, wchar_t(0xD800));
    COPYDATASTRUCT bad = {kLinkCopyDataTag, DWORD((invalid.size() + 1) * 2), invalid.data()};
    SendMessageW(window.Handle(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&bad));
    CHECK(calls == 1);
}

void IconAndWindowDrags()
{
    // The program carries the calendar's icon as resource 101, and the window class takes it.
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource));
    CHECK(icon != nullptr);
    HostWindow window([](const std::string&) {});
    CHECK(window.CreateScaled(L"Tivomer", {10, 10}, {400, 300}));
    CHECK(reinterpret_cast<HICON>(GetClassLongPtrW(window.Handle(), GCLP_HICON)) != nullptr);

    // One edge gives its side and two that meet give their corner. No edge, or two opposite ones,
    // gives HTNOWHERE.
    const struct
    {
        bool left, top, right, bottom;
        UINT code;
    } edges[] = {
        {true, false, false, false, HTLEFT},     {false, false, true, false, HTRIGHT},
        {false, true, false, false, HTTOP},      {false, false, false, true, HTBOTTOM},
        {true, true, false, false, HTTOPLEFT},   {false, true, true, false, HTTOPRIGHT},
        {true, false, false, true, HTBOTTOMLEFT}, {false, false, true, true, HTBOTTOMRIGHT},
        {false, false, false, false, HTNOWHERE}, {true, false, true, false, HTNOWHERE},
    };
    for (const auto& e : edges)
        CHECK(ResizeHitTest(e.left, e.top, e.right, e.bottom) == e.code);

    // Losing the activation tells the listener; gaining it does not.
    int lost = 0;
    window.SetFocusLostListener([&] { ++lost; });
    // Sent by hand, so the result doesn't depend on which window the system really has active.
    SendMessageW(window.Handle(), WM_ACTIVATE, WA_ACTIVE, 0);
    CHECK(lost == 0);
    SendMessageW(window.Handle(), WM_ACTIVATE, WA_INACTIVE, 0);
    CHECK(lost == 1);
    // Outside a press the drags are harmless: the system finds no button down and returns.
    window.StartResize(HTNOWHERE);
}

bool Same(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A frame fits if both sides lie between 1 and INT32_MAX and the buffer holds at least width ×
// height × 4 bytes. For the largest sides the product is 2^64 - 2^34 + 4, which still fits in 64
// unsigned bits, so SIZE_MAX is enough there; one pixel more on a side is refused.
void FrameSizes()
{
    const struct
    {
        // Wider than 32 bits, so that a side just above INT32_MAX can be passed without being cut.
        std::int64_t width, height;
        std::size_t bytes;
        bool fits;
    } frames[] = {
        {10, 10, 400, true},
        {10, 10, 399, false},
        {10, 10, 10000, true}, // more bytes than needed are fine
        {0, 10, 1000, false},
        {10, -1, 1000, false},
        {65536, 65536, 16, false}, // w × h × 4 is 16 GiB: 0 in 32 bits
        {1 << 30, 4, 16, false},
        {INT32_MAX, INT32_MAX, SIZE_MAX, true},
        {std::int64_t(INT32_MAX) + 1, 1, SIZE_MAX, false},
    };
    for (const auto& f : frames)
        CHECK(FrameFits(f.width, f.height, f.bytes) == f.fits);
}

// An edge nearer to the work area's edge than the snap distance is moved onto it while the
// opposite edge stays, so the window grows: 10 to 810 becomes 0 to 810. A window that sticks out
// is moved with its size kept, from 1500 to 2300 to 1120 to 1920, and shrinks only if it is larger
// than the area.
void WorkAreaAndPanel()
{
    const RECT work = {0, 0, 1920, 1040};
    const struct
    {
        RECT window;
        int snap;
        RECT kept;
    } cases[] = {
        {{10, 100, 810, 700}, 24, {0, 100, 810, 700}},        // 10 px from the left: stretched to it
        {{30, 100, 830, 700}, 24, {30, 100, 830, 700}},       // 30 px: left alone
        {{30, 100, 830, 700}, 36, {0, 100, 830, 700}},        // but closed at 144 DPI
        {{1500, 100, 2300, 700}, 24, {1120, 100, 1920, 700}}, // past the right edge: moved in
        {{-50, -50, 2500, 1500}, 24, {0, 0, 1920, 1040}},     // larger than the work area: shrunk
        {{100, 100, 1900, 1030}, 24, {100, 100, 1920, 1040}}, // 20 and 10 px to the far edges
    };
    for (const auto& c : cases)
        CHECK(Same(KeptInWorkArea(c.window, work, c.snap), c.kept));

    const struct
    {
        // Counts from top left, top right and bottom left to bottom right; another number, here 5,
        // acts like bottom right. With a margin of 24 the far positions are 1920 - 300 - 24 = 1596
        // and 1040 - 200 - 24 = 816.
        int corner;
        LONG x, y;
    } corners[] = {{0, 24, 24}, {1, 1596, 24}, {2, 24, 816}, {3, 1596, 816}, {5, 1596, 816}};
    for (const auto& c : corners) {
        const POINT p = PanelOrigin(work, 300, 200, c.corner, 24);
        CHECK(p.x == c.x && p.y == c.y);
    }
}

void PointsAndTexts()
{
    // Coordinates can be negative on a monitor left of or above the main one, so packing must keep
    // the sign. The last point uses both ends of the signed 16-bit range.
    for (const POINT p : {POINT{-5, -20}, POINT{1919, 1079}, POINT{-32768, 32767}}) {
        const POINT back = UnpackPoint(PackPoint(p));
        CHECK(back.x == p.x && back.y == p.y);
    }
    CHECK(Utf8ToWide("\xed\x8b\xb0") == L"\uD2F0");
    // The byte 0xFF can't occur in UTF-8, and one such byte empties the whole result.
    CHECK(Utf8ToWide("a\xff").empty());
    CHECK(Utf8ToWide("").empty());

    // Empty or invalid labels keep the text they would replace; the defaults are the Korean ones.
    Win32Tray tray(nullptr, {});
    CHECK(tray.Texts().quit == L"\uB2EC\uB825 \uB044\uAE30");
    // The texts go in as tip, settings, today, adjust and quit. The third is empty and the fourth
    // is invalid, so those two keep their defaults while the others change. The tip is kept at its
    // full 200 characters.
    tray.SetLabels(std::string(200, 't'), "Open settings", "", "\xff", "Quit");
    CHECK(tray.Texts().tip == std::wstring(200, L't'));
    CHECK(tray.Texts().settings == L"Open settings");
    CHECK(tray.Texts().today == L"\uC624\uB298\uB85C \uAC00\uAE30");
    CHECK(tray.Texts().adjust == L"\uD06C\uAE30\u00B7\uC704\uCE58 \uC870\uC808");
    CHECK(tray.Texts().quit == L"Quit");
}

// Compares the collected arguments with those of wmain, without the program's name, so argv[1]
// matches args[0]. The test covers only what the program was started with; without arguments it
// just checks that the list is empty.
void EntryArguments(int argc, wchar_t** argv)
{
    const auto args = CollectEntryArguments();
    CHECK(int(args.size()) == argc - 1);
    // Bounded by both lists, so a wrong count is reported as a failure and doesn't lead to reading
    // past the end.
    for (int i = 1; i < argc && i - 1 < int(args.size()); ++i)
        CHECK(args[std::size_t(i - 1)] == Narrow(argv[i]));
}

} // namespace

// Runs every group even after failures. The exit code is 0 only if no check failed, and 1 however
// many did, so the number itself is found only in the output.
int wmain(int argc, wchar_t** argv)
{
    MutexNames();
    LinkArguments();
    Utf8();
    CopyData();
    Scaling();
    WindowClassAndTheme();
    HostWindowMessages();
    IconAndWindowDrags();
    FrameSizes();
    WorkAreaAndPanel();
    PointsAndTexts();
    EntryArguments(argc, argv);
    std::printf("%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
