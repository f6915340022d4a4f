// The link that hands a timeline entry to the memo program.
#include "app/platform/memo_link.h"

#include <gtest/gtest.h>

using namespace tivomer;
using namespace Qt::StringLiterals;

TEST(MemoLink, UrlForEncodesEveryValueAsAFormField)
{
    struct Case
    {
        const char* name;
        QString id, title, memo;
        int color, x, y;
        QString url;
    };
    // A space turns into +, so a literal + has to become %2B: c+d% comes out as c%2Bd%25. The two
    // syllables of 회의 are six UTF-8 bytes and therefore six escapes. A part made only of
    // whitespace drops out together with the joining line feed, while a part that stays keeps its
    // outer spaces, so "note " ends as note+.
    const QList<Case> cases = {
        {"title and memo joined by a line feed", u"e1"_s, u"Team meeting"_s, u"Room 3"_s, 2, 812, 430,
         u"brimlote://new?id=e1&day=2025-03-07&color=2&text=Team+meeting%0ARoom+3&x=812&y=430"_s},
        {"Korean is encoded byte by byte in upper case", u"e2"_s, u"회의"_s, QString(), 0, 1, 2,
         u"brimlote://new?id=e2&day=2025-03-07&color=0&text=%ED%9A%8C%EC%9D%98&x=1&y=2"_s},
        {"a leading space is kept", u"e3"_s, u" 점심"_s, QString(), 5, 0, 0,
         u"brimlote://new?id=e3&day=2025-03-07&color=5&text=+%EC%A0%90%EC%8B%AC&x=0&y=0"_s},
        {"blank title: the memo alone, untrimmed", u"e4"_s, u"  "_s, u"note "_s, 1, 3, 4,
         u"brimlote://new?id=e4&day=2025-03-07&color=1&text=note+&x=3&y=4"_s},
        {"blank memo: the title alone", u"e5"_s, u"call"_s, u"\n "_s, 1, 3, 4,
         u"brimlote://new?id=e5&day=2025-03-07&color=1&text=call&x=3&y=4"_s},
        {"both blank: empty text", u"e6"_s, QString(), QString(), 1, 3, 4,
         u"brimlote://new?id=e6&day=2025-03-07&color=1&text=&x=3&y=4"_s},
        {"reserved characters, a negative colour and position, unreserved kept", u"cal:https://h/a b#1"_s,
         u"a&b=c+d%~._-"_s, QString(), -1, -20, -5,
         u"brimlote://new?id=cal%3Ahttps%3A%2F%2Fh%2Fa+b%231&day=2025-03-07&color=-1&text=a%26b%3Dc%2Bd%25~._-&x=-20&y=-5"_s},
    };
    for (const Case& c : cases) {
        const Entry e({.id = c.id, .day = QDate(2025, 3, 7), .title = c.title, .memo = c.memo, .color = c.color});
        EXPECT_EQ(MemoLink::urlFor(e, c.x, c.y), c.url) << c.name;
    }
}

TEST(MemoLink, DropOutsideHandsTheLinkToTheLauncherAndReportsItsAnswer)
{
    // Offscreen there are no windows of this process: the cursor is always outside.
    QList<QUrl> opened;
    // The launcher below reads this through a reference, so changing it between the two drops
    // changes what the second one gets back.
    bool answer = true;
    const auto previous = MemoLink::setLauncher([&](const QUrl& url) {
        opened << url;
        return answer;
    });
    const Entry e({.id = u"e1"_s, .day = QDate(2025, 3, 7), .title = u"회의 준비"_s, .color = 3});
    EXPECT_TRUE(MemoLink::dropOutside(e));
    answer = false;
    EXPECT_FALSE(MemoLink::dropOutside(e)) << "no handler for brimlote:// gives false";
    // Both drops must have reached the launcher: the false result has to come from its answer, not
    // from a drop that was never handed over.
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[0].scheme(), u"brimlote"_s);
    EXPECT_EQ(opened[0].host(), u"new"_s);
    // The link goes out exactly as written: the encoding is the memo program's to read.
    const auto point = MemoLink::_cursorOutsideApp();
    // dropOutside does not tell which position it used, so the cursor is read again to build the
    // expected link; the two agree as long as it has not moved since the first drop.
    ASSERT_TRUE(point);
    EXPECT_EQ(QString::fromLatin1(opened[0].toEncoded()), MemoLink::urlFor(e, point->x(), point->y()));
    // The test's launcher refers to opened and answer, which end with this scope, so the earlier
    // one goes back in.
    MemoLink::setLauncher(previous);
}
