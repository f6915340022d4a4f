// Feeds arbitrary bytes to the channel's value and method decoders. Whatever decodes must encode
// again, and that encoding must be a fixed point of decode then encode.
#include "channel/message_codec.h"
#include "channel/method_codec.h"

#include <cstdint>
#include <cstdlib>

using namespace tivomer;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    if (const Result<QVariant> value = MessageCodec::decode(bytes)) {
        const Result<QByteArray> once = MessageCodec::encode(value.value());
        check(once.ok() && !once.value().isEmpty());
        const Result<QVariant> again = MessageCodec::decode(once.value());
        check(again.ok());
        const Result<QByteArray> twice = MessageCodec::encode(again.value());
        check(twice.ok() && twice.value() == once.value());
    }

    if (const Result<MethodCall> call = MethodCodec::decodeCall(bytes)) {
        const Result<QByteArray> once = MethodCodec::encodeCall(call.value());
        check(once.ok() && !once.value().isEmpty());
        const Result<MethodCall> again = MethodCodec::decodeCall(once.value());
        check(again.ok());
        const Result<QByteArray> twice = MethodCodec::encodeCall(again.value());
        check(twice.ok() && twice.value() == once.value());
    }

    if (const Result<MethodReply> reply = MethodCodec::decodeReply(bytes)) {
        const QByteArray once = MethodCodec::encodeReply(reply.value());
        const Result<MethodReply> again = MethodCodec::decodeReply(once);
        check(again.ok());
        check(MethodCodec::encodeReply(again.value()) == once);
    }
    return 0;
}
