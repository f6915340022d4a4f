#pragma once

#include "app/theme/desk_theme.h"

#include "common/utc_instant.h"

#include <QColor>
#include <QDateTime>
#include <QMarginsF>
#include <QRectF>
#include <QString>
#include <QTimeZone>

class QPainter;

namespace tivomer {

// "HH:MM" of a moment in local time (24-hour, seconds dropped).
QString fmtClock(const UtcInstant& time, const QTimeZone& zone = QTimeZone::systemTimeZone());
QString fmtClock(const QDateTime& time, const QTimeZone& zone = QTimeZone::systemTimeZone());

enum class DeskFieldState { enabled, hovered, focused, disabled, error };

// The look of the desktop screens' text fields: a dense outlined field with a hint.
struct DeskFieldDecoration
{
    QString hint;
    QColor hintColor;
    double hintPixelSize = 13;
    bool dense = true;
    QMarginsF contentPadding{10, 9, 10, 9};
    double cornerRadius = 4;
    double gapPadding = 4; // around a floating label; the fields have none
    // Outline colours and widths by state, from the toolkit theme's colour scheme.
    QColor enabledBorder;
    QColor hoveredBorder;
    QColor focusedBorder;
    QColor disabledBorder;
    QColor errorBorder;
    QColor textColor;

    QColor borderColor(DeskFieldState state) const;
    double borderWidth(DeskFieldState state) const;
};

DeskFieldDecoration deskField(const DeskTheme& theme, const QString& hint);

// Paints the outlined field with its text, or the hint while the text is empty.
void paintDeskField(QPainter& painter, const QRectF& box, const DeskFieldDecoration& decoration,
                    DeskFieldState state, const QString& text, const QFont& textFont);

} // namespace tivomer
