#pragma once
// A window manager that shows at once, stays where it is and does nothing else; tests that look at
// what is asked of it record it in a subclass.

#include "channel/window_manager.h"

namespace tivomer::testing {

class StillWindowManager : public WindowManager
{
public:
    explicit StillWindowManager(QRectF bounds = {10, 10, 960, 680}) : _bounds(bounds) {}

    void applyOptions(const Options&) override {}
    void whenReadyToShow(std::function<void()> callback) override { callback(); }
    void show() override {}
    void close() override {}
    QRectF bounds() const override { return _bounds; }
    void setBounds(const QRectF&) override {}
    void center() override {}
    void setSkipTaskbar(bool) override {}
    void setBackgroundColor(std::uint32_t) override {}
    void forceFrame() override {}
    QList<QRectF> screens() const override { return {QRectF(0, 0, 1920, 1080)}; }

private:
    QRectF _bounds;
};

} // namespace tivomer::testing
