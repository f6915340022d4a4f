// Auto start on Windows: the value Mirovat under the user's Run key, written and removed with the
// system's reg tool, run by argument list and never through a shell; at start-up without waiting
// for it (applyLater).
#include "app/platform/auto_start.h"
#include "app/platform/system_commands.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>

namespace tivomer {

namespace {

constexpr auto kRunKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryAutoStart final : public AutoStart
{
public:
    explicit RegistryAutoStart(QString program) : _program(std::move(program)) {}

    bool apply(bool on) override
    {
        QStringList args;
        if (on)
            args << QStringLiteral("add") << QString::fromLatin1(kRunKey) << QStringLiteral("/v") << QStringLiteral("Mirovat")
                 << QStringLiteral("/t") << QStringLiteral("REG_SZ") << QStringLiteral("/d")
                 << (u'"' + QDir::toNativeSeparators(_program) + u'"') << QStringLiteral("/f");
        else
            args << QStringLiteral("delete") << QString::fromLatin1(kRunKey) << QStringLiteral("/v") << QStringLiteral("Mirovat")
                 << QStringLiteral("/f");
        QProcess reg;
        reg.start(QStringLiteral("reg"), args);
        return reg.waitForFinished(10'000) && reg.exitStatus() == QProcess::NormalExit && reg.exitCode() == 0;
    }

    void applyLater(bool on) override { applyAutoStartByCommand({}, on, _program); }

private:
    QString _program;
};

} // namespace

std::unique_ptr<AutoStart> makeAutoStart(const QString& programPath)
{
    return std::make_unique<RegistryAutoStart>(programPath.isEmpty() ? QCoreApplication::applicationFilePath() : programPath);
}

} // namespace tivomer
