#pragma once

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringList>
#include <QWidget>

namespace tivomer::testing {

inline bool hasHangul(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0xAC00 && u <= 0xD7A3) || (u >= 0x1100 && u <= 0x11FF) || (u >= 0x3130 && u <= 0x318F))
            return true;
    }
    return false;
}

// The interface texts under root that are still in Korean, as "class: text": titles, tooltips,
// labels, button texts, placeholders and the texts of actions. Texts painted by hand are not
// seen here; renders show those.
inline QStringList koreanTextsIn(const QWidget* root)
{
    QStringList found;
    const auto note = [&](const QObject* o, const QString& text) {
        if (hasHangul(text))
            found << QString::fromLatin1(o->metaObject()->className()) + QStringLiteral(": ") + text;
    };
    QList<const QWidget*> widgets{root};
    for (const QWidget* w : root->findChildren<QWidget*>())
        widgets << w;
    for (const QWidget* w : widgets) {
        note(w, w->windowTitle());
        note(w, w->toolTip());
        if (const auto* label = qobject_cast<const QLabel*>(w))
            note(w, label->text());
        if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            note(w, button->text());
        if (const auto* line = qobject_cast<const QLineEdit*>(w))
            note(w, line->placeholderText());
        if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w))
            note(w, plain->placeholderText());
        for (const QAction* a : w->actions()) {
            note(a, a->text());
            note(a, a->toolTip());
        }
    }
    return found;
}

} // namespace tivomer::testing
