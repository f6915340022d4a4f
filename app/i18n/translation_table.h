#pragma once

#include "common/result.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <span>

namespace tivomer {

// A Korean source text and its forms in English, Japanese, Traditional Chinese (Taiwan) and
// Traditional Chinese (Hong Kong): the form of a language sits at its AppLang index minus one.
struct TranslationRow
{
    QStringView source;
    std::array<QStringView, 4> forms;
};

using TranslationGroup = std::span<const TranslationRow>;
using TranslationForms = std::array<QString, 4>;
using TranslationTable = QHash<QString, TranslationForms>;

// The calendar's rows, in their five groups.
std::span<const TranslationGroup> translationGroups();

// Fails on the first fault of the rows: an empty source, a source that occurs twice, an empty
// form, or a form whose placeholders are not those of its source.
Result<void> checkTranslationTable(std::span<const TranslationGroup> groups);

// The table of the rows, whose texts it shares: they must outlive it. A faulty row is a
// programming error and stops the program.
TranslationTable buildTranslationTable(std::span<const TranslationGroup> groups);

// The calendar's table, built on first use and then only read. Its rows are checked by the tests.
const TranslationTable& translations();

} // namespace tivomer
