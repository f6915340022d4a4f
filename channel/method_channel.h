#pragma once

#include "channel/binary_messenger.h"
#include "channel/method_codec.h"

#include <functional>
#include <memory>

namespace tivomer {

// The answer to one received call. Copies share one reply: the first answer is sent, later ones are
// dropped, and when the last copy goes unanswered the caller gets an error reply instead of waiting.
class MethodResult final
{
public:
    explicit MethodResult(BinaryMessenger::Responder respond);

    void success(const QVariant& value = {}) { send(MethodReply::success(value)); }
    void error(const QString& code, const QString& message = {}, const QVariant& details = {})
    {
        send(MethodReply::error(code, message, details));
    }
    void notImplemented() { send(MethodReply::notImplemented()); }
    void send(const MethodReply& reply);

private:
    struct State;
    std::shared_ptr<State> _state;
};

// A named channel of method calls over a messenger, in both directions.
class MethodChannel final
{
public:
    using Handler = std::function<void(const MethodCall& call, MethodResult result)>;
    using ReplyHandler = std::function<void(const MethodReply& reply)>;

    MethodChannel(BinaryMessenger& messenger, QString name) : _messenger(messenger), _name(std::move(name)) {}
    ~MethodChannel();
    Q_DISABLE_COPY_MOVE(MethodChannel)

    const QString& name() const { return _name; }

    // Installs the handler of calls from the other side; an empty one removes it, after which calls
    // are answered as not implemented.
    void setMethodCallHandler(Handler handler);

    // Calls the other side; onReply (optional) gets the reply, or an error reply when the argument
    // cannot be encoded or the reply cannot be read.
    void invokeMethod(const QString& method, const QVariant& argument = {}, ReplyHandler onReply = {});

    // Sends a call encoded beforehand (MethodCodec::encodeCallWithRoom) as it is.
    void invokeEncoded(const QByteArray& message, ReplyHandler onReply = {});

private:
    static BinaryMessenger::ReplyHandler replyReader(ReplyHandler onReply);

    BinaryMessenger& _messenger;
    QString _name;
    bool _hasHandler = false;
    MessageBuffers _buffers;
};

} // namespace tivomer
