#include "cloud/devserver/jwt.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <memory>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace tivomer::clouddev {

QByteArray base64Url(const QByteArray& bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray fromBase64Url(const QByteArray& text, bool* ok)
{
    auto result = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding |
                                                           QByteArray::AbortOnBase64DecodingErrors);
    *ok = bool(result);
    return *result;
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

static bool jsonObject(const QByteArray& part, QJsonObject* out)
{
    bool ok = false;
    const QByteArray raw = fromBase64Url(part, &ok);
    if (!ok)
        return false;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    *out = doc.object();
    return true;
}

bool splitJwt(const QByteArray& token, JwtParts* out)
{
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty())
        return false;
    if (!jsonObject(parts[0], &out->header) || !jsonObject(parts[1], &out->claims))
        return false;
    bool ok = false;
    out->signature = fromBase64Url(parts[2], &ok);
    if (!ok)
        return false;
    out->signingInput = parts[0] + '.' + parts[1];
    return true;
}

QByteArray signHs256(const QJsonObject& claims, const QByteArray& secret)
{
    const QJsonObject header{{"alg", "HS256"}, {"typ", "JWT"}};
    const QByteArray input = base64Url(QJsonDocument(header).toJson(QJsonDocument::Compact)) + '.' +
                             base64Url(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray mac = QMessageAuthenticationCode::hash(input, secret, QCryptographicHash::Sha256);
    return input + '.' + base64Url(mac);
}

JwtCheck verifyHs256(const QByteArray& token, const QByteArray& secret, qint64 now, QJsonObject* claims)
{
    JwtParts parts;
    if (!splitJwt(token, &parts))
        return JwtCheck::Malformed;
    if (parts.header.value("alg").toString() != QLatin1String("HS256"))
        return JwtCheck::BadSignature;
    const QByteArray mac =
        QMessageAuthenticationCode::hash(parts.signingInput, secret, QCryptographicHash::Sha256);
    if (!constantTimeEquals(mac, parts.signature))
        return JwtCheck::BadSignature;
    const QJsonValue exp = parts.claims.value("exp");
    if (!exp.isDouble() || qint64(exp.toDouble()) <= now)
        return JwtCheck::Expired;
    *claims = parts.claims;
    return JwtCheck::Valid;
}

bool verifyRs256(const QByteArray& input, const QByteArray& signature, const QJsonObject& jwk)
{
    if (jwk.value("kty").toString() != QLatin1String("RSA"))
        return false;
    bool okN = false, okE = false;
    const QByteArray n = fromBase64Url(jwk.value("n").toString().toLatin1(), &okN);
    const QByteArray e = fromBase64Url(jwk.value("e").toString().toLatin1(), &okE);
    if (!okN || !okE || n.isEmpty() || e.isEmpty())
        return false;

    std::unique_ptr<BIGNUM, decltype(&BN_free)> bn(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(n.constData()), int(n.size()), nullptr), BN_free);
    std::unique_ptr<BIGNUM, decltype(&BN_free)> be(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(e.constData()), int(e.size()), nullptr), BN_free);
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> bld(OSSL_PARAM_BLD_new(),
                                                                        OSSL_PARAM_BLD_free);
    if (!bn || !be || !bld || !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, bn.get()) ||
        !OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, be.get()))
        return false;
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                                   OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> fromCtx(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* rawKey = nullptr;
    if (!params || !fromCtx || EVP_PKEY_fromdata_init(fromCtx.get()) <= 0 ||
        EVP_PKEY_fromdata(fromCtx.get(), &rawKey, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(rawKey, EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!md || EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) <= 0)
        return false;
    return EVP_DigestVerify(md.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(input.constData()),
                            size_t(input.size())) == 1;
}

} // namespace tivomer::clouddev
