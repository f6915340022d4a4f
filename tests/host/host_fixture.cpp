#include "host_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

namespace tivomer::testing {

HostInstall::HostInstall(const QString& folder) : _folder(folder)
{
    QDir().mkpath(folder + "/data");
    QFile::copy(TIVOMER_HOST_EXE, executable());
    QFile::setPermissions(executable(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::copy(TIVOMER_TEST_APP, folder + "/data/libapp.so");
}

QList<QJsonObject> HostInstall::report() const
{
    QList<QJsonObject> lines;
    QFile file(reportPath());
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    return lines;
}

QList<QJsonObject> HostInstall::events(const QString& event, const QString& method) const
{
    QList<QJsonObject> found;
    for (const QJsonObject& line : report())
        if (line.value("event").toString() == event && (method.isEmpty() || line.value("method").toString() == method))
            found.append(line);
    return found;
}

bool HostInstall::waitFor(const std::function<bool()>& done, int ms) const
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

HostRunner::HostRunner(QProcessEnvironment environment) : _environment(std::move(environment)) {}

HostRunner::~HostRunner()
{
    for (QProcess* p : _processes) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
        delete p;
    }
}

QProcess* HostRunner::startFirst(const HostInstall& install, const QStringList& arguments)
{
    auto* process = new QProcess;
    _processes.append(process);
    QProcessEnvironment env = _environment;
    env.insert("TIVOMER_TEST_APP_REPORT", install.reportPath());
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const qsizetype shownBefore = install.events("shown").size();
    process->start(install.executable(), arguments);
    if (!process->waitForStarted(5000))
        return nullptr;
    if (!install.waitFor([&] {
            return install.events("shown").size() > shownBefore || process->state() == QProcess::NotRunning;
        }))
        return nullptr;
    return process->state() == QProcess::Running ? process : nullptr;
}

int HostRunner::runSecond(const HostInstall& install, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment env = _environment;
    env.insert("TIVOMER_TEST_APP_REPORT", install.reportPath());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(install.executable(), arguments);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QProcessEnvironment hostEnvironment(const QString& runtimeFolder)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    QDir().mkpath(runtimeFolder);
    env.insert("XDG_RUNTIME_DIR", runtimeFolder);
    QFile::setPermissions(runtimeFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!env.contains("QT_QPA_PLATFORM"))
        env.insert("QT_QPA_PLATFORM", "offscreen");
    return env;
}

} // namespace tivomer::testing
