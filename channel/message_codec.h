#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QVariant>

#include <cstdint>

// Binary form of the values that cross the channel between host and application.
//
// A message holds exactly one value; bytes after it make the message invalid.
// Every value is one tag byte followed by its payload:
//
//   tag          type                 payload
//   0x4E 'N'     null                 none
//   0x46 'F'     false                none
//   0x54 'T'     true                 none
//   0x69 'i'     32-bit integer       4 bytes, little-endian two's complement
//   0x6C 'l'     64-bit integer       8 bytes, little-endian two's complement
//   0x64 'd'     double               8 bytes, little-endian IEEE 754 binary64, not aligned
//   0x73 's'     UTF-8 string         size, then size bytes of valid UTF-8 (no NUL terminator)
//   0x62 'b'     byte list            size, then size bytes
//   0x44 'D'     list of doubles      count, then 0 to 7 zero bytes so that the first element starts at
//                                     an offset from the start of the message that is a multiple of 8,
//                                     then count elements of 8 bytes as for 'd'
//   0x4C 'L'     list                 count, then count values
//   0x4D 'M'     map, string keys     count, then count entries; an entry is its key (size, then that
//                                     many bytes of UTF-8, no tag) followed by its value; keys are
//                                     unique, written in ascending order of their UTF-16 code units
//
// Sizes and counts are unsigned LEB128: seven bits per byte, lowest group first, the high bit set on
// every byte but the last; the shortest form only, at most 5 bytes, at most 2^31 - 1.
// The padding of 'D' counts from the first byte of the whole message, so a receiver holding the
// message in an 8-aligned buffer can read the doubles in place; padding bytes must be zero.
// Collections nest at most kMaxDepth levels deep.
//
// In memory the values are QVariants: invalid (null), bool, int, qlonglong, double, QString,
// QByteArray, QList<double>, QVariantList and QVariantMap. Nothing else can be encoded.

namespace tivomer {

// Large message buffers kept across messages, so a stream of pictures does not touch fresh memory
// for every one (the first write into fresh pages costs a hundred times the copy). A kept buffer is
// handed out again once no message or receiver shares it any more.
class MessageBuffers final
{
public:
    static constexpr qsizetype kKeepFrom = qsizetype(1) << 20;
    static constexpr int kMaxKept = 4; // two each for two kinds of picture

    // An empty buffer whose capacity is at least the one asked for, kept or new.
    QByteArray take(qsizetype capacity);
    // Keeps a share of a large message's buffer for a later take().
    void keep(QByteArray message);

    int kept() const { return int(_kept.size()); }

private:
    QList<QByteArray> _kept;
};

// In a value to encode, a byte list of this size whose bytes the writer leaves out: the caller puts
// them in place afterwards (MethodCodec::encodeCallWithRoom), so a large picture is never copied.
struct ChannelRoom
{
    qsizetype size = 0;
};

class ChannelWriter final
{
public:
    explicit ChannelWriter(QByteArray& out, MessageBuffers* buffers = nullptr) : _out(out), _buffers(buffers) {}

    // Where the bytes of the one ChannelRoom written belong (-1: none); they are not in the output.
    qsizetype roomAt() const { return _roomAt; }
    qsizetype roomSize() const { return _roomSize; }

    // Fails when the value holds a type the layout has no tag for, or nests too deep.
    Result<void> writeValue(const QVariant& value);
    void writeByte(std::uint8_t byte) { _out.append(char(byte)); }
    void writeSize(std::uint32_t size);
    void writeUtf8(const QString& text);

private:
    Result<void> writeValue(const QVariant& value, int depth);

    QByteArray& _out;
    MessageBuffers* _buffers;
    qsizetype _roomAt = -1;
    qsizetype _roomSize = 0;
};

class ChannelReader final
{
public:
    explicit ChannelReader(QByteArrayView bytes) : _bytes(bytes) {}
    // Large byte lists read from an owned message share its buffer instead of being copied.
    explicit ChannelReader(const QByteArray& message) : _bytes(message), _owner(&message) {}

    bool readValue(QVariant& value);
    bool readByte(std::uint8_t& byte);
    bool readSize(std::uint32_t& size);
    bool readUtf8(QString& text);

    bool atEnd() const { return _pos == _bytes.size(); }
    qsizetype position() const { return _pos; }
    const QString& error() const { return _error; }
    bool fail(const QString& why);

private:
    bool readValue(QVariant& value, int depth);
    bool take(qsizetype count, const char*& data);

    QByteArrayView _bytes;
    const QByteArray* _owner = nullptr;
    qsizetype _pos = 0;
    QString _error;
};

class MessageCodec final
{
public:
    static constexpr int kMaxDepth = 32;
    static constexpr std::uint32_t kMaxSize = 0x7FFFFFFFu;

    enum Tag : std::uint8_t {
        Null = 0x4E,
        False = 0x46,
        True = 0x54,
        Int32 = 0x69,
        Int64 = 0x6C,
        Double = 0x64,
        String = 0x73,
        Bytes = 0x62,
        DoubleList = 0x44,
        List = 0x4C,
        Map = 0x4D,
    };

    // Fails when the value cannot be encoded.
    static Result<QByteArray> encode(const QVariant& value);
    // Fails for any byte sequence that is not exactly one valid value.
    static Result<QVariant> decode(QByteArrayView message);
    // The same; large byte lists in the value share the message's buffer.
    static Result<QVariant> decode(const QByteArray& message);

    static int doubleListTypeId() { return qMetaTypeId<QList<double>>(); }
};

} // namespace tivomer

Q_DECLARE_METATYPE(tivomer::ChannelRoom)
