/*
 * Builds nested objects through chained inserts and compares the serialised bytes exactly, because
 * a comparison through QJsonObject, which sorts its keys, could not notice a lost order.
 */
#include "common/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

using namespace Qt::StringLiterals;
using tivomer::OrderedJsonObject;

TEST(OrderedJson, KeepsTheInsertionOrderAtEveryDepth)
{
    OrderedJsonObject row;
    row.insert(u"id"_s, u"r1"_s).insert(u"day"_s, u"2025-03-07"_s).insert(u"a"_s, QJsonValue::Null);
    OrderedJsonObject team;
    // The name mixes Hangul, quotes and a newline so that the expected bytes pin the escaping too:
    // quotes and newline come out as backslash escapes, Hangul as plain UTF-8.
    team.insert(u"name"_s, u"팀 \"하나\"\n"_s)
        .insert(u"color"_s, 3)
        .insert(u"visible"_s, true)
        .insert(u"rows"_s, QList<OrderedJsonObject>{row, row})
        .insert(u"owner"_s, row)
        .insert(u"color"_s, 4); // a key given again keeps its place
    EXPECT_EQ(team.keys(), (QStringList{u"name"_s, u"color"_s, u"visible"_s, u"rows"_s, u"owner"_s}));
    const QByteArray text = team.toJson();
    EXPECT_EQ(text, QByteArray(R"({"name":"팀 \"하나\"\n","color":4,"visible":true,)"
                               R"("rows":[{"id":"r1","day":"2025-03-07","a":null},{"id":"r1","day":"2025-03-07","a":null}],)"
                               R"("owner":{"id":"r1","day":"2025-03-07","a":null}})"));
    // Qt's own parser confirms that the text is valid JSON. Both sides are QJsonObject here, so
    // this step compares content, not order.
    QJsonParseError error{};
    const QJsonDocument back = QJsonDocument::fromJson(text, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    EXPECT_EQ(back.object(), team.toObject());
    EXPECT_EQ(OrderedJsonObject().toJson(), "{}");
    EXPECT_EQ(OrderedJsonObject::arrayToJson({}), "[]");
}

} // namespace
