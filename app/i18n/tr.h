#pragma once

#include "app/i18n/placeholders.h"

#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantMap>

namespace tivomer {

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

} // namespace tivomer
