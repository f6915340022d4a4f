/*
 * Answers HTTP requests on a loopback port with whatever the test's handler returns. Each accepted
 * socket gets its own buffer, which collects bytes until the head and the announced body are
 * complete; the request is then recorded, passed to the handler and the reply written out.
 * Everything runs from socket signals, so the test has to keep the event loop spinning while it
 * waits.
 */
#include "dav_test_server.h"

#include <QTcpSocket>

namespace tivomer::testing {

// One newConnection signal can stand for several waiting connections, so the queue is drained each
// time. Listening on port 0 lets the system choose the port, which url() then reads back.
DavTestServer::DavTestServer(Handler handler) : _handler(std::move(handler))
{
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection())
            _serve(socket);
    });
    _server.listen(QHostAddress::LocalHost, 0);
}

DavTestServer::~DavTestServer() = default;

QUrl DavTestServer::url(const QString& path) const
{
    // The path goes in last, so a "%20" inside it is not mistaken for a placeholder.
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path));
}

void DavTestServer::_serve(QTcpSocket* socket)
{
    socket->setParent(this);
    // The lambda runs once per arriving chunk; the shared buffer carries the bytes of a partial
    // request from one run to the next.
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        RecordedRequest request;
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = QString::fromLatin1(first.value(0));
        request.target = QString::fromLatin1(first.value(1));
        // Starts after the request line. Trimming removes the "\r" left by splitting at "\n", and
        // a repeated header keeps its last value.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.insert(QString::fromLatin1(lines[i].left(colon)).trimmed().toLower(),
                                       QString::fromUtf8(lines[i].mid(colon + 1)).trimmed());
        }
        // A missing header counts as 0, so such a request is complete at the blank line. With
        // headEnd 100 and length 20, it waits for 124 bytes, the 4 being the blank line's
        // "\r\n\r\n".
        const qsizetype length = request.headers.value(QStringLiteral("content-length")).toLongLong();
        if (buffer->size() < headEnd + 4 + length)
            return;
        request.body = buffer->mid(headEnd + 4, length);
        request.port = socket->localPort();
        buffer->clear();
        // Recorded before the handler runs, so a handler that looks at requests() finds the
        // current one last.
        _requests.append(request);
        const ScriptedReply reply = _handler ? _handler(request) : ScriptedReply{.code = 404};
        // The socket stays open without an answer until the client gives up and disconnects.
        if (reply.hang)
            return;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.code) + " Scripted\r\n";
        bool typed = false;
        for (const auto& [name, value] : reply.headers) {
            out += name + ": " + value + "\r\n";
            typed = typed || name.compare("content-type", Qt::CaseInsensitive) == 0;
        }
        if (!typed && !reply.body.isEmpty())
            out += "Content-Type: application/xml; charset=utf-8\r\n";
        out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
        out += reply.body;
        socket->write(out);
        // Pending bytes are still sent before the socket closes; the disconnected signal then
        // deletes it.
        socket->disconnectFromHost();
    });
}

// Declares the d, c, cs and ic prefixes for the caller's XML. The inner text is inserted as it is,
// so the caller must escape it.
QByteArray multistatus(const QString& inner)
{
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:multistatus xmlns:d=\"DAV:\" "
                           "xmlns:c=\"urn:ietf:params:xml:ns:caldav\" xmlns:cs=\"http://calendarserver.org/ns/\" "
                           "xmlns:ic=\"http://apple.com/ns/ical/\">") +
            inner + QStringLiteral("</d:multistatus>"))
        .toUtf8();
}

} // namespace tivomer::testing
