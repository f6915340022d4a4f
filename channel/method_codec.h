#pragma once

#include "channel/message_codec.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

// Method calls and their replies, built on the value layout of message_codec.h.
// Each message starts with one envelope byte:
//
//   0x63 'c'  call             method name (size, then UTF-8; not empty), then the argument value
//   0x72 'r'  success reply    the result value
//   0x65 'e'  error reply      code (size, then UTF-8), message value (string or null), details value
//   0x75 'u'  not implemented  nothing more: the receiver has no such method
//
// An empty reply (no bytes at all) comes from a messenger whose channel has no handler; it is read
// as not implemented too. Bytes after the last field make a message invalid.

namespace tivomer {

struct MethodCall
{
    QString method;
    QVariant argument;
};

struct MethodReply
{
    enum class Kind { Success, Error, NotImplemented };

    Kind kind = Kind::NotImplemented;
    QVariant value;        // the result of a success
    QString errorCode;     // the rest describes an error
    QString errorMessage;
    QVariant errorDetails;

    bool isSuccess() const { return kind == Kind::Success; }
    static MethodReply success(const QVariant& value = {}) { return {Kind::Success, value, {}, {}, {}}; }
    static MethodReply error(const QString& code, const QString& message = {}, const QVariant& details = {})
    {
        return {Kind::Error, {}, code, message, details};
    }
    static MethodReply notImplemented() { return {}; }
};

// A call message whose argument holds one ChannelRoom: its bytes are left unwritten for the caller
// to fill in place before the message is sent.
struct PlacedCall
{
    QByteArray message;
    qsizetype roomAt = 0;
    qsizetype roomSize = 0;

    // The room's first byte; writing through it keeps the message's buffer (nothing detaches).
    char* room() const { return const_cast<char*>(message.constData()) + roomAt; }
};

class MethodCodec final
{
public:
    enum Envelope : std::uint8_t { Call = 0x63, Success = 0x72, Error = 0x65, NotImplemented = 0x75 };

    // Fails when the call has no name or its argument cannot be encoded.
    // With buffers, a large argument is written into a kept buffer when one is free.
    static Result<QByteArray> encodeCall(const MethodCall& call, MessageBuffers* buffers = nullptr);
    // The same, with the argument's ChannelRoom left unwritten at an address that is a multiple of
    // align (a power of two), so a picture can be drawn straight into the message.
    static Result<PlacedCall> encodeCallWithRoom(const MethodCall& call, qsizetype align);
    static Result<MethodCall> decodeCall(QByteArrayView message);
    // The same; large byte lists in the argument share the message's buffer instead of a copy.
    static Result<MethodCall> decodeCall(const QByteArray& message);

    // A reply always encodes: a value that cannot cross the channel becomes an error reply.
    static QByteArray encodeReply(const MethodReply& reply);
    static Result<MethodReply> decodeReply(QByteArrayView message);
};

} // namespace tivomer
