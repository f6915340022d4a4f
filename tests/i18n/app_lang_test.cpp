#include "app/i18n/app_lang.h"
#include "i18n_test_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <gtest/gtest.h>

namespace tivomer {

using namespace Qt::StringLiterals;
namespace {

TEST(AppLang, TagsNamesAndLocalesOfTheFiveLanguages)
{
    struct Case
    {
        AppLang lang;
        int index;
        QString tag;
        QString nativeName;
        QLocale::Language language;
        QLocale::Script script;
        QLocale::Territory territory;
    };
    const Case cases[] = {
        {AppLang::ko, 0, u"ko"_s, u"한국어"_s, QLocale::Korean, QLocale::AnyScript, QLocale::AnyTerritory},
        {AppLang::en, 1, u"en"_s, u"English"_s, QLocale::English, QLocale::AnyScript, QLocale::AnyTerritory},
        {AppLang::ja, 2, u"ja"_s, u"日本語"_s, QLocale::Japanese, QLocale::AnyScript, QLocale::AnyTerritory},
        {AppLang::zhTW, 3, u"zh-Hant-TW"_s, u"繁體中文（台灣）"_s, QLocale::Chinese, QLocale::TraditionalHanScript,
         QLocale::Taiwan},
        {AppLang::zhHK, 4, u"zh-Hant-HK"_s, u"繁體中文（香港）"_s, QLocale::Chinese, QLocale::TraditionalHanScript,
         QLocale::HongKong},
    };
    ASSERT_EQ(AppLang::all().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.tag.toStdString());
        EXPECT_EQ(AppLang::all()[i], c.lang);
        EXPECT_EQ(c.lang.index(), c.index);
        EXPECT_EQ(c.lang.tag(), c.tag);
        EXPECT_EQ(c.lang.nativeName(), c.nativeName);
        EXPECT_EQ(c.lang.locale().language(), c.language);
        if (c.script != QLocale::AnyScript) {
            EXPECT_EQ(c.lang.locale().script(), c.script);
        }
        if (c.territory != QLocale::AnyTerritory) {
            EXPECT_EQ(c.lang.locale().territory(), c.territory);
        }
    }
}

TEST(AppLang, FromTagTakesOnlyTheExactTags)
{
    const std::pair<QString, std::optional<AppLang>> cases[] = {
        {u"ko"_s, AppLang::ko},
        {u"en"_s, AppLang::en},
        {u"ja"_s, AppLang::ja},
        {u"zh-Hant-TW"_s, AppLang::zhTW},
        {u"zh-Hant-HK"_s, AppLang::zhHK},
        {u"zh-TW"_s, std::nullopt},
        {u"zh-HK"_s, std::nullopt},
        {u"zh"_s, std::nullopt},
        {u"EN"_s, std::nullopt},
        {u"en-US"_s, std::nullopt},
        {u" ko"_s, std::nullopt},
        {u"zh-hant-hk"_s, std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto& [tag, expected] : cases) {
        SCOPED_TRACE(tag.toStdString());
        EXPECT_EQ(AppLang::fromTag(tag), expected);
        EXPECT_EQ(AppLang::fromTag(std::optional<QString>(tag)), expected);
    }
    EXPECT_EQ(AppLang::fromTag(std::optional<QString>()), std::nullopt);
}

TEST(AppLang, OfALocaleMapsChineseByRegion)
{
    const std::pair<const char*, AppLang> cases[] = {
        {"ko-KR", AppLang::ko},    {"ko", AppLang::ko},           {"ja-JP", AppLang::ja},
        {"en-GB", AppLang::en},    {"zh-CN", AppLang::zhTW},      {"zh-SG", AppLang::zhTW},
        {"zh-TW", AppLang::zhTW},  {"zh", AppLang::zhTW},         {"zh-Hant", AppLang::zhTW},
        {"zh-HK", AppLang::zhHK},  {"zh-Hant-MO", AppLang::zhHK}, {"zh-MO", AppLang::zhHK},
        {"zh-Hans-HK", AppLang::zhHK}, {"fr-FR", AppLang::en},    {"C", AppLang::en},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(AppLang::of(QLocale(QString::fromLatin1(name))), expected);
    }
}

TEST(AppLang, ChoiceFromLocaleListsTakesTheFirstKnownLanguage)
{
    const std::pair<QStringList, AppLang> cases[] = {
        {{u"fr-FR"_s, u"ja-JP"_s}, AppLang::ja},
        {{u"fr"_s}, AppLang::en},
        {{}, AppLang::en},
        {{u"zh-CN"_s}, AppLang::zhTW},
        {{u"zh-Hant-MO"_s}, AppLang::zhHK},
        {{u"zh"_s}, AppLang::zhTW},
        {{u"de-DE"_s, u"ko-KR"_s, u"en-US"_s}, AppLang::ko},
        {{u"en-US"_s, u"ja"_s}, AppLang::en},
        {{u"ko_KR"_s}, AppLang::ko},               // POSIX form
        {{u"iw"_s, u"in"_s, u"ja"_s}, AppLang::ja}, // deprecated Hebrew and Indonesian codes match nothing
        {{u"not a locale"_s, u"zh_HK"_s}, AppLang::zhHK},
        {{u"C"_s}, AppLang::en},
    };
    for (const auto& [names, expected] : cases) {
        SCOPED_TRACE(names.join(u',').toStdString());
        EXPECT_EQ(AppLang::fromLocaleNames(names), expected);
    }
}

TEST(AppLang, StartUpTakesTheStoredTagOrKeepsTheSystemChoice)
{
    struct Restore
    {
        ~Restore()
        {
            setAppLangForTesting(std::nullopt);
            setSavedLangTag(std::nullopt);
        }
    } restore;
    const AppLang system = AppLang::fromSystem();

    initAppLang(u"zh-Hant-HK"_s);
    EXPECT_EQ(appLang(), AppLang::zhHK);
    EXPECT_EQ(savedLangTag(), u"zh-Hant-HK"_s);

    initAppLang(u"zh-TW"_s); // no tag: the system decides, the raw value is still kept
    EXPECT_EQ(appLang(), system);
    EXPECT_EQ(savedLangTag(), u"zh-TW"_s);

    initAppLang(std::nullopt);
    EXPECT_EQ(appLang(), system);
    EXPECT_EQ(savedLangTag(), std::nullopt);

    setSavedLangTag(u"ja"_s); // the settings store a new choice; the running language stays
    EXPECT_EQ(savedLangTag(), u"ja"_s);
    EXPECT_EQ(appLang(), system);

    {
        const ScopedAppLangForTesting scoped(AppLang::ja);
        EXPECT_EQ(appLang(), AppLang::ja);
    }
    EXPECT_EQ(appLang(), system);
}

// Run only as a child of SystemLanguagesOfThePlatform, with the platform's language variables set.
TEST(AppLangChild, DISABLED_SystemChoice)
{
    const QString expectedSystem = qEnvironmentVariable("TIVOMER_EXPECT_SYSTEM");
    ASSERT_FALSE(expectedSystem.isEmpty());
    EXPECT_EQ(appLang().tag(), expectedSystem) << "first use follows the system";
    EXPECT_EQ(AppLang::fromSystem().tag(), expectedSystem);
    if (qEnvironmentVariableIsSet("TIVOMER_STORED_TAG")) {
        initAppLang(qEnvironmentVariable("TIVOMER_STORED_TAG"));
        EXPECT_EQ(appLang().tag(), qEnvironmentVariable("TIVOMER_EXPECT_LANG")) << "after start-up";
    }
}

TEST(AppLang, SystemLanguagesOfThePlatform)
{
    struct Case
    {
        const char* language; // LANGUAGE, the list of preferred languages; empty for unset
        const char* lang;     // LANG
        const char* expected;
        const char* stored = nullptr; // app_lang at start-up, none when absent
        const char* expectedAfterStart = nullptr;
    };
    const Case cases[] = {
        {"fr:ja", "fr_FR.UTF-8", "ja"},
        {"fr", "fr_FR.UTF-8", "en"},
        {"de:ko_KR:en", "de_DE.UTF-8", "ko"},
        {"zh_CN", "zh_CN.UTF-8", "zh-Hant-TW"},
        {"zh_MO:en", "en_US.UTF-8", "zh-Hant-HK"},
        {"", "ja_JP.UTF-8", "ja"},
        {"ja", "ja_JP.UTF-8", "ja", "zh-Hant-HK", "zh-Hant-HK"},
        {"ja", "ja_JP.UTF-8", "ja", "zh-TW", "ja"},
        {"ko", "ko_KR.UTF-8", "ko", "en", "en"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " / " + c.lang);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(u"LC_ALL"_s);
        env.remove(u"LC_MESSAGES"_s);
        if (*c.language)
            env.insert(u"LANGUAGE"_s, QString::fromLatin1(c.language));
        else
            env.remove(u"LANGUAGE"_s);
        env.insert(u"LANG"_s, QString::fromLatin1(c.lang));
        env.insert(u"TIVOMER_EXPECT_SYSTEM"_s, QString::fromLatin1(c.expected));
        env.remove(u"TIVOMER_STORED_TAG"_s);
        if (c.stored) {
            env.insert(u"TIVOMER_STORED_TAG"_s, QString::fromLatin1(c.stored));
            env.insert(u"TIVOMER_EXPECT_LANG"_s, QString::fromLatin1(c.expectedAfterStart));
        }
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--gtest_also_run_disabled_tests"_s, u"--gtest_filter=AppLangChild.DISABLED_SystemChoice"_s});
        ASSERT_TRUE(child.waitForFinished(30000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    }
}

} // namespace
} // namespace tivomer
