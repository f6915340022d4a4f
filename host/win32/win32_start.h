#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace tivomer::win32 {

inline constexpr wchar_t kWindowClass[] = L"CALENDAR_HOST_WINDOW";
// The main window's titles a second instance looks for, in this order: Korean, English, former name.
inline constexpr const wchar_t* kWindowTitles[] = {L"\uD2F0\uBCF4\uBA54\uB974", L"Tivomer", L"\uBBF8\uB85C\uBC14\uD2B8"};
inline constexpr ULONG_PTR kLinkCopyDataTag = 0xDC01;
inline constexpr std::size_t kMaxMutexName = 259;
inline constexpr std::size_t kMaxArgumentUnits = 32767;

// "Local\MirovatSync-" and the executable's full path, backslashes and colons made underscores,
// cut to 259 characters.
std::wstring SingleInstanceMutexName(const std::wstring& executablePath);

// Creates the owned mutex of this executable's path and keeps it for the life of the process; true
// when it already existed, so another process of the same executable runs.
bool IsSecondInstance();

// The calendar link in the raw command line after the program name: from the first "mirovat://"
// up to the first double quote or blank; empty for a missing or shorter than 10 units text.
std::wstring ExtractLinkArgument(const wchar_t* commandLine);

// At most 32767 units; invalid UTF-16 (an unpaired surrogate) gives an empty text.
std::string WideToUtf8(const std::wstring& text);

// The process's arguments after the program name, split by the system's rules, each as UTF-8;
// empty when splitting fails.
std::vector<std::string> CollectEntryArguments();

// Sends the link (with its terminating NUL) as LinkCopyData to the first window of the calendar's
// class found under one of its titles; false when none was found.
bool ForwardLink(const std::wstring& link);

// The link carried by a LinkCopyData message: the UTF-16 text up to its first NUL, read only within
// the message's declared size. Empty for another tag or no data.
std::wstring ReadLinkCopyData(const COPYDATASTRUCT* data);

} // namespace tivomer::win32
