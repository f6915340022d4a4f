#include "channel/method_codec.h"

#include <cstdint>
#include <cstring>

namespace tivomer {

namespace {

Result<MethodCall> readCall(ChannelReader& reader);

Result<void> finish(ChannelReader& reader)
{
    if (!reader.error().isEmpty())
        return Failure{reader.error()};
    if (!reader.atEnd()) {
        reader.fail(QStringLiteral("bytes follow the message"));
        return Failure{reader.error()};
    }
    return {};
}

} // namespace

Result<QByteArray> MethodCodec::encodeCall(const MethodCall& call, MessageBuffers* buffers)
{
    if (call.method.isEmpty())
        return Failure{QStringLiteral("a method call needs a name")};
    QByteArray out;
    ChannelWriter writer(out, buffers);
    writer.writeByte(Call);
    writer.writeUtf8(call.method);
    if (Result<void> written = writer.writeValue(call.argument); !written)
        return Failure{written.error()};
    return out;
}

Result<PlacedCall> MethodCodec::encodeCallWithRoom(const MethodCall& call, qsizetype align)
{
    if (call.method.isEmpty())
        return Failure{QStringLiteral("a method call needs a name")};
    QByteArray draft;
    ChannelWriter writer(draft);
    writer.writeByte(Call);
    writer.writeUtf8(call.method);
    if (Result<void> written = writer.writeValue(call.argument); !written)
        return Failure{written.error()};
    if (writer.roomAt() < 0)
        return Failure{QStringLiteral("the call has no room")};
    const qsizetype at = writer.roomAt();
    const qsizetype size = writer.roomSize();
    const qsizetype total = draft.size() + size;
    // The message starts a few bytes into its buffer so that the room lands aligned; the room's
    // pages stay untouched until the caller writes them.
    QByteArray buffer;
    buffer.reserve(total + align);
    const auto start = reinterpret_cast<std::uintptr_t>(buffer.constData()) + std::uintptr_t(at);
    const qsizetype pad = qsizetype((std::uintptr_t(align) - start % std::uintptr_t(align)) % std::uintptr_t(align));
    buffer.resize(pad + total);
    char* out = buffer.data() + pad;
    std::memcpy(out, draft.constData(), size_t(at));
    std::memcpy(out + at + size, draft.constData() + at, size_t(draft.size() - at));
    QByteArray::DataPointer slice = buffer.data_ptr();
    slice.setBegin(out);
    slice.size = total;
    return PlacedCall{QByteArray(std::move(slice)), at, size};
}

Result<MethodCall> MethodCodec::decodeCall(QByteArrayView message)
{
    ChannelReader reader(message);
    return readCall(reader);
}

Result<MethodCall> MethodCodec::decodeCall(const QByteArray& message)
{
    ChannelReader reader(message);
    return readCall(reader);
}

namespace {

Result<MethodCall> readCall(ChannelReader& reader)
{
    std::uint8_t envelope = 0;
    if (!reader.readByte(envelope))
        return Failure{finish(reader).error()};
    if (envelope != MethodCodec::Call)
        return Failure{
            QStringLiteral("not a method call (envelope 0x%1)").arg(envelope, 2, 16, QLatin1Char('0'))};
    MethodCall result;
    if (!reader.readUtf8(result.method) || !reader.readValue(result.argument))
        return Failure{finish(reader).error()};
    if (result.method.isEmpty())
        return Failure{QStringLiteral("a method call needs a name")};
    if (Result<void> finished = finish(reader); !finished)
        return Failure{finished.error()};
    return result;
}

} // namespace

QByteArray MethodCodec::encodeReply(const MethodReply& reply)
{
    QByteArray out;
    ChannelWriter writer(out);
    switch (reply.kind) {
    case MethodReply::Kind::NotImplemented:
        writer.writeByte(NotImplemented);
        return out;
    case MethodReply::Kind::Success: {
        writer.writeByte(Success);
        const Result<void> written = writer.writeValue(reply.value);
        if (written)
            return out;
        return encodeReply(MethodReply::error(QStringLiteral("unencodable_result"), written.error()));
    }
    case MethodReply::Kind::Error:
        writer.writeByte(Error);
        writer.writeUtf8(reply.errorCode);
        (void)writer.writeValue(reply.errorMessage.isNull() ? QVariant() : QVariant(reply.errorMessage));
        if (writer.writeValue(reply.errorDetails))
            return out;
        return encodeReply(MethodReply::error(reply.errorCode, reply.errorMessage));
    }
    return out;
}

Result<MethodReply> MethodCodec::decodeReply(QByteArrayView message)
{
    if (message.isEmpty())
        return MethodReply::notImplemented();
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
            return Failure{finish(reader).error()};
        break;
    case Error: {
        result.kind = MethodReply::Kind::Error;
        QVariant text;
        if (!reader.readUtf8(result.errorCode) || !reader.readValue(text) || !reader.readValue(result.errorDetails))
            return Failure{finish(reader).error()};
        if (text.isValid() && text.typeId() != QMetaType::QString)
            return Failure{QStringLiteral("the message of an error reply is neither a string nor null")};
        result.errorMessage = text.toString();
        break;
    }
    default:
        return Failure{QStringLiteral("not a reply (envelope 0x%1)").arg(envelope, 2, 16, QLatin1Char('0'))};
    }
    if (Result<void> finished = finish(reader); !finished)
        return Failure{finished.error()};
    return result;
}

} // namespace tivomer
