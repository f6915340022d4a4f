#pragma once

#include <QByteArray>
#include <optional>

namespace tivomer::lan_crypto {

// Bytes of the system's secure random source; empty when the source failed.
QByteArray randomBytes(int count);
QByteArray sha256(const QByteArray& data);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& data);
// HKDF-SHA256 (RFC 5869) of length bytes.
QByteArray hkdf(const QByteArray& secret, const QByteArray& salt, const QByteArray& info, int length = 32);
// Comparison whose time does not depend on where the texts differ.
bool equalInConstantTime(const QByteArray& a, const QByteArray& b);

// AES-256-GCM: a fresh 12-byte IV, then the ciphertext, then the 16-byte tag. Empty on failure.
QByteArray seal(const QByteArray& key, const QByteArray& plaintext, const QByteArray& aad);
// None when the key, the data or the associated data differ from the sealing ones.
std::optional<QByteArray> open(const QByteArray& key, const QByteArray& sealed, const QByteArray& aad);

struct X25519KeyPair
{
    QByteArray privateKey; // 32 bytes
    QByteArray publicKey;  // 32 bytes
};
// Empty keys on failure.
X25519KeyPair generateX25519();
// The shared secret; none for a malformed or low-order peer key.
std::optional<QByteArray> x25519(const QByteArray& privateKey, const QByteArray& peerPublicKey);

QByteArray sha512(const QByteArray& data);

// CPace over ristretto255 (the construction of the CFRG draft): both sides derive the generator
// from the code and the session, exchange one point each, and hash the transcript with the shared
// point. A captured exchange lets no code be tested offline; each run tests one code online.
namespace cpace {
// The generator for this code, session id and the two parties' ids.
QByteArray generator(const QByteArray& code, const QByteArray& sid, const QByteArray& initiator,
                     const QByteArray& responder);
QByteArray randomScalar();
// A scalar made from 64 bytes of keyed hash, for a side that keeps no state between messages.
QByteArray scalarFrom(const QByteArray& wide);
// scalar * point; none for a point that is no valid encoding or a product that is the identity.
std::optional<QByteArray> multiply(const QByteArray& scalar, const QByteArray& point);
// The intermediate session key of the run.
QByteArray sessionKey(const QByteArray& sid, const QByteArray& shared, const QByteArray& ya,
                      const QByteArray& yb);
} // namespace cpace

// Ed25519 signatures and sealing to a PC's key (X25519 of the same key pair, libsodium's sealed box).
struct SigningKeyPair
{
    QByteArray secretKey; // 64 bytes
    QByteArray publicKey; // 32 bytes
};
SigningKeyPair generateSigning();
QByteArray sign(const QByteArray& secretKey, const QByteArray& message);
bool verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& signature);
// Empty for a public key that is not one.
QByteArray sealTo(const QByteArray& signingPublicKey, const QByteArray& plaintext);
std::optional<QByteArray> openSealed(const SigningKeyPair& mine, const QByteArray& sealed);

} // namespace tivomer::lan_crypto
