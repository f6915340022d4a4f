#include "channel/message_codec.h"

#include <QSet>
#include <QStringDecoder>

#include <bit>
#include <cstring>

namespace tivomer {

namespace {

template <typename T> void appendLittleEndian(QByteArray& out, T value)
{
    using U = std::make_unsigned_t<T>;
    U bits = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.append(char((bits >> (8 * i)) & 0xFF));
}

template <typename T> T readLittleEndian(const char* data)
{
    using U = std::make_unsigned_t<T>;
    U bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bits |= U(static_cast<unsigned char>(data[i])) << (8 * i);
    return static_cast<T>(bits);
}

void appendDouble(QByteArray& out, double value)
{
    appendLittleEndian<std::uint64_t>(out, std::bit_cast<std::uint64_t>(value));
}

double readDouble(const char* data)
{
    return std::bit_cast<double>(readLittleEndian<std::uint64_t>(data));
}

// Byte lists from this size on are shared with the message they came in rather than copied.
constexpr qsizetype kShareFrom = 64 * 1024;

// A byte array over part of the owner's buffer that holds a reference to it.
QByteArray sharedSlice(const QByteArray& owner, const char* data, qsizetype size)
{
    QByteArray::DataPointer slice = const_cast<QByteArray&>(owner).data_ptr();
    if (!slice.d_ptr())
        return QByteArray(data, size); // raw data: nothing to share
    slice.setBegin(const_cast<char*>(data));
    slice.size = size;
    return QByteArray(std::move(slice));
}

} // namespace

QByteArray MessageBuffers::take(qsizetype capacity)
{
    // The smallest free one that fits, and never one of more than twice the size: a small picture
    // kept by the receiver must not hold on to a large buffer.
    qsizetype best = -1;
    for (qsizetype i = 0; i < _kept.size(); ++i) {
        const QByteArray& buffer = _kept[i];
        if (buffer.isDetached() && buffer.capacity() >= capacity && buffer.capacity() <= 2 * capacity
            && (best < 0 || buffer.capacity() < _kept[best].capacity()))
            best = i;
    }
    if (best >= 0) {
        QByteArray out = std::move(_kept[best]);
        _kept.removeAt(best);
        out.truncate(0);
        return out;
    }
    QByteArray out;
    out.reserve(capacity);
    return out;
}

void MessageBuffers::keep(QByteArray message)
{
    if (message.capacity() < kKeepFrom || !message.data_ptr().d_ptr())
        return;
    for (const QByteArray& buffer : std::as_const(_kept))
        if (buffer.isSharedWith(message))
            return;
    _kept.append(std::move(message));
    while (_kept.size() > kMaxKept)
        _kept.removeFirst();
}

void ChannelWriter::writeSize(std::uint32_t size)
{
    do {
        std::uint8_t group = size & 0x7F;
        size >>= 7;
        writeByte(size ? (group | 0x80) : group);
    } while (size);
}

void ChannelWriter::writeUtf8(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    writeSize(std::uint32_t(utf8.size()));
    _out.append(utf8);
}

Result<void> ChannelWriter::writeValue(const QVariant& value)
{
    return writeValue(value, 0);
}

Result<void> ChannelWriter::writeValue(const QVariant& value, int depth)
{
    const int type = value.typeId();
    if (!value.isValid() || type == QMetaType::Nullptr) {
        writeByte(MessageCodec::Null);
        return {};
    }
    switch (type) {
    case QMetaType::Bool:
        writeByte(value.toBool() ? MessageCodec::True : MessageCodec::False);
        return {};
    case QMetaType::Int:
        writeByte(MessageCodec::Int32);
        appendLittleEndian<std::int32_t>(_out, value.toInt());
        return {};
    case QMetaType::LongLong:
        writeByte(MessageCodec::Int64);
        appendLittleEndian<std::int64_t>(_out, value.toLongLong());
        return {};
    case QMetaType::Double:
        writeByte(MessageCodec::Double);
        appendDouble(_out, value.toDouble());
        return {};
    case QMetaType::QString:
        writeByte(MessageCodec::String);
        writeUtf8(value.toString());
        return {};
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // A large byte list (a picture) goes into one buffer reserved at its full size: growing the
        // small buffer of the call to tens of megabytes costs a hundred times the copy.
        if (bytes.size() > _out.capacity() - _out.size()) {
            const qsizetype need = _out.size() + bytes.size() + 256;
            QByteArray room;
            if (_buffers)
                room = _buffers->take(need);
            else
                room.reserve(need);
            room.append(_out);
            _out = std::move(room);
        }
        writeByte(MessageCodec::Bytes);
        writeSize(std::uint32_t(bytes.size()));
        _out.append(bytes);
        return {};
    }
    case QMetaType::QVariantList: {
        if (depth >= MessageCodec::kMaxDepth)
            return Failure{QStringLiteral("values nest deeper than %1 levels").arg(MessageCodec::kMaxDepth)};
        const QVariantList list = value.toList();
        writeByte(MessageCodec::List);
        writeSize(std::uint32_t(list.size()));
        for (const QVariant& item : list)
            if (Result<void> written = writeValue(item, depth + 1); !written)
                return written;
        return {};
    }
    case QMetaType::QVariantMap: {
        if (depth >= MessageCodec::kMaxDepth)
            return Failure{QStringLiteral("values nest deeper than %1 levels").arg(MessageCodec::kMaxDepth)};
        const QVariantMap map = value.toMap();
        writeByte(MessageCodec::Map);
        writeSize(std::uint32_t(map.size()));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            writeUtf8(it.key());
            if (Result<void> written = writeValue(it.value(), depth + 1); !written)
                return written;
        }
        return {};
    }
    default:
        break;
    }
    if (type == qMetaTypeId<ChannelRoom>()) {
        const qsizetype size = value.value<ChannelRoom>().size;
        if (_roomAt >= 0)
            return Failure{QStringLiteral("a message holds one room at most")};
        if (size < 0 || size > qsizetype(MessageCodec::kMaxSize))
            return Failure{QStringLiteral("a room of %1 bytes cannot cross the channel").arg(size)};
        writeByte(MessageCodec::Bytes);
        writeSize(std::uint32_t(size));
        _roomAt = _out.size();
        _roomSize = size;
        return {};
    }
    if (type == MessageCodec::doubleListTypeId()) {
        const auto doubles = value.value<QList<double>>();
        writeByte(MessageCodec::DoubleList);
        writeSize(std::uint32_t(doubles.size()));
        // Counted in the whole message, where the bytes of a room written before stand.
        while ((_out.size() + _roomSize) % 8 != 0)
            writeByte(0);
        for (double d : doubles)
            appendDouble(_out, d);
        return {};
    }
    return Failure{
        QStringLiteral("the type %1 cannot cross the channel").arg(QString::fromLatin1(value.typeName()))};
}

bool ChannelReader::fail(const QString& why)
{
    if (_error.isEmpty())
        _error = QStringLiteral("%1 (at byte %2)").arg(why).arg(_pos);
    return false;
}

bool ChannelReader::take(qsizetype count, const char*& data)
{
    if (count < 0 || count > _bytes.size() - _pos)
        return fail(QStringLiteral("the message ends early"));
    data = _bytes.data() + _pos;
    _pos += count;
    return true;
}

bool ChannelReader::readByte(std::uint8_t& byte)
{
    const char* data = nullptr;
    if (!take(1, data))
        return false;
    byte = static_cast<std::uint8_t>(*data);
    return true;
}

bool ChannelReader::readSize(std::uint32_t& size)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 5; ++i) {
        std::uint8_t byte = 0;
        if (!readByte(byte))
            return false;
        value |= std::uint64_t(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80)) {
            if (i > 0 && byte == 0)
                return fail(QStringLiteral("a size is not in its shortest form"));
            if (value > MessageCodec::kMaxSize)
                return fail(QStringLiteral("a size exceeds 2^31 - 1"));
            size = std::uint32_t(value);
            return true;
        }
    }
    return fail(QStringLiteral("a size is longer than 5 bytes"));
}

bool ChannelReader::readUtf8(QString& text)
{
    std::uint32_t size = 0;
    const char* data = nullptr;
    if (!readSize(size) || !take(qsizetype(size), data))
        return false;
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text = decoder.decode(QByteArrayView(data, size));
    if (decoder.hasError())
        return fail(QStringLiteral("a string is not valid UTF-8"));
    return true;
}

bool ChannelReader::readValue(QVariant& value)
{
    return readValue(value, 0);
}

bool ChannelReader::readValue(QVariant& value, int depth)
{
    std::uint8_t tag = 0;
    if (!readByte(tag))
        return false;
    const char* data = nullptr;
    switch (tag) {
    case MessageCodec::Null:
        value = QVariant();
        return true;
    case MessageCodec::False:
        value = QVariant(false);
        return true;
    case MessageCodec::True:
        value = QVariant(true);
        return true;
    case MessageCodec::Int32:
        if (!take(4, data))
            return false;
        value = QVariant(int(readLittleEndian<std::int32_t>(data)));
        return true;
    case MessageCodec::Int64:
        if (!take(8, data))
            return false;
        value = QVariant(qlonglong(readLittleEndian<std::int64_t>(data)));
        return true;
    case MessageCodec::Double:
        if (!take(8, data))
            return false;
        value = QVariant(readDouble(data));
        return true;
    case MessageCodec::String: {
        QString text;
        if (!readUtf8(text))
            return false;
        value = QVariant(text);
        return true;
    }
    case MessageCodec::Bytes: {
        std::uint32_t size = 0;
        if (!readSize(size) || !take(qsizetype(size), data))
            return false;
        if (_owner && qsizetype(size) >= kShareFrom)
            value = QVariant(sharedSlice(*_owner, data, qsizetype(size)));
        else
            value = QVariant(QByteArray(data, qsizetype(size)));
        return true;
    }
    case MessageCodec::DoubleList: {
        std::uint32_t count = 0;
        if (!readSize(count))
            return false;
        const qsizetype padding = (8 - _pos % 8) % 8;
        if (!take(padding, data))
            return false;
        for (qsizetype i = 0; i < padding; ++i)
            if (data[i] != 0)
                return fail(QStringLiteral("the padding of a list of doubles is not zero"));
        if (!take(qsizetype(count) * 8, data))
            return false;
        QList<double> doubles;
        doubles.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i)
            doubles.append(readDouble(data + 8 * i));
        value = QVariant::fromValue(doubles);
        return true;
    }
    case MessageCodec::List: {
        if (depth >= MessageCodec::kMaxDepth)
            return fail(QStringLiteral("values nest deeper than %1 levels").arg(MessageCodec::kMaxDepth));
        std::uint32_t count = 0;
        if (!readSize(count))
            return false;
        // Every value takes at least one byte, so a larger count cannot be real.
        if (count > _bytes.size() - _pos)
            return fail(QStringLiteral("a list counts more values than the message holds"));
        QVariantList list;
        list.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            QVariant item;
            if (!readValue(item, depth + 1))
                return false;
            list.append(item);
        }
        value = QVariant(list);
        return true;
    }
    case MessageCodec::Map: {
        if (depth >= MessageCodec::kMaxDepth)
            return fail(QStringLiteral("values nest deeper than %1 levels").arg(MessageCodec::kMaxDepth));
        std::uint32_t count = 0;
        if (!readSize(count))
            return false;
        // Every entry takes at least two bytes: an empty key and a tag.
        if (count > (_bytes.size() - _pos) / 2)
            return fail(QStringLiteral("a map counts more entries than the message holds"));
        QVariantMap map;
        for (std::uint32_t i = 0; i < count; ++i) {
            QString key;
            if (!readUtf8(key))
                return false;
            if (map.contains(key))
                return fail(QStringLiteral("a map repeats the key \"%1\"").arg(key));
            QVariant item;
            if (!readValue(item, depth + 1))
                return false;
            map.insert(key, item);
        }
        value = QVariant(map);
        return true;
    }
    default:
        --_pos;
        return fail(QStringLiteral("unknown type tag 0x%1").arg(tag, 2, 16, QLatin1Char('0')));
    }
}

Result<QByteArray> MessageCodec::encode(const QVariant& value)
{
    QByteArray out;
    ChannelWriter writer(out);
    if (Result<void> written = writer.writeValue(value); !written)
        return Failure{written.error()};
    return out;
}

namespace {

Result<QVariant> decodeWith(ChannelReader& reader)
{
    QVariant result;
    if (!reader.readValue(result))
        return Failure{reader.error()};
    if (!reader.atEnd()) {
        reader.fail(QStringLiteral("bytes follow the value"));
        return Failure{reader.error()};
    }
    return result;
}

} // namespace

Result<QVariant> MessageCodec::decode(QByteArrayView message)
{
    ChannelReader reader(message);
    return decodeWith(reader);
}

Result<QVariant> MessageCodec::decode(const QByteArray& message)
{
    ChannelReader reader(message);
    return decodeWith(reader);
}

} // namespace tivomer
