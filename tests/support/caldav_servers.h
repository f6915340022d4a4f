#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QUrl>

namespace tivomer::testing {

// A real CalDAV server for tests on 127.0.0.1 and a free port, with one Basic-auth user and one
// calendar, its storage in a temporary folder; stopped when the object goes. Radicale speaks for
// itself; Xandikos runs behind a small Basic-auth front (xandikos_basic_auth.py).
class CalDavServer final
{
public:
    enum class Kind
    {
        radicale,
        xandikos
    };

    explicit CalDavServer(Kind kind);
    ~CalDavServer();

    Kind kind() const { return _kind; }
    QString name() const { return _kind == Kind::radicale ? QStringLiteral("Radicale") : QStringLiteral("Xandikos"); }
    bool isRunning() const { return _error.isEmpty(); }
    QString error() const { return _error; }

    QUrl base() const { return _base; }
    QString user() const { return QStringLiteral("kim"); }
    QString password() const { return QStringLiteral("앱-암호 pass"); }
    // The absolute address of the calendar it was made with, ending in "/".
    QString calendar() const { return _calendar; }
    QString calendarName() const { return _calendarName; }
    // Where the server keeps that calendar's objects on disk.
    QString calendarFolder() const { return _calendarFolder; }

    // Radicale: another user with the same password and one empty calendar of that name, made in
    // its storage, so that a test sees only its own calendars; the calendar's absolute address.
    QString addUser(const QString& user, const QString& calendarName);
    // The folder of a user's calendar made by addUser.
    QString folderOf(const QString& user) const;

    // One per kind for the whole test program (a server start costs about a second).
    static CalDavServer& shared(Kind kind);

private:
    bool _waitUntilServing();

    Kind _kind;
    QTemporaryDir _dir;
    QProcess _process;
    QUrl _base;
    QString _calendar;
    QString _calendarName;
    QString _calendarFolder;
    QString _error;
};

} // namespace tivomer::testing
