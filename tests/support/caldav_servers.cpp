/*
 * Runs a real Python CalDAV server as a child process and hands tests the addresses and disk paths
 * to reach it. The constructor picks a port, fills the temporary folder the server will read,
 * starts the process and then polls until a TCP connection succeeds. A failure on the way ends up
 * as text in `_error`, which is what isRunning() looks at, so callers check that before using the
 * addresses. For Radicale, accounts and calendars are made by writing its users file and storage
 * folders directly, both before the start and later through addUser.
 */
#include "caldav_servers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <memory>

namespace tivomer::testing {

namespace {

// Port 0 makes the system pick an unused port. The listener closes on return, which leaves the
// number for the child process to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// QFile does not create missing folders, so the parent path is made first. True means that write()
// took the full length of the data.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

} // namespace

CalDavServer::CalDavServer(Kind kind) : _kind(kind)
{
    // An early return leaves the process unstarted; the destructor then finds it NotRunning and
    // has nothing to stop.
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return;
    }
    const quint16 port = freePort();
    _base = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With HOME in the temporary folder, files the server looks up or writes under the home folder
    // stay apart from those of the account running the tests.
    env.insert(QStringLiteral("HOME"), _dir.path());
    _process.setProcessEnvironment(env);
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString store = _dir.filePath(QStringLiteral("store"));

    if (kind == Kind::radicale) {
        const QString users = _dir.filePath(QStringLiteral("users"));
        // One "user:password" line in UTF-8, unhashed, to fit the "plain" htpasswd encryption
        // passed on the command line below.
        writeFile(users, (user() + u':' + password() + u'\n').toUtf8());
        _calendarName = QStringLiteral("업무");
        _calendarFolder = store + QStringLiteral("/collection-root/kim/work");
        _calendar = _base.resolved(QUrl(QStringLiteral("/kim/work/"))).toString();
        // The calendar exists as soon as the server starts, because its folder and properties are
        // already in the storage. The path under collection-root has to match the path in
        // `_calendar`: /kim/work/.
        writeFile(_calendarFolder + QStringLiteral("/.Radicale.props"),
                  QStringLiteral("{\"C:supported-calendar-component-set\": \"VEVENT\", \"D:displayname\": \"%1\", "
                                 "\"ICAL:calendar-color\": \"#10B981\", \"tag\": \"VCALENDAR\"}")
                      .arg(_calendarName)
                      .toUtf8());
        _process.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-m"), QStringLiteral("radicale"), QStringLiteral("--config="),
                        QStringLiteral("--server-hosts"), QStringLiteral("127.0.0.1:%1").arg(port),
                        QStringLiteral("--storage-filesystem-folder"), store, QStringLiteral("--auth-type"),
                        QStringLiteral("htpasswd"), QStringLiteral("--auth-htpasswd-filename"), users,
                        QStringLiteral("--auth-htpasswd-encryption"), QStringLiteral("plain"),
                        QStringLiteral("--logging-level"), QStringLiteral("warning")});
    } else {
        _calendarName = QStringLiteral("calendar");
        _calendarFolder = store + QStringLiteral("/kim/calendars/calendar");
        _calendar = _base.resolved(QUrl(QStringLiteral("/kim/calendars/calendar/"))).toString();
        _process.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral(TIVOMER_SOURCE_DIR "/tests/support/xandikos_basic_auth.py"), store,
                        QString::number(port), user(), password()});
    }
    // This only confirms that the process was launched. The server may still be loading, hence the
    // separate wait for its port.
    if (!_process.waitForStarted(10000)) {
        _error = name() + QStringLiteral(" did not start: ") + _process.errorString();
        return;
    }
    if (!_waitUntilServing())
        return;
}

// Ready means that the port accepts a connection; no HTTP request is sent. A process that has
// exited ends the wait at once rather than after the full 30 seconds.
bool CalDavServer::_waitUntilServing()
{
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (_process.state() != QProcess::Running) {
            _error = name() + QStringLiteral(" ended at start");
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(_base.port()));
        if (probe.waitForConnected(200))
            return true;
        // Serves as the 50 ms pause between attempts and also lets QProcess notice an exit without
        // a running event loop, which the state check above depends on.
        _process.waitForFinished(50);
    }
    _error = name() + QStringLiteral(" did not listen in time");
    return false;
}

// Fits calendars made by addUser, which are always called "cal". The first user's calendar lies
// under "work", so its path comes from calendarFolder().
QString CalDavServer::folderOf(const QString& user) const
{
    return _dir.filePath(QStringLiteral("store/collection-root/") + user + QStringLiteral("/cal"));
}

// Works on the storage without restarting the server. Calling it again for the same user appends a
// second users line and overwrites the calendar's properties with the new name. An empty result
// means another kind of server or a users file that could not be opened.
QString CalDavServer::addUser(const QString& user, const QString& calendarName)
{
    if (_kind != Kind::radicale)
        return {};
    QFile users(_dir.filePath(QStringLiteral("users")));
    if (!users.open(QIODevice::Append))
        return {};
    users.write((user + u':' + password() + u'\n').toUtf8());
    users.close();
    writeFile(folderOf(user) + QStringLiteral("/.Radicale.props"),
              QStringLiteral("{\"C:supported-calendar-component-set\": \"VEVENT\", \"D:displayname\": \"%1\", "
                             "\"tag\": \"VCALENDAR\"}")
                  .arg(calendarName)
                  .toUtf8());
    return _base.resolved(QUrl(u'/' + user + QStringLiteral("/cal/"))).toString();
}

CalDavServer::~CalDavServer()
{
    // Asks politely first and kills after 5 seconds. The process is gone before the members are
    // destroyed, so the temporary folder is not removed under a running server.
    if (_process.state() != QProcess::NotRunning) {
        _process.terminate();
        if (!_process.waitForFinished(5000)) {
            _process.kill();
            _process.waitForFinished(5000);
        }
    }
}

// The server starts on the first request for its kind and is kept until the program exits. A
// failed start is kept too: later callers get the same object with its error instead of another
// attempt. Tests share its stored data, so they must not expect it to be empty.
CalDavServer& CalDavServer::shared(Kind kind)
{
    static std::map<Kind, std::unique_ptr<CalDavServer>> servers;
    auto& server = servers[kind];
    if (!server)
        server = std::make_unique<CalDavServer>(kind);
    return *server;
}

} // namespace tivomer::testing
