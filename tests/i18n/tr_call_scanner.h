#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tivomer {

// A call of tr found in C++ source.
struct TrCall
{
    int line = 0;
    bool qualified = false; // written tivomer::tr
    bool marker = false;    // trKey, which only marks a text for a later tr
    // The source texts of its first argument when that is a string literal (any prefix, raw,
    // concatenated, wrapped in QStringLiteral and the like, or either branch of a conditional
    // between literals); empty when the argument is an expression.
    QStringList keys;
};

// Every call of a function named tr or trKey that is not a member of another class or object
// (QObject::tr, obj.tr, p->tr are left out). Comments are skipped.
QList<TrCall> scanTrCalls(QStringView source);

// Reads the list of texts still to translate: one per line, "\n" for a line break and "\\"
// for a backslash; blank lines and lines starting with # are skipped.
QStringList readPendingKeys(const QString& text);

// The faults of the tr calls under the given folders: a literal that is neither a key of the
// table nor pending, and an unqualified call in a file whose classes derive from Qt's (there
// QObject::tr would win the lookup and the text would never be translated).
QStringList trCallProblems(const QStringList& roots, const QSet<QString>& tableKeys, const QSet<QString>& pendingKeys);

} // namespace tivomer
