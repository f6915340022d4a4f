#pragma once

#include "app/i18n/app_lang.h"

namespace tivomer {

// Makes the UI toolkit speak the interface language: the default locale (the number and date
// names its widgets show) and its own texts (standard buttons, context menus) from its translation
// files. Called at start-up once the language is fixed; a later call replaces the earlier choice.
// False when no translation file of the toolkit serves the language; the locale is set anyway.
bool applyToolkitLanguage(AppLang lang);

} // namespace tivomer
