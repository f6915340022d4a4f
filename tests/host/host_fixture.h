#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace tivomer::testing {

// A copy of the host with the stand-in application in its data/ folder, in a folder of its own.
class HostInstall final
{
public:
    explicit HostInstall(const QString& folder);

    QString executable() const { return _folder + "/mirovat_sync"; }
    QString reportPath() const { return _folder + "/report.jsonl"; }
    QList<QJsonObject> report() const;
    // Report lines of one event kind; for "call" only those of the method when given.
    QList<QJsonObject> events(const QString& event, const QString& method = {}) const;
    bool waitFor(const std::function<bool()>& done, int ms = 10000) const;

private:
    QString _folder;
};

// Processes of the host, all stopped when the runner goes.
class HostRunner final
{
public:
    explicit HostRunner(QProcessEnvironment environment);
    ~HostRunner();

    // Starts the first instance and waits until its window is shown.
    QProcess* startFirst(const HostInstall& install, const QStringList& arguments = {});
    // Runs a further start to its end; its exit code, or -1 when it did not end in time.
    int runSecond(const HostInstall& install, const QStringList& arguments);

    const QProcessEnvironment& environment() const { return _environment; }

private:
    QProcessEnvironment _environment;
    QList<QProcess*> _processes;
};

// The environment every host process of a test shares: its own private runtime folder (so
// instances of parallel tests never meet) and the report file.
QProcessEnvironment hostEnvironment(const QString& runtimeFolder);

} // namespace tivomer::testing
