#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>
#include <QVariantMap>

namespace tivomer {

// Values for the {name} placeholders of a text, e.g. {{"n", 5}}.
using TrArgs = QVariantMap;

// The Korean source text in the running interface language, its placeholders filled.
// A text without a translation, or with an empty one, stays Korean; without args, braces stay
// as written. Inside a QObject subclass call it as tivomer::tr, or QObject::tr wins the lookup.
QString tr(const QString& text, const TrArgs& args = {});

// Marks a source text that is kept for a later tr call (a table of names, say), so that the
// check of the sources over the translation table sees it as it sees the texts handed to tr.
constexpr QStringView trKey(QStringView text)
{
    return text;
}

// One left-to-right pass over the text: each {name} made of ASCII letters, digits and
// underscores becomes the text of args[name] when args holds the name and stays as written
// otherwise. Inserted values are never scanned again.
QString fillPlaceholders(QStringView text, const TrArgs& args);

// The placeholder names of a text in order of appearance, repeats included.
QStringList placeholdersOf(QStringView text);

} // namespace tivomer
