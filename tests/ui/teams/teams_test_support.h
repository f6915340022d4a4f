#pragma once

#include <QCoreApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

namespace tivomer::testing {

// The shown one of that name: a body drawn before may still wait for its deletion.
template <typename T = QWidget>
T* shownChild(QWidget* root, const QString& name)
{
    for (T* w : root->findChildren<T*>(name))
        if (w->isVisibleTo(root))
            return w;
    return nullptr;
}

// Types as a keyboard does, one key event per character, Korean included.
inline void typeInto(QWidget* input, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QKeyEvent up(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(input, &down);
        QCoreApplication::sendEvent(input, &up);
    }
}

} // namespace tivomer::testing
