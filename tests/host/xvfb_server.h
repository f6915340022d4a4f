#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tivomer::testing {

// A private X server on a display number it picks itself, optionally with openbox; both stopped
// when the object goes.
class XvfbServer final
{
public:
    explicit XvfbServer(const QString& screen = "2560x1600x24", bool windowManager = false);
    ~XvfbServer();

    bool isRunning() const { return !_display.isEmpty(); }
    QString display() const { return _display; }
    // Runs an X client tool against this display; its standard output.
    QString run(const QString& program, const QStringList& arguments) const;

private:
    QTemporaryDir _dir;
    QProcess _server;
    QProcess _windowManager;
    QString _display;
};

} // namespace tivomer::testing
