// A stand-in application library for the host's tests. The host loads it from data/ like the real
// one; it reports what it sees to the file named by TIVOMER_TEST_APP_REPORT, one JSON object a line:
// its arguments, its first paint, the host's calls, and in the mode "probe" the host's replies.
#include "channel/app_entry.h"
#include "channel/method_channel.h"
#include "channel/window_manager.h"
#include "app/platform/desktop_window.h"
#include "app/platform/preference_store.h"

#include <QEvent>
#include <QMouseEvent>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

using namespace tivomer;

namespace {

void report(const QJsonObject& line)
{
    QFile file(qEnvironmentVariable("TIVOMER_TEST_APP_REPORT"));
    if (file.fileName().isEmpty() || !file.open(QIODevice::Append))
        return;
    file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
}

QJsonValue toJson(const QVariant& value)
{
    if (value.typeId() == MessageCodec::doubleListTypeId()) {
        QJsonArray array;
        for (double d : value.value<QList<double>>())
            array.append(d);
        return array;
    }
    return QJsonValue::fromVariant(value);
}

QString kindName(MethodReply::Kind kind)
{
    switch (kind) {
    case MethodReply::Kind::Success:
        return QStringLiteral("success");
    case MethodReply::Kind::Error:
        return QStringLiteral("error");
    case MethodReply::Kind::NotImplemented:
        return QStringLiteral("notImplemented");
    }
    return {};
}

class Screen final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (!_painted) {
            _painted = true;
            report({{"event", "firstPaint"}, {"windowVisible", window()->isVisible()}});
        }
        QPainter(this).fillRect(rect(), QColor(40, 90, 160));
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        report({{"event", "press"}, {"x", e->position().x()}, {"y", e->position().y()}});
    }
    bool event(QEvent* e) override
    {
        if (e->type() == QEvent::Show && !_shownReported && window()->isVisible()) {
            _shownReported = true;
            const QRect g = window()->geometry();
            report({{"event", "shown"}, {"geometry", QJsonArray{g.x(), g.y(), g.width(), g.height()}}});
        }
        return QWidget::event(e);
    }

private:
    bool _painted = false;
    bool _shownReported = false;
};

struct Probe
{
    QString method;
    QVariant argument;
};

void runProbes(MethodChannel& channel, std::shared_ptr<QList<Probe>> probes)
{
    if (probes->isEmpty()) {
        report({{"event", "probesDone"}});
        return;
    }
    const Probe probe = probes->takeFirst();
    channel.invokeMethod(probe.method, probe.argument, [&channel, probe, probes](const MethodReply& reply) {
        report({{"event", "reply"},
                {"method", probe.method},
                {"kind", kindName(reply.kind)},
                {"value", toJson(reply.value)}});
        runProbes(channel, probes);
    });
}

std::unique_ptr<MethodChannel> desktopChannel;

// Between DesktopWindow and the host: reports each call DesktopWindow sends and the host's reply.
class RecordingMessenger final : public BinaryMessenger
{
public:
    explicit RecordingMessenger(BinaryMessenger& inner) : _inner(inner) {}

    void send(const QString& channel, const QByteArray& message, ReplyHandler onReply) override
    {
        const MethodCall call = MethodCodec::decodeCall(message).valueOr({});
        report({{"event", "sent"}, {"method", call.method}, {"argument", toJson(call.argument)}});
        _inner.send(channel, message, [call, onReply](const QByteArray& bytes) {
            const MethodReply reply = MethodCodec::decodeReply(bytes).valueOr({});
            report({{"event", "hostReply"},
                    {"method", call.method},
                    {"kind", kindName(reply.kind)},
                    {"value", toJson(reply.value)}});
            if (onReply)
                onReply(bytes);
        });
    }
    void setMessageHandler(const QString& channel, MessageHandler handler) override
    {
        _inner.setMessageHandler(channel, std::move(handler));
    }

private:
    BinaryMessenger& _inner;
};

std::unique_ptr<RecordingMessenger> recording;
std::unique_ptr<PreferenceStore> prefs;

// Kept out of the coroutine: clang 14 with the sanitizers cannot compile initializer lists in one.
void exerciseDesktopWindow(DesktopWindow& window)
{
    report({{"event", "initDone"}});
    const QRectF area(10, 20, 300, 40);
    window.setMouseArea(area);
    window.setMouseArea(area);
    window.setMouseArea(QRectF(10, 20, 300, 41));
    window.setHeaderHeight(76.3);
    window.setHeaderHeight(76.5);
}

void reportDesktopResults(const std::optional<QString>& version, WindowManager* windowManager)
{
    report({{"event", "appVersion"}, {"value", version ? QJsonValue(*version) : QJsonValue()}});
    // Leaving the taskbar keeps the window shown, with its class.
    windowManager->setSkipTaskbar(true);
    const QRectF b = windowManager->bounds();
    report({{"event", "desktopDone"}, {"bounds", QJsonArray{b.x(), b.y(), b.width(), b.height()}}});
}

QCoro::Task<> driveDesktopWindow(WindowManager* windowManager)
{
    DesktopWindow& window = DesktopWindow::shared();
    co_await window.init(*recording, *windowManager, *prefs);
    exerciseDesktopWindow(window);
    const std::optional<QString> version = co_await window.appVersion();
    reportDesktopResults(version, windowManager);
}

} // namespace

extern "C" Q_DECL_EXPORT int tivomer_app_main(const AppEntryContext* context)
{
    if (!context || context->version != 1 || !context->messenger || !context->view)
        return 2;
    report({{"event", "started"}, {"arguments", QJsonArray::fromStringList(context->arguments)}});

    auto* layout = new QVBoxLayout(context->view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Screen(context->view));

    if (qEnvironmentVariable("TIVOMER_TEST_APP_MODE") == QLatin1String("desktop")) {
        recording = std::make_unique<RecordingMessenger>(*context->messenger);
        prefs = std::make_unique<PreferenceStore>(qEnvironmentVariable("TIVOMER_TEST_APP_PREFS"));
        QTimer::singleShot(0, [wm = context->windowManager] { driveDesktopWindow(wm); });
        return 0;
    }

    desktopChannel = std::make_unique<MethodChannel>(*context->messenger, QStringLiteral("mirovat/desktop"));
    desktopChannel->setMethodCallHandler([](const MethodCall& call, MethodResult result) {
        report({{"event", "call"}, {"method", call.method}, {"argument", toJson(call.argument)}});
        result.success();
    });

    if (qEnvironmentVariable("TIVOMER_TEST_APP_MODE") == QLatin1String("probe")) {
        auto probes = std::make_shared<QList<Probe>>(QList<Probe>{
            {"appVersion", {}},
            {"setMouseArea", QVariantMap{{"x", 1.0}, {"y", 2}, {"w", 30.5}, {"h", 40}}},
            {"setMouseArea", {}},
            {"setHeaderHeight", 80.0},
            {"setHeaderHeight", 76},
            {"pin", {}},
            {"unpin", {}},
            {"setInteractive", true},
            {"layerFrame", QVariantMap{{"w", 1}, {"h", 1}, {"px", QByteArray(4, '\0')}}},
            {"cells", QVariantMap{{"cells", QVariant::fromValue(QList<double>{0, 0, 10, 10})}, {"alpha", 0.2}}},
            {"panelFrame", QVariantMap{{"w", 1}, {"h", 1}, {"corner", 3}, {"px", QByteArray(4, '\0')}}},
            {"panelHide", {}},
            {"trayLabels", QVariantMap{{"tip", "t"}}},
            {"AppVersion", {}},
        });
        QTimer::singleShot(0, [probes] { runProbes(*desktopChannel, probes); });
    }
    // Pinned with a header band and a mouse area, for the tests of click-through.
    if (qEnvironmentVariable("TIVOMER_TEST_APP_MODE") == QLatin1String("pin")) {
        auto probes = std::make_shared<QList<Probe>>(QList<Probe>{
            {"setHeaderHeight", 76.0},
            {"setMouseArea", QVariantMap{{"x", 600.0}, {"y", 100.0}, {"w", 200.0}, {"h", 100.0}}},
            {"pin", {}},
        });
        QTimer::singleShot(0, [probes] { runProbes(*desktopChannel, probes); });
    }
    return 0;
}
