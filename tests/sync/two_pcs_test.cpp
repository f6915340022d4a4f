// Two PCs in two processes, each with its own data folder, against one local cloud server.
#include "support/sync_support.h"
#include "tests/support/wait_until.h"

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tivomer;
using namespace tivomer::testing;

namespace {

class Peer
{
public:
    Peer(const CloudSession& session)
    {
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process.start(QStringLiteral(SYNC_PEER),
                       {_dir.path(), syncServer().baseUrl(), syncServer().publishableKey()});
        _process.waitForStarted(10000);
        _process.write(QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact) + '\n');
    }
    ~Peer()
    {
        if (_process.state() != QProcess::NotRunning) {
            call({{"cmd", "quit"}});
            if (!_process.waitForFinished(5000))
                _process.kill();
        }
    }
    QJsonObject call(const QJsonObject& cmd)
    {
        _process.write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
        waitUntil([&] { return _process.canReadLine() || _process.state() == QProcess::NotRunning; });
        return QJsonDocument::fromJson(_process.readLine()).object();
    }
    QJsonObject get(const QString& id) { return call({{"cmd", "get"}, {"id", id}}); }
    bool settled()
    {
        return waitUntil([&] {
            const QJsonObject s = call({{"cmd", "state"}});
            return s.value("settled").toBool() && s.value("dirty").toInt() == 0;
        });
    }

private:
    QTemporaryDir _dir;
    QProcess _process;
};

} // namespace

TEST(TwoPcs, EditsArriveThroughRealtimeAndOfflineEditsConvergeToTheLaterOne)
{
    SignedIn account = signInClient(freshEmail("two-pcs"));
    ASSERT_TRUE(account.client->session());
    Peer a(*account.client->session());
    // Each PC holds a session of its own, as two sign-ins would give.
    SignedIn second = signInClient(account.email);
    Peer b(*second.client->session());
    ASSERT_TRUE(a.settled());
    ASSERT_TRUE(b.settled());

    // A new entry on A shows up on B with no sync asked for there.
    const QString id = a.call({{"cmd", "create"}, {"day", "2026-12-24"}, {"title", "from A"}}).value("id").toString();
    ASSERT_FALSE(id.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return b.get(id).value("title").toString() == QLatin1String("from A"); }));

    // Both offline, both edit; B's edit is the later one.
    a.call({{"cmd", "stop"}});
    b.call({{"cmd", "stop"}});
    EXPECT_EQ(a.call({{"cmd", "edit"}, {"id", id}, {"title", "A offline"}}).value("dirty"), true);
    EXPECT_EQ(b.call({{"cmd", "edit"}, {"id", id}, {"title", "B offline, later"}}).value("dirty"), true);
    // B comes back first, then A with its older edit.
    b.call({{"cmd", "start"}});
    ASSERT_TRUE(b.settled());
    a.call({{"cmd", "start"}});
    ASSERT_TRUE(a.settled());
    ASSERT_TRUE(waitUntil([&] { return a.get(id).value("title").toString() == QLatin1String("B offline, later"); }));
    EXPECT_EQ(b.get(id).value("title").toString(), QStringLiteral("B offline, later"));
    const QJsonArray cloud = QCoro::waitFor(
        account.client->select(QStringLiteral("entries"), QStringLiteral("select=title&id=eq.") + id));
    ASSERT_EQ(cloud.size(), 1);
    EXPECT_EQ(cloud[0].toObject().value("title").toString(), QStringLiteral("B offline, later"));
    EXPECT_EQ(a.get(id).value("modified_at"), b.get(id).value("modified_at"));
}
