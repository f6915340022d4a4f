#include "channel/method_codec.h"

namespace tivomer {

namespace {

bool setError(QString* error, const QString& why)
{
    if (error)
        *error = why;
    return false;
}

bool finish(ChannelReader& reader, QString* error)
{
    if (!reader.error().isEmpty())
        return setError(error, reader.error());
    if (!reader.atEnd()) {
        reader.fail(QStringLiteral("bytes follow the message"));
        return setError(error, reader.error());
    }
    return true;
}

} // namespace

QByteArray MethodCodec::encodeCall(const MethodCall& call, QString* error)
{
    if (call.method.isEmpty()) {
        setError(error, QStringLiteral("a method call needs a name"));
        return {};
    }
    QByteArray out;
    ChannelWriter writer(out);
    writer.writeByte(Call);
    writer.writeUtf8(call.method);
    if (!writer.writeValue(call.argument, error))
        return {};
    return out;
}

bool MethodCodec::decodeCall(QByteArrayView message, MethodCall& call, QString* error)
{
    ChannelReader reader(message);
    std::uint8_t envelope = 0;
    if (!reader.readByte(envelope))
        return finish(reader, error);
    if (envelope != Call)
        return setError(error, QStringLiteral("not a method call (envelope 0x%1)").arg(envelope, 2, 16, QLatin1Char('0')));
    MethodCall result;
    if (!reader.readUtf8(result.method) || !reader.readValue(result.argument))
        return finish(reader, error);
    if (result.method.isEmpty())
        return setError(error, QStringLiteral("a method call needs a name"));
    if (!finish(reader, error))
        return false;
    call = result;
    return true;
}

QByteArray MethodCodec::encodeReply(const MethodReply& reply)
{
    QByteArray out;
    ChannelWriter writer(out);
    QString why;
    switch (reply.kind) {
    case MethodReply::Kind::NotImplemented:
        writer.writeByte(NotImplemented);
        return out;
    case MethodReply::Kind::Success:
        writer.writeByte(Success);
        if (writer.writeValue(reply.value, &why))
            return out;
        return encodeReply(MethodReply::error(QStringLiteral("unencodable_result"), why));
    case MethodReply::Kind::Error:
        writer.writeByte(Error);
        writer.writeUtf8(reply.errorCode);
        writer.writeValue(reply.errorMessage.isNull() ? QVariant() : QVariant(reply.errorMessage));
        if (writer.writeValue(reply.errorDetails, &why))
            return out;
        return encodeReply(MethodReply::error(reply.errorCode, reply.errorMessage));
    }
    return out;
}

bool MethodCodec::decodeReply(QByteArrayView message, MethodReply& reply, QString* error)
{
    if (message.isEmpty()) {
        reply = MethodReply::notImplemented();
        return true;
    }
    ChannelReader reader(message);
    std::uint8_t envelope = 0;
    reader.readByte(envelope);
    MethodReply result;
    switch (envelope) {
    case NotImplemented:
        result = MethodReply::notImplemented();
        break;
    case Success:
        result.kind = MethodReply::Kind::Success;
        if (!reader.readValue(result.value))
            return finish(reader, error);
        break;
    case Error: {
        result.kind = MethodReply::Kind::Error;
        QVariant text;
        if (!reader.readUtf8(result.errorCode) || !reader.readValue(text) || !reader.readValue(result.errorDetails))
            return finish(reader, error);
        if (text.isValid() && text.typeId() != QMetaType::QString)
            return setError(error, QStringLiteral("the message of an error reply is neither a string nor null"));
        result.errorMessage = text.toString();
        break;
    }
    default:
        return setError(error, QStringLiteral("not a reply (envelope 0x%1)").arg(envelope, 2, 16, QLatin1Char('0')));
    }
    if (!finish(reader, error))
        return false;
    reply = result;
    return true;
}

} // namespace tivomer
