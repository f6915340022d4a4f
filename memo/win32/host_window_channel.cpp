// The command channel on Windows: the message-only window BrimloteHost (memo_host_window.cpp).
#include "memo/command_channel.h"
#include "memo/win32/memo_host_window.h"

#include <QMetaObject>
#include <QPointer>

namespace brimlote {

namespace {

class HostWindowChannel final : public CommandChannel
{
public:
    bool isSecondInstance() override { return _window.isSecondInstance(); }
    bool listen() override
    {
        QPointer<HostWindowChannel> self(this);
        return _window.create(
            [self](const std::wstring& command) {
                // The window procedure must not wait: the command runs from the event queue.
                const QString text = QString::fromStdWString(command);
                QMetaObject::invokeMethod(
                    self.data(), [self, text] { if (self) emit self->commandReceived(text); }, Qt::QueuedConnection);
            },
            {});
    }
    bool forward(const QString& command) override { return win32::HostWindow::forward(command.toStdWString()); }

private:
    win32::HostWindow _window;
};

} // namespace

std::unique_ptr<CommandChannel> makeCommandChannel()
{
    return std::make_unique<HostWindowChannel>();
}

} // namespace brimlote
