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

    QVariant value;
    if (MessageCodec::decode(bytes, value)) {
        const QByteArray once = MessageCodec::encode(value);
        check(!once.isEmpty());
        QVariant again;
        check(MessageCodec::decode(once, again));
        check(MessageCodec::encode(again) == once);
    }

    MethodCall call;
    if (MethodCodec::decodeCall(bytes, call)) {
        const QByteArray once = MethodCodec::encodeCall(call);
        check(!once.isEmpty());
        MethodCall again;
        check(MethodCodec::decodeCall(once, again));
        check(MethodCodec::encodeCall(again) == once);
    }

    MethodReply reply;
    if (MethodCodec::decodeReply(bytes, reply)) {
        const QByteArray once = MethodCodec::encodeReply(reply);
        MethodReply again;
        check(MethodCodec::decodeReply(once, again));
        check(MethodCodec::encodeReply(again) == once);
    }
    return 0;
}
