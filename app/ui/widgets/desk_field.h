#pragma once

#include "app/theme/desk_common.h"

class QLineEdit;

namespace tivomer {

// Gives a line edit the look of deskField: outline by state, insets, hint in the hint colour.
// The error outline shows while the edit's property "deskError" is true.
void applyDeskField(QLineEdit& edit, const DeskFieldDecoration& decoration);
void applyDeskField(QLineEdit& edit, const DeskTheme& theme, const QString& hint);

// Style sheet text of the outline by state, for tests and for widgets that wrap a line edit.
QString deskFieldStyleSheet(const DeskFieldDecoration& decoration);

} // namespace tivomer
