#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <functional>
#include <memory>

namespace tivomer {

class HostWindow;

// The host's one way out, whatever ends it: the window closed (its close button, Alt+F4, the
// window manager, the application's own close), SIGTERM, SIGINT or SIGHUP. The application's
// open cards and dialogs save first (closeOpen), then the event loop ends. At the session's end
// they save as well, and the program waits for the session manager's word.
class WayOut final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WayOut)

public:
    explicit WayOut(HostWindow& window, QObject* parent = nullptr);
    ~WayOut() override;

    // Told on every way out while the event loop still runs; none: nothing to save.
    void setCloseOpen(std::function<void()> closeOpen) { _closeOpen = std::move(closeOpen); }

    // Saves what is open, then ends the event loop once what that posted has run. Once.
    void leave();

private:
    void _onSignal();

    std::function<void()> _closeOpen;
    std::unique_ptr<QSocketNotifier> _signals;
    bool _leaving = false;
};

} // namespace tivomer
