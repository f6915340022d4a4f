/*
 * Checks the binary format that MessageCodec gives to values and the call and reply envelopes that
 * MethodCodec puts around them. A table of hand-written byte strings drives the encoding, decoding
 * and truncation tests, so encoder and decoder are each held to the layout and not merely to each
 * other. Failures come back as a Result: the helpers report one and carry on with an empty value,
 * while tests that read value() assert ok() first. The last tests look at memory as well as bytes:
 * when a decoded byte list shares the message's buffer, and how a call with room for a picture is
 * filled in place.
 */
#include "channel/message_codec.h"
#include "channel/method_codec.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

using namespace tivomer;

namespace {

// Spaces just group the digits for the reader: "69 00000000" gives the five bytes 69 00 00 00 00.
// An empty text gives an empty message, which some tests pass on purpose.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Keeps the list as a QList<double> inside the variant, which is what selects tag 44 with packed,
// padded elements. A QVariantList of the same numbers would go out under tag 4c with a tag on each
// element.
QVariant doubles(QList<double> list)
{
    return QVariant::fromValue(list);
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failure the
// caller goes on with a null QVariant, so its own comparisons may fail too.
QVariant decoded(const QByteArray& bytes)
{
    const Result<QVariant> value = MessageCodec::decode(bytes);
    EXPECT_TRUE(value.ok()) << value.error().toStdString();
    return value.valueOr({});
}

// Returns an empty array after a failure. No value encodes to zero bytes, since even null takes
// its tag, so an empty result can't be mistaken for a message.
QByteArray encoded(const QVariant& value)
{
    const Result<QByteArray> bytes = MessageCodec::encode(value);
    EXPECT_TRUE(bytes.ok()) << bytes.error().toStdString();
    return bytes.valueOr({});
}

QByteArray encodedCall(const MethodCall& call)
{
    const Result<QByteArray> bytes = MethodCodec::encodeCall(call);
    EXPECT_TRUE(bytes.ok()) << call.method.toStdString() << ": " << bytes.error().toStdString();
    return bytes.valueOr({});
}

// One value and its exact encoding, used in both directions. The name shows up in failure messages
// to tell which row broke.
struct Vector
{
    const char* name;
    QVariant value;
    const char* bytes;
};

// Written from the layout in message_codec.h, not from the encoder.
std::vector<Vector> vectors()
{
    // Each value starts with a tag byte, and numbers follow with their lowest byte first. String
    // sizes count UTF-8 bytes, not characters: the two Korean syllables have size 06. Map keys
    // carry a size but no tag, so key "a" is 0161, and they come out in key order even where the
    // initializer lists "b" first. In a top-level list of doubles the tag and count fill offsets 0
    // and 1, so six zero bytes bring the first element to offset 8; the empty list is padded the
    // same way.
    return {
        {"null", QVariant(), "4e"},
        {"false", false, "46"},
        {"true", true, "54"},
        {"int32 zero", 0, "69 00000000"},
        {"int32 minus one", -1, "69 ffffffff"},
        {"int32 bytes in order", 0x12345678, "69 78563412"},
        {"int32 minimum", std::numeric_limits<int>::min(), "69 00000080"},
        {"int64 bytes in order", qlonglong(0x0102030405060708LL), "6c 0807060504030201"},
        {"int64 above 32 bits", qlonglong(1LL << 32), "6c 0000000001000000"},
        {"int64 minus two", qlonglong(-2), "6c feffffffffffffff"},
        {"int64 minimum", std::numeric_limits<qlonglong>::min(), "6c 0000000000000080"},
        {"int64 small stays 64-bit", qlonglong(5), "6c 0500000000000000"},
        {"double one", 1.0, "64 000000000000f03f"},
        {"double tenth", 0.1, "64 9a9999999999b93f"},
        {"double negative zero", -0.0, "64 0000000000000080"},
        {"double infinity", std::numeric_limits<double>::infinity(), "64 000000000000f07f"},
        {"empty string", QString(""), "73 00"},
        {"ascii string", QString("ab"), "73 02 6162"},
        {"korean string", QString::fromUtf8("티보"), "73 06 ed8bb0 ebb3b4"},
        {"string beyond the BMP", QString::fromUtf8("😀"), "73 04 f09f9880"},
        {"string with NUL inside", QString::fromUtf8("a\0b", 3), "73 03 610062"},
        {"empty byte list", QByteArray(), "62 00"},
        {"byte list", QByteArray::fromHex("00ff7f"), "62 03 00ff7f"},
        {"empty list", QVariantList(), "4c 00"},
        {"empty map", QVariantMap(), "4d 00"},
        {"list of every scalar", QVariantList{QVariant(), true, 7, 2.5, QString("x")},
         "4c 05 4e 54 69 07000000 64 0000000000000440 73 0178"},
        {"nested empty collections", QVariantList{QVariantList(), QVariantMap()}, "4c 02 4c00 4d00"},
        {"map keys sorted", QVariantMap{{"b", QVariant()}, {"a", 1}}, "4d 02 0161 69 01000000 0162 4e"},
        {"map with non-ASCII key and nested list",
         QVariantMap{{QString::fromUtf8("é"), QVariantList{true, QString::fromUtf8("é")}}},
         "4d 01 02c3a9 4c 02 54 73 02 c3a9"},
        {"map in list in map", QVariantMap{{"x", QVariantList{QVariantMap{{"y", false}}}}},
         "4d 01 0178 4c 01 4d 01 0179 46"},
        {"empty double list pads too", doubles({}), "44 00 000000000000"},
        {"double list at top level", doubles({1.0}), "44 01 000000000000 000000000000f03f"},
    };
}

} // namespace

TEST(MessageCodec, EncodesEveryTypeByteExactly)
{
    for (const Vector& v : vectors()) {
        const Result<QByteArray> bytes = MessageCodec::encode(v.value);
        // Stops the test here on failure, because the next line reads value().
        ASSERT_TRUE(bytes.ok()) << v.name;
        EXPECT_EQ(bytes.value().toHex(), hex(v.bytes).toHex()) << v.name;
    }
}

TEST(MessageCodec, DecodesEveryVectorToTheSameTypeAndValue)
{
    for (const Vector& v : vectors()) {
        const QVariant value = decoded(hex(v.bytes));
        // The type is compared separately because QVariant's == converts between numeric types: an
        // int 5 equals a qlonglong 5, so a decoder that narrowed small 64-bit numbers would pass
        // the value check alone.
        EXPECT_EQ(value.typeId(), v.value.typeId()) << v.name;
        EXPECT_EQ(value, v.value) << v.name;
    }
    // Bit patterns that == cannot show.
    EXPECT_TRUE(std::signbit(decoded(hex("64 0000000000000080")).toDouble()));
    // NaN is unequal even to itself, so it can't be a row in the vectors and is decoded here
    // alone.
    EXPECT_TRUE(std::isnan(decoded(hex("64 000000000000f87f")).toDouble()));
}

// Sizes are written in groups of seven bits, lowest first, with the high bit set on each group but
// the last. 128 has seven zero low bits, giving 80 and then 01. 300 is 2 * 128 + 44, giving ac (44
// with the high bit) and then 02.
TEST(MessageCodec, LongSizesUseMoreGroups)
{
    const QString s128(128, QLatin1Char('z'));
    EXPECT_EQ(encoded(s128).left(3).toHex(), QByteArray("738001"));
    const QByteArray b300(300, '\x01');
    const QByteArray bytes = encoded(b300);
    EXPECT_EQ(bytes.left(3).toHex(), QByteArray("62ac02"));
    EXPECT_EQ(bytes.size(), 3 + 300);
    EXPECT_EQ(decoded(bytes).toByteArray(), b300);
}

// The padding of a list of doubles depends on where it starts; each of the eight offsets once.
TEST(MessageCodec, AlignsListsOfDoublesFromTheStartOfTheMessage)
{
    // With a prefix of k characters, the tag and count of the double list end at offset 6 + k, and
    // zeros fill up to the next multiple of 8. So k = 0 needs two bytes of padding, k = 2 needs
    // none, k = 3 needs seven and k = 7, ending at 13, needs three.
    const char* expected[8] = {
        "4c02730044020000000000000000f03f00000000000004c0",
        "4c02730178440200000000000000f03f00000000000004c0",
        "4c02730278784402000000000000f03f00000000000004c0",
        "4c027303787878440200000000000000000000000000f03f00000000000004c0",
        "4c027304787878784402000000000000000000000000f03f00000000000004c0",
        "4c027305787878787844020000000000000000000000f03f00000000000004c0",
        "4c027306787878787878440200000000000000000000f03f00000000000004c0",
        "4c027307787878787878784402000000000000000000f03f00000000000004c0",
    };
    for (int k = 0; k < 8; ++k) {
        const QVariant value = QVariantList{QString(k, QLatin1Char('x')), doubles({1.0, -2.5})};
        const QByteArray bytes = encoded(value);
        EXPECT_EQ(bytes.toHex(), QByteArray(expected[k])) << "prefix " << k;
        const QVariant back = decoded(bytes);
        EXPECT_EQ(back.toList().value(1).value<QList<double>>(), (QList<double>{1.0, -2.5})) << "prefix " << k;
        // The first element really sits on an 8-byte boundary of the message.
        EXPECT_EQ(bytes.indexOf(hex("000000000000f03f")) % 8, 0) << "prefix " << k;
    }
}

TEST(MessageCodec, RejectsMalformedMessagesWithAReason)
{
    // Some rows turn on the size arithmetic. 8000 spells zero in two groups where 00 would do. In
    // 8080808008 the fifth group adds 8 << 28, which is 2^31 and one too many. ffffffff07 is
    // exactly 2^31 - 1, so it passes as a size and must fail because no elements follow. In the
    // double list without padding, the first six bytes of the number are taken as padding and just
    // two remain for the element.
    const struct
    {
        const char* name;
        const char* bytes;
    } cases[] = {
        {"empty message", ""},
        {"unknown tag", "00"},
        {"unknown tag inside a list", "4c 01 7a"},
        {"bytes after the value", "4e 4e"},
        {"int32 cut short", "69 010203"},
        {"int64 cut short", "6c 01020304050607"},
        {"double cut short", "64 00000000"},
        {"string longer than the message", "73 05 6162"},
        {"size not in shortest form", "73 8000"},
        {"size of six groups", "73 808080808000"},
        {"size above 2^31 - 1", "62 8080808008"},
        {"invalid UTF-8", "73 01 ff"},
        {"overlong UTF-8", "73 02 c080"},
        {"UTF-8 surrogate", "73 03 eda080"},
        {"invalid UTF-8 in a map key", "4d 01 01ff 4e"},
        {"repeated map key", "4d 02 0161 4e 0161 54"},
        {"list counts more than it holds", "4c 05 4e"},
        {"map counts more than it holds", "4d 7f 0161 4e"},
        {"huge list count", "4c ffffffff07"},
        {"double list without padding", "44 01 000000000000f03f"},
        {"double list with non-zero padding", "44 01 000000000001 000000000000f03f"},
        {"double list cut short", "44 02 000000000000 000000000000f03f"},
    };
    for (const auto& c : cases) {
        const Result<QVariant> value = MessageCodec::decode(hex(c.bytes));
        EXPECT_FALSE(value.ok()) << c.name;
        // A refusal must also carry a text, since the error string is what a caller can report.
        EXPECT_FALSE(value.error().isEmpty()) << c.name;
    }
}

// Works because tags, sizes and counts fix how long a message is, so no valid message is the
// beginning of another. A decoder that accepted a short read anywhere would be caught at some cut.
TEST(MessageCodec, EveryCutOfAValidMessageIsRejected)
{
    for (const Vector& v : vectors()) {
        const QByteArray bytes = hex(v.bytes);
        // Starts at the empty message and stops one byte short of the whole one, which is valid.
        for (qsizetype n = 0; n < bytes.size(); ++n) {
            EXPECT_FALSE(MessageCodec::decode(bytes.left(n)).ok()) << v.name << " cut at " << n;
        }
    }
}

// Encoder and decoder must agree on the limit: kMaxDepth lists around a scalar are accepted, and
// one more is refused on both sides. If they differed, one side could produce a message the other
// turns down.
TEST(MessageCodec, NestingIsBounded)
{
    QVariant deep = 1;
    // Each pass wraps the value in one more list, so the 1 ends up inside exactly kMaxDepth lists.
    for (int i = 0; i < MessageCodec::kMaxDepth; ++i)
        deep = QVariantList{deep};
    EXPECT_FALSE(encoded(deep).isEmpty());
    const Result<QByteArray> tooDeepValue = MessageCodec::encode(QVariantList{deep});
    EXPECT_FALSE(tooDeepValue.ok());
    EXPECT_FALSE(tooDeepValue.error().isEmpty());

    // Builds the bytes directly, since the encoder refuses this depth. Each 'L' is tag 4c and
    // gains a count of 1, and 'N' is the null at the centre; a depth of two would read 4c 01 4c 01
    // 4e.
    QByteArray tooDeep = QByteArray(MessageCodec::kMaxDepth + 1, 'L').replace("L", "L\x01") + "N";
    EXPECT_FALSE(MessageCodec::decode(tooDeep).ok());
    QByteArray allowed = QByteArray(MessageCodec::kMaxDepth, 'L').replace("L", "L\x01") + "N";
    const Result<QVariant> allowedValue = MessageCodec::decode(allowed);
    EXPECT_TRUE(allowedValue.ok()) << allowedValue.error().toStdString();
}

// The type decides, not the value: an unsigned 5 would fit an int32 and is still refused rather
// than converted. The last two rows hide such a value inside a list and a map, where it must fail
// the whole message.
TEST(MessageCodec, RefusesTypesWithoutATag)
{
    const QVariant refused[] = {QVariant(5u), QVariant(qulonglong(5)), QVariant(1.5f), QVariant(QStringList{"a"}),
                                QVariant(QVariantHash{{"a", 1}}), QVariantList{1, QVariant(5u)},
                                QVariantMap{{"a", QVariant(QChar('x'))}}};
    for (const QVariant& value : refused) {
        const Result<QByteArray> bytes = MessageCodec::encode(value);
        EXPECT_FALSE(bytes.ok()) << value.typeName();
        EXPECT_FALSE(bytes.error().isEmpty()) << value.typeName();
    }
}

TEST(MethodCodec, EncodesCallsAndRepliesByteExactly)
{
    // A call is 63, the method name with its size but no string tag, then one value; a missing
    // argument is sent as null. In the "cells" row the double list's tag and count end at offset
    // 32 of the whole message, so no padding appears. Counted from the argument, which starts at
    // offset 7, they would end at 25 and need seven bytes.
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* expected;
    } cases[] = {
        {"call without argument", encodedCall({"appVersion", {}}), "63 0a 61707056657273696f6e 4e"},
        {"call with a bool", encodedCall({"pin", true}), "63 03 70696e 54"},
        {"call aligns doubles from the envelope",
         encodedCall({"cells", QVariantMap{{"cells", doubles({3.0})}, {"alpha", 0.25}}}),
         "630563656c6c734d0205616c70686164000000000000d03f0563656c6c7344010000000000000840"},
        {"success", MethodCodec::encodeReply(MethodReply::success(QString("0.9.40+41"))),
         "72 73 09 302e392e34302b3431"},
        {"success without value", MethodCodec::encodeReply(MethodReply::success()), "72 4e"},
        {"error", MethodCodec::encodeReply(MethodReply::error("bad", "no", 3)),
         "65 03 626164 73 02 6e6f 69 03000000"},
        {"error without message", MethodCodec::encodeReply(MethodReply::error("x")), "65 01 78 4e 4e"},
        {"not implemented", MethodCodec::encodeReply(MethodReply::notImplemented()), "75"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes.toHex(), hex(c.expected).toHex()) << c.name;
}

// The input is written out by hand, so a mistake shared by encoder and decoder can't cancel itself
// out.
TEST(MethodCodec, DecodesWhatItEncodes)
{
    const Result<MethodCall> call = MethodCodec::decodeCall(hex("63 03 70696e 54"));
    ASSERT_TRUE(call.ok());
    EXPECT_EQ(call.value().method, "pin");
    EXPECT_EQ(call.value().argument, QVariant(true));

    const Result<MethodReply> error = MethodCodec::decodeReply(hex("65 03 626164 73 02 6e6f 69 03000000"));
    ASSERT_TRUE(error.ok());
    EXPECT_EQ(error.value().kind, MethodReply::Kind::Error);
    EXPECT_EQ(error.value().errorCode, "bad");
    EXPECT_EQ(error.value().errorMessage, "no");
    EXPECT_EQ(error.value().errorDetails, QVariant(3));

    const Result<MethodReply> success = MethodCodec::decodeReply(hex("72 73 01 61"));
    ASSERT_TRUE(success.ok());
    EXPECT_TRUE(success.value().isSuccess());
    EXPECT_EQ(success.value().value, QVariant(QString("a")));

    // A reply of no bytes at all is read as not implemented, just like the tag 75.
    for (const char* notImplemented : {"75", ""}) {
        const Result<MethodReply> reply = MethodCodec::decodeReply(hex(notImplemented));
        ASSERT_TRUE(reply.ok());
        EXPECT_EQ(reply.value().kind, MethodReply::Kind::NotImplemented);
    }
}

TEST(MethodCodec, RejectsMalformedEnvelopes)
{
    // In order: nothing at all, a reply's tag, an empty method name, a missing argument, a second
    // value after the argument, and a name that isn't UTF-8.
    for (const char* bad : {"", "72 4e", "63 00 4e", "63 03 70696e", "63 03 70696e 54 54", "63 03 70ff6e 4e"}) {
        const Result<MethodCall> call = MethodCodec::decodeCall(hex(bad));
        EXPECT_FALSE(call.ok()) << bad;
        EXPECT_FALSE(call.error().isEmpty()) << bad;
    }
    // The empty message is absent here because it is a valid reply. The last two rows are errors
    // whose message is an int32 instead of a string or null, and whose details are missing.
    for (const char* bad : {"63 03 70696e 54", "75 4e", "72", "72 4e 4e", "65 01 78 69 01000000 4e", "65 01 78 4e"}) {
        const Result<MethodReply> reply = MethodCodec::decodeReply(hex(bad));
        EXPECT_FALSE(reply.ok()) << bad;
        EXPECT_FALSE(reply.error().isEmpty()) << bad;
    }
    EXPECT_FALSE(MethodCodec::encodeCall({"", 1}).ok());
    EXPECT_FALSE(MethodCodec::encodeCall({"x", QVariant(5u)}).ok());
}

// encodeReply returns plain bytes and not a Result, so it reports the failure inside the reply.
// The caller still gets an answer it can decode.
TEST(MethodCodec, AResultThatCannotBeEncodedBecomesAnErrorReply)
{
    const Result<MethodReply> reply =
        MethodCodec::decodeReply(MethodCodec::encodeReply(MethodReply::success(QVariant(5u))));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.value().kind, MethodReply::Kind::Error);
    EXPECT_EQ(reply.value().errorCode, "unencodable_result");
}

TEST(MessageCodec, ALargeByteListSharesTheMessageItCameInAndOutlivesIt)
{
    const QByteArray picture(256 * 1024, '\x5a');
    // Declared outside the block so that it outlives the message it was decoded from.
    QVariant value;
    {
        const QByteArray message = encoded(QVariantMap{{"px", picture}, {"tag", QByteArray("ab")}});
        value = decoded(message);
        const QByteArray px = value.toMap().value("px").toByteArray();
        // Inside the message's own buffer: no copy was made.
        EXPECT_GE(px.constData(), message.constData());
        EXPECT_LE(px.constData() + px.size(), message.constData() + message.size());
        EXPECT_EQ(value.toMap().value("tag").toByteArray(), "ab");
    }
    // The message variable is gone by now; the shared buffer lives on because the decoded value
    // still refers to it.
    const QByteArray px = value.toMap().value("px").toByteArray();
    EXPECT_EQ(px, picture);

    // Writing to the shared bytes makes them the reader's own; the message stays as it was.
    const QByteArray message = encoded(QVariantList{picture});
    QByteArray own = decoded(message).toList().value(0).toByteArray();
    // The non-const access detaches first, because the message still refers to the same buffer.
    // Decoding the message again below shows that its bytes did not change.
    own[0] = 'x';
    EXPECT_EQ(decoded(message).toList().value(0).toByteArray(), picture);

    // A view of raw bytes has no buffer to share: the value is a copy that outlives it.
    QByteArray storage = encoded(picture);
    const Result<QVariant> fromView = MessageCodec::decode(QByteArrayView(storage));
    // Overwrites the storage before the value is read, so a result that still pointed into it
    // would show zeros.
    storage.fill('\0');
    ASSERT_TRUE(fromView.ok());
    EXPECT_EQ(fromView.value().toByteArray(), picture);
}

// A call with room for a picture, filled in place: the same bytes as the call encoded with the
// picture, the room aligned, and a list of doubles after the room padded as in the whole message.
TEST(MethodCodec, ACallWithRoomFilledInPlaceIsTheCallWithItsBytes)
{
    // Hides the helper of the same name, which is why the lists are wrapped with fromValue below.
    // Keys are sorted, so "a" lies before the picture and "z" after it.
    const QList<double> doubles{1.5, -2.0};
    // Covers an empty room, one whose odd size shifts the padding of "z", and one whose size takes
    // three groups, being above 16383.
    for (const qsizetype size : {qsizetype(0), qsizetype(3), qsizetype(70'001)}) {
        const QByteArray picture(size, '\x7e');
        const auto argument = [&](const QVariant& px) {
            return QVariantMap{{"a", QVariant::fromValue(doubles)}, {"h", 9}, {"px", px}, {"z", QVariant::fromValue(doubles)}};
        };
        const Result<PlacedCall> placed =
            MethodCodec::encodeCallWithRoom({"layerFrame", argument(QVariant::fromValue(ChannelRoom{size}))}, 64);
        ASSERT_TRUE(placed.ok()) << placed.error().toStdString();
        EXPECT_EQ(placed.value().roomSize, size);
        // This alignment is of the address in memory, unlike the padding of doubles, which counts
        // from the start of the message. It adds no bytes to the message, as the comparison with
        // the plain call shows.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(placed.value().room()) % 64, 0u) << size;
        std::memset(placed.value().room(), '\x7e', size_t(size));
        const Result<QByteArray> plain = MethodCodec::encodeCall({"layerFrame", argument(picture)});
        ASSERT_TRUE(plain.ok());
        EXPECT_EQ(placed.value().message, plain.value()) << size;
    }

    // A PlacedCall describes a single room, so an argument with none or with two is refused.
    const Result<PlacedCall> none = MethodCodec::encodeCallWithRoom({"layerFrame", QVariantMap{{"w", 1}}}, 64);
    EXPECT_FALSE(none.ok());
    const QVariant room = QVariant::fromValue(ChannelRoom{4});
    const Result<PlacedCall> two = MethodCodec::encodeCallWithRoom({"layerFrame", QVariantList{room, room}}, 64);
    EXPECT_FALSE(two.ok());
}
