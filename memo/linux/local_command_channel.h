#pragma once

#include "memo/command_channel.h"

#include <QLocalServer>
#include <QLockFile>

#include <memory>

namespace brimlote {

// A lock file held for the first instance's whole life and a local socket beside it, both in the
// user's private runtime folder; only this user can connect.
class LocalCommandChannel final : public CommandChannel
{
    Q_OBJECT

public:
    explicit LocalCommandChannel(QString folder = {});
    bool isSecondInstance() override;
    bool listen() override;
    bool forward(const QString& command) override;
    QString serverPath() const { return _serverPath; }

private:
    void accept();

    QString _serverPath;
    std::unique_ptr<QLockFile> _lock;
    std::unique_ptr<QLocalServer> _server;
};

} // namespace brimlote
