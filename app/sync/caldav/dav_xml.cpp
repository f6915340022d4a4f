/*
 * Turns the text of an XML answer into a tree of XmlElement values, looks elements up in that
 * tree, and escapes text that goes into XML. parseXml builds the whole tree in one pass over the
 * tokens and gives nothing at all for input it refuses. The lookups hand out pointers into the
 * tree, so it has to outlive them and stay unchanged while they are in use.
 */
#include "app/sync/caldav/dav_xml.h"

#include <QXmlStreamReader>

#include <functional>

namespace tivomer::dav {

std::optional<QString> XmlElement::attribute(QStringView localName) const
{
    // Attributes are kept without their namespace, so of two with the same local name the first
    // one wins.
    for (const auto& [name_, value] : attributes)
        if (name_ == localName)
            return value;
    return std::nullopt;
}

namespace {

template <typename Match>
const XmlElement* findFirst(const XmlElement& root, const Match& match)
{
    for (const XmlElement& child : root.children) {
        if (match(child))
            return &child;
        if (const XmlElement* below = findFirst(child, match))
            return below;
    }
    return nullptr;
}

void collect(const XmlElement& root, QStringView ns, QStringView name, QList<const XmlElement*>& out)
{
    for (const XmlElement& child : root.children) {
        if (child.is(ns, name))
            out.append(&child);
        // A match is searched as well, so elements of the same name nested in each other are all
        // found.
        collect(child, ns, name, out);
    }
}

void appendText(const XmlElement& e, QString& out)
{
    out += e.text;
    for (const XmlElement& child : e.children)
        appendText(child, out);
}

} // namespace

const XmlElement* XmlElement::find(QStringView nameSpace, QStringView localName) const
{
    return findFirst(*this, [&](const XmlElement& e) { return e.is(nameSpace, localName); });
}

QList<const XmlElement*> XmlElement::findAll(QStringView nameSpace, QStringView localName) const
{
    QList<const XmlElement*> out;
    collect(*this, nameSpace, localName, out);
    return out;
}

const XmlElement* XmlElement::findAnyNamespace(QStringView localName) const
{
    return findFirst(*this, [&](const XmlElement& e) { return e.name == localName; });
}

QString XmlElement::allText() const
{
    if (children.isEmpty())
        return text.trimmed();
    QString out;
    appendText(*this, out);
    return out.trimmed();
}

std::optional<XmlElement> parseXml(QStringView text, const XmlLimits& limits)
{
    QXmlStreamReader reader(text.toString());
    // Declared entities stay unexpanded beyond a small budget; external ones are never fetched.
    reader.setEntityExpansionLimit(64);
    std::optional<XmlElement> root;
    // The path from the root to the element being read. Its pointers stay valid because a list of
    // children grows only when its earlier members are closed and off this path.
    QList<XmlElement*> open;
    qsizetype elements = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::DTD:
            return std::nullopt;
        case QXmlStreamReader::StartElement: {
            // With maxDepth 64 the 64th nested level still passes and the 65th is refused.
            if (open.size() >= limits.maxDepth || ++elements > limits.maxElements)
                return std::nullopt;
            XmlElement e;
            e.ns = reader.namespaceUri().toString();
            e.name = reader.name().toString();
            for (const QXmlStreamAttribute& a : reader.attributes())
                e.attributes.append({a.name().toString(), a.value().toString()});
            if (open.isEmpty()) {
                if (root)
                    return std::nullopt;
                root = std::move(e);
                open.append(&*root);
            } else {
                open.last()->children.append(std::move(e));
                open.append(&open.last()->children.last());
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (!open.isEmpty())
                open.removeLast();
            break;
        case QXmlStreamReader::Characters:
            // Child elements split the text around them into pieces, so each piece is appended.
            if (!open.isEmpty())
                open.last()->text += reader.text();
            break;
        default:
            break;
        }
    }
    // The loop also ends on an error, so text cut off in the middle gets here with root already
    // set.
    if (reader.hasError() || !root)
        return std::nullopt;
    return root;
}

// Works on raw text: an ampersand that is already part of an escape is escaped again. Apostrophes
// pass unchanged, so an attribute value needs double quotes around it.
QString escapeXml(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace tivomer::dav
