// Checks of the Credential Manager half of the credential store, run under Wine. Prints each
// failure and ends with the count.
#include "windows_credentials.h"

#include <windows.h>
#include <wincred.h>

#include <cstdio>
#include <string>

using namespace tivomer::win32;

namespace {

// Shared by every check: CHECK adds to it and wmain turns it into the exit code, so a failure does
// not stop the run.
int failures = 0;

// The do/while wrapper makes this one statement, so it can be the unbraced body of the loop in
// StrictUtf8. The condition is evaluated once, which lets calls with side effects such as write
// stand inside it. Since execution goes on after a failure, later lines must guard what a failed
// check leaves unset.
#define CHECK(condition)                                                                                   \
    do {                                                                                                   \
        if (!(condition)) {                                                                                \
            ++failures;                                                                                    \
            std::fprintf(stderr, "%s:%d: CHECK failed: %s\n", __FILE__, __LINE__, #condition);            \
        }                                                                                                  \
    } while (0)

using Found = WindowsCredentials::Found;

// "비밀번호 🔑" as UTF-8 and as the key's UTF-16.
const std::string kKorean = "\xEB\xB9\x84\xEB\xB0\x80\xEB\xB2\x88\xED\x98\xB8 \xF0\x9F\x94\x91";
const std::wstring kKoreanKey = L"caldav:\uD55C\uAE00";

// Reads the secret back twice, through the class and straight from CredReadW. A mistake that write
// and read share would pass the first and show in the second.
void RoundTripAndTheCredentialAsTheSystemListsIt()
{
    const std::wstring key = L"caldav:m3x7kq2w1";
    CHECK(WindowsCredentials::_target(key) == L"Mirovat Sync/caldav:m3x7kq2w1");
    CHECK(WindowsCredentials::write(key, "abcd-efgh-ijkl-mnop"));
    const auto read = WindowsCredentials::read(key);
    CHECK(read.found == Found::secret);
    CHECK(read.bytes == "abcd-efgh-ijkl-mnop");

    // Stays null when CredReadW fails, and the block below is then skipped instead of
    // dereferencing it. On success the buffer belongs to the caller until CredFree.
    PCREDENTIALW credential = nullptr;
    CHECK(CredReadW(L"Mirovat Sync/caldav:m3x7kq2w1", CRED_TYPE_GENERIC, 0, &credential));
    if (credential) {
        CHECK(credential->Type == CRED_TYPE_GENERIC);
        CHECK(credential->Persist == CRED_PERSIST_LOCAL_MACHINE);
        CHECK(credential->UserName && std::wstring(credential->UserName) == L"Mirovat Sync");
        CHECK(std::wstring(credential->TargetName) == L"Mirovat Sync/caldav:m3x7kq2w1");
        // Four groups of four letters and three hyphens are 19 bytes: no terminating zero is
        // stored, and UTF-16 would give 38.
        CHECK(credential->CredentialBlobSize == 19);
        CredFree(credential);
    }
}

void KoreanSecretsAreTheirUtf8Bytes()
{
    CHECK(WindowsCredentials::write(kKoreanKey, kKorean));
    const auto read = WindowsCredentials::read(kKoreanKey);
    CHECK(read.found == Found::secret);
    CHECK(read.bytes == kKorean);

    PCREDENTIALW credential = nullptr;
    CHECK(CredReadW((L"Mirovat Sync/" + kKoreanKey).c_str(), CRED_TYPE_GENERIC, 0, &credential));
    if (credential) {
        // The blob carries a length and no terminator, so the string is built from pointer and
        // size.
        CHECK(std::string(reinterpret_cast<const char*>(credential->CredentialBlob), credential->CredentialBlobSize) ==
              kKorean);
        CredFree(credential);
    }
}

void ReplaceDeleteAndMissing()
{
    const std::wstring key = L"caldav:replace";
    CHECK(WindowsCredentials::write(key, "first"));
    CHECK(WindowsCredentials::write(key, "second"));
    CHECK(WindowsCredentials::read(key).bytes == "second");
    // A neighbour under another key, to show below that remove takes only the key it is given.
    CHECK(WindowsCredentials::write(L"caldav:other", "stays"));

    WindowsCredentials::remove(key);
    CHECK(WindowsCredentials::read(key).found == Found::missing);
    // The bytes are empty here as they are for an empty secret, so callers must tell the two apart
    // by found.
    CHECK(WindowsCredentials::read(key).bytes.empty());
    CHECK(WindowsCredentials::read(L"caldav:other").bytes == "stays");
    // Quiet for keys that are not there.
    WindowsCredentials::remove(key);
    WindowsCredentials::remove(L"caldav:never-written");
    CHECK(WindowsCredentials::read(L"caldav:never-written").found == Found::missing);
    // A key is matched whole.
    CHECK(WindowsCredentials::read(L"caldav:othe").found == Found::missing);

    // An empty secret is a secret.
    CHECK(WindowsCredentials::write(L"caldav:empty", ""));
    CHECK(WindowsCredentials::read(L"caldav:empty").found == Found::secret);
}

void BlobsThatAreNotUtf8AndTooLongSecrets()
{
    // Written by someone else with bytes that are no UTF-8.
    std::wstring target = L"Mirovat Sync/caldav:broken";
    // CREDENTIALW takes non-const pointers, hence named, writable strings that live until
    // CredWriteW has returned.
    std::wstring user = L"Mirovat Sync";
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte (0x80 to 0xBF). The valid
    // "ok" before it shows that read hands out no partial text.
    BYTE blob[] = {'o', 'k', 0xC3, 0x28};
    CREDENTIALW credential = {};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.CredentialBlobSize = sizeof blob;
    credential.CredentialBlob = blob;
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user.data();
    CHECK(CredWriteW(&credential, 0));
    const auto read = WindowsCredentials::read(L"caldav:broken");
    CHECK(read.found == Found::notUtf8);
    CHECK(read.bytes.empty());

    // One byte over the limit is refused and must leave nothing behind; exactly the limit is
    // accepted. The accepted secret stays in the store, so the missing check holds in a later run
    // only because wmain removes this key first.
    CHECK(!WindowsCredentials::write(L"caldav:long", std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE + 1, 'x')));
    CHECK(WindowsCredentials::read(L"caldav:long").found == Found::missing);
    CHECK(WindowsCredentials::write(L"caldav:long", std::string(CRED_MAX_CREDENTIAL_BLOB_SIZE, 'x')));
}

void StrictUtf8()
{
    const struct
    {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {kKorean, true},
        {"\xC3\xA9", true},
        {"\xC3", false},             // cut short
        {"\xC0\xAF", false},         // overlong
        {"\xED\xA0\x80", false},     // surrogate
        {"\xF4\x90\x80\x80", false}, // past U+10FFFF
        {"\xFF", false},
    };
    for (const auto& c : cases)
        CHECK(IsValidUtf8(c.bytes) == c.valid);
}

} // namespace

int wmain()
{
    // The Wine prefix is shared between runs: nothing of an earlier run may count.
    for (const wchar_t* key : {L"caldav:m3x7kq2w1", L"caldav:replace", L"caldav:other", L"caldav:never-written",
                               L"caldav:empty", L"caldav:broken", L"caldav:long"})
        WindowsCredentials::remove(key);
    // Any new key a test writes or expects to be missing belongs in this clean-up too.
    WindowsCredentials::remove(kKoreanKey);
    RoundTripAndTheCredentialAsTheSystemListsIt();
    KoreanSecretsAreTheirUtf8Bytes();
    ReplaceDeleteAndMissing();
    BlobsThatAreNotUtf8AndTooLongSecrets();
    StrictUtf8();
    std::fprintf(stderr, "%d failed\n", failures);
    return failures == 0 ? 0 : 1;
}
