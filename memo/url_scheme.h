#pragma once

#include <QString>

namespace brimlote {

class Store;

// Registers brimlote:// for the current user to start exe with "--url <link>": an XDG handler on
// Linux, the HKCU class keys on Windows. False when it could not be written.
bool registerScheme(const QString& exe);
// Registers once per executable path (kept in the store), so a moved program registers again.
void registerOnce(Store& store, const QString& exe);

} // namespace brimlote
