#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace tivomer::dav {

inline constexpr auto nsDav = "DAV:";
inline constexpr auto nsCalDav = "urn:ietf:params:xml:ns:caldav";
inline constexpr auto nsCalendarServer = "http://calendarserver.org/ns/";
inline constexpr auto nsAppleIcal = "http://apple.com/ns/ical/";

// One element of a parsed answer: namespace, local name, attributes by local name, its own
// text pieces and its child elements in document order.
struct XmlElement
{
    QString ns;
    QString name;
    QList<std::pair<QString, QString>> attributes;
    QString text; // the element's own character data, children's not included
    QList<XmlElement> children;

    bool is(QStringView nameSpace, QStringView localName) const { return name == localName && ns == nameSpace; }
    std::optional<QString> attribute(QStringView localName) const;

    // The first element of that name below this one (not itself), depth first in document order.
    const XmlElement* find(QStringView nameSpace, QStringView localName) const;
    // Every such element below this one, in document order.
    QList<const XmlElement*> findAll(QStringView nameSpace, QStringView localName) const;
    // The first below with that local name in any namespace.
    const XmlElement* findAnyNamespace(QStringView localName) const;
    // All descendant text, trimmed.
    QString allText() const;
};

struct XmlLimits
{
    int maxDepth = 64;
    qsizetype maxElements = 2'000'000;
};

// The document's root element; none for text that is not well-formed XML, has no root, nests
// deeper or holds more elements than the limits allow. No DTD is read and no external entity is
// ever resolved.
std::optional<XmlElement> parseXml(QStringView text, const XmlLimits& limits = {});

// Escapes &, < and > (and quotes, for attribute values).
QString escapeXml(QStringView text);

} // namespace tivomer::dav
