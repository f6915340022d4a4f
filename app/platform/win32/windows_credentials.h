#pragma once

// The Windows Credential Manager as the credential store uses it: pure Win32, no Qt, so that it is
// cross-built with mingw-w64 and checked under Wine on its own.
#include <string>

namespace tivomer::win32 {

// One generic credential per secret, named "Mirovat Sync/" + key, user name "Mirovat Sync", the
// secret's UTF-8 bytes as its blob, kept on this computer for this user (not roamed). advapi32
// is loaded and its four functions looked up on first use, then kept for the run.
class WindowsCredentials final
{
public:
    enum class Found
    {
        secret,   // bytes hold the stored UTF-8
        missing,  // no such credential, or the system refused to read it
        notUtf8,  // a credential whose blob is not valid UTF-8
        noSystem, // advapi32 or one of its functions could not be had
    };

    struct Read
    {
        Found found = Found::missing;
        std::string bytes{};
    };

    static std::wstring _target(const std::wstring& key);

    static Read read(const std::wstring& key);
    // False when the system refused the write (the size limit of a blob included).
    [[nodiscard]] static bool write(const std::wstring& key, const std::string& utf8);
    static void remove(const std::wstring& key);
};

// Strict UTF-8: overlong forms, surrogates and values past U+10FFFF are refused.
bool IsValidUtf8(const std::string& bytes);

} // namespace tivomer::win32
