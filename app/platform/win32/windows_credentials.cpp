/*
 * Reads, writes and deletes secrets as generic credentials through advapi32 functions that are
 * found at run time. Each operation first fetches the shared function table from api() and gives
 * up unless it is complete, then builds the record's name with _target, so that all three address
 * the same credential. Bytes read back must pass IsValidUtf8 before a caller sees them.
 */
#include "windows_credentials.h"

#include <windows.h>
#include <wincred.h>

#include <vector>

namespace tivomer::win32 {

namespace {

constexpr wchar_t kPrefix[] = L"Mirovat Sync/";
constexpr wchar_t kUserName[] = L"Mirovat Sync";

using CredReadFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD, PCREDENTIALW*);
using CredWriteFn = BOOL(WINAPI*)(PCREDENTIALW, DWORD);
using CredDeleteFn = BOOL(WINAPI*)(LPCWSTR, DWORD, DWORD);
using CredFreeFn = VOID(WINAPI*)(PVOID);

struct Api
{
    CredReadFn read = nullptr;
    CredWriteFn write = nullptr;
    CredDeleteFn remove = nullptr;
    CredFreeFn free = nullptr;

    // One missing function makes the whole table unusable: without CredFree, for example, a read
    // could not release its record.
    bool complete() const { return read && write && remove && free; }
};

template <typename Fn>
Fn lookUp(HMODULE library, const char* name)
{
    // GetProcAddress hands back a generic function pointer; the cast names its real type.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Looked up once; the library stays loaded for the rest of the run.
const Api& api()
{
    // The initialiser of a local static runs once, even when several threads arrive together. A
    // failed load is kept too: the table stays empty and later calls do not try again.
    static const Api loaded = [] {
        Api a;
        if (HMODULE library = LoadLibraryW(L"advapi32.dll")) {
            a.read = lookUp<CredReadFn>(library, "CredReadW");
            a.write = lookUp<CredWriteFn>(library, "CredWriteW");
            a.remove = lookUp<CredDeleteFn>(library, "CredDeleteW");
            a.free = lookUp<CredFreeFn>(library, "CredFree");
        }
        return a;
    }();
    return loaded;
}

} // namespace

bool IsValidUtf8(const std::string& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = p[i];
        std::size_t extra = 0;
        unsigned value = 0;
        unsigned minimum = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            // The lead byte gives the number of continuation bytes, the first payload bits and the
            // smallest value that needs this length. C0 80 decodes to 0, which is below 0x80, so
            // it is refused as overlong.
            extra = 1, value = c & 0x1F, minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, value = c & 0x0F, minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, value = c & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra and must lie before n: with two bytes left,
        // a three-byte sequence (extra = 2) is cut short.
        if (n - i <= extra)
            return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            value = (value << 6) | (p[i + k] & 0x3F);
        }
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

std::wstring WindowsCredentials::_target(const std::wstring& key)
{
    return kPrefix + key;
}

WindowsCredentials::Read WindowsCredentials::read(const std::wstring& key)
{
    const Api& a = api();
    if (!a.complete())
        return {Found::noSystem, {}};
    const std::wstring target = _target(key);
    PCREDENTIALW credential = nullptr;
    if (!a.read(target.c_str(), CRED_TYPE_GENERIC, 0, &credential) || !credential)
        return {};
    Read result;
    if (credential->CredentialBlobSize > 0 && credential->CredentialBlob)
        result.bytes.assign(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize);
    // The blob is part of the record and goes with it, so the bytes are copied out before this
    // call.
    a.free(credential);
    // An empty blob counts as a secret of no bytes, since an empty string is valid UTF-8.
    result.found = IsValidUtf8(result.bytes) ? Found::secret : Found::notUtf8;
    if (result.found == Found::notUtf8)
        result.bytes.clear();
    return result;
}

bool WindowsCredentials::write(const std::wstring& key, const std::string& utf8)
{
    const Api& a = api();
    if (!a.complete())
        return false;
    // The record points into these; all of them live until the call returns.
    std::wstring target = _target(key);
    std::wstring userName = kUserName;
    std::vector<BYTE> blob(utf8.begin(), utf8.end());

    CREDENTIALW credential = {};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.Comment = nullptr;
    credential.CredentialBlobSize = DWORD(blob.size());
    credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = nullptr;
    credential.UserName = userName.data();
    // CredentialBlobSize is the blob's full length, so an oversized one is turned away before the
    // system is asked, and a credential already stored under this name stays as it was.
    if (blob.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
        return false;
    // With flags 0 a credential of the same name and type is replaced, so updating a secret needs
    // no remove first.
    return a.write(&credential, 0) != 0;
}

void WindowsCredentials::remove(const std::wstring& key)
{
    const Api& a = api();
    if (!a.complete())
        return;
    const std::wstring target = _target(key);
    a.remove(target.c_str(), CRED_TYPE_GENERIC, 0);
}

} // namespace tivomer::win32
