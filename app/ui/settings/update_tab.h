#pragma once

#include "app/ui/settings/settings_rows.h"

#include <QString>

class QVBoxLayout;

namespace tivomer {

class AppUpdater;

// The rows of the settings' update tab: the running version with what the updater knows and its
// button, and the note on automatic checks. Redraws on every notice of the updater.
class UpdateTab final
{
public:
    static void build(const SettingsRows& rows, QVBoxLayout* into);
    // The version row's note: the last error, a newer version with its notes, the last check.
    static QString versionNote(const AppUpdater& updater);
    // "지금 확인", "업데이트" or "받는 중 {percent}%".
    static QString buttonText(const AppUpdater& updater);
};

} // namespace tivomer
