#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantMap>

// The {name} placeholders of texts: shared by tr and by the check of the translation table,
// which tr itself reads.
namespace tivomer {

// Values for the {name} placeholders of a text, e.g. {{"n", 5}}.
using TrArgs = QVariantMap;

// One left-to-right pass over the text: each {name} made of ASCII letters, digits and
// underscores becomes the text of args[name] when args holds the name and stays as written
// otherwise. Inserted values are never scanned again.
QString fillPlaceholders(QStringView text, const TrArgs& args);

// The placeholder names of a text in order of appearance, repeats included.
QStringList placeholdersOf(QStringView text);

} // namespace tivomer
