#include "app/platform/desktop_window.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/platform/preference_store.h"
#include "app/platform/signal_wait.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <cmath>

namespace tivomer {

namespace {

Q_LOGGING_CATEGORY(windowLog, "tivomer.home.window", QtInfoMsg)

bool isPlainNumber(const QVariant& v)
{
    const int t = v.typeId();
    return t == QMetaType::Int || t == QMetaType::LongLong || t == QMetaType::Double;
}

// "x" and "y" of a map as a point; none when either is missing or not a number.
std::optional<QPointF> pointOf(const QVariantMap& map)
{
    const QVariant x = map.value(QStringLiteral("x"));
    const QVariant y = map.value(QStringLiteral("y"));
    if (!isPlainNumber(x) || !isPlainNumber(y))
        return std::nullopt;
    return QPointF(x.toDouble(), y.toDouble());
}

// The number's shortest decimal text with at least one digit after the point.
QString boundsText(double value)
{
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

// Built outside the coroutines: GCC 12 cannot keep an initializer list alive across a suspension.
QVariant frameArgument(int width, int height, std::optional<int> corner, const QByteArray& pixels)
{
    QVariantMap map{{QStringLiteral("w"), width}, {QStringLiteral("h"), height}, {QStringLiteral("px"), pixels}};
    if (corner)
        map.insert(QStringLiteral("corner"), *corner);
    return map;
}

QVariant roomyFrameArgument(QSize pixels)
{
    const qsizetype bytes = qsizetype(pixels.width()) * pixels.height() * 4;
    return QVariantMap{{QStringLiteral("w"), pixels.width()}, {QStringLiteral("h"), pixels.height()},
                       {QStringLiteral("px"), QVariant::fromValue(ChannelRoom{bytes})}};
}

QVariant cellsArgument(const QList<double>& cells, double alpha)
{
    return QVariantMap{{QStringLiteral("cells"), QVariant::fromValue(cells)}, {QStringLiteral("alpha"), alpha}};
}

WindowManager::Options windowOptions()
{
    return {DesktopWindow::kSize, DesktopWindow::kMinimumSize, tivomer::tr(QStringLiteral("티보메르")), true};
}

void forceFramesLater(QObject* context, std::function<void()> force)
{
    for (int ms : {30, 150, 500})
        QTimer::singleShot(ms, context, force);
}

// Stored bounds must leave at least this much of the window on some screen to be restored.
constexpr double kMinVisible = 50;

} // namespace

DesktopCallError::DesktopCallError(const QString& method, const MethodReply& r)
    : std::runtime_error(QStringLiteral("the host failed \"%1\": %2 %3")
                             .arg(method, r.errorCode, r.errorMessage)
                             .toStdString()),
      reply(r)
{
}

LayerFrameMessage::LayerFrameMessage(QSize pixels) : _size(pixels)
{
    if (pixels.isEmpty())
        throw std::invalid_argument("a layer frame needs pixels");
    Result<PlacedCall> call = MethodCodec::encodeCallWithRoom({QStringLiteral("layerFrame"), roomyFrameArgument(pixels)}, 64);
    if (!call)
        throw std::invalid_argument(call.error().toStdString());
    _call = std::move(call.value());
}

DesktopWindow::DesktopWindow(QObject* parent) : QObject(parent) {}

DesktopWindow::~DesktopWindow() = default;

DesktopWindow& DesktopWindow::shared()
{
    static DesktopWindow* instance = new DesktopWindow;
    return *instance;
}

QCoro::Task<> DesktopWindow::init(BinaryMessenger& messenger, WindowManager& windowManager, PreferenceStore& prefs)
{
    _prefs = &prefs;
    _windowManager = &windowManager;
    _channel = std::make_unique<MethodChannel>(messenger, QString::fromLatin1(kChannel));
    _channel->setMethodCallHandler(
        [this](const MethodCall& call, MethodResult result) { _onHostCall(call, std::move(result)); });
    _sendTrayLabels();
    _loadPreferences();

    windowManager.applyOptions(windowOptions());
    // The host shows its window once it has drawn the first screen, so the start goes on without
    // waiting for it: that first screen is then the calendar, not an empty view. The window is
    // placed while still hidden, so it appears where it stays and nothing moves under the pointer
    // once the calendar is up; it is shown and pinned when the host is ready.
    if (const auto bounds = _storedBounds(); bounds && _shownOnAScreen(*bounds))
        windowManager.setBounds(*bounds);
    else
        windowManager.center();
    QPointer<DesktopWindow> self(this);
    windowManager.whenReadyToShow([self] {
        QTimer::singleShot(0, self, [self] {
            if (self)
                (void)guarded({}, QStringLiteral("showing the window"), [&] { self->_showWindow(); });
        });
    });
    co_return;
}

void DesktopWindow::_showWindow()
{
    if (!_windowManager)
        return;
    _windowManager->show();
    const bool pin = _storedPinned();
    // A refusal leaves the window as it is; the failure is only logged.
    guardedTask({}, QStringLiteral("pinning the window at start"),
                [](DesktopWindow* self, bool p) -> QCoro::Task<> {
                    co_await self->setPinned(p);
                    // From here on the window stays where it is and takes input as it will.
                    qCDebug(windowLog) << "window settled";
                }(this, pin));
}

void DesktopWindow::_sendTrayLabels()
{
    _send(QStringLiteral("trayLabels"), QVariantMap{
                                            {QStringLiteral("tip"), tivomer::tr(QStringLiteral("티보메르"))},
                                            {QStringLiteral("settings"), tivomer::tr(QStringLiteral("설정 열기"))},
                                            {QStringLiteral("today"), tivomer::tr(QStringLiteral("오늘로 가기"))},
                                            {QStringLiteral("adjust"), tivomer::tr(QStringLiteral("크기·위치 조절"))},
                                            {QStringLiteral("quit"), tivomer::tr(QStringLiteral("달력 끄기"))},
                                        });
}

int DesktopWindow::weeksShown(std::optional<qint64> stored)
{
    return int(std::clamp<qint64>(stored.value_or(6), 1, 8));
}

void DesktopWindow::_loadPreferences()
{
    const double opacity = _prefs->getDouble(QStringLiteral("opacity")).value_or(1.0);
    // The settings offer 0..1; anything else would hide the window on every start.
    _opacity = std::isnan(opacity) ? 1.0 : std::clamp(opacity, 0.0, 1.0);
    const double scale = _prefs->getDouble(QStringLiteral("text_scale")).value_or(1.0);
    _textScale = std::isnan(scale) ? 1.0 : std::clamp(scale, 0.8, 1.8);
    _weeks = weeksShown(_prefs->getInt(QStringLiteral("visible_weeks")));
    _dayView = _prefs->getBool(QStringLiteral("day_view")).value_or(false);
    _cellTimes = int(std::clamp<qint64>(_prefs->getInt(QStringLiteral("cell_times")).value_or(1), 0, 2));
    const auto w = _prefs->getDouble(QStringLiteral("memo_w"));
    const auto h = _prefs->getDouble(QStringLiteral("memo_h"));
    _memoSize = w && h ? std::optional<QSizeF>(QSizeF(*w, *h)) : std::nullopt;
    // The first screen is drawn before the window is shown and pinned: drawn adjusting, a window
    // that is then pinned would show the hint and the adjusting controls until the pin took them away.
    const bool adjusting = !_storedPinned();
    const bool adjustingChanges = adjusting != _adjusting;
    _adjusting = adjusting;
    emit opacityChanged(_opacity);
    emit textScaleChanged(_textScale);
    emit weeksChanged(_weeks);
    emit dayViewChanged(_dayView);
    emit cellTimesChanged(_cellTimes);
    emit memoSizeChanged();
    if (adjustingChanges)
        emit adjustingChanged(_adjusting);
}

bool DesktopWindow::_storedPinned() const
{
    return _prefs->getBool(QString::fromUtf8("pinned_bottom")).value_or(true);
}

std::optional<QRectF> DesktopWindow::_storedBounds() const
{
    const auto texts = _prefs->getStringList(QStringLiteral("window_bounds"));
    if (!texts || texts->size() != 4)
        return std::nullopt;
    double n[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        n[i] = texts->at(i).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(n[i]))
            return std::nullopt;
    }
    if (!(n[0] > -200 && n[1] > -50 && n[2] >= kMinimumSize.width() && n[3] >= kMinimumSize.height()))
        return std::nullopt;
    return QRectF(n[0], n[1], n[2], n[3]);
}

bool DesktopWindow::_shownOnAScreen(const QRectF& bounds) const
{
    for (const QRectF& screen : _windowManager->screens()) {
        const QRectF seen = screen.intersected(bounds);
        if (seen.width() >= kMinVisible && seen.height() >= kMinVisible)
            return true;
    }
    return false;
}

void DesktopWindow::_saveBounds()
{
    if (!_windowManager || !_prefs)
        return;
    const QRectF b = _windowManager->bounds();
    _savePreference(QStringLiteral("window_bounds"),
                    QJsonArray::fromStringList({boundsText(b.left()), boundsText(b.top()), boundsText(b.width()),
                                                boundsText(b.height())}));
}

void DesktopWindow::_savePreference(const QString& key, const QJsonValue& value)
{
    if (!_prefs)
        return;
    // The setting stays in force for this run; the next change of it tries the file again.
    if (const Result<void> saved = _prefs->setValue(key, value); !saved)
        emit preferenceNotSaved(key, saved.error());
}

void DesktopWindow::setOpacity(double value)
{
    _opacity = value;
    emit opacityChanged(_opacity);
    _savePreference(QStringLiteral("opacity"), value);
}

void DesktopWindow::changeTextScale(double delta)
{
    // Rounding to tenths removes the error of the addition (1.0 + 0.1 is then exactly 1.1).
    const double next = std::clamp(std::round((_textScale + delta) * 10) / 10, 0.8, 1.8);
    _textScale = next;
    emit textScaleChanged(_textScale);
    _savePreference(QStringLiteral("text_scale"), next);
}

void DesktopWindow::setWeeks(int weeks)
{
    _weeks = weeks;
    emit weeksChanged(_weeks);
    _savePreference(QStringLiteral("visible_weeks"), weeks);
}

void DesktopWindow::setCellTimes(int mode)
{
    _cellTimes = mode;
    emit cellTimesChanged(_cellTimes);
    _savePreference(QStringLiteral("cell_times"), mode);
}

void DesktopWindow::setDayView(bool on)
{
    _dayView = on;
    emit dayViewChanged(_dayView);
    _savePreference(QStringLiteral("day_view"), on);
}

void DesktopWindow::setMemoSize(std::optional<QSizeF> size)
{
    _memoSize = size;
    emit memoSizeChanged();
    // An undefined value removes the preference.
    _savePreference(QStringLiteral("memo_w"), size ? QJsonValue(size->width()) : QJsonValue(QJsonValue::Undefined));
    _savePreference(QStringLiteral("memo_h"), size ? QJsonValue(size->height()) : QJsonValue(QJsonValue::Undefined));
}

QCoro::Task<bool> DesktopWindow::setPinned(bool pin)
{
    if (pin)
        _saveBounds();
    const QString method = pin ? QString::fromUtf8("pin") : QString::fromUtf8("unpin");
    const QVariant none;
    const MethodReply reply = co_await _call(method, none);
    if (reply.kind == MethodReply::Kind::Error)
        throw DesktopCallError(method, reply);
    const bool done = reply.isSuccess() && reply.value.typeId() == QMetaType::Bool && reply.value.toBool();
    // A host that cannot pin still lets adjusting end (and start again): the window is then an
    // ordinary one, placed where it was left. A pinned window the host kept pinned stays settled.
    if ((done || !_pinned) && _adjusting != !pin) {
        _adjusting = !pin;
        emit adjustingChanged(_adjusting);
    }
    if (!done)
        co_return false;
    if (_windowManager) {
        _windowManager->setSkipTaskbar(pin);
        _windowManager->setBackgroundColor(0x00000000u);
    }
    _pinned = pin;
    emit pinnedChanged(_pinned);
    _savePreference(QString::fromUtf8("pinned_bottom"), pin);
    co_return true;
}

void DesktopWindow::close()
{
    if (!_pinned)
        _saveBounds();
    if (_windowManager)
        _windowManager->close();
}

QCoro::Task<> DesktopWindow::setInteractive(bool interactive)
{
    const QString method = QString::fromUtf8("setInteractive");
    const QVariant argument(interactive);
    const MethodReply reply = co_await _call(method, argument);
    if (!interactive && _windowManager) {
        // The home's per-frame work (the layer pictures) runs again after a dialog closed.
        forceFramesLater(this, [this] {
            if (_windowManager)
                _windowManager->forceFrame();
        });
    }
    if (reply.kind == MethodReply::Kind::Error)
        throw DesktopCallError(QString::fromUtf8("setInteractive"), reply);
}

QCoro::Task<std::optional<QString>> DesktopWindow::appVersion()
{
    const QString method = QString::fromUtf8("appVersion");
    const QVariant none;
    const MethodReply reply = co_await _call(method, none);
    if (reply.kind == MethodReply::Kind::Error)
        throw DesktopCallError(QString::fromUtf8("appVersion"), reply);
    if (reply.isSuccess() && reply.value.typeId() == QMetaType::QString)
        co_return reply.value.toString();
    co_return std::nullopt;
}

QCoro::Task<bool> DesktopWindow::sendLayerFrame(int width, int height, QByteArray pixels)
{
    const QString method = QString::fromUtf8("layerFrame");
    const QVariant argument = frameArgument(width, height, std::nullopt, pixels);
    const MethodReply reply = co_await _call(method, argument, kReplyTimeoutMs);
    co_return reply.isSuccess();
}

QCoro::Task<bool> DesktopWindow::sendLayerFrame(const LayerFrameMessage& frame)
{
    return _sendEncodedFrame(frame.message());
}

QCoro::Task<bool> DesktopWindow::_sendEncodedFrame(QByteArray message)
{
    auto call = _callEncoded(QString::fromUtf8("layerFrame"), message, kReplyTimeoutMs);
    const MethodReply reply = co_await std::move(call);
    co_return reply.isSuccess();
}

QCoro::Task<> DesktopWindow::sendPanelFrame(int width, int height, int corner, QByteArray pixels)
{
    const QString method = QString::fromUtf8("panelFrame");
    const QVariant argument = frameArgument(width, height, corner, pixels);
    co_await _call(method, argument, kReplyTimeoutMs);
}

QCoro::Task<> DesktopWindow::hidePanel()
{
    const QString method = QString::fromUtf8("panelHide");
    const QVariant none;
    co_await _call(method, none, kReplyTimeoutMs);
}

QCoro::Task<> DesktopWindow::sendCells(QList<double> cells, double alpha)
{
    const QString method = QString::fromUtf8("cells");
    const QVariant argument = cellsArgument(cells, alpha);
    co_await _call(method, argument, kReplyTimeoutMs);
}

void DesktopWindow::setMouseArea(std::optional<QRectF> area)
{
    if (area == _lastMouseArea)
        return;
    _lastMouseArea = area;
    if (!area) {
        _send(QStringLiteral("setMouseArea"), {});
        return;
    }
    _send(QStringLiteral("setMouseArea"), QVariantMap{{QStringLiteral("x"), area->left()},
                                                      {QStringLiteral("y"), area->top()},
                                                      {QStringLiteral("w"), area->width()},
                                                      {QStringLiteral("h"), area->height()}});
}

void DesktopWindow::setHeaderHeight(double height)
{
    if (!(std::abs(height - _lastHeaderHeight) >= 0.5))
        return;
    _lastHeaderHeight = height;
    _send(QStringLiteral("setHeaderHeight"), height);
}

void DesktopWindow::routePushed(bool abovePrevious)
{
    if (abovePrevious)
        _update(1);
}

void DesktopWindow::routePopped()
{
    _update(-1);
}

void DesktopWindow::_update(int delta)
{
    const bool before = _routes > 0;
    _routes = std::clamp(_routes + delta, 0, kMaxRoutes);
    const bool now = _routes > 0;
    if (before == now)
        return;
    emit dialogOpenChanged(now);
    guardedTask({}, QStringLiteral("switching the window's interactivity"), setInteractive(now));
}

void DesktopWindow::_onHostCall(const MethodCall& call, MethodResult result)
{
    const QString& m = call.method;
    const QVariant& arg = call.argument;
    const QVariantMap map = arg.typeId() == QMetaType::QVariantMap ? arg.toMap() : QVariantMap();
    const bool isMap = arg.typeId() == QMetaType::QVariantMap;
    auto refuse = [&] { result.error(QStringLiteral("bad_argument"), QStringLiteral("%1: unexpected argument").arg(m)); };

    if (m == QLatin1String("headerHover") || m == QLatin1String("layerMode")) {
        if (arg.typeId() != QMetaType::Bool)
            return refuse();
        const bool on = arg.toBool();
        if (m == QLatin1String("headerHover")) {
            if (_headerHover != on) {
                _headerHover = on;
                emit headerHoverChanged(on);
            }
        } else if (_layerMode != on) {
            _layerMode = on;
            emit layerModeChanged(on);
        }
    } else if (m == QLatin1String("tray") || m == QLatin1String("link")) {
        if (arg.typeId() != QMetaType::QString)
            return refuse();
        if (m == QLatin1String("tray"))
            emit tray(arg.toString());
        else
            emit links(arg.toString());
    } else if (m == QLatin1String("hover")) {
        if (!arg.isValid()) {
            _hover.reset();
        } else {
            const auto point = pointOf(map);
            if (!isMap || !point)
                return refuse();
            _hover = point;
        }
        emit hoverChanged();
    } else if (m == QLatin1String("click") || m == QLatin1String("doubleClick")) {
        const auto point = pointOf(map);
        if (!isMap || !point)
            return refuse();
        if (m == QLatin1String("click"))
            emit clicks(*point);
        else
            emit doubleClicks(*point);
    } else if (m == QLatin1String("wheel")) {
        const auto point = pointOf(map);
        const QVariant delta = map.value(QStringLiteral("delta"));
        if (!isMap || !point || !isPlainNumber(delta))
            return refuse();
        emit wheels(*point, delta.toDouble());
    }
    // Methods not in the table are ignored without error.
    result.success();
}

QCoro::Task<MethodReply> DesktopWindow::_call(QString method, QVariant argument, int timeoutMs)
{
    if (!_channel)
        co_return MethodReply::error(QString::fromUtf8("no_channel"), QString::fromUtf8("init has not run"));
    auto start = [this, method, argument](const MethodChannel::ReplyHandler& settle) {
        _channel->invokeMethod(method, argument, settle);
    };
    auto waited = _awaitReply(method, std::move(start), timeoutMs);
    co_return co_await std::move(waited);
}

QCoro::Task<MethodReply> DesktopWindow::_callEncoded(QString method, QByteArray message, int timeoutMs)
{
    if (!_channel)
        co_return MethodReply::error(QString::fromUtf8("no_channel"), QString::fromUtf8("init has not run"));
    auto start = [this, message](const MethodChannel::ReplyHandler& settle) {
        _channel->invokeEncoded(message, settle);
    };
    auto waited = _awaitReply(method, std::move(start), timeoutMs);
    co_return co_await std::move(waited);
}

QCoro::Task<MethodReply> DesktopWindow::_awaitReply(QString method,
                                                    std::function<void(const MethodChannel::ReplyHandler&)> start,
                                                    int timeoutMs)
{
    const quint64 id = ++_lastCall;
    // Waits on this window, not on the reply: a reply that comes (or is dropped) after the window
    // is gone must not resume a caller that goes on with the window.
    auto replied = awaitSignal(this, &DesktopWindow::_replied,
                               [id](quint64 call, const MethodReply&) { return call == id; },
                               timeoutMs > 0 ? std::chrono::milliseconds(timeoutMs) : kNoDeadline);
    QPointer<DesktopWindow> self(this);
    start([self, id](const MethodReply& reply) {
        if (self)
            emit self->_replied(id, reply);
    });
    std::optional<std::tuple<quint64, MethodReply>> reply = co_await replied;
    if (replied.senderGone())
        throw DesktopCallError(method, MethodReply::error(QString::fromUtf8("closed"),
                                                          QString::fromUtf8("the window closed first")));
    if (!reply)
        co_return MethodReply::error(QString::fromUtf8("timeout"), QString::fromUtf8("the host did not answer"));
    co_return std::get<1>(std::move(*reply));
}

void DesktopWindow::_send(const QString& method, const QVariant& argument)
{
    if (_channel)
        _channel->invokeMethod(method, argument);
}

} // namespace tivomer
