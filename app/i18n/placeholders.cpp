#include "app/i18n/placeholders.h"

namespace tivomer {

namespace {

bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

// Length of the placeholder name that starts right after the '{' at `open` and is closed by
// '}', or 0 when there is none.
qsizetype placeholderNameLength(QStringView text, qsizetype open)
{
    qsizetype end = open + 1;
    while (end < text.size() && isNameChar(text[end]))
        ++end;
    if (end == open + 1 || end >= text.size() || text[end] != u'}')
        return 0;
    return end - open - 1;
}

} // namespace

QString fillPlaceholders(QStringView text, const TrArgs& args)
{
    QString out;
    out.reserve(text.size() + 16);
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'{')
            continue;
        const qsizetype length = placeholderNameLength(text, i);
        if (length == 0)
            continue;
        const auto found = args.constFind(text.mid(i + 1, length).toString());
        if (found != args.constEnd()) {
            out.append(text.mid(copied, i - copied));
            out.append(found->toString());
            copied = i + length + 2;
        }
        i += length + 1;
    }
    out.append(text.mid(copied));
    return out;
}

QStringList placeholdersOf(QStringView text)
{
    QStringList names;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'{')
            continue;
        if (const qsizetype length = placeholderNameLength(text, i)) {
            names.append(text.mid(i + 1, length).toString());
            i += length + 1;
        }
    }
    return names;
}

} // namespace tivomer
