// Real host processes with the stand-in application: one instance per executable path, links
// forwarded from later starts, the channel's replies.
#include "host/linux/single_instance.h"
#include "host_fixture.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLocalSocket>
#include <QtEndian>
#include <QJsonDocument>
#include <QMap>

using namespace tivomer::testing;

namespace {

QStringList linksSeen(const HostInstall& install)
{
    QStringList links;
    for (const QJsonObject& call : install.events("call", "link"))
        links << call.value("argument").toString();
    return links;
}

struct HostProcessTest : ::testing::Test
{
    QTemporaryDir root;
    HostRunner runner{hostEnvironment(root.path() + "/run")};
};

} // namespace

TEST_F(HostProcessTest, LaterStartsForwardTheirLinkAndEnd)
{
    HostInstall install(root.path() + "/one");
    ASSERT_TRUE(runner.startFirst(install, {"mirovat://team/join?code=FIRST"}));
    const auto started = install.events("started");
    ASSERT_EQ(started.size(), 1);
    EXPECT_EQ(started[0].value("arguments").toArray(), QJsonArray{"mirovat://team/join?code=FIRST"});

    const QString drop = "mirovat://memo/drop?color=2&id=x&text=%ED%8B%B0&x=5&y=6";
    const struct
    {
        const char* name;
        QStringList arguments;
        QString expected; // empty: nothing may arrive
    } starts[] = {
        {"quoted path with a quoted link", {'"' + install.executable() + '"', '"' + drop + '"'}, drop},
        {"link followed by a blank and more", {"mirovat://team/join?code=AB more", "--flag"}, "mirovat://team/join?code=AB"},
        {"fewer than 10 characters", {"mirovat:/"}, {}},
        {"no link", {"--minimized", "hello"}, {}},
        {"no arguments", {}, {}},
    };
    QStringList expected;
    for (const auto& s : starts) {
        EXPECT_EQ(runner.runSecond(install, s.arguments), 0) << s.name;
        if (!s.expected.isEmpty())
            expected << s.expected;
    }
    // A last link marks the end: everything sent before it has arrived by then.
    EXPECT_EQ(runner.runSecond(install, {"mirovat://team/join?code=LAST"}), 0);
    expected << "mirovat://team/join?code=LAST";
    EXPECT_TRUE(install.waitFor([&] { return linksSeen(install).size() >= expected.size(); }));
    EXPECT_EQ(linksSeen(install), expected);
    // Later starts never became instances of their own.
    EXPECT_EQ(install.events("started").size(), 1);
}

TEST_F(HostProcessTest, CopiesInDifferentFoldersRunSideBySide)
{
    HostInstall a(root.path() + "/a");
    HostInstall b(root.path() + "/b");
    QProcess* first = runner.startFirst(a);
    QProcess* second = runner.startFirst(b);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(runner.runSecond(b, {"mirovat://team/join?code=B"}), 0);
    EXPECT_EQ(runner.runSecond(a, {"mirovat://team/join?code=A"}), 0);
    EXPECT_TRUE(a.waitFor([&] { return !linksSeen(a).isEmpty() && !linksSeen(b).isEmpty(); }));
    EXPECT_EQ(linksSeen(a), QStringList{"mirovat://team/join?code=A"});
    EXPECT_EQ(linksSeen(b), QStringList{"mirovat://team/join?code=B"});
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(second->state(), QProcess::Running);
}

TEST_F(HostProcessTest, AnInstanceThatDiedLeavesNoLockBehind)
{
    HostInstall install(root.path() + "/one");
    QProcess* first = runner.startFirst(install);
    ASSERT_TRUE(first);
    first->kill();
    first->waitForFinished(5000);
    ASSERT_TRUE(runner.startFirst(install));
    EXPECT_EQ(install.events("started").size(), 2);
}

TEST_F(HostProcessTest, TheChannelAnswersWhatExistsAndRefusesTheRest)
{
    QProcessEnvironment env = runner.environment();
    env.insert("TIVOMER_TEST_APP_MODE", "probe");
    HostRunner probing(env);
    HostInstall install(root.path() + "/one");
    ASSERT_TRUE(probing.startFirst(install));
    ASSERT_TRUE(install.waitFor([&] { return !install.events("probesDone").isEmpty(); }));

    QMap<QString, QStringList> replies;
    for (const QJsonObject& r : install.events("reply"))
        replies[r.value("method").toString()] << r.value("kind").toString() + " " +
                                                     QJsonDocument(QJsonArray{r.value("value")}).toJson(QJsonDocument::Compact);
    EXPECT_EQ(replies["appVersion"], QStringList{"success [\"0.9.40+41\"]"});
    EXPECT_EQ(replies["setMouseArea"], (QStringList{"success [null]", "success [null]"}));
    EXPECT_EQ(replies["setHeaderHeight"], (QStringList{"success [null]", "success [null]"}));
    // Without an X server there is nothing to pin to; the tray's texts are kept for a tray to come.
    for (const char* later : {"pin", "unpin", "setInteractive", "layerFrame", "cells", "panelFrame", "panelHide",
                              "AppVersion"})
        EXPECT_EQ(replies[later], QStringList{"notImplemented [null]"}) << later;
    EXPECT_EQ(replies["trayLabels"], QStringList{"success [null]"});
}

TEST_F(HostProcessTest, WithoutTheApplicationLibraryTheHostEndsWithOne)
{
    HostInstall install(root.path() + "/one");
    QFile::remove(root.path() + "/one/data/libapp.so");
    QProcess process;
    process.setProcessEnvironment(runner.environment());
    process.start(install.executable(), {});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 1);
}

TEST_F(HostProcessTest, AnythingElseOnTheLinkSocketIsDropped)
{
    HostInstall install(root.path() + "/one");
    ASSERT_TRUE(runner.startFirst(install));
    qputenv("XDG_RUNTIME_DIR", runner.environment().value("XDG_RUNTIME_DIR").toUtf8());
    const QString socketPath = tivomer::SingleInstance(install.executable()).serverPath();
    qunsetenv("XDG_RUNTIME_DIR");

    // What the host answered before it closed the connection, and whether it closed it.
    struct Answer
    {
        QByteArray bytes;
        bool closed = false;
    };
    auto sendRaw = [&](const QByteArray& bytes) {
        Answer answer;
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (!socket.waitForConnected(10000))
            return answer;
        socket.write(bytes);
        // Generous: the host cuts off an unfinished message after a few seconds of its own.
        QDeadlineTimer deadline(60000);
        while (socket.state() != QLocalSocket::UnconnectedState && !deadline.hasExpired()) {
            socket.waitForReadyRead(int(qBound(qint64(1), deadline.remainingTime(), qint64(200))));
            answer.bytes += socket.readAll();
        }
        answer.bytes += socket.readAll();
        answer.closed = socket.state() == QLocalSocket::UnconnectedState;
        return answer;
    };
    auto framed = [](quint32 length, const QByteArray& rest) {
        QByteArray b(4, '\0');
        qToBigEndian<quint32>(length, b.data());
        return b + rest;
    };
    const struct
    {
        const char* name;
        QByteArray bytes;
        QByteArray answer;
    } drops[] = {
        {"a length past the limit", framed(100000, QByteArray(64, 'x')), {}},
        // A whole message is acknowledged, but what is not UTF-8 goes no further.
        {"not UTF-8", framed(3, "\xff\xfe\xfd"), "\x01"},
        {"never completes", QByteArray::fromHex("0000"), {}},
    };
    for (const auto& d : drops) {
        const Answer a = sendRaw(d.bytes);
        EXPECT_TRUE(a.closed) << d.name << ": the host keeps the connection";
        EXPECT_EQ(a.bytes, d.answer) << d.name;
    }

    EXPECT_EQ(runner.runSecond(install, {"mirovat://team/join?code=AFTER"}), 0);
    EXPECT_TRUE(install.waitFor([&] { return !linksSeen(install).isEmpty(); }));
    EXPECT_EQ(linksSeen(install), QStringList{"mirovat://team/join?code=AFTER"});
}

TEST(SingleInstanceSocket, DeepFoldersStillGetAUsableAndDistinctSocketPath)
{
    const QString deep = "/" + QString(300, 'd');
    const QString a = tivomer::SingleInstance(deep + "/a/mirovat_sync").serverPath();
    const QString b = tivomer::SingleInstance(deep + "/b/mirovat_sync").serverPath();
    EXPECT_LE(a.toUtf8().size(), 107);
    EXPECT_NE(a, b);
    const QString shallow = tivomer::SingleInstance("/opt/x/mirovat_sync").serverPath();
    EXPECT_TRUE(shallow.endsWith("/MirovatSync-_opt_x_mirovat_sync")) << shallow.toStdString();
}
