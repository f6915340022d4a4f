#pragma once
// The Windows pieces of team calendars, pure Win32 so that they build with mingw-w64 and run under
// Wine: the URL scheme of the current user and the data protection of teams.json.

#include <optional>
#include <string>

namespace tivomer::win32 {

// "\"<program>\" \"%1\"", the open command of the scheme.
std::wstring mirovatSchemeCommand(const std::wstring& program);

// Writes HKCU\Software\Classes\mirovat (the URL description, "URL Protocol" and the open command)
// unless the stored command already contains the program's command. False when a write failed.
bool registerMirovatScheme(const std::wstring& program);

// The UTF-8 text protected for the current Windows user, as Base64; none on failure.
std::optional<std::string> protectForUser(const std::string& plain);
// The text again; none for a value that is no Base64 or that this user cannot unprotect.
std::optional<std::string> unprotectForUser(const std::string& base64);

} // namespace tivomer::win32
