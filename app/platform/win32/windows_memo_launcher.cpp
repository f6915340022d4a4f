// The memo program on Windows: its path from the command of its URL scheme, which it registers
// itself, else memo\brimlote.exe beside the calendar; running when tasklist lists brimlote.exe.
#include "app/platform/memo_launcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace tivomer {

namespace {

QString run(const QString& program, const QStringList& args, int* exitCode)
{
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(10'000) || process.exitStatus() != QProcess::NormalExit) {
        *exitCode = -1;
        return {};
    }
    *exitCode = process.exitCode();
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

class WindowsMemoLauncher final : public MemoLauncher
{
public:
    explicit WindowsMemoLauncher(QString folder) : _folder(std::move(folder)) {}

    std::optional<QString> memoExe() const override
    {
        int code = 0;
        const QString out = run(QStringLiteral("reg"),
                                {QStringLiteral("query"), QStringLiteral("HKCU\\Software\\Classes\\brimlote\\shell\\open\\command"),
                                 QStringLiteral("/ve")},
                                &code);
        if (code == 0) {
            static const QRegularExpression quoted(QStringLiteral("\"([^\"]*\\.exe)\""));
            const QRegularExpressionMatch m = quoted.match(out);
            if (m.hasMatch() && QFileInfo(m.captured(1)).isFile())
                return m.captured(1);
        }
        const QString beside = QDir(_folder).filePath(QStringLiteral("memo/brimlote.exe"));
        if (QFileInfo(beside).isFile())
            return QDir::toNativeSeparators(beside);
        return std::nullopt;
    }

    bool isRunning() const override
    {
        int code = 0;
        const QString out = run(QStringLiteral("tasklist"),
                                {QStringLiteral("/FI"), QStringLiteral("IMAGENAME eq brimlote.exe"), QStringLiteral("/NH")}, &code);
        return out.toLower().contains(QStringLiteral("brimlote.exe"));
    }

    bool start(const QString& exe) override { return QProcess::startDetached(exe, {}, QFileInfo(exe).absolutePath()); }

private:
    QString _folder;
};

} // namespace

std::unique_ptr<MemoLauncher> makeMemoLauncher(const QString& programFolder)
{
    return std::make_unique<WindowsMemoLauncher>(programFolder.isEmpty() ? QCoreApplication::applicationDirPath()
                                                                         : programFolder);
}

} // namespace tivomer
