#pragma once

#include "channel/method_channel.h"
#include "channel/window_manager.h"

#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace tivomer {

class PreferenceStore;

// A layerFrame call encoded once with room for its picture: the picture is drawn straight into the
// message, which goes to the host as it is, so a 4K picture crosses without a copy.
class LayerFrameMessage final
{
public:
    // Throws std::invalid_argument for an empty or oversized picture.
    explicit LayerFrameMessage(QSize pixels);

    QSize size() const { return _size; }
    // Rows of width × 4 bytes, raw RGBA premultiplied, the first byte at a 64-byte boundary.
    uchar* pixels() const { return reinterpret_cast<uchar*>(_call.room()); }
    // Nobody else holds the message, so the host no longer reads it: it may be drawn into.
    bool free() const { return _call.message.isDetached(); }
    const QByteArray& message() const { return _call.message; }

private:
    QSize _size;
    PlacedCall _call;
};

// An error reply of the host to a call whose caller waits for it.
class DesktopCallError final : public std::runtime_error
{
public:
    DesktopCallError(const QString& method, const MethodReply& reply);
    MethodReply reply;
};

// The state of the calendar's one main window and the application's side of the channel
// "mirovat/desktop": the window's settings as observable values kept in the preferences, the host's
// calls turned into signals, and the calls the screens make of the host. Process-wide: shared().
class DesktopWindow final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopWindow)

public:
    static constexpr const char* kChannel = "mirovat/desktop";
    static constexpr QSizeF kSize{960, 680};
    static constexpr QSizeF kMinimumSize{480, 360};
    static constexpr int kMaxRoutes = 1048576;

    explicit DesktopWindow(QObject* parent = nullptr);
    ~DesktopWindow() override;

    static DesktopWindow& shared();

    // Once, before the screens: takes the channel's calls, sends the tray labels, loads the
    // settings, prepares the window and completes when it may be shown; then restores the bounds,
    // shows it and pins it as last time, without waiting.
    QCoro::Task<> init(BinaryMessenger& messenger, WindowManager& windowManager, PreferenceStore& prefs);

    double opacity() const { return _opacity; }
    double textScale() const { return _textScale; }
    int weeks() const { return _weeks; }
    // The weeks shown for what the preferences hold under "visible_weeks".
    static int weeksShown(std::optional<qint64> stored);
    bool dayView() const { return _dayView; }
    int cellTimes() const { return _cellTimes; }
    std::optional<QSizeF> memoSize() const { return _memoSize; }
    bool pinned() const { return _pinned; }
    // The window can be moved and resized (the hint, the edge bands and "조절 끝" are shown). Apart
    // from pinned: on a desktop that cannot pin, ending adjusting settles a normal window.
    bool adjusting() const { return _adjusting; }
    std::optional<QPointF> hover() const { return _hover; }
    bool headerHover() const { return _headerHover; }
    bool layerMode() const { return _layerMode; }
    bool dialogOpen() const { return _routes > 0; }

    // Each sets its value, then stores its preference; a preference that cannot be stored is
    // reported by preferenceNotSaved and the value stays in force for the run.
    void setOpacity(double value);
    void changeTextScale(double delta);
    void setWeeks(int weeks);
    void setCellTimes(int mode);
    void setDayView(bool on);
    void setMemoSize(std::optional<QSizeF> size);

    // True when the host confirmed; an error reply of the host is thrown as DesktopCallError.
    QCoro::Task<bool> setPinned(bool pin);
    void close();
    QCoro::Task<> setInteractive(bool interactive);
    QCoro::Task<std::optional<QString>> appVersion();

    // Pictures and hit areas for the desktop layers; they complete on the host's reply, or after
    // kReplyTimeoutMs when none comes, so a lost reply cannot stall the frames. The layer frame
    // says whether the host took it (false after an error reply or the time-out).
    static constexpr int kReplyTimeoutMs = 1000;
    QCoro::Task<bool> sendLayerFrame(int width, int height, QByteArray pixels);
    // The same call, its picture drawn into the message beforehand; the frame must stay alive
    // until the task is done, and the host may hold its message until the next frame.
    QCoro::Task<bool> sendLayerFrame(const LayerFrameMessage& frame);
    QCoro::Task<> sendPanelFrame(int width, int height, int corner, QByteArray pixels);
    QCoro::Task<> hidePanel();
    QCoro::Task<> sendCells(QList<double> cells, double alpha);
    // Sent without waiting, and only when they changed.
    void setMouseArea(std::optional<QRectF> area);
    void setHeaderHeight(double height);

    // Routes opened above the home (the home itself is not counted): interactivity follows the count.
    void routePushed(bool abovePrevious);
    void routePopped();

signals:
    void opacityChanged(double value);
    void textScaleChanged(double value);
    void weeksChanged(int weeks);
    void dayViewChanged(bool on);
    void cellTimesChanged(int mode);
    void memoSizeChanged();
    void pinnedChanged(bool pinned);
    void adjustingChanged(bool adjusting);
    void hoverChanged();
    void headerHoverChanged(bool over);
    void layerModeChanged(bool on);
    void dialogOpenChanged(bool open);
    // A window setting could not be written to the preferences file (error says why, for the log
    // and for a shown message).
    void preferenceNotSaved(const QString& key, const QString& error);

    // Streams of the host's calls.
    void tray(const QString& command);
    void links(const QString& link);
    void clicks(QPointF point);
    void doubleClicks(QPointF point);
    void wheels(QPointF point, double delta);

    void _replied(quint64 call, const tivomer::MethodReply& reply); // internal: a host's answer to _call

private:
    QCoro::Task<MethodReply> _call(QString method, QVariant argument, int timeoutMs = 0);
    QCoro::Task<MethodReply> _callEncoded(QString method, QByteArray message, int timeoutMs);
    // The reply to the call start() makes with the handler it is given, or a time-out error.
    QCoro::Task<MethodReply> _awaitReply(QString method, std::function<void(const MethodChannel::ReplyHandler&)> start,
                                         int timeoutMs);
    QCoro::Task<bool> _sendEncodedFrame(QByteArray message);
    void _send(const QString& method, const QVariant& argument);
    void _onHostCall(const MethodCall& call, MethodResult result);
    void _sendTrayLabels();
    void _loadPreferences();
    std::optional<QRectF> _storedBounds() const;
    // Pinned unless the user left it unpinned.
    bool _storedPinned() const;
    bool _shownOnAScreen(const QRectF& bounds) const;
    void _showWindow();
    void _saveBounds();
    void _savePreference(const QString& key, const QJsonValue& value);
    void _update(int delta);

    PreferenceStore* _prefs = nullptr;
    WindowManager* _windowManager = nullptr;
    std::unique_ptr<MethodChannel> _channel;

    double _opacity = 1.0;
    double _textScale = 1.0;
    int _weeks = 6;
    bool _dayView = false;
    int _cellTimes = 1;
    std::optional<QSizeF> _memoSize;
    bool _pinned = false;
    bool _adjusting = true;
    std::optional<QPointF> _hover;
    bool _headerHover = false;
    bool _layerMode = false;

    std::optional<QRectF> _lastMouseArea;
    // The host starts from the same height, so the first call that matches it is saved.
    double _lastHeaderHeight = 76.0;
    int _routes = 0;
    quint64 _lastCall = 0;
};

} // namespace tivomer
