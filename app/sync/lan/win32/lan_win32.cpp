/*
 * Stores the URL scheme's open command in the current user's registry and turns text into Base64
 * that is encrypted under the user's Windows account, and back. Registration first reads the
 * stored command and writes only when it lacks the new one. The API calls with output of unknown
 * length run twice, first for the size and then for the data. Failures come back as none or false,
 * without the Windows error code.
 */
#include "lan_win32.h"

#include <windows.h>
#include <dpapi.h>
#include <wincrypt.h>

#include <vector>

namespace tivomer::win32 {

namespace {

const wchar_t kSchemeKey[] = L"Software\\Classes\\mirovat";
const wchar_t kCommandKey[] = L"Software\\Classes\\mirovat\\shell\\open\\command";

std::optional<std::wstring> readDefault(const wchar_t* key)
{
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    // The size from the first call is the limit here, so a value that grew in between fails and
    // counts as none.
    if (RegGetValueW(HKEY_CURRENT_USER, key, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    // The size counted the terminator: "ab" reports 6 bytes, gets 4 characters of room and is cut
    // back to 2.
    value.resize(wcslen(value.c_str()));
    return value;
}

bool writeText(const wchar_t* key, const wchar_t* name, const std::wstring& value)
{
    // REG_SZ data includes its terminator, so even an empty value writes 2 bytes.
    return RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(),
                           DWORD((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

} // namespace

std::wstring mirovatSchemeCommand(const std::wstring& program)
{
    return L"\"" + program + L"\" \"%1\"";
}

bool registerMirovatScheme(const std::wstring& program)
{
    const std::wstring command = mirovatSchemeCommand(program);
    const auto stored = readDefault(kCommandKey);
    // Only the command is compared; when it matches, the description and the protocol marker are
    // not looked at.
    if (stored && stored->find(command) != std::wstring::npos)
        return true;
    // The values are written through the registry itself: no command line to quote the path into.
    return writeText(kSchemeKey, nullptr, L"URL:Tivomer") && writeText(kSchemeKey, L"URL Protocol", L"") &&
           writeText(kCommandKey, nullptr, command);
}

std::optional<std::string> protectForUser(const std::string& plain)
{
    DATA_BLOB in{DWORD(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    // With UI forbidden, the call fails instead of showing a prompt.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    DWORD chars = 0;
    std::optional<std::string> text;
    if (CryptBinaryToStringA(out.pbData, out.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &chars)) {
        std::string encoded(chars, '\0');
        if (CryptBinaryToStringA(out.pbData, out.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, encoded.data(),
                                 &chars)) {
            // The sizing call counts the terminator and the second call does not: 3 bytes give 5,
            // then 4, and the resize drops the extra null.
            encoded.resize(chars);
            text = encoded;
        }
    }
    // Windows allocated this buffer, so it is freed whether or not the encoding worked.
    LocalFree(out.pbData);
    return text;
}

std::optional<std::string> unprotectForUser(const std::string& base64)
{
    DWORD bytes = 0;
    if (base64.empty() ||
        !CryptStringToBinaryA(base64.c_str(), DWORD(base64.size()), CRYPT_STRING_BASE64, nullptr, &bytes, nullptr, nullptr))
        return std::nullopt;
    std::vector<BYTE> raw(bytes);
    if (!CryptStringToBinaryA(base64.c_str(), DWORD(base64.size()), CRYPT_STRING_BASE64, raw.data(), &bytes, nullptr,
                              nullptr))
        return std::nullopt;
    DATA_BLOB in{bytes, raw.data()};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return std::nullopt;
    // The copy must come before LocalFree, which ends the life of the decrypted buffer.
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return plain;
}

} // namespace tivomer::win32
