#include "channel/method_channel.h"

#include <QMetaObject>

namespace tivomer {

struct MethodResult::State
{
    BinaryMessenger::Responder respond;
    bool answered = false;

    ~State()
    {
        if (!answered && respond)
            respond(MethodCodec::encodeReply(
                MethodReply::error(QStringLiteral("no_reply"), QStringLiteral("the handler did not answer"))));
    }
};

MethodResult::MethodResult(BinaryMessenger::Responder respond) : _state(std::make_shared<State>())
{
    _state->respond = std::move(respond);
}

void MethodResult::send(const MethodReply& reply)
{
    if (_state->answered)
        return;
    _state->answered = true;
    if (_state->respond)
        _state->respond(MethodCodec::encodeReply(reply));
}

MethodChannel::~MethodChannel()
{
    if (_hasHandler)
        _messenger.setMessageHandler(_name, {});
}

void MethodChannel::setMethodCallHandler(Handler handler)
{
    _hasHandler = bool(handler);
    if (!handler) {
        _messenger.setMessageHandler(_name, {});
        return;
    }
    _messenger.setMessageHandler(
        _name, [handler = std::move(handler)](const QByteArray& message, BinaryMessenger::Responder respond) {
            MethodResult result(std::move(respond));
            const Result<MethodCall> call = MethodCodec::decodeCall(message);
            if (!call) {
                result.error(QStringLiteral("bad_call"), call.error());
                return;
            }
            handler(call.value(), result);
        });
}

void MethodChannel::invokeMethod(const QString& method, const QVariant& argument, ReplyHandler onReply)
{
    const Result<QByteArray> message = MethodCodec::encodeCall({method, argument}, &_buffers);
    if (!message) {
        if (onReply)
            onReply(MethodReply::error(QStringLiteral("bad_argument"), message.error()));
        return;
    }
    _messenger.send(_name, message.value(), replyReader(std::move(onReply)));
    // Once the other side lets go of a picture's message, its buffer carries the next one.
    _buffers.keep(message.value());
}

void MethodChannel::invokeEncoded(const QByteArray& message, ReplyHandler onReply)
{
    _messenger.send(_name, message, replyReader(std::move(onReply)));
}

BinaryMessenger::ReplyHandler MethodChannel::replyReader(ReplyHandler onReply)
{
    if (!onReply)
        return {};
    return [onReply = std::move(onReply)](const QByteArray& bytes) {
        const Result<MethodReply> reply = MethodCodec::decodeReply(bytes);
        onReply(reply ? reply.value() : MethodReply::error(QStringLiteral("bad_reply"), reply.error()));
    };
}

} // namespace tivomer
