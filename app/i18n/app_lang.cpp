#include "app/i18n/app_lang.h"

#include <atomic>

namespace tivomer {

namespace {

// -1 until first read or set; written only during start-up (and by tests), so reads from
// other threads later see a settled value.
std::atomic<int> g_appLang{-1};
std::optional<QString> g_savedLangTag;

} // namespace

QString AppLang::tag() const
{
    switch (_value) {
    case ko: return QStringLiteral("ko");
    case en: return QStringLiteral("en");
    case ja: return QStringLiteral("ja");
    case zhTW: return QStringLiteral("zh-Hant-TW");
    case zhHK: return QStringLiteral("zh-Hant-HK");
    }
    return {};
}

QString AppLang::nativeName() const
{
    switch (_value) {
    case ko: return QStringLiteral(u"한국어");
    case en: return QStringLiteral(u"English");
    case ja: return QStringLiteral(u"日本語");
    case zhTW: return QStringLiteral(u"繁體中文（台灣）");
    case zhHK: return QStringLiteral(u"繁體中文（香港）");
    }
    return {};
}

QLocale AppLang::locale() const
{
    switch (_value) {
    case ko: return QLocale(QLocale::Korean);
    case en: return QLocale(QLocale::English);
    case ja: return QLocale(QLocale::Japanese);
    case zhTW: return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan);
    case zhHK: return QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::HongKong);
    }
    return QLocale(QLocale::Korean);
}

AppLang AppLang::of(const QLocale& locale)
{
    switch (locale.language()) {
    case QLocale::Korean: return ko;
    case QLocale::Japanese: return ja;
    case QLocale::English: return en;
    case QLocale::Chinese: {
        const auto territory = locale.territory();
        return territory == QLocale::HongKong || territory == QLocale::Macao ? zhHK : zhTW;
    }
    default: return en;
    }
}

AppLang AppLang::fromLocaleNames(const QStringList& names)
{
    for (const QString& name : names) {
        // QLocale reads deprecated codes under their current ones and BCP 47 or POSIX forms alike.
        const QLocale locale(name);
        switch (locale.language()) {
        case QLocale::Korean:
        case QLocale::Japanese:
        case QLocale::English:
        case QLocale::Chinese: return of(locale);
        default: break;
        }
    }
    return en;
}

AppLang AppLang::fromSystem()
{
    return fromLocaleNames(QLocale::system().uiLanguages());
}

std::optional<AppLang> AppLang::fromTag(QStringView tag)
{
    for (const AppLang lang : all()) {
        if (tag == lang.tag())
            return lang;
    }
    return std::nullopt;
}

std::optional<AppLang> AppLang::fromTag(const std::optional<QString>& tag)
{
    return tag ? fromTag(QStringView(*tag)) : std::nullopt;
}

AppLang appLang()
{
    int value = g_appLang.load(std::memory_order_acquire);
    if (value < 0) {
        int expected = -1;
        const int chosen = AppLang::fromSystem().index();
        value = g_appLang.compare_exchange_strong(expected, chosen, std::memory_order_acq_rel) ? chosen : expected;
    }
    return static_cast<AppLang::Value>(value);
}

void initAppLang(const std::optional<QString>& storedTag)
{
    g_savedLangTag = storedTag;
    const AppLang lang = AppLang::fromTag(storedTag).value_or(AppLang::fromSystem());
    g_appLang.store(lang.index(), std::memory_order_release);
}

const std::optional<QString>& savedLangTag()
{
    return g_savedLangTag;
}

void setSavedLangTag(const std::optional<QString>& tag)
{
    g_savedLangTag = tag;
}

void setAppLangForTesting(std::optional<AppLang> lang)
{
    g_appLang.store(lang ? lang->index() : -1, std::memory_order_release);
}

} // namespace tivomer
