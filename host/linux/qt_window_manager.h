#pragma once

#include "channel/window_manager.h"

#include <QPointer>

namespace tivomer {

class HostWindow;

// The application's window facility over the host's main window.
class QtWindowManager final : public WindowManager
{
public:
    explicit QtWindowManager(HostWindow& window) : _window(&window) {}
    ~QtWindowManager() override;

    void applyOptions(const Options& options) override;
    void whenReadyToShow(std::function<void()> callback) override;
    void show() override;
    void close() override;
    QRectF bounds() const override;
    void setBounds(const QRectF& bounds) override;
    void center() override;
    void setSkipTaskbar(bool skip) override;
    void setBackgroundColor(std::uint32_t argb) override;
    void forceFrame() override;
    QList<QRectF> screens() const override;
    void startMove() override;
    void startResize(Qt::Edges edges) override;
    void setFocusLostListener(std::function<void()> listener) override;

private:
    void setFlagKeepingShown(Qt::WindowType flag, bool on);

    QPointer<HostWindow> _window;
    QMetaObject::Connection _focusLost;
};

} // namespace tivomer
