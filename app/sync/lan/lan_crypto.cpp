/*
 * Wraps OpenSSL and libsodium in functions over byte arrays: hashing, key derivation, AES-GCM
 * sealing, X25519, CPace and Ed25519. OpenSSL is reached through the table that crypto() fills on
 * first use, which throws when the library or a symbol is missing; the libsodium functions ask
 * sodiumReady() first and report failure by an empty or absent result. Apart from those two
 * statics nothing is kept between calls. In a CPace run each side passes the output of generator
 * through multiply with its own scalar, does the same with the point it receives, and hashes the
 * outcome in sessionKey.
 */
#include "app/sync/lan/lan_crypto.h"

#include <dlfcn.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <sodium.h>

namespace tivomer::lan_crypto {

namespace {

// libcrypto is loaded when a team first needs it, not with the calendar: nothing of the start
// uses it, and loading it beside the rest took 4 ms of the start. Every function is the
// library's own, looked up once; a library that cannot be loaded fails each use loudly.
#define TIVOMER_LIBCRYPTO(F) \
    F(CRYPTO_memcmp) \
    F(EVP_CIPHER_CTX_ctrl) \
    F(EVP_CIPHER_CTX_free) \
    F(EVP_CIPHER_CTX_new) \
    F(EVP_DecryptFinal_ex) \
    F(EVP_DecryptInit_ex) \
    F(EVP_DecryptUpdate) \
    F(EVP_EncryptFinal_ex) \
    F(EVP_EncryptInit_ex) \
    F(EVP_EncryptUpdate) \
    F(EVP_PKEY_CTX_free) \
    F(EVP_PKEY_CTX_new) \
    F(EVP_PKEY_CTX_new_id) \
    F(EVP_PKEY_derive) \
    F(EVP_PKEY_derive_init) \
    F(EVP_PKEY_derive_set_peer) \
    F(EVP_PKEY_free) \
    F(EVP_PKEY_get_raw_private_key) \
    F(EVP_PKEY_get_raw_public_key) \
    F(EVP_PKEY_keygen) \
    F(EVP_PKEY_keygen_init) \
    F(EVP_PKEY_new_raw_private_key) \
    F(EVP_PKEY_new_raw_public_key) \
    F(EVP_aes_256_gcm) \
    F(EVP_sha256) \
    F(HMAC) \
    F(RAND_bytes) \
    F(SHA256) \
    F(SHA512)

// Holds one pointer for each name in the list above, null until crypto() fills it, so a function
// added to the list gains its pointer and its lookup together.
struct Crypto
{
// decltype takes the exact signature from the OpenSSL headers, and since its operand is never
// evaluated, naming the function here creates no link-time need for libcrypto.
#define TIVOMER_CRYPTO_POINTER(name) decltype(&::name) name = nullptr;
    TIVOMER_LIBCRYPTO(TIVOMER_CRYPTO_POINTER)
#undef TIVOMER_CRYPTO_POINTER
};

#define TIVOMER_TEXT(x) #x
// The argument is expanded here before TIVOMER_TEXT quotes it: a major version of 3 gives
// "libcrypto.so.3". Applying # directly would quote the macro's name instead of its value.
#define TIVOMER_SONAME(major) "libcrypto.so." TIVOMER_TEXT(major)

const Crypto& crypto()
{
    // A throw leaves the static unmade: the next use tries again.
    static const Crypto loaded = [] {
        // The major version comes from the headers because the pointer types do too. The handle is
        // never closed: the pointers must stay valid for the rest of the process.
        void* library = ::dlopen(TIVOMER_SONAME(OPENSSL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            throw std::runtime_error(std::string("the LAN teams' cryptography is missing: ") + ::dlerror());
        Crypto c;
#define TIVOMER_CRYPTO_LOOKUP(name)                                                                       \
    c.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                                \
    if (!c.name)                                                                                          \
        throw std::runtime_error("the LAN teams' cryptography lacks " #name);
        TIVOMER_LIBCRYPTO(TIVOMER_CRYPTO_LOOKUP)
#undef TIVOMER_CRYPTO_LOOKUP
        return c;
    }();
    return loaded;
}

#undef TIVOMER_SONAME
#undef TIVOMER_TEXT
#undef TIVOMER_LIBCRYPTO

} // namespace


namespace {

constexpr int ivBytes = 12;
constexpr int tagBytes = 16;

auto* bytes(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// A context to free was itself obtained through crypto(), so the table is already loaded when a
// deleter runs and no load error can be thrown from it.
struct CipherFree
{
    void operator()(EVP_CIPHER_CTX* c) const { crypto().EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree
{
    void operator()(EVP_PKEY* k) const { crypto().EVP_PKEY_free(k); }
};
struct PkeyCtxFree
{
    void operator()(EVP_PKEY_CTX* c) const { crypto().EVP_PKEY_CTX_free(c); }
};

// sodium_init returns 0 the first time, 1 when it has already run and -1 on failure, hence the
// test for >= 0. Unlike crypto(), a failure is remembered and not tried again.
bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// data() detaches a shared array, so give the array its final size before taking this pointer and
// do not resize it while the pointer is in use.
unsigned char* out(QByteArray& a)
{
    return reinterpret_cast<unsigned char*>(a.data());
}

// Length-prefixed parts, so that no two different inputs hash alike.
QByteArray lv(std::initializer_list<QByteArray> parts)
{
    QByteArray joined;
    for (const QByteArray& p : parts) {
        qsizetype n = p.size();
        // Writes the length seven bits at a time, lowest first, with the top bit set while more
        // follow: 5 becomes 05, 300 becomes AC 02. The loop runs at least once, so an empty part
        // still leaves a 00 byte. Thus {"ab","c"} and {"a","bc"} join to different bytes.
        do {
            joined += char((n & 0x7f) | (n > 0x7f ? 0x80 : 0));
            n >>= 7;
        } while (n > 0);
        joined += p;
    }
    return joined;
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    // A count of 0 skips the generator and gives an empty array, which looks the same as a failure
    // to the caller.
    if (count > 0 && crypto().RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), count) != 1)
        return {};
    return out;
}

QByteArray sha256(const QByteArray& data)
{
    QByteArray out(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    crypto().SHA256(bytes(data), size_t(data.size()), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& data)
{
    QByteArray out(32, Qt::Uninitialized);
    unsigned int length = 0;
    if (!crypto().HMAC(crypto().EVP_sha256(), key.constData(), int(key.size()), bytes(data), size_t(data.size()),
              reinterpret_cast<unsigned char*>(out.data()), &length) ||
        length != 32)
        return {};
    return out;
}

QByteArray hkdf(const QByteArray& secret, const QByteArray& salt, const QByteArray& info, int length)
{
    // Extract, then expand (RFC 5869), on HMAC alone.
    const QByteArray prk = hmacSha256(salt.isEmpty() ? QByteArray(32, '\0') : salt, secret);
    QByteArray out;
    QByteArray block;
    // Each block hashes the previous block, info and a counter byte that starts at 1; the first
    // has no previous block. For length 48 two 32-byte blocks make 64 bytes, and the last 16 are
    // cut off. The counter is a single byte, so callers must keep length within 255 * 32 = 8160.
    for (unsigned char i = 1; out.size() < length; ++i) {
        block = hmacSha256(prk, block + info + char(i));
        out += block;
    }
    return out.left(length);
}

bool equalInConstantTime(const QByteArray& a, const QByteArray& b)
{
    // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides; only a difference in length can end the comparison early.
    return a.size() == b.size() && crypto().CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

QByteArray seal(const QByteArray& key, const QByteArray& plaintext, const QByteArray& aad)
{
    if (key.size() != 32)
        return {};
    // GCM loses its protection if an IV repeats under one key, so each call draws a new one and
    // gives up when no random bytes are to be had.
    const QByteArray iv = randomBytes(ivBytes);
    if (iv.isEmpty())
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(crypto().EVP_CIPHER_CTX_new());
    QByteArray out = iv;
    // 100 bytes of plaintext give 12 + 100 + 16 = 128. The write pointer is taken after the
    // resize, since growing the array may move its data.
    out.resize(ivBytes + plaintext.size() + tagBytes);
    auto* cipher = reinterpret_cast<unsigned char*>(out.data() + ivBytes);
    int len = 0;
    int total = 0;
    // The first update has no output buffer, which tells OpenSSL that the bytes are associated
    // data: authenticated, but not stored in the result. It has to come before the plaintext.
    if (!ctx || crypto().EVP_EncryptInit_ex(ctx.get(), crypto().EVP_aes_256_gcm(), nullptr, bytes(key), bytes(iv)) != 1 ||
        crypto().EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) != 1 ||
        crypto().EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(plaintext), int(plaintext.size())) != 1)
        return {};
    total = len;
    if (crypto().EVP_EncryptFinal_ex(ctx.get(), cipher + total, &len) != 1)
        return {};
    total += len;
    // GCM adds no padding, so the ciphertext is as long as the plaintext and the tag lands exactly
    // in the last 16 bytes. The tag exists only after the final step.
    if (total != plaintext.size() ||
        crypto().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, tagBytes, cipher + total) != 1)
        return {};
    return out;
}

std::optional<QByteArray> open(const QByteArray& key, const QByteArray& sealed, const QByteArray& aad)
{
    // 28 bytes is the shortest valid input, an IV and a tag around an empty plaintext; the check
    // also keeps cipherBytes from going negative.
    if (key.size() != 32 || sealed.size() < ivBytes + tagBytes)
        return std::nullopt;
    const qsizetype cipherBytes = sealed.size() - ivBytes - tagBytes;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(crypto().EVP_CIPHER_CTX_new());
    QByteArray out(cipherBytes, Qt::Uninitialized);
    // A copy is needed because the control call takes a pointer to non-const data.
    QByteArray tag = sealed.right(tagBytes);
    int len = 0;
    if (!ctx || crypto().EVP_DecryptInit_ex(ctx.get(), crypto().EVP_aes_256_gcm(), nullptr, bytes(key), bytes(sealed)) != 1 ||
        crypto().EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(aad), int(aad.size())) != 1 ||
        crypto().EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                          bytes(sealed) + ivBytes, int(cipherBytes)) != 1 ||
        crypto().EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagBytes, tag.data()) != 1)
        return std::nullopt;
    int finalLen = 0;
    // The tag is checked here. Until this succeeds the decrypted bytes in out are unauthenticated,
    // so they are dropped on failure and must not be used earlier.
    if (crypto().EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + len, &finalLen) != 1)
        return std::nullopt;
    return out;
}

X25519KeyPair generateX25519()
{
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(crypto().EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* raw = nullptr;
    if (!ctx || crypto().EVP_PKEY_keygen_init(ctx.get()) != 1 || crypto().EVP_PKEY_keygen(ctx.get(), &raw) != 1)
        return {};
    std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
    X25519KeyPair pair{QByteArray(32, Qt::Uninitialized), QByteArray(32, Qt::Uninitialized)};
    // The lengths go in as the room available and come back as the bytes written, which is why
    // they are compared with 32 afterwards.
    size_t privLen = 32;
    size_t pubLen = 32;
    if (crypto().EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(pair.privateKey.data()),
                                     &privLen) != 1 ||
        crypto().EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pair.publicKey.data()),
                                    &pubLen) != 1 ||
        privLen != 32 || pubLen != 32)
        return {};
    return pair;
}

std::optional<QByteArray> x25519(const QByteArray& privateKey, const QByteArray& peerPublicKey)
{
    if (privateKey.size() != 32 || peerPublicKey.size() != 32)
        return std::nullopt;
    std::unique_ptr<EVP_PKEY, PkeyFree> mine(
        crypto().EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), 32));
    std::unique_ptr<EVP_PKEY, PkeyFree> peer(
        crypto().EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublicKey), 32));
    if (!mine || !peer)
        return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(crypto().EVP_PKEY_CTX_new(mine.get(), nullptr));
    size_t length = 32;
    QByteArray shared(32, Qt::Uninitialized);
    if (!ctx || crypto().EVP_PKEY_derive_init(ctx.get()) != 1 ||
        crypto().EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        crypto().EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(shared.data()), &length) != 1 ||
        length != 32)
        return std::nullopt;
    // OpenSSL refuses an all-zero result of a low-order point itself; check again to be sure.
    if (shared == QByteArray(32, '\0'))
        return std::nullopt;
    return shared;
}

QByteArray sha512(const QByteArray& data)
{
    QByteArray digest(SHA512_DIGEST_LENGTH, Qt::Uninitialized);
    crypto().SHA512(bytes(data), size_t(data.size()), out(digest));
    return digest;
}

namespace cpace {

QByteArray generator(const QByteArray& code, const QByteArray& sid, const QByteArray& initiator,
                     const QByteArray& responder)
{
    if (!sodiumReady())
        return {};
    // SHA-512 gives the 64 bytes that the mapping to a point takes. The two ids are joined into
    // one part of their own, and their order counts: both sides must name the same initiator and
    // responder, or their generators differ.
    const QByteArray wide = sha512(lv({"CPaceRistretto255", code, lv({initiator, responder}), sid}));
    QByteArray point(crypto_core_ristretto255_BYTES, Qt::Uninitialized);
    crypto_core_ristretto255_from_hash(out(point), bytes(wide));
    return point;
}

QByteArray randomScalar()
{
    if (!sodiumReady())
        return {};
    QByteArray scalar(crypto_core_ristretto255_SCALARBYTES, Qt::Uninitialized);
    crypto_core_ristretto255_scalar_random(out(scalar));
    return scalar;
}

QByteArray scalarFrom(const QByteArray& wide)
{
    // The 64 bytes are reduced modulo the group order. The input is twice as wide as a scalar so
    // that the reduction leaves no noticeable bias; the same input gives the same scalar again.
    if (!sodiumReady() || wide.size() != crypto_core_ristretto255_NONREDUCEDSCALARBYTES)
        return {};
    QByteArray scalar(crypto_core_ristretto255_SCALARBYTES, Qt::Uninitialized);
    crypto_core_ristretto255_scalar_reduce(out(scalar), bytes(wide));
    return scalar;
}

std::optional<QByteArray> multiply(const QByteArray& scalar, const QByteArray& point)
{
    // libsodium is given no lengths, so the sizes are checked before it reads either array. The
    // point may come from the other side and has to be a valid encoding.
    if (!sodiumReady() || scalar.size() != crypto_core_ristretto255_SCALARBYTES ||
        point.size() != crypto_core_ristretto255_BYTES ||
        crypto_core_ristretto255_is_valid_point(bytes(point)) != 1)
        return std::nullopt;
    QByteArray product(crypto_core_ristretto255_BYTES, Qt::Uninitialized);
    // A nonzero return means that the product is the identity, as with a zero scalar; a key made
    // from it would not depend on the secret.
    if (crypto_scalarmult_ristretto255(out(product), bytes(scalar), bytes(point)) != 0)
        return std::nullopt;
    return product;
}

QByteArray sessionKey(const QByteArray& sid, const QByteArray& shared, const QByteArray& ya,
                      const QByteArray& yb)
{
    // Both sides must pass the last two arguments in the same order, since swapping them changes
    // the hash and the keys no longer match.
    return sha512(lv({"CPaceRistretto255_ISK", sid, shared}) + lv({ya, yb}));
}

} // namespace cpace

SigningKeyPair generateSigning()
{
    if (!sodiumReady())
        return {};
    SigningKeyPair pair{QByteArray(crypto_sign_SECRETKEYBYTES, Qt::Uninitialized),
                        QByteArray(crypto_sign_PUBLICKEYBYTES, Qt::Uninitialized)};
    // libsodium wants the public key first, although the struct holds the secret key first.
    if (crypto_sign_keypair(out(pair.publicKey), out(pair.secretKey)) != 0)
        return {};
    return pair;
}

QByteArray sign(const QByteArray& secretKey, const QByteArray& message)
{
    if (!sodiumReady() || secretKey.size() != crypto_sign_SECRETKEYBYTES)
        return {};
    QByteArray signature(crypto_sign_BYTES, Qt::Uninitialized);
    crypto_sign_detached(out(signature), nullptr, bytes(message), size_t(message.size()), bytes(secretKey));
    return signature;
}

bool verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature)
{
    // The sizes come first because libsodium reads fixed lengths from the key and the signature; a
    // wrong size counts as an invalid signature.
    return sodiumReady() && publicKey.size() == crypto_sign_PUBLICKEYBYTES &&
           signature.size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(bytes(signature), bytes(message), size_t(message.size()),
                                       bytes(publicKey)) == 0;
}

QByteArray sealTo(const QByteArray& signingPublicKey, const QByteArray& plaintext)
{
    if (!sodiumReady() || signingPublicKey.size() != crypto_sign_PUBLICKEYBYTES)
        return {};
    // The box needs an X25519 key, so the Ed25519 signing key is converted; the conversion fails
    // for bytes that are no acceptable public key. This lets one key pair serve for signing and
    // for sealing.
    QByteArray box(crypto_box_PUBLICKEYBYTES, Qt::Uninitialized);
    if (crypto_sign_ed25519_pk_to_curve25519(out(box), bytes(signingPublicKey)) != 0)
        return {};
    // The seal adds 48 bytes, a one-time public key and an authentication tag, so 100 bytes become
    // 148.
    QByteArray sealed(plaintext.size() + qsizetype(crypto_box_SEALBYTES), Qt::Uninitialized);
    if (crypto_box_seal(out(sealed), bytes(plaintext), quint64(plaintext.size()), bytes(box)) != 0)
        return {};
    return sealed;
}

std::optional<QByteArray> openSealed(const SigningKeyPair& mine, const QByteArray& sealed)
{
    if (!sodiumReady() || mine.secretKey.size() != crypto_sign_SECRETKEYBYTES ||
        mine.publicKey.size() != crypto_sign_PUBLICKEYBYTES ||
        sealed.size() < qsizetype(crypto_box_SEALBYTES))
        return std::nullopt;
    // Both halves are converted: the public key takes part in deriving the box's nonce, so the
    // secret key alone cannot open it.
    QByteArray boxPublic(crypto_box_PUBLICKEYBYTES, Qt::Uninitialized);
    QByteArray boxSecret(crypto_box_SECRETKEYBYTES, Qt::Uninitialized);
    if (crypto_sign_ed25519_pk_to_curve25519(out(boxPublic), bytes(mine.publicKey)) != 0 ||
        crypto_sign_ed25519_sk_to_curve25519(out(boxSecret), bytes(mine.secretKey)) != 0)
        return std::nullopt;
    QByteArray plain(sealed.size() - qsizetype(crypto_box_SEALBYTES), Qt::Uninitialized);
    const int result = crypto_box_seal_open(out(plain), bytes(sealed), quint64(sealed.size()),
                                            bytes(boxPublic), bytes(boxSecret));
    // Wiped before the result is looked at, so a failed opening clears the converted secret as
    // well.
    sodium_memzero(boxSecret.data(), size_t(boxSecret.size()));
    if (result != 0)
        return std::nullopt;
    return plain;
}

} // namespace tivomer::lan_crypto
