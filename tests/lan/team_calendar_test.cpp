/*
 * Feeds JSON rows to TeamCalendar and checks how it merges, numbers, counts, compacts and
 * serialises them. The row builders make valid rows for one fixed team, and with() then bends a
 * single field. Rows enter through apply(), where a stored row gives way only to one with a
 * strictly later modified_at, so the times handed to the builders decide most outcomes. The
 * results are read back through rows(), rowsAfter(), digest() and the public maps. Each test makes
 * its own calendars, so the tests share only constants and can run in any order.
 */
#include "app/i18n/app_lang.h"
#include "app/sync/lan/team_calendar.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace tivomer {
namespace {

const QString kTeam = u"1b4e28ba-2fa1-41d2-883f-0016d3cca427"_s;
// An entry id is "team:", the team id, a colon and the entry's own id. Other kinds put a letter
// between the last two, such as ":m:" for a member.
const QString kEntry = u"team:"_s + kTeam + u":0f8fad5b-d9cb-469f-a165-70867728950e"_s;

// The id is fixed, so two calls make two versions of the same entry, and only the time and title
// tell them apart.
QJsonObject entryRow(const QString& at, const QString& title = u"회의"_s)
{
    return {{"id"_L1, kEntry},        {"day"_L1, u"2026-03-07"_s}, {"title"_L1, title},
            {"memo"_L1, u""_s},       {"color"_L1, 2},             {"start_minute"_L1, 540},
            {"end_minute"_L1, 600},   {"end_day"_L1, QJsonValue()}, {"repeat"_L1, u""_s},
            {"flags"_L1, 0},          {"place"_L1, u""_s},         {"link"_L1, u""_s},
            {"files"_L1, u""_s},      {"modified_at"_L1, at},      {"deleted"_L1, false},
            {"by"_L1, u"지민"_s},     {"by_pc"_L1, u"00112233aabbccdd"_s}};
}

QJsonObject memberRow(const QString& pc, const QString& at)
{
    return {{"id"_L1, u"team:"_s + kTeam + u":m:"_s + pc}, {"kind"_L1, u"member"_s}, {"pc"_L1, pc},
            {"name"_L1, u"지민"_s}, {"seen"_L1, at}, {"modified_at"_L1, at}};
}

// The role goes in as plain text without a check, so a test can also store a name that is no role.
QJsonObject roleRow(const QString& pc, const QString& role, const QString& at)
{
    return {{"id"_L1, u"team:"_s + kTeam + u":r:"_s + pc}, {"kind"_L1, u"role"_s}, {"pc"_L1, pc},
            {"role"_L1, role}, {"by"_L1, u"관리자"_s}, {"modified_at"_L1, at}};
}

// Carries no "deleted" field and hangs on kEntry, the entry that entryRow() makes.
QJsonObject commentRow(const QString& at)
{
    return {{"id"_L1, u"team:"_s + kTeam + u":c:6fa459ea-ee8a-3ca4-894e-db77e160355e"_s},
            {"kind"_L1, u"comment"_s}, {"pc"_L1, u"00112233aabbccdd"_s}, {"name"_L1, u"지민"_s},
            {"entry"_L1, kEntry}, {"text"_L1, u"좋아요"_s}, {"modified_at"_L1, at}};
}

// Each call gives a separate calendar with the same team id, so rows taken from one are accepted
// by another.
TeamCalendar emptyTeam()
{
    return TeamCalendar(2, kTeam, u"0123456789abcdef0123456789abcdef"_s, u"가족"_s, u"aaaaaaaaaaaaaaaa"_s);
}

// Works on its own copy of the row. Undefined removes the field, which is a different case from a
// field that is present but null.
QJsonObject with(QJsonObject row, const char* key, const QJsonValue& value)
{
    if (value.isUndefined())
        row.remove(QLatin1StringView(key));
    else
        row.insert(QLatin1StringView(key), value);
    return row;
}

// applied says whether apply() should return a value; name only labels a failure.
struct ApplyCase
{
    const char* name;
    QJsonObject row;
    bool applied;
};

// Every row on a team that already holds each kind at 12:00:00.000.
TEST(TeamCalendarApply, RowsAgainstStoredRows)
{
    // The two times below lie 1 ms either side of this one, so the cases test the comparison at
    // its edge.
    const QString t0 = u"2026-03-01T12:00:00.000Z"_s;
    const QString later = u"2026-03-01T12:00:00.001Z"_s;
    const QString earlier = u"2026-03-01T11:59:59.999Z"_s;
    // Differs from kTeam in the first digit alone and keeps the same entry part, so only a
    // comparison of the whole team id can refuse it.
    const QString otherTeam = u"team:2b4e28ba-2fa1-41d2-883f-0016d3cca427:0f8fad5b-d9cb-469f-a165-70867728950e"_s;
    // The malformed rows all start from the later time, so a refusal cannot be put down to age. A
    // field of the wrong type refuses the whole row even when the field may be absent: by_pc
    // missing is applied, by_pc as 7 is not.
    const ApplyCase cases[] = {
        {"entry later by 1 ms", entryRow(later, u"새 제목"_s), true},
        {"entry same time (tie keeps stored)", entryRow(t0, u"새 제목"_s), false},
        {"entry earlier", entryRow(earlier, u"새 제목"_s), false},
        {"entry of another team", with(entryRow(later), "id", otherTeam), false},
        {"team id without the colon", with(entryRow(later), "id", u"team:"_s + kTeam), false},
        {"no modified_at", with(entryRow(later), "modified_at", QJsonValue::Undefined), false},
        {"modified_at not a time", with(entryRow(later), "modified_at", u"gestern"_s), false},
        {"modified_at a number", with(entryRow(later), "modified_at", 1700000000000.0), false},
        {"title a number", with(entryRow(later), "title", 5), false},
        {"deleted a text", with(entryRow(later), "deleted", u"true"_s), false},
        {"by_pc a number", with(entryRow(later), "by_pc", 7), false},
        {"by_pc missing", with(entryRow(later), "by_pc", QJsonValue::Undefined), true},
        {"unknown kind", with(entryRow(later), "kind", u"poll"_s), false},
        {"member later", memberRow(u"00112233aabbccdd"_s, later), true},
        {"member tie", memberRow(u"00112233aabbccdd"_s, t0), false},
        {"member without pc", with(memberRow(u"00112233aabbccdd"_s, later), "pc", u""_s), false},
        {"member name a number", with(memberRow(u"00112233aabbccdd"_s, later), "name", 3), false},
        {"member seen a bool", with(memberRow(u"00112233aabbccdd"_s, later), "seen", true), false},
        {"role later", roleRow(u"00112233aabbccdd"_s, u"read"_s, later), true},
        {"role tie", roleRow(u"00112233aabbccdd"_s, u"read"_s, t0), false},
        {"role pc a number", with(roleRow(u"00112233aabbccdd"_s, u"read"_s, later), "pc", 1), false},
        {"comment later", commentRow(later), true},
        {"comment tie", commentRow(t0), false},
        {"comment deleted a number", with(commentRow(later), "deleted", 1), false},
        {"comment text an array", with(commentRow(later), "text", QJsonArray{}), false},
    };
    for (const ApplyCase& c : cases) {
        // A fresh team for each case, since a row applied in one case would otherwise be the
        // stored row in the next.
        TeamCalendar team = emptyTeam();
        ASSERT_TRUE(team.apply(entryRow(t0)));
        ASSERT_TRUE(team.apply(memberRow(u"00112233aabbccdd"_s, t0)));
        ASSERT_TRUE(team.apply(roleRow(u"00112233aabbccdd"_s, u"write"_s, t0)));
        ASSERT_TRUE(team.apply(commentRow(t0)));
        // Taken after the four stored rows, to show that a refusal leaves no half-applied change.
        const QJsonArray before = team.rows();
        const auto result = team.apply(c.row);
        EXPECT_EQ(result.has_value(), c.applied) << c.name;
        if (!c.applied) {
            EXPECT_EQ(team.rows(), before) << c.name << ": a refused row changed the team";
        }
    }
}

TEST(TeamCalendarApply, EntryResultAndRowsRoundTrip)
{
    TeamCalendar team = emptyTeam();
    const auto first = team.apply(entryRow(u"2026-03-01T12:00:00Z"_s));
    ASSERT_TRUE(first && first->stored);
    // previous is empty on the first store; on a replacement it holds the version that gave way.
    EXPECT_FALSE(first->previous);
    // Later by one microsecond and still applied, so times are compared more finely than the
    // milliseconds the digest shows.
    const auto second = team.apply(entryRow(u"2026-03-01T12:00:00.000001Z"_s, u"바뀜"_s));
    ASSERT_TRUE(second && second->previous && second->stored);
    EXPECT_EQ(second->previous->title(), u"회의"_s);
    EXPECT_EQ(second->stored->title(), u"바뀜"_s);
    // authors maps the entry id to the by_pc of its row.
    EXPECT_EQ(*team.authors.find(kEntry), u"00112233aabbccdd"_s);

    // A member or role row is filed under its pc whatever the rest of its id says.
    QJsonObject odd = memberRow(u"ffeeddccbbaa9988"_s, u"2026-03-01T12:00:00Z"_s);
    odd.insert("id"_L1, u"team:"_s + kTeam + u":m:somebody-else"_s);
    ASSERT_TRUE(team.apply(odd));
    EXPECT_TRUE(team.members.contains(u"ffeeddccbbaa9988"_s));
    // A role name that is not known does not refuse the row; it is stored as write.
    ASSERT_TRUE(team.apply(roleRow(u"ffeeddccbbaa9988"_s, u"owner"_s, u"2026-03-01T12:00:00Z"_s)));
    EXPECT_EQ(team.roles.find(u"ffeeddccbbaa9988"_s)->role, TeamRole::write);

    // Another copy fed with our rows holds the same rows.
    TeamCalendar copy = emptyTeam();
    for (const QJsonValue v : team.rows())
        ASSERT_TRUE(copy.apply(v.toObject()));
    // Array equality includes the order, so the copy must list its rows in the same sequence as
    // well as hold the same ones.
    EXPECT_EQ(copy.rows(), team.rows());
    EXPECT_EQ(copy.digest(), team.digest());
}

// What changed since a peer's last exchange, in change order: every kind of row is numbered when
// stored, and a row is not offered back to the PC whose exchange brought it until it changes here.
TEST(TeamCalendarChanges, RowsAfterLeaveOutWhatThePeerGave)
{
    TeamCalendar team = emptyTeam();
    const QString peer = u"00112233aabbccdd"_s;
    const QJsonObject grant{{"id"_L1, u"team:"_s + kTeam + u":k:ffeeddccbbaa9988"_s},
                            {"kind"_L1, u"key"_s},
                            {"pc"_L1, u"ffeeddccbbaa9988"_s},
                            {"epoch"_L1, 1},
                            {"sealed"_L1, u"AAAA"_s},
                            {"signer"_L1, u"aaaaaaaaaaaaaaaa"_s},
                            {"sig"_L1, u"AAAA"_s},
                            {"modified_at"_L1, u"2026-03-01T12:00:00Z"_s}};
    // The second argument names the PC whose exchange brought the row. The three rows get numbers
    // 1 to 3: the entry from this peer, the member from no PC, and the key row from a different
    // PC.
    ASSERT_TRUE(team.apply(entryRow(u"2026-03-01T12:00:00Z"_s), peer));
    ASSERT_TRUE(team.apply(memberRow(u"ffeeddccbbaa9988"_s, u"2026-03-01T12:00:00Z"_s)));
    ASSERT_TRUE(team.apply(grant, u"ffeeddccbbaa9988"_s));
    const auto idsOf = [](const QJsonArray& rows) {
        QStringList ids;
        for (const QJsonValue v : rows)
            ids.append(v["id"_L1].toString());
        return ids;
    };
    // Both are set by rowsAfter(): upTo is the mark to continue from, more tells whether rows the
    // peer lacks remain beyond it.
    qint64 upTo = 0;
    bool more = false;
    EXPECT_EQ(team.rowsAfter(0, 10, &upTo, &more).size(), 3) << "the key row is numbered too";
    // Row 1 is left out because this peer brought it. Rows 2 and 3 remain in the order of their
    // numbers; the key row stays because another PC gave it.
    EXPECT_EQ(idsOf(team.rowsAfter(0, 10, &upTo, &more, &peer)),
              (QStringList{team.entryRowId(u"ffeeddccbbaa9988"_s, u'm'), grant["id"_L1].toString()}));
    EXPECT_EQ(upTo, 3);
    EXPECT_FALSE(more);
    // A page is filled with rows the peer lacks; the rows passed over still move the mark on.
    EXPECT_EQ(team.rowsAfter(0, 1, &upTo, &more, &peer).size(), 1);
    // Row 1 was passed over and row 2 filled the page of one, so the mark stands at 2 and row 3 is
    // what remains.
    EXPECT_EQ(upTo, 2);
    EXPECT_TRUE(more);
    EXPECT_TRUE(team.rowsAfter(3, 10, &upTo, &more, &peer).isEmpty());
    // With nothing to offer, the mark stays where the caller started and does not fall back to 0.
    EXPECT_EQ(upTo, 3);
    // Changed here, the row goes back to it.
    team.touch(kEntry);
    // touch() gave the entry a number above 3 and dropped the note of who brought it; without the
    // second part the peer would still be passed over.
    EXPECT_EQ(idsOf(team.rowsAfter(3, 10, &upTo, &more, &peer)), QStringList{kEntry});
}

// Names are matched with their case, so "Admin" is as unknown as "owner" or an empty text, and all
// three fall back to write.
TEST(TeamCalendarRoles, NamesAndFallback)
{
    const std::pair<const char*, TeamRole> cases[] = {
        {"admin", TeamRole::admin}, {"write", TeamRole::write}, {"read", TeamRole::read},
        {"removed", TeamRole::removed}, {"owner", TeamRole::write}, {"", TeamRole::write}, {"Admin", TeamRole::write}};
    for (const auto& [name, role] : cases)
        EXPECT_EQ(teamRoleFromName(QString::fromLatin1(name)), role) << name;
    // Guards the two conversions against drifting apart. A new role must be added to this list by
    // hand to be covered.
    for (TeamRole r : {TeamRole::admin, TeamRole::write, TeamRole::read, TeamRole::removed})
        EXPECT_EQ(teamRoleFromName(teamRoleName(r)), r);
}

TEST(TeamCalendarComments, LiveCommentsAndIndexRebuild)
{
    TeamCalendar team = emptyTeam();
    QJsonObject row = commentRow(u"2026-03-01T12:00:00Z"_s);
    // Makes sure the field is absent: a comment without it counts as live.
    row.remove("deleted"_L1);
    ASSERT_TRUE(team.apply(row));
    ASSERT_EQ(team.commentsOn(kEntry).size(), 1);
    EXPECT_EQ(team.commentsOn(kEntry).first().second.text, u"좋아요"_s);
    // Stored after the index was built: the index follows.
    TeamComment gone = team.commentsOn(kEntry).first().second;
    gone.deleted = true;
    // gone is a changed copy, so nothing happens to the stored comment until this call. The time
    // is unchanged, which apply() would refuse as a tie; putComment() stores it regardless.
    team.putComment(team.commentsOn(kEntry).first().first, gone);
    EXPECT_TRUE(team.commentsOn(kEntry).isEmpty());
}

// The digest is the number of entries, members and roles joined by dots, then a colon and the
// newest modified_at in milliseconds.
TEST(TeamCalendarDigest, CountsAndNewestTime)
{
    TeamCalendar team = emptyTeam();
    EXPECT_EQ(team.digest(), u"0.0.0:0"_s);
    ASSERT_TRUE(team.apply(entryRow(u"1970-01-01T00:00:00.005Z"_s)));
    ASSERT_TRUE(team.apply(memberRow(u"00112233aabbccdd"_s, u"1970-01-01T00:00:00.003Z"_s)));
    // The member row is older than the entry (3 ms against 5), so it raises its count but leaves
    // the time at 5.
    EXPECT_EQ(team.digest(), u"1.1.0:5"_s);
    // Rounded down to whole milliseconds.
    ASSERT_TRUE(team.apply(roleRow(u"00112233aabbccdd"_s, u"read"_s, u"1970-01-01T00:00:00.007999Z"_s)));
    // 7.999 ms becomes 7, not 8.
    EXPECT_EQ(team.digest(), u"1.1.1:7"_s);
    QJsonObject deleted = commentRow(u"1970-01-01T00:00:00.001Z"_s);
    deleted.insert("deleted"_L1, true);
    ASSERT_TRUE(team.apply(deleted));
    // A fourth count appears only once there is a comment, and a deleted one counts too. Its time
    // of 1 ms does not lower the newest, 7.
    EXPECT_EQ(team.digest(), u"1.1.1.1:7"_s);
}

TEST(TeamCalendarCompaction, OldTombstonesLoseContentKeepTime)
{
    const UtcInstant now = *UtcInstant::fromText(u"2026-04-01T00:00:00Z"_s);
    // Fills place and files as well, which entryRow() leaves empty, so that their clearing can be
    // seen.
    const auto tombstone = [](const QString& uuid, const UtcInstant& at) {
        QJsonObject row = entryRow(at.toText(), u"지운 회의"_s);
        row.insert("id"_L1, u"team:"_s + kTeam + u':' + uuid);
        row.insert("deleted"_L1, true);
        row.insert("place"_L1, u"회의실"_s);
        row.insert("files"_L1, u"a.pdf"_s);
        return row;
    };
    TeamCalendar team = emptyTeam();
    const QString old = u"team:"_s + kTeam + u":11111111-1111-4111-8111-111111111111"_s;
    const QString young = u"team:"_s + kTeam + u":22222222-2222-4222-8222-222222222222"_s;
    // The builder adds the team prefix itself, so only the part after the last colon is passed. At
    // 31 and 29 days before now, the two rows lie on either side of the compaction limit.
    ASSERT_TRUE(team.apply(tombstone(old.mid(old.lastIndexOf(u':') + 1), now.addSecs(-31 * 86400))));
    ASSERT_TRUE(team.apply(tombstone(young.mid(young.lastIndexOf(u':') + 1), now.addSecs(-29 * 86400))));
    const QString digest = team.digest();
    // Returns true when at least one row was stripped. The argument is the cut-off time, not an
    // age.
    ASSERT_TRUE(team.compactDeleted(now.addSecs(-TeamCalendar::compactAfterSeconds)));
    const Entry& bare = *team.entries.find(old);
    EXPECT_TRUE(bare.deleted());
    EXPECT_TRUE(bare.title().isEmpty());
    EXPECT_TRUE(bare.place().isEmpty());
    EXPECT_TRUE(bare.files().isEmpty());
    EXPECT_FALSE(bare.startMinute());
    // Author and time survive the stripping. With a newer time, the bare row would beat other
    // copies of the same deletion under apply()'s rule.
    EXPECT_EQ(bare.by(), u"지민"_s);
    EXPECT_EQ(bare.modifiedAt(), now.addSecs(-31 * 86400));
    EXPECT_EQ(team.entries.find(young)->title(), u"지운 회의"_s);
    // The counts and the newest time are as before, so compaction does not look like a change to
    // anyone comparing digests.
    EXPECT_EQ(team.digest(), digest);
    // Rows already bare are not reported again, so a repeated run has no effect.
    EXPECT_FALSE(team.compactDeleted(now.addSecs(-TeamCalendar::compactAfterSeconds)));
}

TEST(TeamCalendarJson, OlderFormsAndDefaults)
{
    ScopedAppLangForTesting ko(AppLang::ko); // the default name is compared in Korean
    const QString t0 = u"2026-03-01T12:00:00.000Z"_s;
    // For a form that is not readable, only readable is checked; the last three fields are then
    // ignored.
    struct Form
    {
        const char* name;
        QJsonObject object;
        bool readable;
        QString expectedName;
        bool visible;
        qsizetype rows;
    };
    // Rows may stand under "entries", "rows" or both, and are added together. In the second form,
    // 5 and "x" are no objects and are skipped, leaving one entry and one member, so 2. A missing
    // key or an id that is not text makes the whole form unreadable.
    const Form forms[] = {
        {"rows under entries (older files)",
         {{"id"_L1, kTeam}, {"key"_L1, u"k"_s}, {"name"_L1, u"가족"_s}, {"entries"_L1, QJsonArray{entryRow(t0)}}},
         true, u"가족"_s, true, 1},
        {"entries then rows",
         {{"id"_L1, kTeam}, {"key"_L1, u"k"_s}, {"name"_L1, u"가족"_s}, {"visible"_L1, false},
          {"entries"_L1, QJsonArray{entryRow(t0)}},
          {"rows"_L1, QJsonArray{memberRow(u"00112233aabbccdd"_s, t0), 5, u"x"_s}}},
         true, u"가족"_s, false, 2},
        {"without name and visible", {{"id"_L1, kTeam}, {"key"_L1, u"k"_s}}, true, u"팀 달력"_s, true, 0},
        {"without key", {{"id"_L1, kTeam}, {"name"_L1, u"가족"_s}}, false, {}, true, 0},
        {"id a number", {{"id"_L1, 5}, {"key"_L1, u"k"_s}}, false, {}, true, 0},
    };
    for (const Form& f : forms) {
        const auto team = TeamCalendar::fromJson(f.object);
        ASSERT_EQ(team.has_value(), f.readable) << f.name;
        if (!team)
            continue;
        EXPECT_EQ(team->name, f.expectedName) << f.name;
        EXPECT_EQ(team->visible, f.visible) << f.name;
        EXPECT_EQ(team->rowCount(), f.rows) << f.name;
    }
    // Our own form reads back whole; the join answer has no visible.
    TeamCalendar team = emptyTeam();
    ASSERT_TRUE(team.apply(entryRow(t0)));
    // Set to false because true is the default on reading; a lost field would otherwise go
    // unnoticed.
    team.visible = false;
    const auto back = TeamCalendar::fromJson(team.toJson());
    ASSERT_TRUE(back);
    // Comparing the JSON of both covers the fields and the stored rows at once.
    EXPECT_EQ(back->toJson(), team.toJson());
    EXPECT_FALSE(team.toJson(false).contains("visible"_L1));
}

} // namespace
} // namespace tivomer
