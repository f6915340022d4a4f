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

} // namespace tivomer::lan_crypto
