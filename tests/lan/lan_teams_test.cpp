/*
 * Exercises LanTeams, the store of team calendars shared between PCs, by starting it on folders of
 * a temporary directory with a loopback port and a clock the tests set by hand. Most tests feed
 * rows to _merge as another PC would send them, then check the team, the news signal, the relay
 * callback and, after reopening the same folder, what was saved. Further groups run the same
 * object with a secret store that can fail, read the network settings from preferences, and go
 * through EntryRepository with a writable and a read-only team. Reopening matters: the instance is
 * normally destroyed first, so what the next one knows can come only from disk or the secret
 * store.
 */
#include "app/data/entry_repository.h"
#include "app/data/sqlite_local_store.h"
#include "app/i18n/app_lang.h"
#include "app/platform/preference_store.h"
#include "app/sync/lan/lan_crypto.h"
#include "app/sync/lan/lan_teams.h"
#include "common/uuid.h"
#include "support/lan_test_support.h"
#include "tests/support/memory_secret_store.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tivomer {
namespace {

// Shared ground for the tests below: one temporary directory per test, in which each named
// subfolder plays one PC, plus row builders for the rows another PC would send.
class LanTeamsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // A fresh identity takes its display name from this variable, so the tests can expect this
        // exact name without calling setMyName.
        qputenv("USERNAME", "지민");
        udpPort = freeUdpPort();
    }

    // Opens the PC kept in the named subfolder. Calling it again with the same name reopens the
    // same data, which is how the tests check persistence. The clock lambda reads the member
    // through this, so assigning to now moves the time of instances already running, and none may
    // outlive the fixture.
    std::unique_ptr<LanTeams> make(const QString& name)
    {
        auto teams =
            std::make_unique<LanTeams>(dir.filePath(name), loopbackSettings(udpPort), [this] { return now; });
        teams->start();
        return teams;
    }

    // A row as a teammate's PC would send it.
    QJsonObject peerEntry(const TeamCalendar& team, const QString& uuid, const QString& title,
                          const UtcInstant& at, bool deleted = false,
                          const QString& byPc = u"ffffffffffffffff"_s)
    {
        // The id is the team's prefix plus the given uuid, so sending the same uuid again with a
        // later stamp is a new version of that entry, not a second one.
        Entry e({.id = team.rowPrefix() + uuid,
                 .day = QDate(2026, 3, 7),
                 .title = title,
                 .by = u"수아"_s,
                 .modifiedAt = at,
                 .deleted = deleted});
        QJsonObject row = e.toJson().toObject();
        row.insert("by"_L1, e.by());
        // The sending PC's id decides whether a merge reports the row as news: passing this PC's
        // own id marks the row as its own.
        row.insert("by_pc"_L1, byPc);
        return row;
    }

    // A role row signed by the team's creator ("ffffffffffffffff", the key below), or another signer.
    QJsonObject signedRole(const TeamCalendar& team, RoleRecord r,
                           const QString& signer = u"ffffffffffffffff"_s, const QByteArray& secret = {})
    {
        // The signer goes into the record before signedText is taken, so the text that is signed
        // and the row that is sent describe the same record.
        r.signer = signer;
        // An empty secret means the owner's key. Tests pass another secret to forge a row, for
        // instance the owner's id signed with a member's key.
        r.sig = lan_crypto::sign(secret.isEmpty() ? ownerKeys.secretKey : secret, team.signedText(r));
        return team.roleRow(r);
    }

    // The expected texts below are Korean, so the language is pinned for the length of each test
    // whatever the system language is.
    ScopedAppLangForTesting korean{AppLang::ko};
    QTemporaryDir dir;
    int udpPort = 0;
    // Tests compute stamps relative to this value and may advance it; it never moves by itself, so
    // two calls in a row see the same instant.
    UtcInstant now = *UtcInstant::fromText(u"2026-03-01T12:00:00Z"_s);
    // Made anew for each test. A signature with this key counts only in a team that carries its
    // public half, either as ownerKey or in the pub of the admin's role record.
    lan_crypto::SigningKeyPair ownerKeys = lan_crypto::generateSigning();
};

TEST_F(LanTeamsTest, FirstStartMakesIdentityAndFile)
{
    auto teams = make(u"a"_s);
    // 16 hex digits identify the PC and 32 hold its secret; both are lower case.
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{16}$"_s).match(teams->me()).hasMatch());
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(teams->secret()).hasMatch());
    EXPECT_EQ(teams->myName(), u"지민"_s);
    EXPECT_FALSE(teams->networkError());
    ASSERT_TRUE(QFile::exists(teams->filePath()));
    // Masks out the group and other read bits and expects neither, since the file holds secrets.
    EXPECT_EQ(QFile(teams->filePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    const QString me = teams->me();
    TeamCalendar& t = teams->createTeam(u"  가족 "_s);
    EXPECT_EQ(t.name, u"가족"_s);
    // Destroys the first instance before the folder is opened again; t is dangling from here on.
    teams.reset();
    auto again = make(u"a"_s);
    EXPECT_EQ(again->me(), me);
    ASSERT_EQ(again->teams().size(), 1);
    EXPECT_EQ(again->teams().first()->name, u"가족"_s);
    EXPECT_TRUE(again->teams().first()->members.contains(me));
}

// A new stamp is the clock's time or one millisecond past the last stamp, whichever is later. With
// the last stamp 100 ms ahead of the clock the result is 101 ms ahead; with it 1 ms behind, the
// clock's time is used as it is.
TEST_F(LanTeamsTest, StampsIncreaseWhenTheClockStandsOrGoesBack)
{
    auto teams = make(u"a"_s);
    EXPECT_EQ(teams->_after(std::nullopt), now);
    EXPECT_EQ(teams->_after(now), now.addMSecs(1));
    EXPECT_EQ(teams->_after(now.addMSecs(100)), now.addMSecs(101));
    EXPECT_EQ(teams->_after(now.addMSecs(-1)), now);
}

TEST_F(LanTeamsTest, ColoursOfNewAndJoinedTeams)
{
    auto teams = make(u"a"_s);
    QList<int> made;
    for (int i = 0; i < 7; ++i)
        made.append(teams->createTeam(QString()).color);
    // Created teams walk through six colours starting at 2 and wrapping from 5 to 0, so the
    // seventh is 2 again.
    EXPECT_EQ(made, (QList<int>{2, 3, 4, 5, 0, 1, 2}));
    // An empty name is replaced by the default team name.
    EXPECT_EQ(teams->teams().first()->name, u"팀 달력"_s);

    auto other = make(u"b"_s);
    other->createTeam(u"둘"_s); // colour 2
    // Carries colour 2, which the team made just above already uses, so joining has to pick
    // another one.
    TeamCalendar source(2, newUuid(), u"0123456789abcdef0123456789abcdef"_s, u"조인"_s,
                        u"aaaaaaaaaaaaaaaa"_s);
    ASSERT_EQ(other->joinFound(source.toJson(false)), std::nullopt);
    // The clash is resolved on the joining PC alone: the new team gets 0, which is free there.
    EXPECT_EQ(other->teams().last()->color, 0);
    // A second join with the same team id returns a text for the user and leaves the list as it
    // was.
    EXPECT_EQ(other->joinFound(source.toJson(false)), u"이미 들어가 있는 달력이에요."_s);
    EXPECT_EQ(other->teams().size(), 2);
    // With all six in use the colour stays.
    TeamCalendar seventh(4, newUuid(), u"0123456789abcdef0123456789abcdef"_s, u"일곱"_s, QString());
    ASSERT_EQ(teams->joinFound(seventh.toJson(false)), std::nullopt);
    EXPECT_EQ(teams->teams().last()->color, 4);
}

TEST_F(LanTeamsTest, MergesTellNewsRelayAndFile)
{
    auto teams = make(u"a"_s);
    int relayed = 0;
    // Counts relay calls: a merge of rows from another PC that changes something is to be passed
    // on, one from the cloud is not.
    teams->onTeamChanged = [&relayed](TeamCalendar&) { ++relayed; };
    QList<TeamChange> news;
    QObject::connect(teams.get(), &LanTeams::teamChange, [&news](const TeamChange& c) { news.append(c); });
    TeamCalendar source(3, newUuid(), u"0123456789abcdef0123456789abcdef"_s, u"동호회"_s,
                        u"ffffffffffffffff"_s);
    // Gives this PC a read-only role in the data it joins with, to show that such a record is not
    // taken over from there.
    source.roles.insert(teams->me(), {.pc = teams->me(), .role = TeamRole::read, .modifiedAt = now});
    ASSERT_EQ(teams->joinFound(source.toJson(false)), std::nullopt);
    TeamCalendar& t = *teams->teams().last();
    EXPECT_FALSE(t.roles.contains(teams->me())) << "a joined team's role record of this PC is dropped";

    // The first merge after a join is silent.
    ASSERT_TRUE(teams->_merge(t, QJsonArray{peerEntry(t, newUuid(), u"첫"_s, now)}));
    EXPECT_TRUE(news.isEmpty());
    // Clears what the silent merge left, so the checks that follow see the effect of the next
    // merge alone.
    teams->pendingRows.clear();
    relayed = 0;

    const QString uuid = newUuid();
    // The merge returns true when at least one row changed the team; sending the identical row
    // again further down returns false.
    ASSERT_TRUE(teams->_merge(t, QJsonArray{peerEntry(t, uuid, u"회의"_s, now)}));
    ASSERT_EQ(news.size(), 1);
    EXPECT_EQ(news[0], (TeamChange{u"동호회"_s, u"수아"_s, u"3/7 \"회의\" 일정을 추가했어요."_s}));
    EXPECT_TRUE(teams->pendingRows.value(t.id).contains(t.rowPrefix() + uuid));
    EXPECT_EQ(relayed, 1);
    // Nothing new: no news, no relay.
    EXPECT_FALSE(teams->_merge(t, QJsonArray{peerEntry(t, uuid, u"회의"_s, now)}));
    EXPECT_EQ(relayed, 1);

    news.clear();
    // Three changes in one merge are still told one by one. The first row reuses the uuid with a
    // stamp one second later, which makes it an edit rather than an addition.
    ASSERT_TRUE(teams->_merge(t, QJsonArray{peerEntry(t, uuid, u"회의"_s, now.addSecs(1)),
                                            peerEntry(t, newUuid(), u"둘"_s, now),
                                            peerEntry(t, newUuid(), u"셋"_s, now)}));
    ASSERT_EQ(news.size(), 3);
    EXPECT_EQ(news[0].text, u"3/7 \"회의\" 일정을 고쳤어요."_s);
    news.clear();
    QJsonArray four;
    for (int i = 0; i < 4; ++i)
        four.append(peerEntry(t, newUuid(), u"넷"_s, now));
    ASSERT_TRUE(teams->_merge(t, four));
    ASSERT_EQ(news.size(), 1);
    // From four changes on, a single summary replaces the separate items, and it names no author.
    EXPECT_EQ(news[0], (TeamChange{u"동호회"_s, QString(), u"일정 4개가 바뀌었어요."_s}));
    news.clear();
    // A deletion is sent as a newer version of the entry with the deleted flag set, not as a
    // missing row.
    ASSERT_TRUE(teams->_merge(t, QJsonArray{peerEntry(t, uuid, u"회의"_s, now.addSecs(2), true),
                                            peerEntry(t, newUuid(), u"내 것"_s, now, false, teams->me())}));
    ASSERT_EQ(news.size(), 1) << "own rows make no news";
    EXPECT_EQ(news[0].text, u"3/7 \"회의\" 일정을 지웠어요."_s);

    // From the cloud: no pending rows, no relay call.
    teams->pendingRows.clear();
    relayed = 0;
    ASSERT_TRUE(teams->mergeFromCloud(t, QJsonArray{peerEntry(t, newUuid(), u"구름"_s, now)}));
    EXPECT_TRUE(teams->pendingRows.value(t.id).isEmpty());
    EXPECT_EQ(relayed, 0);

    // Everything merged is in the file.
    const QString digest = t.digest();
    teams.reset();
    auto again = make(u"a"_s);
    EXPECT_EQ(again->teams().last()->digest(), digest);
}

// What a crash leaves: the files of the folder as they are while the PC runs.
void copyFolder(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    // A failed ASSERT in a helper ends only the helper, not the calling test. QFile::copy refuses
    // to overwrite, so each copy needs a folder of its own.
    for (const QString& name : QDir(from).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(from + u'/' + name, to + u'/' + name)) << name.toStdString();
}

// Small merges into a big team go to teams.journal beside teams.json, and a start must put the two
// together again. The running instance is not destroyed before its files are copied, so nothing
// written on shutdown can help the copy.
TEST_F(LanTeamsTest, RowsMergedIntoALargeTeamSurviveACrash)
{
    auto teams = make(u"a"_s);
    TeamCalendar& t = teams->createTeam(u"큰 팀"_s);
    QJsonArray many;
    for (int i = 0; i < 300; ++i)
        many.append(peerEntry(t, newUuid(), u"일정 "_s + QString::number(i), now));
    ASSERT_TRUE(teams->mergeFromCloud(t, many));
    // Takes the id of a row that is already in the team and strips the prefix, because peerEntry
    // puts it back. The two merges that follow thus journal one changed and one new row.
    const QString changed = t.entries.items()[7].first.mid(t.rowPrefix().size());
    ASSERT_TRUE(teams->_merge(t, QJsonArray{peerEntry(t, changed, u"고친 일정"_s, now.addSecs(1))}));
    ASSERT_TRUE(teams->_merge(t, QJsonArray{peerEntry(t, newUuid(), u"새 일정"_s, now.addSecs(2))}));
    const QString digest = t.digest();

    struct Case
    {
        const char* name;
        QByteArray journalTail; // what a crash while appending leaves at the end of the journal
    };
    // The second case appends a newline and a record that stops in the middle of a key. Reading
    // must drop that fragment and still apply the complete records before it.
    for (const Case& c : {Case{"clean", {}}, Case{"record cut short", "\n{\"team\":\"" + t.id.toUtf8() + "\",\"ro"}}) {
        SCOPED_TRACE(c.name);
        // The case name makes the folder unique, for example crashed-record-cut-short.
        const QString copy = dir.filePath(u"crashed-"_s + QString::fromLatin1(c.name).replace(u' ', u'-'));
        copyFolder(dir.filePath(u"a"_s), copy);
        ASSERT_TRUE(QFile::exists(copy + u"/teams.journal"_s)) << "the last rows went beside the file";
        if (!c.journalTail.isEmpty()) {
            QFile journal(copy + u"/teams.journal"_s);
            ASSERT_TRUE(journal.open(QIODevice::Append));
            journal.write(c.journalTail);
        }
        auto again = std::make_unique<LanTeams>(copy, loopbackSettings(udpPort), [this] { return now; });
        again->start();
        ASSERT_EQ(again->teams().size(), 1);
        const TeamCalendar& back = *again->teams().first();
        EXPECT_EQ(back.digest(), digest);
        // Shows that the journalled version wins over the older one of the same entry in
        // teams.json.
        EXPECT_EQ(back.entries.find(t.rowPrefix() + changed)->title(), u"고친 일정"_s);
        EXPECT_EQ(back.name, u"큰 팀"_s);
    }

    // A change beside the rows writes the whole file; what came before it stays.
    teams->setMyName(u"새 이름"_s);
    ASSERT_TRUE(teams->_merge(t, QJsonArray{peerEntry(t, newUuid(), u"셋째"_s, now.addSecs(3))}));
    const QString after = t.digest();
    copyFolder(dir.filePath(u"a"_s), dir.filePath(u"crashed-later"_s));
    auto later = std::make_unique<LanTeams>(dir.filePath(u"crashed-later"_s), loopbackSettings(udpPort),
                                            [this] { return now; });
    later->start();
    ASSERT_EQ(later->teams().size(), 1);
    EXPECT_EQ(later->teams().first()->digest(), after);
    EXPECT_EQ(later->myName(), u"새 이름"_s);
}

// A role row counts only when its signature fits the key known for its signer and that signer is
// an admin at the moment the row is taken.
TEST_F(LanTeamsTest, RoleRowsCountOnlySignedByAnAdmin)
{
    auto teams = make(u"a"_s);
    const QString admin = u"ffffffffffffffff"_s;
    const QString member = u"1111222233334444"_s;
    const auto memberKeys = lan_crypto::generateSigning();
    TeamCalendar source(3, newUuid(), u"0123456789abcdef0123456789abcdef"_s, u"동호회"_s, admin);
    // Ties the creator's id to a known public key; the owner's signatures are checked against it.
    source.ownerKey = ownerKeys.publicKey;
    ASSERT_EQ(teams->joinFound(source.toJson(false)), std::nullopt);
    TeamCalendar& t = *teams->teams().last();
    // Records the member's own public key along with the write role. Later rows signed by the
    // member can then be verified, so refusing them is a matter of role and not of an unknown key.
    ASSERT_TRUE(teams->_merge(
        t, QJsonArray{signedRole(
               t, {.pc = member, .role = TeamRole::write, .modifiedAt = now, .pub = memberKeys.publicKey})}));
    // One second newer than the row that gave the write role, so age cannot be the reason why the
    // variants below are refused.
    const RoleRecord makeAdmin{
        .pc = member, .role = TeamRole::admin, .modifiedAt = now.addSecs(1), .pub = memberKeys.publicKey};
    const RoleRecord dropAdmin{
        .pc = admin, .role = TeamRole::removed, .modifiedAt = now.addSecs(1), .pub = ownerKeys.publicKey};
    QJsonObject tampered = signedRole(t, makeAdmin);
    // Swaps the public key after signing. Everything else is as the admin signed it, so only the
    // signature check can notice.
    tampered.insert("pub"_L1, QString::fromLatin1(lan_crypto::generateSigning().publicKey.toBase64()));
    struct Case
    {
        const char* name;
        QJsonObject row;
    };
    const Case refused[] = {
        {"unsigned", t.roleRow(makeAdmin)},
        {"signed by the member itself", signedRole(t, makeAdmin, member, memberKeys.secretKey)},
        {"a member removing the admin", signedRole(t, dropAdmin, member, memberKeys.secretKey)},
        {"the admin's id, another key", signedRole(t, makeAdmin, admin, memberKeys.secretKey)},
        {"changed after signing", tampered},
    };
    // All five rows meet the same team, so each refusal must leave both roles and the member's key
    // exactly as they were for the next one.
    for (const Case& c : refused) {
        EXPECT_FALSE(teams->_merge(t, QJsonArray{c.row})) << c.name;
        EXPECT_EQ(teams->roleOf(t, member), TeamRole::write) << c.name;
        EXPECT_EQ(teams->roleOf(t, admin), TeamRole::admin) << c.name;
        EXPECT_EQ(t.memberKey(member), memberKeys.publicKey) << c.name;
    }
    // An admin's row counts; once the admin is out, its later rows no longer do, however dated.
    ASSERT_TRUE(teams->_merge(
        t, QJsonArray{signedRole(t, makeAdmin), signedRole(t, dropAdmin, member, memberKeys.secretKey)}));
    EXPECT_EQ(teams->roleOf(t, member), TeamRole::admin);
    EXPECT_EQ(teams->roleOf(t, admin), TeamRole::removed);
    // Signed with the right key and dated eight seconds after the removal, yet refused, because
    // the signer's role is checked before the stamp could decide.
    EXPECT_FALSE(teams->_merge(t, QJsonArray{signedRole(t, {.pc = admin,
                                                            .role = TeamRole::admin,
                                                            .modifiedAt = now.addSecs(9),
                                                            .pub = ownerKeys.publicKey})}));
    EXPECT_EQ(teams->roleOf(t, admin), TeamRole::removed);
}

TEST_F(LanTeamsTest, RemovalByAnAdminLeavesTheTeam)
{
    auto teams = make(u"a"_s);
    TeamCalendar source(3, newUuid(), u"0123456789abcdef0123456789abcdef"_s, u"동호회"_s,
                        u"ffffffffffffffff"_s);
    source.ownerKey = ownerKeys.publicKey;
    ASSERT_EQ(teams->joinFound(source.toJson(false)), std::nullopt);
    TeamCalendar& t = *teams->teams().last();
    teams->setTarget(u"team:"_s + t.id);
    ASSERT_EQ(teams->target(), u"team:"_s + t.id);
    // The first merge after a join makes no news, so it is used up on an ordinary row before the
    // removal that must be announced.
    ASSERT_TRUE(teams->_merge(t, QJsonArray{peerEntry(t, newUuid(), u"첫"_s, now)}));
    QList<TeamChange> news;
    QObject::connect(teams.get(), &LanTeams::teamChange, [&news](const TeamChange& c) { news.append(c); });
    ASSERT_TRUE(teams->_merge(
        t, QJsonArray{signedRole(
               t, {.pc = teams->me(), .role = TeamRole::removed, .by = u"관리자"_s, .modifiedAt = now})}));
    // The team goes from the list as part of the merge, so t is not touched after it. The save
    // target that pointed at the team is cleared too.
    EXPECT_TRUE(teams->teams().isEmpty());
    EXPECT_FALSE(teams->target());
    ASSERT_EQ(news.size(), 1);
    // The admin's name in the text comes from the by field of the role row.
    EXPECT_EQ(news[0].text, u"\"동호회\" 달력에서 빠지게 됐어요 (관리자가 내보냈어요)."_s);
}

TEST_F(LanTeamsTest, RolesMembersAndOnlineState)
{
    auto teams = make(u"a"_s);
    TeamCalendar& t = teams->createTeam(u"가족"_s);
    const QString other = u"ffffffffffffffff"_s;
    EXPECT_TRUE(teams->isAdmin(t));
    // A PC without a role record counts as allowed to write; only the creator starts as admin.
    EXPECT_EQ(teams->roleOf(t, other), TeamRole::write);
    // Stepping down is refused while no other admin exists. It succeeds below, once the other PC
    // has been promoted.
    EXPECT_EQ(teams->setRole(t, teams->me(), TeamRole::write),
              u"관리자가 적어도 한 명은 있어야 해요. 다른 사람을 먼저 관리자로 정해 주세요."_s);
    EXPECT_EQ(teams->setRole(t, other, TeamRole::write), std::nullopt); // equal: nothing changes
    EXPECT_TRUE(t.roles.isEmpty());
    // Last seen 719 seconds ago, one second inside the limit. Moving the clock by one second makes
    // it exactly 720, which already counts as offline.
    ASSERT_TRUE(teams->_merge(
        t, QJsonArray{
               t.memberRow({.pc = other, .name = u"수아"_s, .seen = now.addSecs(-719), .modifiedAt = now})}));
    EXPECT_EQ(teams->setRole(t, other, TeamRole::admin), std::nullopt);
    EXPECT_EQ(teams->setRole(t, teams->me(), TeamRole::read), std::nullopt);
    // This PC has just given up its admin role, so it can no longer change anyone else's.
    EXPECT_EQ(teams->setRole(t, other, TeamRole::read), u"관리자만 바꿀 수 있어요."_s);
    EXPECT_TRUE(teams->isOnline(t, other));
    now = now.addSecs(1);
    EXPECT_FALSE(teams->isOnline(t, other)) << "720 s after its last sign of life";
    // The own PC counts as online whatever its last sign of life says.
    EXPECT_TRUE(teams->isOnline(t, teams->me()));

    TeamCalendar source(3, newUuid(), u"0123456789abcdef0123456789abcdef"_s, u"동호회"_s, other);
    ASSERT_EQ(teams->joinFound(source.toJson(false)), std::nullopt);
    TeamCalendar& joined = *teams->teams().last();
    const auto members = teams->membersOf(joined);
    ASSERT_EQ(members.size(), 2);
    // The owner is listed although no member row for it has come, with a placeholder for its name;
    // this PC follows.
    EXPECT_EQ(members[0].name, u"(만든 사람)"_s) << "the owner, an admin, before its own row arrives";
    EXPECT_EQ(members[1].pc, teams->me());
}

TEST_F(LanTeamsTest, NameAndLeave)
{
    auto teams = make(u"a"_s);
    int changes = 0;
    QObject::connect(teams.get(), &LanTeams::changed, [&changes] { ++changes; });
    // Neither a blank name nor the name already in use is a change, so no signal is sent and the
    // counter stays at zero.
    teams->setMyName(u"   "_s);
    teams->setMyName(u"지민"_s);
    EXPECT_EQ(changes, 0);
    TeamCalendar& t = teams->createTeam(u"가족"_s);
    teams->setMyName(u" 민 "_s);
    // The trimmed name also reaches this PC's member record in the teams it already belongs to.
    EXPECT_EQ(t.members.find(teams->me())->name, u"민"_s);
    teams->setTarget(u"team:"_s + t.id);
    teams->leave(t);
    EXPECT_FALSE(teams->target());
    EXPECT_TRUE(teams->teams().isEmpty());
}

// A step of a join that fails on the event loop ends the join with a text instead of the program.
TEST_F(LanTeamsTest, FailuresOnTheEventLoopStopAtTheBoundary)
{
    auto teams = make(u"a"_s);
    // Throws from inside a join that has otherwise succeeded. An exception that escaped into Qt's
    // event loop would end the process.
    teams->onTeamChanged = [](TeamCalendar&) { throw std::runtime_error("the relay failed"); };
    // Answers the code with a complete team. The zero timer delays the answer until the event loop
    // runs, so the exception arises there and not inside the call to join, where the caller could
    // catch it.
    teams->redeemCode = [](const QString&, std::function<void(std::optional<QJsonObject>, bool)> answer) {
        QTimer::singleShot(0, [answer] {
            answer(QJsonObject{{"id"_L1, newUuid()},
                               {"name"_L1, u"구름 팀"_s},
                               {"key"_L1, u"0123456789abcdef0123456789abcdef"_s}},
                   false);
        });
    };
    // The outer optional tells whether the callback has run at all, the inner one carries the
    // error text or nothing on success.
    std::optional<std::optional<QString>> result;
    teams->join(u"123456"_s, [&](std::optional<QString> error) { result = error; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(*result, u"번호가 맞지 않거나 시간이 지났어요. 새 번호를 받아 주세요."_s);
}

TEST_F(LanTeamsTest, PlainKeysOfOlderFilesAndCompactionAtStart)
{
    const QString team = newUuid();
    const QString id = u"team:"_s + team + u':' + newUuid();
    // An entry deleted 31 days before the test's clock, with its title still in place, as input
    // for the compaction.
    QJsonObject tomb = Entry({.id = id,
                              .day = QDate(2026, 1, 2),
                              .title = u"옛날"_s,
                              .modifiedAt = now.addSecs(-31 * 86400),
                              .deleted = true})
                           .toJson()
                           .toObject();
    // Written by hand with the key as plain text and without a team name. The identity must be
    // taken over as it stands and the name filled with the default.
    const QJsonObject root{
        {"me"_L1, u"0011223344556677"_s},
        {"secret"_L1, u"00112233445566778899aabbccddeeff"_s},
        {"myName"_L1, u"옛 이름"_s},
        {"target"_L1, QJsonValue()},
        {"teams"_L1, QJsonArray{QJsonObject{{"id"_L1, team},
                                            {"key"_L1, u"ffeeddccbbaa99887766554433221100"_s},
                                            {"entries"_L1, QJsonArray{tomb}}}}}};
    QDir().mkpath(dir.filePath(u"a"_s));
    QFile file(dir.filePath(u"a/teams.json"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(root).toJson());
    // Closing flushes the text to disk before the instance below reads it.
    file.close();
    auto teams = make(u"a"_s);
    EXPECT_EQ(teams->me(), u"0011223344556677"_s);
    EXPECT_EQ(teams->secret(), u"00112233445566778899aabbccddeeff"_s);
    ASSERT_EQ(teams->teams().size(), 1);
    const TeamCalendar& t = *teams->teams().first();
    EXPECT_EQ(t.key, u"ffeeddccbbaa99887766554433221100"_s);
    EXPECT_EQ(t.name, u"팀 달력"_s);
    // The deleted entry is still found by its id after compaction; only its title is gone.
    EXPECT_TRUE(t.entries.find(id)->title().isEmpty()) << "compacted at start";
}

TEST_F(LanTeamsTest, UnreadableFileIsKeptAside)
{
    QDir().mkpath(dir.filePath(u"a"_s));
    QFile file(dir.filePath(u"a/teams.json"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // JSON cut off in the middle of a string, so parsing fails as a whole and nothing can be taken
    // from it.
    file.write("{\"me\": \"0011");
    file.close();
    // Starts with a new identity and no teams instead of failing, while the unreadable bytes are
    // kept unchanged under another name.
    auto teams = make(u"a"_s);
    EXPECT_TRUE(teams->teams().isEmpty());
    EXPECT_EQ(teams->me().size(), 16);
    QFile aside(dir.filePath(u"a/teams.json.unreadable"_s));
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), QByteArray("{\"me\": \"0011"));
}

TEST_F(LanTeamsTest, TeamsWhoseKeyCannotBeUnprotectedStayInTheFile)
{
    auto teams = make(u"a"_s);
    teams->createTeam(u"가족"_s);
    // A pair of functions, the first applied to a key on saving, the second on loading. An empty
    // result from the second means that the key cannot be recovered here. The mid(7) skips the
    // seven characters of the prefix.
    teams->setSecretProtector({[](const QString& plain) { return u"sealed:"_s + plain; },
                               [](const QString& stored) -> std::optional<QString> {
                                   if (stored.startsWith(u"sealed:"))
                                       return stored.mid(7);
                                   return std::nullopt;
                               }});
    // Creating this team writes the file again, and by then the protector is set, so the key of
    // the team made before it is sealed as well.
    teams->createTeam(u"동호회"_s);
    teams.reset();
    // Another user: nothing can be unprotected; the teams are not shown but not lost either.
    auto other =
        std::make_unique<LanTeams>(dir.filePath(u"a"_s), loopbackSettings(udpPort), [this] { return now; });
    // The protector has to be in place before start, which reads the file. This one protects
    // nothing and recovers nothing.
    other->setSecretProtector({[](const QString& plain) { return plain; },
                               [](const QString&) -> std::optional<QString> { return std::nullopt; }});
    other->start();
    EXPECT_TRUE(other->teams().isEmpty());
    // Saves the file while two teams in it cannot be read. They have to be carried over unchanged,
    // or the next run would not find them.
    other->createTeam(u"새 팀"_s);
    other.reset();
    auto back =
        std::make_unique<LanTeams>(dir.filePath(u"a"_s), loopbackSettings(udpPort), [this] { return now; });
    back->setSecretProtector({[](const QString& plain) { return u"sealed:"_s + plain; },
                              [](const QString& stored) -> std::optional<QString> {
                                  if (stored.startsWith(u"sealed:"))
                                      return stored.mid(7);
                                  return std::nullopt;
                              }});
    back->start();
    QStringList names;
    for (const TeamCalendar* t : back->teams())
        names.append(t->name);
    // The team that was readable in the second run comes first, followed by the two that were only
    // carried through.
    EXPECT_EQ(names, (QStringList{u"새 팀"_s, u"가족"_s, u"동호회"_s}));
}

// A credential store that can refuse its writes or fail its reads, as an unreachable Secret Service.
class TestSecretStore final : public SecureSecretStore
{
public:
    QCoro::Task<SecretRead> read(QString key) const override
    {
        // A failed read carries an error text, while a key that is not there gives an empty result
        // without one. LanTeams must tell the two apart, since only the second means that nothing
        // is stored.
        if (failReads)
            co_return SecretRead{{}, u"no Secret Service"_s};
        co_return memory.values.contains(key) ? SecretRead{memory.values.value(key), {}} : SecretRead{};
    }
    QCoro::Task<SecretWrite> write(QString key, QString secret) const override
    {
        if (refuse)
            co_return SecretWrite{false, writeFailedText(), u"the collection is locked"_s};
        co_return co_await memory.write(key, secret);
    }
    QCoro::Task<> remove(QString key) const override { return memory.remove(key); }

    // Outlives the LanTeams instances of a test, so it plays the part of the system store across
    // restarts. Tests also look into its values directly.
    testing::MemorySecretStore memory;
    bool refuse = false;
    bool failReads = false;
};

// Every secret of a PC and its team, as the file bytes would show them.
struct HeldSecrets
{
    QString pcSecret;
    QByteArray signing;
    QString teamKey;
    QString previousKey;

    // Needs at least one team, as it reads the first. A team whose key was never rotated gives an
    // empty previous key, which the search below skips.
    static HeldSecrets of(const LanTeams& teams)
    {
        const TeamCalendar& t = *teams.teams().first();
        return {teams.secret(), teams._signingKeys().secretKey, t.key,
                t.previousKeys.isEmpty() ? QString() : t.previousKeys.first()};
    }
    // The pieces of key material found in the bytes.
    QStringList foundIn(const QByteArray& bytes) const
    {
        QStringList found;
        const auto look = [&](const QString& what, const QByteArray& needle) {
            // The empty check is needed because any byte array contains the empty one; without it
            // a missing key would be reported as found.
            if (!needle.isEmpty() && bytes.contains(needle))
                found.append(what);
        };
        look(u"pc secret"_s, pcSecret.toLatin1());
        // The private half of the key pair, in the forms a file might carry it.
        look(u"signing key"_s, signing.left(32).toBase64().left(40));
        look(u"signing key (hex)"_s, signing.left(32).toHex());
        look(u"team key"_s, teamKey.toLatin1());
        look(u"old team key"_s, previousKey.toLatin1());
        return found;
    }
};

// Runs LanTeams on one fixed folder with a secret store, so calling makeWith again restarts the
// same PC.
class LanSecretStoreTest : public LanTeamsTest
{
protected:
    std::unique_ptr<LanTeams> makeWith(const SecureSecretStore* store)
    {
        auto teams = std::make_unique<LanTeams>(dir.filePath(u"a"_s), loopbackSettings(udpPort),
                                                [this] { return now; });
        // Set before start, because start already loads the keys and moves them out of an old
        // file. Only the pointer is handed over, so the store must live longer than the returned
        // object.
        teams->setSecretStore(store);
        teams->start();
        return teams;
    }
    // Reads the file afresh on each call, also while an instance is running. A file that cannot be
    // opened gives empty bytes.
    QByteArray fileBytes() const
    {
        QFile file(dir.filePath(u"a/teams.json"_s));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A teams.json of the old form: every secret in the file.
    HeldSecrets writeOldForm()
    {
        auto teams = make(u"a"_s);
        TeamCalendar& t = teams->createTeam(u"가족"_s);
        // Assigned directly, which saves nothing by itself. The setColor call after it writes the
        // file, and the colour is checked again after the move to the store.
        t.previousKeys = {u"0123456789abcdef0123456789abcdef"_s};
        teams->setColor(t, 3);
        const HeldSecrets held = HeldSecrets::of(*teams);
        // EXPECT is used because ASSERT cannot return from a function that gives back a value. The
        // check proves that the search finds these secrets, so that finding none later means
        // something.
        EXPECT_EQ(held.foundIn(fileBytes()), oldForm) << "the old form holds them all";
        return held;
    }

    TestSecretStore store;
    // In the order foundIn looks for them, as the lists are compared whole. The hex form is absent
    // because the file carries the signing key in base64.
    const QStringList oldForm{u"pc secret"_s, u"signing key"_s, u"team key"_s, u"old team key"_s};
};

TEST_F(LanSecretStoreTest, AnOldFileMovesItsSecretsToTheStoreOnce)
{
    const HeldSecrets held = writeOldForm();
    // Opens the old file once more without a store; the temporary instance is gone at the end of
    // the statement, before the store comes into play.
    const QByteArray publicKey = make(u"a"_s)->publicKey();
    {
        auto teams = makeWith(&store);
        EXPECT_FALSE(teams->secretsInFile());
        // Checked while the instance is still running: the move happens during start, not on
        // shutdown.
        EXPECT_EQ(held.foundIn(fileBytes()), QStringList());
        EXPECT_TRUE(store.memory.values.contains(teams->secretStoreKey()));
    }
    // Restarted, the keys come from the store; the public key stays readable in the file.
    auto teams = makeWith(&store);
    ASSERT_EQ(teams->teams().size(), 1);
    const HeldSecrets back = HeldSecrets::of(*teams);
    EXPECT_EQ(back.pcSecret, held.pcSecret);
    EXPECT_EQ(back.signing, held.signing);
    EXPECT_EQ(back.teamKey, held.teamKey);
    EXPECT_EQ(back.previousKey, held.previousKey);
    EXPECT_EQ(teams->publicKey(), publicKey);
    EXPECT_TRUE(fileBytes().contains(publicKey.toBase64()));
    EXPECT_EQ(teams->teams().first()->color, 3);
    // Later changes write the file without them still.
    TeamCalendar& other = teams->createTeam(u"동호회"_s);
    ASSERT_TRUE(
        teams->create({.day = QDate(2026, 3, 7), .target = u"team:"_s + other.id, .title = u"모임"_s}));
    EXPECT_FALSE(fileBytes().contains(other.key.toLatin1()));
    EXPECT_EQ(held.foundIn(fileBytes()), QStringList());
}

TEST_F(LanSecretStoreTest, AStoreThatFailsKeepsTheSecretsInTheFile)
{
    const HeldSecrets held = writeOldForm();
    // Writes are refused in both rounds, and reads fail as well in the second. Either way the file
    // is the only copy of the secrets, so it must keep all four.
    for (const bool readsFail : {false, true}) {
        SCOPED_TRACE(readsFail ? "reads fail" : "writes refused");
        store.refuse = true;
        store.failReads = readsFail;
        {
            auto teams = makeWith(&store);
            // The team works for this run, from the file.
            ASSERT_EQ(teams->teams().size(), 1);
            EXPECT_EQ(HeldSecrets::of(*teams).teamKey, held.teamKey);
            EXPECT_TRUE(teams->secretsInFile());
            EXPECT_EQ(held.foundIn(fileBytes()), oldForm);
        }
        // Proves that nothing reached the store, not even in part.
        EXPECT_TRUE(store.memory.values.isEmpty());
    }
    // The next start with the store back moves them.
    store.refuse = false;
    store.failReads = false;
    auto teams = makeWith(&store);
    EXPECT_EQ(held.foundIn(fileBytes()), QStringList());
    EXPECT_EQ(HeldSecrets::of(*teams).teamKey, held.teamKey);
}

TEST_F(LanSecretStoreTest, AFreshTeamNeverWritesASecretToTheFile)
{
    HeldSecrets held;
    QString teamId;
    {
        auto teams = makeWith(&store);
        TeamCalendar& t = teams->createTeam(u"가족"_s);
        teamId = t.id;
        ASSERT_TRUE(
            teams->create({.day = QDate(2026, 3, 7), .target = u"team:"_s + t.id, .title = u"저녁"_s}));
        // A member removed: the team key rotates, and the old one is kept for rows sealed under it.
        const QString member = u"1111222233334444"_s;
        // Gives the team a second member with a known key, so that there is someone to remove.
        teams->_enroll(t, member, lan_crypto::generateSigning().publicKey);
        // The removal replaces the team key, and the old one moves to previousKeys. Both are
        // secrets, so both have to be missing from the file and present after a restart.
        ASSERT_EQ(teams->setRole(t, member, TeamRole::removed), std::nullopt);
        ASSERT_EQ(t.previousKeys.size(), 1);
        held = HeldSecrets::of(*teams);
        EXPECT_EQ(held.foundIn(fileBytes()), QStringList());
    }
    auto teams = makeWith(&store);
    ASSERT_EQ(teams->teams().size(), 1);
    EXPECT_EQ(HeldSecrets::of(*teams).teamKey, held.teamKey);
    EXPECT_EQ(HeldSecrets::of(*teams).previousKey, held.previousKey);
    // The entry comes back from the file while the keys come from the store, so the two halves fit
    // together.
    EXPECT_EQ(teams->teams().first()->entries.size(), 1);
    teams.reset();

    // An unreachable store: the team made now works for this run, and nothing lands in the file
    // nor replaces what the store holds.
    const QMap<QString, QString> before = store.memory.values;
    store.failReads = true;
    store.refuse = true;
    teams = makeWith(&store);
    EXPECT_TRUE(teams->teams().isEmpty()) << "the stored team's key is out of reach";
    TeamCalendar& other = teams->createTeam(u"동호회"_s);
    ASSERT_TRUE(
        teams->create({.day = QDate(2026, 3, 8), .target = u"team:"_s + other.id, .title = u"모임"_s}));
    EXPECT_FALSE(fileBytes().contains(other.key.toLatin1()));
    // With the stored secret out of reach this run has one of its own, and that must not land in
    // the file either.
    EXPECT_FALSE(fileBytes().contains(teams->secret().toLatin1()));
    EXPECT_EQ(store.memory.values, before);
    teams.reset();
    store.failReads = false;
    store.refuse = false;
    teams = makeWith(&store);
    // The team missing during the failed run was only hidden. Its key and the PC secret are again
    // the ones from before.
    ASSERT_NE(teams->team(teamId), nullptr) << "back once the store answers";
    EXPECT_EQ(teams->team(teamId)->key, held.teamKey);
    EXPECT_EQ(teams->secret(), held.pcSecret);
}

TEST(LanSettingsTest, AddressesFromThePreferences)
{
    QTemporaryDir dir;
    PreferenceStore prefs(dir.filePath(u"preferences.json"_s));
    EXPECT_EQ(LanSettings::fromPreferences(prefs).broadcastAddress, u"255.255.255.255"_s);
    EXPECT_EQ(LanSettings::fromPreferences(prefs).udpPort, 47820);
    // The limited broadcast address and port 47820 are the defaults; the three values set here
    // replace them one at a time.
    ASSERT_TRUE(prefs.setValue(QString::fromLatin1(LanSettings::broadcastKey), u"127.255.255.255"_s));
    ASSERT_TRUE(prefs.setValue(QString::fromLatin1(LanSettings::bindKey), u"127.0.0.1"_s));
    ASSERT_TRUE(prefs.setValue(QString::fromLatin1(LanSettings::portKey), 47999));
    LanSettings s = LanSettings::fromPreferences(prefs);
    EXPECT_EQ(s.broadcastAddress, u"127.255.255.255"_s);
    EXPECT_EQ(s.bindAddress, u"127.0.0.1"_s);
    EXPECT_EQ(s.udpPort, 47999);
    // What is no IPv4 address or no port keeps the default.
    ASSERT_TRUE(prefs.setValue(QString::fromLatin1(LanSettings::broadcastKey), u"example.org"_s));
    // A port has 16 bits, so 70000 is over the limit of 65535 and the default is used. The host
    // name set above is likewise ignored and not looked up.
    ASSERT_TRUE(prefs.setValue(QString::fromLatin1(LanSettings::portKey), 70000));
    s = LanSettings::fromPreferences(prefs);
    EXPECT_EQ(s.broadcastAddress, u"255.255.255.255"_s);
    EXPECT_EQ(s.udpPort, 47820);
}

// ---- Through the repository

class TeamRepositoryTest : public LanTeamsTest
{
protected:
    // Sets up a repository over a local store and a LanTeams with two teams, one this PC created
    // and one it may only read. The base SetUp must come first, as make needs the port.
    void SetUp() override
    {
        LanTeamsTest::SetUp();
        teams = make(u"a"_s);
        auto local = SqliteLocalStore::open(dir.filePath(u"m.db"_s));
        // Keeps a plain pointer for the checks, because the next line moves ownership of the store
        // into the repository.
        store = local.get();
        repo = std::make_unique<EntryRepository>(std::move(local), [this] { return now; });
        repo->attachRemote(teams.get());
        writable = &teams->createTeam(u"가족"_s);
        // A colour other than the one a first team gets, so a matching entry colour must come from
        // the team.
        writable->color = 4;
        TeamCalendar source(3, newUuid(), u"0123456789abcdef0123456789abcdef"_s, u"읽기"_s,
                            u"ffffffffffffffff"_s);
        // This team has no ownerKey, so the admin's key is made known through its role record.
        // Without it the signed row below could not be verified.
        source.roles.insert(u"ffffffffffffffff"_s, {.pc = u"ffffffffffffffff"_s,
                                                    .role = TeamRole::admin,
                                                    .modifiedAt = now,
                                                    .pub = ownerKeys.publicKey});
        ASSERT_EQ(teams->joinFound(source.toJson(false)), std::nullopt);
        readOnly = teams->teams().last();
        // The read-only role has to come as a signed row after the join, because joining drops a
        // role record for this PC.
        ASSERT_TRUE(teams->_merge(
            *readOnly, QJsonArray{signedRole(
                           *readOnly, {.pc = teams->me(), .role = TeamRole::read, .modifiedAt = now})}));
    }

    // Declared before the repository, which holds a plain pointer to it and is destroyed first.
    std::unique_ptr<LanTeams> teams;
    LocalStore* store = nullptr;
    std::unique_ptr<EntryRepository> repo;
    // Both pointers lead into the list held by teams and are valid only while this PC belongs to
    // the team in question.
    TeamCalendar* writable = nullptr;
    TeamCalendar* readOnly = nullptr;
};

TEST_F(TeamRepositoryTest, EntriesAreRoutedToTheirTeam)
{
    // Saving into a hidden team makes it visible again, so the user sees the entry just made.
    writable->visible = false;
    const Entry made =
        repo->createIn({.day = QDate(2026, 3, 2), .target = u"team:"_s + writable->id, .title = u"장보기"_s});
    EXPECT_TRUE(made.id().startsWith(writable->rowPrefix()));
    EXPECT_TRUE(isUuid(made.id().mid(writable->rowPrefix().size())));
    EXPECT_EQ(made.color(), 4);
    EXPECT_EQ(made.source(), u"가족"_s);
    EXPECT_TRUE(writable->visible);
    EXPECT_EQ(*writable->authors.find(made.id()), teams->me());
    EXPECT_TRUE(teams->pendingRows.value(writable->id).contains(made.id()));
    // The entry is kept in the team alone; the local store gets no copy, and the repository joins
    // the two sources when asked for a day.
    EXPECT_TRUE(store->entriesBetween(QDate(2026, 3, 1), QDate(2026, 3, 31)).isEmpty());
    ASSERT_EQ(repo->entriesOn(QDate(2026, 3, 2)).size(), 1);

    repo->update(made.copyWith({.title = u"장보기 2"_s}));
    EXPECT_EQ(writable->entries.find(made.id())->title(), u"장보기 2"_s);
    EXPECT_EQ(writable->entries.find(made.id())->by(), u"지민"_s);
    // Fetches the current version first, since made is still a copy from before the update.
    repo->remove(*teams->find(made));
    EXPECT_TRUE(writable->entries.find(made.id())->deleted());
    EXPECT_EQ(repo->recentlyDeleted().size(), 1);
    repo->restore(*teams->find(made));
    EXPECT_FALSE(writable->entries.find(made.id())->deleted());

    // A weekly series edited through a later occurrence keeps its first day; a new repeat does not.
    const Entry weekly = repo->createIn({.day = QDate(2026, 3, 2),
                                         .repeat = Repeat::weekly,
                                         .target = u"team:"_s + writable->id,
                                         .title = u"주간"_s});
    // 16 March is two weeks after 2 March and thus an occurrence of the weekly series. The repeat
    // is unchanged, so the title is taken over and the first day stays.
    repo->update(weekly.copyWith({.day = QDate(2026, 3, 16), .title = u"주간 회의"_s}));
    EXPECT_EQ(writable->entries.find(weekly.id())->day(), QDate(2026, 3, 2));
    // The repeat changes from weekly to monthly, so the day given becomes the new first day.
    repo->update(weekly.copyWith({.day = QDate(2026, 3, 16), .repeat = Repeat::monthly}));
    EXPECT_EQ(writable->entries.find(weekly.id())->day(), QDate(2026, 3, 16));
}

TEST_F(TeamRepositoryTest, ReadOnlyMembersCommentButCannotWrite)
{
    const QString readTarget = u"team:"_s + readOnly->id;
    // The team is not offered for saving, but a caller can still name it, as the next step does.
    for (const SaveTarget& target : repo->saveTargets())
        EXPECT_NE(target.id, readTarget);
    // The entry goes to the local calendar instead.
    const Entry local = repo->createIn({.day = QDate(2026, 3, 2), .target = readTarget, .title = u"여기"_s});
    EXPECT_FALSE(local.id().startsWith(u"team:"));
    EXPECT_TRUE(readOnly->entries.isEmpty());

    const QString uuid = newUuid();
    ASSERT_TRUE(teams->_merge(*readOnly, QJsonArray{peerEntry(*readOnly, uuid, u"남의 일정"_s, now)}));
    // Looks the entry up by id alone. The result is a copy, which stays usable after the team is
    // gone at the end of the test.
    const Entry theirs = *teams->find(Entry({.id = readOnly->rowPrefix() + uuid}));
    EXPECT_FALSE(repo->canEdit(theirs));
    // Neither call reports an error; both leave the team's row as it is.
    repo->update(theirs.copyWith({.title = u"바꿈"_s}));
    repo->remove(theirs);
    EXPECT_EQ(readOnly->entries.find(theirs.id())->title(), u"남의 일정"_s);
    EXPECT_FALSE(readOnly->entries.find(theirs.id())->deleted());

    TeamComments* comments = repo->commentsFor(theirs);
    // Comments on team entries are served by the LanTeams object itself, and a read role is enough
    // to get them.
    ASSERT_EQ(comments, static_cast<TeamComments*>(teams.get()));
    comments->addComment(theirs, u"  볼게요  "_s);
    // Blank text adds nothing, so the count below is one. The text before it is stored trimmed.
    comments->addComment(theirs, u"   "_s);
    ASSERT_EQ(repo->commentCount(theirs), 1);
    const EntryComment mine = comments->commentsOf(theirs).first();
    EXPECT_EQ(mine.text, u"볼게요"_s);
    EXPECT_TRUE(mine.mine);
    // Comment rows share the team's prefix and are told from entries by the c: that follows it.
    EXPECT_TRUE(mine.id.startsWith(readOnly->rowPrefix() + u"c:"_s));

    // Someone else's comment cannot be deleted here; one's own can.
    QJsonObject foreign =
        readOnly->commentRow(readOnly->rowPrefix() + u"c:"_s + newUuid(), {.pc = u"ffffffffffffffff"_s,
                                                                           .name = u"수아"_s,
                                                                           .entry = theirs.id(),
                                                                           .text = u"안녕"_s,
                                                                           .modifiedAt = now.addSecs(-5)});
    QList<TeamChange> news;
    QObject::connect(teams.get(), &LanTeams::teamChange, [&news](const TeamChange& c) { news.append(c); });
    ASSERT_TRUE(teams->_merge(*readOnly, QJsonArray{foreign}));
    ASSERT_EQ(news.size(), 1);
    EXPECT_EQ(news[0].text, u"3/7 \"남의 일정\"에 댓글: 안녕"_s);
    // The first deletion is ignored because another PC wrote the comment, the second works, and
    // what remains is the other person's.
    comments->deleteComment(theirs, foreign.value("id"_L1).toString());
    comments->deleteComment(theirs, mine.id);
    ASSERT_EQ(repo->commentCount(theirs), 1);
    EXPECT_EQ(comments->commentsOf(theirs).first().name, u"수아"_s);

    // Removed: no comments offered at all.
    ASSERT_TRUE(teams->_merge(*readOnly, QJsonArray{signedRole(*readOnly, {.pc = teams->me(),
                                                                           .role = TeamRole::removed,
                                                                           .modifiedAt = now.addSecs(1)})}));
    EXPECT_EQ(repo->commentsFor(theirs), nullptr);
}

TEST_F(TeamRepositoryTest, IdsWithoutATeam)
{
    // The id begins like a team's but names none. LanTeams still claims it, while editing and
    // finding it fail.
    const Entry stray({.id = u"team:abc"_s, .day = QDate(2026, 3, 2)});
    EXPECT_TRUE(teams->handles(stray));
    EXPECT_FALSE(teams->canEdit(stray));
    EXPECT_FALSE(teams->find(stray));
    // A target that is not a team gives an empty result instead of an entry.
    EXPECT_FALSE(teams->create({.day = QDate(2026, 3, 2), .target = u"cal:https://x/"_s}));
}

} // namespace
} // namespace tivomer
