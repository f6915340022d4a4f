// A host on the same network that is not a team member: it keeps every broadcast it hears,
// relays one PC's HTTP port (recording both directions), and announces the team tags it has heard
// as its own, so that members would try to exchange with it if a copied tag named a team. "dump <file>"
// writes all it received and answers "dumped".

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <cstdio>
#include <iostream>
#include <string>

using namespace Qt::StringLiterals;

// Everything runs on one event loop in one thread, so the handlers share captured and heardTags
// without a lock. The exit code tells a failed start apart: 2 when the UDP port cannot be bound, 3
// when the proxy port cannot be listened on.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{u"port"_s, u"UDP port"_s, u"port"_s},
                       {u"proxy-port"_s, u"port to listen on"_s, u"port"_s},
                       {u"target-port"_s, u"HTTP port relayed to"_s, u"port"_s}});
    parser.process(app);
    const quint16 udpPort = quint16(parser.value(u"port"_s).toInt());
    const quint16 proxyPort = quint16(parser.value(u"proxy-port"_s).toInt());
    const quint16 targetPort = quint16(parser.value(u"target-port"_s).toInt());
    // Datagrams and both relayed directions land here in order of arrival, with no mark of where a
    // piece came from.
    QByteArray captured;
    QJsonArray heardTags;

    QUdpSocket udp;
    // The sharing flags let this socket sit on a port that other sockets on the machine also hold,
    // provided those share it too.
    if (!udp.bind(QHostAddress(u"127.255.255.255"_s), udpPort,
                  QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint))
        return 2;
    QObject::connect(&udp, &QUdpSocket::readyRead, &app, [&] {
        // Drained in a loop because one readyRead may stand for several waiting datagrams.
        while (udp.hasPendingDatagrams()) {
            const QByteArray d = udp.receiveDatagram().data();
            captured += d + '\n';
            // Bytes that are not a JSON object parse to an empty object, so they yield no tags but
            // have already been captured.
            const QJsonObject o = QJsonDocument::fromJson(d).object();
            // Its own announcements go to the port it listens on. They are skipped here so that
            // its tag list is not fed from itself.
            if (o.value("me"_L1) == u"eeeeeeeeeeeeeeee"_s)
                continue;
            // The first 64 distinct tags are kept; repeats and later ones are dropped, which
            // bounds the size of the announcement.
            for (const QJsonValue tag : o.value("tags"_L1).toArray())
                if (heardTags.size() < 64 && !heardTags.contains(tag))
                    heardTags.append(tag);
        }
    });
    QTimer announce;
    // The object is built anew on each tick, so a tag heard now goes out within about 200 ms.
    // Until one is heard, tags is an empty array.
    QObject::connect(&announce, &QTimer::timeout, &app, [&] {
        const QJsonObject me{{"app"_L1, u"mirovat"_s},
                             {"me"_L1, u"eeeeeeeeeeeeeeee"_s},
                             {"name"_L1, u"listener"_s},
                             {"port"_L1, int(proxyPort)},
                             {"time"_L1, double(QDateTime::currentMSecsSinceEpoch())},
                             {"tags"_L1, heardTags}};
        udp.writeDatagram(QJsonDocument(me).toJson(QJsonDocument::Compact),
                          QHostAddress(u"127.255.255.255"_s), udpPort);
    });
    announce.start(200);

    QTcpServer proxy;
    if (!proxy.listen(QHostAddress::LocalHost, proxyPort))
        return 3;
    QObject::connect(&proxy, &QTcpServer::newConnection, &app, [&] {
        while (QTcpSocket* in = proxy.nextPendingConnection()) {
            // As a child of in, the outgoing socket is destroyed with it, so the one deleteLater
            // below frees both ends.
            auto* out = new QTcpSocket(in);
            out->connectToHost(QHostAddress::LocalHost, targetPort);
            QObject::connect(in, &QTcpSocket::readyRead, out, [&captured, in, out] {
                const QByteArray b = in->readAll();
                captured += b;
                out->write(b);
            });
            // Forwards request bytes still unread when the target accepts. readAll empties the
            // buffer, so bytes the readyRead handler took earlier are neither recorded nor sent
            // twice.
            QObject::connect(out, &QTcpSocket::connected, out, [&captured, in, out] {
                const QByteArray b = in->readAll();
                captured += b;
                out->write(b);
            });
            QObject::connect(out, &QTcpSocket::readyRead, in, [&captured, in, out] {
                const QByteArray b = out->readAll();
                captured += b;
                in->write(b);
            });
            // disconnectFromHost first sends what is still queued, so the end of a response
            // reaches the client before the close.
            QObject::connect(out, &QTcpSocket::disconnected, in, [in] { in->disconnectFromHost(); });
            QObject::connect(in, &QTcpSocket::disconnected, in, [in] { in->deleteLater(); });
        }
    });

    // Printed only after both ports are held, so a driver that waits for it can send at once. The
    // flush matters because output to a pipe is held back in a buffer.
    std::puts("ready");
    std::fflush(stdout);
    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string raw;
        // End of input counts as "quit", so the process does not outlive the driver's end of the
        // pipe.
        if (!std::getline(std::cin, raw)) {
            app.quit();
            return;
        }
        const QString line = QString::fromStdString(raw);
        if (line.startsWith(u"dump ")) {
            QFile file(line.mid(5));
            // Closed before the answer: a small dump would still sit in the file's buffer when the
            // test reads it.
            const bool written = file.open(QIODevice::WriteOnly) && file.write(captured) == captured.size();
            file.close();
            std::puts(written ? "dumped" : "not dumped");
            std::fflush(stdout);
        } else if (line == u"quit") {
            app.quit();
        }
    });
    return app.exec();
}
