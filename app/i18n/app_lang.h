#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <array>
#include <optional>

namespace tivomer {

// One of the five interface languages. Its index is also the column of the translation
// table, counted from 1 for English (Korean texts are the table's keys).
class AppLang final
{
public:
    enum Value : int { ko, en, ja, zhTW, zhHK };

    constexpr AppLang() = default;
    constexpr AppLang(Value value) : _value(value) {} // NOLINT: a language is its value

    constexpr operator Value() const { return _value; } // switch and == on the enumerators
    constexpr int index() const { return _value; }

    // The text stored in the preference app_lang.
    QString tag() const;
    // The label of the language's choice in the settings; never translated.
    QString nativeName() const;
    // The locale handed to the UI toolkit.
    QLocale locale() const;

    static constexpr std::array<AppLang, 5> all() { return {ko, en, ja, zhTW, zhHK}; }

    static AppLang of(const QLocale& locale);
    // The first of the system's preferred languages that is Korean, Japanese, English or Chinese.
    static AppLang fromSystem();
    // The same choice over a given list of locale names, most preferred first.
    static AppLang fromLocaleNames(const QStringList& names);
    // The language whose tag equals the text exactly.
    static std::optional<AppLang> fromTag(QStringView tag);
    static std::optional<AppLang> fromTag(const QString& tag) { return fromTag(QStringView(tag)); }
    static std::optional<AppLang> fromTag(const std::optional<QString>& tag); // none for none

private:
    Value _value = ko;
};

// The running interface language. Until start-up fixes it, the system's choice.
AppLang appLang();

// Start-up, once before any screen is built: the stored app_lang (none when absent) picks the
// language; an absent value or one that is no tag keeps the system's choice.
void initAppLang(const std::optional<QString>& storedTag);

// The raw app_lang read at start-up; the settings compare against it and update it on a change.
const std::optional<QString>& savedLangTag();
void setSavedLangTag(const std::optional<QString>& tag);

// Tests switch the language here; none goes back to the system's choice.
void setAppLangForTesting(std::optional<AppLang> lang);

// Sets the language for a scope and restores the earlier one when it ends.
class ScopedAppLangForTesting final
{
public:
    explicit ScopedAppLangForTesting(AppLang lang) : _previous(appLang()) { setAppLangForTesting(lang); }
    ~ScopedAppLangForTesting() { setAppLangForTesting(_previous); }
    ScopedAppLangForTesting(const ScopedAppLangForTesting&) = delete;
    ScopedAppLangForTesting& operator=(const ScopedAppLangForTesting&) = delete;

private:
    AppLang _previous;
};

} // namespace tivomer
