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
    // openbox sets its supporting-WM property early in its start, while it still sets itself up:
    // a window mapped in that span can be dropped and never shown. It runs the --startup command
    // once it is ready; only then is the display handed out. Its configuration, cache and log stay
    // in this server's folder, so that parallel servers share nothing.
    const QString ready = _dir.filePath("openbox-ready");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", _display);
    env.insert("XDG_CONFIG_HOME", _dir.filePath("config"));
    env.insert("XDG_CACHE_HOME", _dir.filePath("cache"));
    _windowManager.setProcessEnvironment(env);
    _windowManager.setProcessChannelMode(QProcess::MergedChannels);
    _windowManager.setStandardOutputFile(_dir.filePath("openbox.log"));
    _windowManager.start("openbox", {"--sm-disable", "--startup", QStringLiteral("touch '%1'").arg(ready)});
    if (!_windowManager.waitForStarted(5000)) {
        _display.clear();
        return;
    }
    while (timer.elapsed() < 60000 && _windowManager.state() == QProcess::Running && !QFile::exists(ready))
        QThread::msleep(20);
    if (!QFile::exists(ready) || !run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id"))
        _display.clear(); // no window manager: the tests that asked for one fail at isRunning()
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
