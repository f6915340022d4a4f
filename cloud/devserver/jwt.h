#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tivomer::clouddev {

struct JwtParts final
{
    QJsonObject header;
    QJsonObject claims;
    QByteArray signingInput; // "header.payload" as sent
    QByteArray signature;
};

// Splits a compact JWS; false when it is not three base64url parts of JSON objects.
bool splitJwt(const QByteArray& token, JwtParts* out);

QByteArray signHs256(const QJsonObject& claims, const QByteArray& secret);

enum class JwtCheck
{
    Valid,
    Malformed,
    BadSignature,
    Expired
};

// HS256 only; any other algorithm (none included) is refused. `now` in Unix seconds.
JwtCheck verifyHs256(const QByteArray& token, const QByteArray& secret, qint64 now, QJsonObject* claims);

// RS256 signature over `input` with the RSA public key of a JWK (members n and e).
bool verifyRs256(const QByteArray& input, const QByteArray& signature, const QJsonObject& jwk);

QByteArray base64Url(const QByteArray& bytes);
QByteArray fromBase64Url(const QByteArray& text, bool* ok);
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace tivomer::clouddev
