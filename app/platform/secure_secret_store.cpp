/*
 * Supplies the translated text shown when a secret cannot be stored.
 */
#include "app/platform/secure_secret_store.h"

#include "app/i18n/tr.h"

namespace tivomer {

QString SecureSecretStore::writeFailedText()
{
    return tr(QStringLiteral("로그인 정보를 이 PC에 저장하지 못했어요."));
}

} // namespace tivomer
