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
            MethodCall call;
            QString why;
            if (!MethodCodec::decodeCall(message, call, &why)) {
                result.error(QStringLiteral("bad_call"), why);
                return;
            }
            handler(call, result);
        });
}

void MethodChannel::invokeMethod(const QString& method, const QVariant& argument, ReplyHandler onReply)
{
    QString why;
    const QByteArray message = MethodCodec::encodeCall({method, argument}, &why);
    if (message.isEmpty()) {
        if (onReply)
            onReply(MethodReply::error(QStringLiteral("bad_argument"), why));
        return;
    }
    BinaryMessenger::ReplyHandler replyHandler;
    if (onReply)
        replyHandler = [onReply = std::move(onReply)](const QByteArray& bytes) {
            MethodReply reply;
            QString problem;
            if (!MethodCodec::decodeReply(bytes, reply, &problem))
                reply = MethodReply::error(QStringLiteral("bad_reply"), problem);
            onReply(reply);
        };
    _messenger.send(_name, message, std::move(replyHandler));
}

} // namespace tivomer
