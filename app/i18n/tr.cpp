#include "app/i18n/tr.h"

#include "app/i18n/app_lang.h"
#include "app/i18n/translation_table.h"

namespace tivomer {

QString tr(const QString& text, const TrArgs& args)
{
    const AppLang lang = appLang();
    const QString* shown = &text;
    if (lang != AppLang::ko) {
        const TranslationTable& table = translations();
        const auto row = table.constFind(text);
        if (row != table.constEnd() && !(*row)[lang.index() - 1].isEmpty())
            shown = &(*row)[lang.index() - 1];
    }
    if (args.isEmpty())
        return *shown;
    return fillPlaceholders(*shown, args);
}

} // namespace tivomer
