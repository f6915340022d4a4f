/*
 * Runs MethodChannel over messengers linked within one process, with a host side and an app side.
 * A call is encoded, waits for the event loop, reaches the peer's handler for that channel name,
 * and the answer given through MethodResult travels back to the reply callback. Nothing is
 * delivered until events are processed, so tests wait on a condition before they check results.
 * The later tests follow picture buffers by address, to show when memory is shared, reused or
 * released.
 */
#include "channel/method_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstring>
#include <optional>

using namespace tivomer;

namespace {

// Processes events in slices of up to 10 ms until the condition holds or the time is up. The
// condition is asked once more at the end, so a change made by the last slice still counts. A
// QCoreApplication must exist.
bool waitUntil(const std::function<bool()>& done, int ms = 2000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// The messengers are declared before the channels because the channels are constructed on them;
// destruction runs the other way round, channels first. Neither side has a handler until a test
// sets one.
struct Linked
{
    InProcessMessenger host;
    InProcessMessenger app;
    MethodChannel hostChannel{host, "mirovat/desktop"};
    MethodChannel appChannel{app, "mirovat/desktop"};
    Linked() { InProcessMessenger::link(host, app); }
};

// Gives an empty optional if no reply comes within waitUntil's two seconds, so tests assert the
// result before they read it.
std::optional<MethodReply> call(MethodChannel& channel, const QString& method, const QVariant& argument = {})
{
    std::optional<MethodReply> reply;
    channel.invokeMethod(method, argument, [&](const MethodReply& r) { reply = r; });
    waitUntil([&] { return reply.has_value(); });
    return reply;
}

} // namespace

TEST(MethodChannel, CallsTravelBothWaysWithReplies)
{
    Linked l;
    QList<MethodCall> seenByHost, seenByApp;
    l.hostChannel.setMethodCallHandler([&](const MethodCall& c, MethodResult r) {
        seenByHost.append(c);
        if (c.method == "appVersion")
            r.success(QString("0.9.40+41"));
        else
            r.notImplemented();
    });
    l.appChannel.setMethodCallHandler([&](const MethodCall& c, MethodResult r) {
        seenByApp.append(c);
        r.success();
    });

    auto version = call(l.appChannel, "appVersion");
    ASSERT_TRUE(version);
    EXPECT_TRUE(version->isSuccess());
    EXPECT_EQ(version->value, QVariant(QString("0.9.40+41")));

    // Method names are case-sensitive: this one reaches the host's handler, which does not know
    // it. That is why the host has seen two calls at the end.
    auto unknown = call(l.appChannel, "AppVersion");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->kind, MethodReply::Kind::NotImplemented);

    const QVariantMap point{{"x", 1.5}, {"y", 2.0}};
    auto clicked = call(l.hostChannel, "click", point);
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(clicked->isSuccess());
    ASSERT_EQ(seenByApp.size(), 1);
    EXPECT_EQ(seenByApp[0].method, "click");
    EXPECT_EQ(seenByApp[0].argument, QVariant(point));
    EXPECT_EQ(seenByHost.size(), 2);
}

TEST(MethodChannel, DeliveryWaitsForTheEventLoop)
{
    Linked l;
    int handled = 0;
    l.appChannel.setMethodCallHandler([&](const MethodCall&, MethodResult r) {
        ++handled;
        r.success();
    });
    bool replied = false;
    l.hostChannel.invokeMethod("link", QString("mirovat://team/join?code=1"), [&](const MethodReply&) { replied = true; });
    // No events have been processed since the call was made, so the handler can't have run yet.
    EXPECT_EQ(handled, 0);
    ASSERT_TRUE(waitUntil([&] { return replied; }));
    EXPECT_EQ(handled, 1);
    // Fire and forget: no reply handler at all.
    l.hostChannel.invokeMethod("link", QString("mirovat://x"));
    EXPECT_TRUE(waitUntil([&] { return handled == 2; }));
}

TEST(MethodChannel, MissingHandlersAndPeersAnswerNotImplemented)
{
    Linked l;
    auto reply = call(l.appChannel, "pin");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, MethodReply::Kind::NotImplemented);

    l.hostChannel.setMethodCallHandler([](const MethodCall&, MethodResult r) { r.success(true); });
    // An empty handler removes the previous one. If the old one stayed, the reply would be a
    // success with true.
    l.hostChannel.setMethodCallHandler({});
    reply = call(l.appChannel, "pin");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, MethodReply::Kind::NotImplemented);

    // Never linked, so there is no peer; the call still gets an answer and does not hang.
    InProcessMessenger alone;
    MethodChannel lonely(alone, "mirovat/desktop");
    reply = call(lonely, "pin");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, MethodReply::Kind::NotImplemented);
}

TEST(MethodChannel, OtherChannelNamesDoNotReachTheHandler)
{
    Linked l;
    int handled = 0;
    l.hostChannel.setMethodCallHandler([&](const MethodCall&, MethodResult r) {
        ++handled;
        r.success();
    });
    // Shares the app's messenger with appChannel, so the name alone keeps this call from the
    // host's handler.
    MethodChannel other(l.app, "mirovat/other");
    auto reply = call(other, "pin");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->kind, MethodReply::Kind::NotImplemented);
    EXPECT_EQ(handled, 0);
}

TEST(MethodChannel, OnlyTheFirstAnswerCountsAndASilentHandlerStillAnswers)
{
    Linked l;
    l.hostChannel.setMethodCallHandler([](const MethodCall& c, MethodResult r) {
        if (c.method == "twice") {
            r.success(1);
            r.success(2);
            r.error("late");
        }
        // "silent" drops its result unanswered.
    });
    int replies = 0;
    std::optional<MethodReply> first;
    l.appChannel.invokeMethod("twice", {}, [&](const MethodReply& r) {
        ++replies;
        first = r;
    });
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    // One more pass gives a wrongly sent second reply the chance to arrive before the count is
    // checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(replies, 1);
    EXPECT_EQ(first->value, QVariant(1));

    // The handler lets its MethodResult go without answering, and the caller gets the error
    // no_reply instead of waiting for ever.
    auto silent = call(l.appChannel, "silent");
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->kind, MethodReply::Kind::Error);
    EXPECT_EQ(silent->errorCode, "no_reply");
}

TEST(MethodChannel, BadMessagesGetErrorReplies)
{
    Linked l;
    int handled = 0;
    l.hostChannel.setMethodCallHandler([&](const MethodCall&, MethodResult r) {
        ++handled;
        r.success();
    });
    // Raw garbage on the channel's name.
    std::optional<QByteArray> raw;
    // 63 is the tag of a call, and ff is a size byte that announces another one which never comes.
    // The messenger is used directly, because a channel would encode a proper call.
    l.app.send("mirovat/desktop", QByteArray::fromHex("63ff"), [&](const QByteArray& b) { raw = b; });
    ASSERT_TRUE(waitUntil([&] { return raw.has_value(); }));
    const Result<MethodReply> decoded = MethodCodec::decodeReply(*raw);
    ASSERT_TRUE(decoded.ok());
    const MethodReply& reply = decoded.value();
    EXPECT_EQ(reply.kind, MethodReply::Kind::Error);
    EXPECT_EQ(reply.errorCode, "bad_call");
    EXPECT_EQ(handled, 0);

    // An argument that has no tag never leaves.
    std::optional<MethodReply> refused;
    l.appChannel.invokeMethod("x", QVariant(3u), [&](const MethodReply& r) { refused = r; });
    // Checked without waiting: the refusal reaches the callback before invokeMethod returns,
    // unlike replies from a peer.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->errorCode, "bad_argument");

    // A reply that cannot be read.
    l.host.setMessageHandler("raw", [](const QByteArray&, BinaryMessenger::Responder respond) {
        // The tag of a success with no value after it, which decodeReply refuses.
        respond(QByteArray::fromHex("72"));
    });
    MethodChannel rawChannel(l.app, "raw");
    auto unreadable = call(rawChannel, "x");
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->errorCode, "bad_reply");
}

TEST(MethodChannel, AReplyToAGoneSenderIsDropped)
{
    InProcessMessenger host;
    MethodChannel hostChannel(host, "c");
    std::optional<MethodResult> kept;
    // Keeps the result beyond the handler's return so that it can be answered after the sender is
    // gone.
    hostChannel.setMethodCallHandler([&](const MethodCall&, MethodResult r) { kept = r; });
    bool replied = false;
    {
        InProcessMessenger app;
        InProcessMessenger::link(host, app);
        MethodChannel appChannel(app, "c");
        appChannel.invokeMethod("x", {}, [&](const MethodReply&) { replied = true; });
        ASSERT_TRUE(waitUntil([&] { return kept.has_value(); }));
    }
    // The app's channel and messenger were destroyed at the end of the block. The answer must go
    // nowhere, and the pass through the event loop below would bring out a late delivery.
    kept->success(1);
    QCoreApplication::processEvents();
    EXPECT_FALSE(replied);
}

// Pictures sent one after another, the receiver keeping the last one as a layer window does: once
// it lets go of a picture, that message's buffer carries a later one, and a picture still held is
// never written over.
TEST(MethodChannel, PictureMessagesReuseBuffersTheReceiverHasLetGo)
{
    Linked l;
    QByteArray held;
    char heldFill = 0;
    QList<const char*> seen;
    int broken = 0;
    l.hostChannel.setMethodCallHandler([&](const MethodCall& c, MethodResult r) {
        const QByteArray px = c.argument.toMap().value("px").toByteArray();
        // Checks the old picture while the new one has already arrived. Had the new message been
        // written into the held buffer, its bytes would no longer all match heldFill.
        if (!held.isEmpty() && held.count(heldFill) != held.size())
            ++broken;
        if (px.count(px.at(0)) != px.size())
            ++broken;
        // Lets go of the previous picture, which frees its buffer for a later message. With
        // buffers A and B: picture 0 travels in A, picture 1 in B because A is held, and picture 2
        // in A again.
        held = px;
        heldFill = px.at(0);
        // Kept purely to compare addresses; the bytes behind an old one may belong to a later
        // picture.
        seen.append(px.constData());
        r.success();
    });
    const int frames = 6;
    for (int i = 0; i < frames; ++i) {
        const QByteArray picture(2 * 1024 * 1024, char('a' + i));
        auto reply = call(l.appChannel, "layerFrame", QVariantMap{{"w", 1024}, {"h", 512}, {"px", picture}});
        ASSERT_TRUE(reply && reply->isSuccess()) << i;
    }
    ASSERT_EQ(seen.size(), frames);
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(held, QByteArray(2 * 1024 * 1024, char('a' + frames - 1)));
    // Two buffers take turns: the one the receiver holds and the one it let go of.
    for (int i = 2; i < frames; ++i)
        EXPECT_EQ(seen[i], seen[i - 2]) << i;
    EXPECT_NE(seen[1], seen[0]);
}

// Two kinds of picture on one channel (the calendar's layer and the today panel): a small one never
// travels in, and so never holds on to, a buffer made for a large one.
TEST(MethodChannel, SmallPicturesDoNotTakeLargeBuffers)
{
    Linked l;
    QByteArray layer, panel;
    qsizetype largestPanelRoom = 0;
    l.hostChannel.setMethodCallHandler([&](const MethodCall& c, MethodResult r) {
        const QByteArray px = c.argument.toMap().value("px").toByteArray();
        if (c.method == "panelFrame") {
            panel = px;
            // capacity() tells the room of the buffer behind the picture, not the picture's
            // length. The largest one is kept, since a single panel in a layer's buffer is enough
            // to fail.
            largestPanelRoom = std::max(largestPanelRoom, px.capacity());
        } else
            layer = px;
        r.success();
    });
    // Large and small pictures alternate, so a buffer let go by the layer may be on offer when a
    // panel is sent.
    for (int i = 0; i < 6; ++i) {
        auto big = call(l.appChannel, "layerFrame", QVariantMap{{"px", QByteArray(8 << 20, char('a' + i))}});
        auto small = call(l.appChannel, "panelFrame", QVariantMap{{"px", QByteArray(2 << 20, char('A' + i))}});
        ASSERT_TRUE(big && big->isSuccess() && small && small->isSuccess()) << i;
    }
    // The bound lies between the two sizes: a panel has 2 MiB, while a buffer made for a layer has
    // at least 8 MiB.
    EXPECT_LT(largestPanelRoom, 4 << 20);
    EXPECT_EQ(layer, QByteArray(8 << 20, 'f'));
    EXPECT_EQ(panel, QByteArray(2 << 20, 'F'));
}

// A call encoded with room and filled in place reaches the receiver in that very buffer, and the
// sender can tell when the receiver has let go of it.
TEST(MethodChannel, APlacedCallArrivesInItsOwnBuffer)
{
    Linked l;
    QByteArray held;
    l.hostChannel.setMethodCallHandler([&](const MethodCall& c, MethodResult r) {
        held = c.argument.toMap().value("px").toByteArray();
        r.success(c.argument.toMap().value("w"));
    });
    const qsizetype size = 1 << 20;
    Result<PlacedCall> placed = MethodCodec::encodeCallWithRoom(
        {"layerFrame", QVariantMap{{"w", 512}, {"h", 512}, {"px", QVariant::fromValue(ChannelRoom{size})}}}, 64);
    ASSERT_TRUE(placed.ok());
    // The room must be filled before the message is sent, because the receiver will read these
    // same bytes.
    std::memset(placed.value().room(), 'q', size_t(size));
    std::optional<MethodReply> reply;
    l.appChannel.invokeEncoded(placed.value().message, [&](const MethodReply& r) { reply = r; });
    ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
    ASSERT_TRUE(reply->isSuccess());
    EXPECT_EQ(reply->value.toInt(), 512);
    // Equal addresses show that the picture was not copied anywhere between sender and receiver.
    EXPECT_EQ(held.constData(), placed.value().room());
    EXPECT_EQ(held, QByteArray(size, 'q'));
    // While the receiver holds the picture, it shares the message's buffer, so the message isn't
    // detached. Clearing held drops the last other reference, which also shows that the channel
    // keeps none of its own.
    EXPECT_FALSE(placed.value().message.isDetached());
    held = QByteArray();
    EXPECT_TRUE(placed.value().message.isDetached());
}
