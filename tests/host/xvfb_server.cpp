#include "xvfb_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

namespace tivomer::testing {

XvfbServer::XvfbServer(const QString& screen, bool windowManager)
{
    const QString fdFile = _dir.filePath("display");
    // Xvfb writes the display number it chose to descriptor 3 once it accepts clients.
    _server.start("bash", {"-c", QStringLiteral("exec Xvfb -displayfd 3 -screen 0 %1 -nolisten tcp -noreset 3>'%2'")
                                     .arg(screen, fdFile)});
    if (!_server.waitForStarted(5000))
        return;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 15000 && _server.state() == QProcess::Running) {
        QFile file(fdFile);
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray text = file.readAll();
            if (text.endsWith('\n')) {
                _display = ":" + QString::fromLatin1(text.trimmed());
                break;
            }
        }
        QThread::msleep(20);
    }
    if (_display.isEmpty() || !windowManager)
        return;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", _display);
    _windowManager.setProcessEnvironment(env);
    _windowManager.start("openbox", {"--sm-disable"});
    _windowManager.waitForStarted(5000);
    // openbox owns the screen once it has set the supporting-WM property.
    while (timer.elapsed() < 20000 && !run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"))
        QThread::msleep(50);
}

XvfbServer::~XvfbServer()
{
    for (QProcess* p : {&_windowManager, &_server}) {
        if (p->state() != QProcess::NotRunning) {
            p->terminate();
            if (!p->waitForFinished(3000)) {
                p->kill();
                p->waitForFinished(3000);
            }
        }
    }
}

QString XvfbServer::run(const QString& program, const QStringList& arguments) const
{
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", _display);
    tool.setProcessEnvironment(env);
    tool.start(program, arguments);
    if (!tool.waitForFinished(10000)) {
        tool.kill();
        tool.waitForFinished();
    }
    return QString::fromUtf8(tool.readAllStandardOutput());
}

} // namespace tivomer::testing
