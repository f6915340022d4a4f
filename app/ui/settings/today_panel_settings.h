#pragma once

#include "common/result.h"

#include <QObject>
#include <optional>

namespace tivomer {

class PreferenceStore;

// Whether the desktop's today panel is on and in which corner it sits, kept in the preferences
// `panel_on` and `panel_corner`. A value that cannot be stored stays in force for the run. There
// is one per preference store, made on first use; the panel and the settings both use it.
class TodayPanelSettings final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TodayPanelSettings)

public:
    static constexpr auto onKey = "panel_on";
    static constexpr auto cornerKey = "panel_corner";
    static constexpr int kDefaultCorner = 1; // top right
    enum Corner
    {
        topLeft = 0,
        topRight = 1,
        bottomLeft = 2,
        bottomRight = 3
    };

    // The one of this store, a child of it.
    static TodayPanelSettings& of(PreferenceStore& store);
    ~TodayPanelSettings() override;

    bool on() const;
    // 0 .. 3; a stored value outside gives the default.
    int corner() const;
    Result<void> setOn(bool on);
    Result<void> setCorner(int corner);

signals:
    void changed();

private:
    explicit TodayPanelSettings(PreferenceStore& store);

    PreferenceStore& _store;
    // What this run holds that the file could not take.
    std::optional<bool> _unsavedOn;
    std::optional<int> _unsavedCorner;
};

} // namespace tivomer
