#pragma once

// The Windows form of the memo program's single instance and command hand-over: the mutex
// Local\BrimloteLite, the message-only window BrimloteHost and its WM_COPYDATA command, and the
// HKCU class keys of brimlote://. Pure Win32, without Qt.

#include <windows.h>

#include <functional>
#include <string>

namespace brimlote::win32 {

inline constexpr wchar_t hostClassName[] = L"BrimloteHost";
inline constexpr wchar_t mutexName[] = L"Local\\BrimloteLite";
inline constexpr ULONG_PTR commandCopyDataKind = 1;

// The command of a MemoCommandCopyData, read within its declared size and cut at the first NUL;
// empty when cbData is 0 or 1.
std::wstring commandFromCopyData(const COPYDATASTRUCT* data);

class HostWindow final
{
public:
    using CommandHandler = std::function<void(const std::wstring& command)>;

    HostWindow() = default;
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Creates the mutex; true when another instance of this log-on holds it.
    bool isSecondInstance();
    // Registers BrimloteHost and creates the message-only window on the calling (UI) thread.
    // onCommand runs on that thread; it must not block (the Qt side queues the command).
    bool create(CommandHandler onCommand, std::function<void()> onEndSession);
    HWND handle() const { return _window; }

    // From a second instance: up to 50 tries 100 ms apart to find the window, then the command
    // by SendMessageW ("new" when empty). False when no window was found.
    static bool forward(const std::wstring& command);

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HANDLE _mutex = nullptr;
    HWND _window = nullptr;
    CommandHandler _onCommand;
    std::function<void()> _onEndSession;
};

// HKCU\Software\Classes\brimlote with "URL:Brimlote" and "URL Protocol", its shell\open\command
// "\"<exe>\" --url \"%1\"", and the old Run value Brimlote removed. False when a key could not be
// made.
bool registerScheme(const std::wstring& exePath);

} // namespace brimlote::win32
