#include "app/i18n/toolkit_language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QTranslator>
#include <memory>

namespace tivomer {

namespace {

Q_LOGGING_CATEGORY(toolkitLanguageLog, "tivomer.i18n.toolkit", QtInfoMsg)

QPointer<QTranslator> g_installed;

// The toolkit ships one Traditional Chinese translation, written for Taiwan; Hong Kong reads it
// rather than the English it would fall back to.
QList<QLocale> translationLocales(AppLang lang)
{
    if (lang == AppLang::zhHK)
        return {lang.locale(), AppLang(AppLang::zhTW).locale()};
    return {lang.locale()};
}

} // namespace

bool applyToolkitLanguage(AppLang lang)
{
    QLocale::setDefault(lang.locale());
    if (g_installed) {
        QCoreApplication::removeTranslator(g_installed);
        delete g_installed;
    }
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return false;
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto translator = std::make_unique<QTranslator>(app);
    for (const QLocale& locale : translationLocales(lang)) {
        if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator.get());
            g_installed = translator.release();
            return true;
        }
    }
    qCWarning(toolkitLanguageLog) << "no qtbase translation for" << lang.tag() << "in" << folder;
    return false;
}

} // namespace tivomer
