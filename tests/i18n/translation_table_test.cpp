#include "app/i18n/translation_table.h"
#include "app/i18n/tr.h"
#include "tr_call_scanner.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;

namespace {

TEST(TranslationTable, TheCalendarsRowsAreSound)
{
    const Result<void> checked = checkTranslationTable(translationGroups());
    EXPECT_TRUE(checked.ok()) << checked.error().toStdString();
    ASSERT_EQ(translationGroups().size(), 5u);
    const TranslationTable& table = translations();
    std::size_t rows = 0;
    for (const TranslationGroup& group : translationGroups())
        rows += group.size();
    EXPECT_EQ(std::size_t(table.size()), rows);
    // Every text the sources pass to tr is either a row or still waits in the pending list.
    QFile pending(QStringLiteral(TIVOMER_SOURCE_DIR "/tests/i18n/untranslated_keys.txt"));
    ASSERT_TRUE(pending.open(QIODevice::ReadOnly));
    EXPECT_EQ(table.size() + readPendingKeys(QString::fromUtf8(pending.readAll())).size(), 570);
    EXPECT_EQ(&table, &translations()) << "built once";

    const auto row = table.value(u"{date} \"{title}\"에 댓글: {text}"_s);
    EXPECT_EQ(row, (TranslationForms{u"Comment on {date} \"{title}\": {text}"_s, u"{date}「{title}」にコメント：{text}"_s,
                                     u"{date}「{title}」的留言：{text}"_s, u"{date}「{title}」的留言：{text}"_s}));
    for (const auto& [source, forms] : table.asKeyValueRange()) {
        if (!source.startsWith(u'['))
            continue;
        for (const QString& form : forms) {
            EXPECT_TRUE(form.startsWith(u"[{team}]")) << form.toStdString();
        }
    }
}

// Hangul left in a form once its notation words are taken out: a text copied over untranslated.
// The memo notation is typed in Korean in every language, so its examples keep those words.
QString strayHangul(const QString& form)
{
    static const QRegularExpression notation(u"매일|매주|매달|매월|매년|오전|오후|시|분|반|일"_s);
    QString left = form;
    left.remove(notation);
    QString stray;
    for (const QChar c : left) {
        const char16_t u = c.unicode();
        if ((u >= 0xAC00 && u <= 0xD7A3) || (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3130 && u <= 0x318F))
            stray += c;
    }
    return stray;
}

TEST(TranslationTable, NoFormIsLeftInKorean)
{
    EXPECT_EQ(strayHangul(u"매일 Workout · 14시 30분 · 오후 2시"_s), QString());
    EXPECT_EQ(strayHangul(u"Daily 운동"_s), u"운동"_s);
    for (const auto& [source, forms] : translations().asKeyValueRange()) {
        for (const QString& form : forms)
            EXPECT_EQ(strayHangul(form), QString()) << source.toStdString() << " -> " << form.toStdString();
    }
}

// Buttons, tabs and menus read "&" as the mark of a shortcut key and show the next letter
// underlined instead of the "&": a form only has one where its source has one.
TEST(TranslationTable, NoFormMarksAShortcut)
{
    for (const auto& [source, forms] : translations().asKeyValueRange()) {
        for (const QString& form : forms)
            EXPECT_EQ(form.count(u'&'), source.count(u'&')) << source.toStdString() << " -> " << form.toStdString();
    }
}

struct FaultCase
{
    const char* name;
    std::vector<std::vector<TranslationRow>> groups;
    const char* expected; // a piece of the error; none for sound rows
};

std::vector<TranslationGroup> spans(const std::vector<std::vector<TranslationRow>>& groups)
{
    std::vector<TranslationGroup> out;
    for (const auto& group : groups)
        out.emplace_back(group);
    return out;
}

const TranslationRow kGood{u"{n}개", {u"{n} items", u"{n}件", u"{n} 個", u"{n} 個"}};
const TranslationRow kReordered{u"{a}의 {b}", {u"{b} of {a}", u"{a}の{b}", u"{a}的{b}", u"{a}的{b}"}};

TEST(TranslationTable, FaultyRowsAreNamed)
{
    const FaultCase cases[] = {
        {"sound rows, placeholders reordered", {{kGood}, {kReordered}}, nullptr},
        {"no rows at all", {{}, {}}, nullptr},
        {"duplicate in one group", {{kGood, kReordered, kGood}}, "the source text \"{n}개\" occurs twice (groups 1 and 1)"},
        {"duplicate across groups", {{kGood}, {}, {kGood}}, "the source text \"{n}개\" occurs twice (groups 1 and 3)"},
        {"empty source", {{kGood}, {{u"", {u"a", u"b", u"c", u"d"}}}}, "group 2 has a row with an empty source text"},
        {"empty form", {{{u"닫기", {u"Close", u"", u"關閉", u"關閉"}}}}, "the Japanese form of \"닫기\" is empty"},
        {"empty last form", {{{u"닫기", {u"Close", u"閉じる", u"關閉", u""}}}}, "the Hong Kong Chinese form of \"닫기\" is empty"},
        {"missing placeholder",
         {{{u"{n}개", {u"{n} items", u"{n}件", u"個", u"{n} 個"}}}},
         "the Taiwan Chinese form \"個\" of \"{n}개\" carries the placeholders none, its source {n}"},
        {"extra placeholder",
         {{{u"닫기", {u"Close {x}", u"閉じる", u"關閉", u"關閉"}}}},
         "the English form \"Close {x}\" of \"닫기\" carries the placeholders {x}, its source none"},
        {"renamed placeholder",
         {{{u"{n}개", {u"{count} items", u"{n}件", u"{n} 個", u"{n} 個"}}}},
         "carries the placeholders {count}, its source {n}"},
        {"repeated placeholder",
         {{{u"{n}개", {u"{n} items", u"{n}件{n}", u"{n} 個", u"{n} 個"}}}},
         "the Japanese form \"{n}件{n}\" of \"{n}개\" carries the placeholders {n} {n}, its source {n}"},
        {"line break shown escaped", {{{u"a\nb", {u"x", u"", u"x", u"x"}}}}, "the Japanese form of \"a\\nb\" is empty"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto groups = spans(c.groups);
        const Result<void> checked = checkTranslationTable(groups);
        if (!c.expected) {
            EXPECT_TRUE(checked.ok()) << checked.error().toStdString();
            continue;
        }
        ASSERT_FALSE(checked.ok());
        const QString& error = checked.error();
        EXPECT_TRUE(error.startsWith(u"translation table: ")) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.expected))) << error.toStdString();
    }
}

TEST(TranslationTable, BuildingKeepsEveryRow)
{
    const std::vector<std::vector<TranslationRow>> rows{{kGood}, {}, {kReordered}};
    const TranslationTable table = buildTranslationTable(spans(rows));
    ASSERT_EQ(table.size(), 2);
    EXPECT_EQ(table.value(u"{a}의 {b}"_s)[0], u"{b} of {a}"_s);
    EXPECT_EQ(table.value(u"{n}개"_s)[3], u"{n} 個"_s);
}

TEST(TranslationTableDeathTest, BuildingStopsOnAFaultyRow)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<std::vector<TranslationRow>> duplicate{{kGood}, {kGood}};
    EXPECT_DEATH(buildTranslationTable(spans(duplicate)), "occurs twice \\(groups 1 and 2\\)");
    const std::vector<std::vector<TranslationRow>> mismatch{{{u"{n}개", {u"{n} items", u"{n}件", u"{n} 個", u"個"}}}};
    EXPECT_DEATH(buildTranslationTable(spans(mismatch)), "Hong Kong Chinese form");
}

TEST(TranslationTable, TaiwanAndHongKongKeepTheirOwnWords)
{
    // An event is 行程 in Taiwan and 日程 in Hong Kong, the calendar 行事曆 and 日曆 (Taiwan keeps 日曆
    // in Google's own names), and Hong Kong counts days in 日.
    const QRegularExpression daysInTian(u"(\\d|\\})\\s*天"_s);
    for (const auto& [source, forms] : translations().asKeyValueRange()) {
        const QString& taiwan = forms[2]; // after the English and the Japanese
        const QString& hongKong = forms[3];
        EXPECT_FALSE(taiwan.contains(u"日程")) << taiwan.toStdString();
        EXPECT_FALSE(hongKong.contains(u"行程")) << hongKong.toStdString();
        EXPECT_FALSE(hongKong.contains(u"行事曆")) << hongKong.toStdString();
        EXPECT_FALSE(daysInTian.match(hongKong).hasMatch()) << hongKong.toStdString();
    }
}

} // namespace
} // namespace tivomer
