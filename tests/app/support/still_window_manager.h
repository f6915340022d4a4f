#pragma once
// A window manager that shows at once and never moves: the start-up needs one, these tests look
// at nothing it does.

#include "channel/window_manager.h"

namespace tivomer::testing {

class StillWindowManager final : public WindowManager
{
public:
    void applyOptions(const Options&) override {}
    void whenReadyToShow(std::function<void()> callback) override { callback(); }
    void show() override {}
    void close() override {}
    QRectF bounds() const override { return {10, 10, 960, 680}; }
    void setBounds(const QRectF&) override {}
    void center() override {}
    void setSkipTaskbar(bool) override {}
    void setBackgroundColor(std::uint32_t) override {}
    void forceFrame() override {}
    QList<QRectF> screens() const override { return {QRectF(0, 0, 1920, 1080)}; }
};

} // namespace tivomer::testing
