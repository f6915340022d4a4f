#include "app/models/ics_reader.h"
#include "app/models/ics_rewriter.h"
#include "common/utc_instant.h"
#include "tests/models/ics_test_support.h"
#include "tests/support/ics_zones.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <libical/ical.h>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

struct Reply
{
    int status = 0;
    QByteArray body;
};

// Radicale on 127.0.0.1 with its configuration and storage in a temporary folder.
class Radicale final
{
public:
    bool start()
    {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("radicale"));
        if (exe.isEmpty() || !_dir.isValid())
            return false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            QTcpServer probe;
            if (!probe.listen(QHostAddress::LocalHost, 0))
                return false;
            _port = probe.serverPort();
            probe.close();
            QFile config(_dir.filePath(QStringLiteral("config")));
            if (!config.open(QIODevice::WriteOnly))
                return false;
            config.write(
                QStringLiteral(
                    "[server]\nhosts = 127.0.0.1:%1\n[auth]\ntype = none\n[rights]\ntype = owner_only\n"
                    "[storage]\nfilesystem_folder = %2\n[web]\ntype = none\n[logging]\nlevel = warning\n")
                    .arg(_port)
                    .arg(_dir.filePath(QStringLiteral("collections")))
                    .toUtf8());
            config.close();
            _process.setProcessChannelMode(QProcess::MergedChannels);
            _process.start(exe, {QStringLiteral("--config"), config.fileName()});
            if (!_process.waitForStarted(5000))
                return false;
            for (int i = 0; i < 100 && _process.state() == QProcess::Running; ++i) {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, _port);
                if (s.waitForConnected(100))
                    return true;
                QThread::msleep(50);
            }
            if (_process.state() != QProcess::Running)
                return false; // a configuration error, not a taken port
            _process.kill();
            _process.waitForFinished(2000);
        }
        return false;
    }
    ~Radicale()
    {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            if (!_process.waitForFinished(3000)) {
                _process.kill();
                _process.waitForFinished(2000);
            }
        }
    }
    QString log() { return QString::fromUtf8(_process.readAll()); }

    Reply send(const QByteArray& method, const QString& path, const QByteArray& body = {})
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(_port).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("text/calendar; charset=utf-8"));
        // any password passes; the name makes /user/ this caller's own collection
        request.setRawHeader("Authorization", "Basic " + QByteArrayLiteral("user:secret").toBase64());
        QNetworkReply* reply = _net.sendCustomRequest(request, method, body);
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        Reply r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
        reply->deleteLater();
        return r;
    }

private:
    QTemporaryDir _dir;
    QProcess _process;
    QNetworkAccessManager _net;
    quint16 _port = 0;
};

int libicalErrors(const QByteArray& text)
{
    icalcomponent* c = icalparser_parse_string(text.constData());
    if (!c)
        return -1;
    const int errors = icalcomponent_count_errors(c);
    icalcomponent_free(c);
    return errors;
}

QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

const QStringList kStoredByAnotherClient =
    QStringList{"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//Other Client//EN"} + kBerlinVTimezone +
    QStringList{"BEGIN:VEVENT",
                "UID:series-42@other",
                "DTSTAMP:20240101T000000Z",
                "SEQUENCE:3",
                "DTSTART;TZID=Europe/Berlin:20250303T090000",
                "DTEND;TZID=Europe/Berlin:20250303T100000",
                "RRULE:FREQ=WEEKLY;COUNT=20",
                "SUMMARY:주간 회의",
                "LOCATION:3층 회의실",
                "ATTENDEE;CN=\"Kim, Minji\";ROLE=REQ-PARTICIPANT:mailto:minji@example.org",
                "X-OTHER-CLIENT-FLAG:keep me",
                "BEGIN:VALARM",
                "ACTION:DISPLAY",
                "DESCRIPTION:알림",
                "TRIGGER:-PT15M",
                "END:VALARM",
                "END:VEVENT",
                "END:VCALENDAR"};

class IcsCalDav : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setClockForTesting([] { return *UtcInstant::fromText(u"2025-03-01T12:00:00Z"); });
        ASSERT_TRUE(_server.start()) << "radicale did not start: " << _server.log().toStdString();
        const Reply made = _server.send("MKCALENDAR", QStringLiteral("/user/cal/"));
        ASSERT_EQ(made.status, 201) << made.body.toStdString();
    }
    void TearDown() override { setClockForTesting({}); }

    // PUT, then GET: the server must accept the text and hand back the same content lines.
    QByteArray putAndGet(const QString& path, const QString& text)
    {
        const Reply put = _server.send("PUT", path, text.toUtf8());
        EXPECT_TRUE(put.status == 201 || put.status == 204) << put.status << " " << put.body.toStdString();
        const Reply get = _server.send("GET", path);
        EXPECT_EQ(get.status, 200);
        return get.body;
    }

    LocalZoneScope _zone{"Asia/Seoul"};
    Radicale _server;
};

} // namespace

TEST_F(IcsCalDav, NewEventsAreAcceptedAndReturned)
{
    IcsEdit e;
    e.day = QDate(2025, 3, 7);
    e.startMinute = 570;
    e.duration = std::chrono::seconds(5400);
    e.title = QStringLiteral("주간회의 🎉 ").repeated(8) + QStringLiteral("a;b,c\\d\re");
    e.description = QStringLiteral("첫 줄\n둘째 줄, 끝");
    const QString text = newEventIcs(e, QStringLiteral("회의실 A"), QStringLiteral("FREQ=WEEKLY"),
                                     QStringLiteral("new-1@mirovat"));
    const QByteArray got = putAndGet(QStringLiteral("/user/cal/new-1.ics"), text);
    EXPECT_EQ(sorted(unfoldIcsLines(QString::fromUtf8(got))), sorted(unfoldIcsLines(text)));
    EXPECT_EQ(libicalErrors(got), 0);
    const auto events = parseIcs(got, localMidnight(2025, 3, 1), localMidnight(2025, 4, 1));
    ASSERT_EQ(events.size(), 4);
    EXPECT_EQ(events[0].title, QStringLiteral("주간회의 🎉 ").repeated(8) + QStringLiteral("a;b,c\\d e"));
    EXPECT_EQ(events[0].startMinute, 570);
    EXPECT_EQ(events[0].description, QStringLiteral("첫 줄\n둘째 줄, 끝"));
}

// Edits of a resource another client stored: every line we did not replace comes back as it was.
TEST_F(IcsCalDav, EditsKeepTheLinesOfOtherClients)
{
    const QString path = QStringLiteral("/user/cal/series-42.ics");
    const QString stored = QString::fromUtf8(
        putAndGet(path, kStoredByAnotherClient.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    const QStringList storedLines = unfoldIcsLines(stored);

    const QDateTime third(QDate(2025, 3, 17), QTime(17, 0), Qt::LocalTime); // 09:00 in Berlin
    IcsEdit e;
    e.day = QDate(2025, 3, 18);
    e.startMinute = 18 * 60;
    e.duration = std::chrono::seconds(3600);
    e.title = QStringLiteral("옮긴 회의");

    const QString steps[] = {
        rewriteOccurrence(stored, e, third),
        removeOccurrence(stored, QDateTime(QDate(2025, 3, 24), QTime(17, 0), Qt::LocalTime)),
        rewriteEvent(stored, e),
        rewriteRepeat(stored, e, QStringLiteral("FREQ=DAILY")),
    };
    for (const QString& text : steps) {
        const QString back = QString::fromUtf8(putAndGet(path, text));
        EXPECT_EQ(sorted(unfoldIcsLines(back)), sorted(unfoldIcsLines(text)));
        EXPECT_EQ(libicalErrors(back.toUtf8()), 0);
        // what the other client wrote is still there
        for (const char* line :
             {"ATTENDEE;CN=\"Kim, Minji\";ROLE=REQ-PARTICIPANT:mailto:minji@example.org",
              "X-OTHER-CLIENT-FLAG:keep me", "TRIGGER:-PT15M", "UID:series-42@other", "LOCATION:3층 회의실",
              "TZOFFSETTO:+0200", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU"})
            EXPECT_TRUE(unfoldIcsLines(back).contains(QString::fromUtf8(line))) << line;
    }

    const QString moved = QString::fromUtf8(putAndGet(path, steps[0]));
    const auto events = parseIcs(moved.toUtf8(), localMidnight(2025, 3, 1), localMidnight(2025, 4, 1));
    QStringList shown;
    for (const auto& ev : events)
        shown << ev.day.toString(Qt::ISODate) + QLatin1Char(' ') + QString::number(*ev.startMinute) +
                     QLatin1Char(' ') + ev.title;
    EXPECT_EQ(shown, (QStringList{"2025-03-03 1020 주간 회의", "2025-03-10 1020 주간 회의",
                                  "2025-03-24 1020 주간 회의", "2025-03-31 960 주간 회의",
                                  "2025-03-18 1080 옮긴 회의"}));
    for (const auto& line : storedLines) {
        if (!line.startsWith(QLatin1String("DTSTAMP"))) {
            EXPECT_TRUE(unfoldIcsLines(moved).contains(line)) << line.toStdString();
        }
    }
}
