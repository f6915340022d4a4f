#pragma once

#include "host/desktop_features.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;

namespace tivomer {

class HostWindow;

// A picture of the calendar kept below every other window: the desktop layer, the today panel.
// It never takes the pointer, so clicks reach whatever lies under it.
class LayerWindow final : public QWidget
{
public:
    explicit LayerWindow(const char* windowClass);

    // Wraps the pixels (red, green, blue, alpha, premultiplied) without copying them.
    bool present(int width, int height, const QByteArray& pixels, QPoint topLeft);
    void moveTo(QPoint topLeft);
    // Leaves the header band (top) and what lies right of the mouse area (right) out, device pixels.
    void setClip(int top, int right);
    // A white cell of that opacity drawn over the picture; an empty rectangle for none.
    void setHighlight(const QRect& device, double alpha);
    const QRect& highlight() const { return _highlight; }
    bool hasFrame() const { return !_image.isNull(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyClip();

    QByteArray _pixels;
    QImage _image;
    QRect _highlight;
    double _alpha = 0.06;
    int _clipTop = 0;
    int _clipRight = 0;
};

// Pin mode, click-through, the desktop layers and the tray on X11. Pinned, the window keeps below
// every other window and out of the taskbar and pager; outside the header band and the mouse area
// its input shape lets clicks fall to the desktop, while raw pointer events of the whole display tell
// it about the clicks, moves and wheel turns over its body.
class X11Desktop final : public QObject, public DesktopFeatures
{
public:
    using Send = std::function<void(const QString& method, const QVariant& argument)>;

    explicit X11Desktop(HostWindow& window);
    ~X11Desktop() override;
    Q_DISABLE_COPY_MOVE(X11Desktop)

    // Host-to-application calls go here; nothing is sent before it is set.
    void setSend(Send send) { _send = std::move(send); }
    // Shows the tray icon with the labels it has.
    void addTrayIcon();

    bool offers(const QString& method) const override;
    std::optional<bool> pin() override;
    std::optional<bool> unpin() override;
    void setInteractive(bool value) override;
    void presentLayerFrame(int width, int height, const QByteArray& pixels) override;
    void setHighlightCells(const QList<double>& cells, double alpha) override;
    void presentPanelFrame(int width, int height, int corner, const QByteArray& pixels) override;
    void hidePanel() override;
    void setTrayLabels(const TrayLabels& labels) override;
    void applyInteractionState(const HostRect& mouseArea, double headerHeight) override;

    bool pinned() const { return _pinned; }
    bool layerMode() const;

private:
    class RawPointer;

    bool eventFilter(QObject* watched, QEvent* event) override;
    void send(const QString& method, const QVariant& argument);
    void setPassThrough(bool value);
    void applyState();
    void keepInWorkArea();
    double scale() const;
    QRect windowRect() const;
    QPoint clientOrigin() const;
    QPoint cursor() const;
    bool isInteractiveArea(QPoint device) const;
    bool isDesktopUnderPoint(QPoint device) const;
    QVariantMap pointArguments(QPoint device) const;
    void updateHover(QPoint device);
    void sendHover();
    void sendWheel();
    void onRawPress(int button, quint32 time);
    void onRawMotion();
    void onTick();
    void updateHighlight(QPoint device);
    void hideHighlight();
    void sendTray(const QString& command);
    void refreshTrayTexts();

    HostWindow& _window;
    Send _send;
    bool _pinned = false;
    bool _interactive = false;
    bool _passThrough = false;
    bool _layerAvailable = false;
    bool _firstFrameShown = false;
    bool _clamping = false;
    HostRect _mouseArea;
    double _headerHeight = 76.0;

    QTimer _tick;
    QPoint _lastTickCursor{-1, -1};
    QPoint _hoverPoint;
    bool _inside = false;
    bool _hoverPending = false;
    QPoint _wheelPoint;
    int _wheelSum = 0;
    bool _wheelPending = false;
    bool _movePending = false;
    quint32 _lastClickTime = 0;
    QPoint _lastClickPoint;
    std::unique_ptr<RawPointer> _raw;

    std::unique_ptr<LayerWindow> _main;
    std::unique_ptr<LayerWindow> _panel;
    QList<double> _cells;
    double _alpha = 0.06;
    int _highlighted = -1;

    TrayLabels _labels;
    QSystemTrayIcon* _tray = nullptr;
    QMenu* _menu = nullptr;
};

} // namespace tivomer
