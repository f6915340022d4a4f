// Checks of the Windows pieces of team calendars, run under Wine. Prints each failure and ends with
// the count.
#include "lan_win32.h"

#include <windows.h>

#include <cstdio>
#include <string>

using namespace tivomer::win32;

namespace {

int failures = 0;

// A failed check is counted and the run goes on, so code that depends on a check needs its own
// return, as in protection(). The do-while makes the macro a single statement.
#define CHECK(condition)                                                                                   \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            ++failures;                                                                                    \
            std::fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #condition);            \
        }                                                                                                  \
    } while (0)

// A null name reads the key's default value. Missing and empty values both return an empty string,
// and only found tells them apart. A value of another type, or one too long for the buffer, counts
// as missing.
std::wstring value(const wchar_t* key, const wchar_t* name, bool* found = nullptr)
{
    wchar_t buffer[1024] = {};
    DWORD bytes = sizeof(buffer);
    const bool ok = RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) == ERROR_SUCCESS;
    if (found)
        *found = ok;
    return ok ? std::wstring(buffer) : std::wstring();
}

const wchar_t kScheme[] = L"Software\\Classes\\mirovat";
const wchar_t kCommand[] = L"Software\\Classes\\mirovat\\shell\\open\\command";

void scheme()
{
    // This is the real registry of the current user, so the key is removed before the checks and
    // again after them.
    RegDeleteTreeW(HKEY_CURRENT_USER, kScheme);
    const std::wstring program = L"C:\\Program Files\\Tivomer\\mirovat_sync.exe";
    CHECK(registerMirovatScheme(program));
    CHECK(value(kScheme, nullptr) == L"URL:Tivomer");
    bool found = false;
    // Windows takes a key for a URL scheme when this value exists, even though it is empty, so its
    // presence is checked separately.
    CHECK(value(kScheme, L"URL Protocol", &found).empty());
    CHECK(found);
    // Program and link are quoted separately, as the path contains a space.
    CHECK(value(kCommand, nullptr) == L"\"C:\\Program Files\\Tivomer\\mirovat_sync.exe\" \"%1\"");

    // Registered already: nothing is written, so a value removed since stays removed.
    CHECK(RegDeleteKeyValueW(HKEY_CURRENT_USER, kScheme, L"URL Protocol") == ERROR_SUCCESS);
    // The deleted value serves as a marker: had this call written the key again, it would be back.
    CHECK(registerMirovatScheme(program));
    value(kScheme, L"URL Protocol", &found);
    CHECK(!found);

    // Moved: the next start writes the new path.
    CHECK(registerMirovatScheme(L"D:\\Apps\\Tivomer\\mirovat_sync.exe"));
    CHECK(value(kCommand, nullptr) == L"\"D:\\Apps\\Tivomer\\mirovat_sync.exe\" \"%1\"");
    value(kScheme, L"URL Protocol", &found);
    // A changed path writes the whole registration again, including the value deleted above.
    CHECK(found);
    RegDeleteTreeW(HKEY_CURRENT_USER, kScheme);
}

void protection()
{
    const std::string key = "00112233445566778899aabbccddeeff";
    const auto sealed = protectForUser(key);
    CHECK(sealed.has_value());
    if (!sealed)
        return;
    // The sealed text must not show the key and must fit on one line.
    CHECK(sealed->find(key) == std::string::npos);
    CHECK(sealed->find('\n') == std::string::npos);
    CHECK(unprotectForUser(*sealed) == key);
    // Text that protectForUser did not make gives no value, and neither does empty text, so
    // callers must test the result before using it.
    CHECK(!unprotectForUser("bm90IHByb3RlY3RlZA==").has_value());
    CHECK(!unprotectForUser("").has_value());
    CHECK(!unprotectForUser("%%%").has_value());
}

} // namespace

int wmain()
{
    scheme();
    protection();
    std::printf("%d passed, %d failed\n", failures == 0 ? 2 : 0, failures == 0 ? 0 : 1);
    return failures == 0 ? 0 : 1;
}
