#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

namespace tivomer {

class CloudClient;
class RealtimeChannel;

// What one conversation's channel reports: messages ("msg"), the peer's end ("end"), the peer's
// read count ("read"), the ids present and whether the channel is subscribed.
struct ChatTransportHandlers
{
    std::function<void(const QString& from, const QString& text, const QDateTime& at)> onMessage;
    std::function<void()> onEnd;
    std::function<void(qint64 seen)> onRead;
    std::function<void(const QStringList& presenceIds)> onPresence;
    std::function<void(bool subscribed)> onStatus;
};

// The channel of one conversation. Each send does nothing while no channel is held.
class ChatTransport
{
public:
    virtual ~ChatTransport() = default;
    virtual void join(const QString& channel, const QString& presenceId, const QString& name,
                      ChatTransportHandlers handlers) = 0;
    virtual void sendMessage(const QString& from, const QString& text, const QDateTime& atUtc) = 0;
    virtual void sendEnd(const QString& from) = 0;
    virtual void sendRead(qint64 seen) = 0;
    virtual void leave() = 0;
};

// The conversation's channel on the cloud's realtime service.
class SupabaseChatTransport final : public ChatTransport
{
public:
    explicit SupabaseChatTransport(CloudClient& client) : _client(client) {}
    ~SupabaseChatTransport() override;
    SupabaseChatTransport(const SupabaseChatTransport&) = delete;
    SupabaseChatTransport& operator=(const SupabaseChatTransport&) = delete;

    void join(const QString& channel, const QString& presenceId, const QString& name,
              ChatTransportHandlers handlers) override;
    void sendMessage(const QString& from, const QString& text, const QDateTime& atUtc) override;
    void sendEnd(const QString& from) override;
    void sendRead(qint64 seen) override;
    void leave() override;

private:
    CloudClient& _client;
    RealtimeChannel* _channel = nullptr;
};

} // namespace tivomer
