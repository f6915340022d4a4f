#include "app/i18n/app_lang.h"
#include "app/i18n/tr.h"
#include "i18n_test_support.h"

#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;

namespace {

using Forms = std::array<QString, 5>; // in AppLang order

void expectInEveryLanguage(const QString& text, const TrArgs& args, const Forms& expected)
{
    for (const AppLang lang : AppLang::all()) {
        const ScopedAppLangForTesting scoped(lang);
        EXPECT_EQ(tr(text, args), expected[lang.index()]) << lang.tag().toStdString() << ": " << text.toStdString();
    }
}

TEST(Tr, TranslatesAKeyIntoEachLanguage)
{
    expectInEveryLanguage(u"언어"_s, {}, {u"언어"_s, u"Language"_s, u"言語"_s, u"語言"_s, u"語言"_s});
    expectInEveryLanguage(u"오늘"_s, {}, {u"오늘"_s, u"Today"_s, u"今日"_s, u"今天"_s, u"今日"_s});
    expectInEveryLanguage(u"{minutes}분 뒤에 시작해요."_s, {{u"minutes"_s, 5}},
                          {u"5분 뒤에 시작해요."_s, u"Starts in 5 min."_s, u"5分後に始まります。"_s,
                           u"5 分鐘後開始。"_s, u"5 分鐘後開始。"_s});
}

TEST(Tr, KoreanFillsPlaceholdersOfAnyText)
{
    const ScopedAppLangForTesting scoped(AppLang::ko);
    EXPECT_EQ(tr(u"{n}분 뒤에 시작해요."_s, {{u"n"_s, 5}}), u"5분 뒤에 시작해요."_s);
    EXPECT_EQ(tr(u"설날"_s), u"설날"_s);
}

TEST(Tr, TextsWithoutARowStayKorean)
{
    // A holiday name, and near misses of keys: one character, one space, another line break.
    const QString texts[] = {
        u"설날"_s,
        u"언어 "_s,
        u" 언어"_s,
        u"자동 ( {lang})"_s,
        u"자동 ({Lang})"_s,
        u"고친 사람:{name} · {time}"_s,
        u"그 밖에  {n}개"_s,
        u"화면에 보이는 말을 골라요.\n바꾸면 달력을 껐다가 다시 켜요."_s,
        u""_s,
    };
    for (const AppLang lang : {AppLang::en, AppLang::ja, AppLang::zhTW, AppLang::zhHK}) {
        const ScopedAppLangForTesting scoped(lang);
        for (const QString& text : texts)
            EXPECT_EQ(tr(text), text) << lang.tag().toStdString() << ": " << text.toStdString();
    }
}

TEST(Tr, PlaceholdersWithoutValuesStayVisible)
{
    expectInEveryLanguage(u"그 밖에 {n}개"_s, {},
                          {u"그 밖에 {n}개"_s, u"{n} more"_s, u"ほか{n}件"_s, u"還有 {n} 個"_s, u"還有 {n} 個"_s});
    expectInEveryLanguage(u"그 밖에 {n}개"_s, {{u"m"_s, 3}},
                          {u"그 밖에 {n}개"_s, u"{n} more"_s, u"ほか{n}件"_s, u"還有 {n} 個"_s, u"還有 {n} 個"_s});
    expectInEveryLanguage(u"그 밖에 {n}개"_s, {{u"n"_s, 3}},
                          {u"그 밖에 3개"_s, u"3 more"_s, u"ほか3件"_s, u"還有 3 個"_s, u"還有 3 個"_s});
}

TEST(Tr, OneSetOfValuesServesReorderedPlaceholders)
{
    const TrArgs edited{{u"name"_s, u"Kim"_s}, {u"time"_s, u"3:05 PM"_s}};
    expectInEveryLanguage(u"고친 사람: {name} · {time}"_s, edited,
                          {u"고친 사람: Kim · 3:05 PM"_s, u"Edited by Kim · 3:05 PM"_s, u"変更した人: Kim · 3:05 PM"_s,
                           u"修改者：Kim · 3:05 PM"_s, u"修改者：Kim · 3:05 PM"_s});
    const TrArgs news{{u"team"_s, u"Office"_s}, {u"by"_s, u"Lee"_s}, {u"text"_s, u"added"_s}};
    expectInEveryLanguage(u"[{team}] {by}님이 {text}"_s, news,
                          {u"[Office] Lee님이 added"_s, u"[Office] Lee: added"_s, u"[Office] Leeさん: added"_s,
                           u"[Office] Lee:added"_s, u"[Office] Lee:added"_s});
    expectInEveryLanguage(u"{date} {time} 새 일정"_s, {{u"time"_s, u"09:30"_s}, {u"date"_s, u"Mar 5"_s}},
                          {u"Mar 5 09:30 새 일정"_s, u"New event · Mar 5 09:30"_s, u"Mar 5 09:30 新しい予定"_s,
                           u"Mar 5 09:30 新行程"_s, u"Mar 5 09:30 新日程"_s});
}

TEST(Tr, FilledValuesAreNeverScannedAgain)
{
    const ScopedAppLangForTesting scoped(AppLang::en);
    // The name's value looks like the next placeholder; the time's value like itself.
    EXPECT_EQ(tr(u"고친 사람: {name} · {time}"_s, {{u"name"_s, u"{time}"_s}, {u"time"_s, u"{time}!"_s}}),
              u"Edited by {time} · {time}!"_s);
    EXPECT_EQ(tr(u"{date} \"{title}\"에 댓글: {text}"_s,
                 {{u"date"_s, u"{title}"_s}, {u"title"_s, u"{text}"_s}, {u"text"_s, u"{date}"_s}}),
              u"Comment on {title} \"{text}\": {date}"_s);
}

TEST(Tr, PlaceholderPass)
{
    const TrArgs args{{u"n"_s, 5}, {u"n_1"_s, u"x"_s}, {u"A9"_s, 2.5}, {u"s"_s, u"{n}"_s}, {u"big"_s, qint64(1) << 40},
                      {u"이름"_s, u"no"_s}, {u"empty"_s, u""_s}};
    const std::pair<QString, QString> cases[] = {
        {u"{n}"_s, u"5"_s},
        {u"{n}{n}"_s, u"55"_s},
        {u"{{n}}"_s, u"{5}"_s},
        {u"{n_1}/{A9}"_s, u"x/2.5"_s},
        {u"{big}"_s, u"1099511627776"_s},
        {u"{s}"_s, u"{n}"_s},
        {u"[{empty}]"_s, u"[]"_s},
        {u"{}"_s, u"{}"_s},
        {u"{ n}"_s, u"{ n}"_s},
        {u"{n }"_s, u"{n }"_s},
        {u"{n"_s, u"{n"_s},
        {u"n}"_s, u"n}"_s},
        {u"{n-1}"_s, u"{n-1}"_s},
        {u"{이름}"_s, u"{이름}"_s}, // names are ASCII words
        {u"{N}"_s, u"{N}"_s},     // names are case-sensitive
        {u"{missing} {n}"_s, u"{missing} 5"_s},
        {u"{n{n}}"_s, u"{n5}"_s},
        {u"end {"_s, u"end {"_s},
    };
    const ScopedAppLangForTesting scoped(AppLang::ko);
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(fillPlaceholders(text, args), expected) << text.toStdString();
        EXPECT_EQ(tr(text, args), expected) << text.toStdString();
    }
}

TEST(Tr, PlaceholderNames)
{
    EXPECT_EQ(placeholdersOf(u"[{team}] {by}님이 {text}"), (QStringList{u"team"_s, u"by"_s, u"text"_s}));
    EXPECT_EQ(placeholdersOf(u"{n}{n} {} {x y} {이름} {{a}}"), (QStringList{u"n"_s, u"n"_s, u"a"_s}));
    EXPECT_TRUE(placeholdersOf(u"no braces").isEmpty());
}

} // namespace
} // namespace tivomer
