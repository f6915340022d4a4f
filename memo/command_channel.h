#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace brimlote {

// One memo program per user: the first start takes commands, a later one hands its command over
// and ends. A local socket on Linux; the message-only window BrimloteHost on Windows.
class CommandChannel : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~CommandChannel() override = default;

    // True when a first instance runs; otherwise this process is the first from now on.
    virtual bool isSecondInstance() = 0;
    // The first instance starts taking commands.
    virtual bool listen() = 0;
    // From a second instance: hands the command over; false when no first instance took it.
    virtual bool forward(const QString& command) = 0;

signals:
    void commandReceived(const QString& command);
};

std::unique_ptr<CommandChannel> makeCommandChannel();

} // namespace brimlote
