// The credential store on Windows: each operation is one short call into the Credential Manager,
// made at once on the calling thread.
#include "app/platform/secure_secret_store.h"
#include "app/platform/win32/windows_credentials.h"

namespace tivomer {

namespace {

using win32::WindowsCredentials;

class WindowsSecretStore final : public SecureSecretStore
{
public:
    // Parameters are taken by value, here and below, so the coroutine's frame owns its copies for
    // as long as the task lives.
    QCoro::Task<SecretRead> read(QString key) const override
    {
        const WindowsCredentials::Read found = WindowsCredentials::read(key.toStdWString());
        // A missing credential gives neither a secret nor an error, so a caller can tell "nothing
        // stored" from "stored but unusable" and from "no Credential Manager", which both set an
        // error.
        switch (found.found) {
        case WindowsCredentials::Found::secret:
            // The bytes have passed the strict UTF-8 check, so the conversion replaces no
            // characters; the explicit length keeps zero bytes inside the secret.
            co_return SecretRead{.secret = QString::fromUtf8(found.bytes.data(), qsizetype(found.bytes.size()))};
        case WindowsCredentials::Found::missing:
            co_return SecretRead{};
        case WindowsCredentials::Found::notUtf8:
            co_return SecretRead{.error = QStringLiteral("the stored secret is not valid UTF-8")};
        case WindowsCredentials::Found::noSystem:
            break;
        }
        co_return SecretRead{.error = QStringLiteral("the Credential Manager is not available")};
    }

    QCoro::Task<SecretWrite> write(QString key, QString secret) const override
    {
        if (WindowsCredentials::write(key.toStdWString(), secret.toStdString()))
            co_return SecretWrite{.ok = true};
        co_return SecretWrite{.message = writeFailedText(), .detail = QStringLiteral("CredWriteW refused the credential")};
    }

    QCoro::Task<> remove(QString key) const override
    {
        // Nothing is reported back: the task ends the same way whether or not a credential was
        // there.
        WindowsCredentials::remove(key.toStdWString());
        co_return;
    }
};

} // namespace

std::unique_ptr<SecureSecretStore> makeSecureSecretStore()
{
    return std::make_unique<WindowsSecretStore>();
}

} // namespace tivomer
