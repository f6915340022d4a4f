#include "app/i18n/entry_labels.h"
#include "i18n_test_support.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace tivomer {
namespace {

using namespace Qt::StringLiterals;

QDate D(int y, int m, int d)
{
    return QDate(y, m, d);
}

TEST(EntryLabels, DdayCountsFromToday)
{
    const QDateTime localNoon(D(2025, 3, 7), QTime(12, 0), Qt::LocalTime);
    setClockForTesting([&] { return UtcInstant::fromDateTime(localNoon); });
    EXPECT_EQ(ddayLabel(D(2025, 3, 7)), u"D-day"_s);
    EXPECT_EQ(ddayLabel(D(2025, 3, 8)), u"D-1"_s);
    EXPECT_EQ(ddayLabel(D(2025, 3, 6)), u"D+1"_s);
    EXPECT_EQ(ddayLabel(D(2026, 3, 7)), u"D-365"_s);
    setClockForTesting({});
}

TEST(EntryLabels, EditedLabelNamesTheEditorAndTheLocalTime)
{
    const QDateTime local(D(2025, 3, 5), QTime(15, 7, 30), Qt::LocalTime);
    const Entry e({.id = u"team:t:x"_s, .day = D(2025, 3, 5), .by = u"민지"_s, .modifiedAt = UtcInstant::fromDateTime(local)});
    {
        ScopedAppLangForTesting korean(AppLang::ko);
        EXPECT_EQ(editedAt(e), u"3월 5일 (수) 오후 3:07"_s);
        EXPECT_EQ(editedLabel(e), u"고친 사람: 민지 · 3월 5일 (수) 오후 3:07"_s);
    }
    {
        ScopedAppLangForTesting english(AppLang::en);
        EXPECT_EQ(editedAt(e), u"Wed, Mar 5 3:07 PM"_s);
        EXPECT_TRUE(editedLabel(e).contains(u"민지"_s));
        EXPECT_TRUE(editedLabel(e).endsWith(u"Wed, Mar 5 3:07 PM"_s));
    }
}

} // namespace
} // namespace tivomer
