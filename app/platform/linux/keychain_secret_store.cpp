/*
 * Keeps secrets in the system's credential store, with one QtKeychain job for each call. Each
 * method builds its job and hands it to finished(), which starts it and suspends until it signals
 * its end. read() and write() then turn the job's error code into their result.
 */
#include "app/platform/linux/keychain_secret_store.h"

#include <QCoro/QCoroSignal>
#include <QTimer>
#include <qt6keychain/keychain.h>

namespace tivomer {

namespace {

// Runs a job to its end. It starts from the event loop, after the caller waits for its signal,
// so a job that finishes at once is not missed.
template <typename JobType>
QCoro::Task<std::unique_ptr<JobType>> finished(std::unique_ptr<JobType> job, const QString& key)
{
    // The unique_ptr owns the job, and the callers read its error and data after it has finished,
    // so the job must not delete itself.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    JobType* raw = job.get();
    QTimer::singleShot(0, raw, [raw] { raw->start(); });
    co_await qCoro(raw, &QKeychain::Job::finished);
    co_return job;
}

QString reason(const QKeychain::Job& job)
{
    const QString text = job.errorString();
    // The code stands in when the job gives no text, so a failure never reaches the caller with an
    // empty reason.
    return text.isEmpty() ? QStringLiteral("credential store error %1").arg(int(job.error())) : text;
}

} // namespace

QCoro::Task<SecretRead> KeychainSecretStore::read(QString key) const
{
    auto reading = std::make_unique<QKeychain::ReadPasswordJob>(QString::fromLatin1(serviceName));
    auto job = co_await finished(std::move(reading), key);
    if (job->error() == QKeychain::NoError)
        co_return SecretRead{.secret = job->textData()};
    // A missing entry is not a failure: the result keeps its defaults, with no error set.
    if (job->error() == QKeychain::EntryNotFound)
        co_return SecretRead{};
    co_return SecretRead{.error = reason(*job)};
}

QCoro::Task<SecretWrite> KeychainSecretStore::write(QString key, QString secret) const
{
    auto job = std::make_unique<QKeychain::WritePasswordJob>(QString::fromLatin1(serviceName));
    job->setTextData(secret);
    job = co_await finished(std::move(job), key);
    if (job->error() == QKeychain::NoError)
        co_return SecretWrite{.ok = true};
    co_return SecretWrite{.message = writeFailedText(), .detail = reason(*job)};
}

QCoro::Task<> KeychainSecretStore::remove(QString key) const
{
    auto job = std::make_unique<QKeychain::DeletePasswordJob>(QString::fromLatin1(serviceName));
    co_await finished(std::move(job), key);
}

std::unique_ptr<SecureSecretStore> makeSecureSecretStore()
{
    return std::make_unique<KeychainSecretStore>();
}

} // namespace tivomer
