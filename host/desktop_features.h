#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tivomer {

// A rectangle in logical pixels of the main window's client area, right and bottom exclusive.
struct HostRect
{
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool isEmpty() const { return right <= left || bottom <= top; }
    bool operator==(const HostRect&) const = default;
};

struct TrayLabels
{
    QString tip;
    QString settings;
    QString today;
    QString adjust;
    QString quit;
};

// The desktop features behind the channel's methods (pinning, layers, tray). A platform that does not
// offer one yet leaves `offers` false for its method, and the call is answered as not implemented.
class DesktopFeatures
{
public:
    virtual ~DesktopFeatures() = default;

    virtual bool offers(const QString& method) const = 0;

    // No value when there is no main window.
    virtual std::optional<bool> pin() { return std::nullopt; }
    virtual std::optional<bool> unpin() { return std::nullopt; }
    virtual void setInteractive(bool) {}
    virtual void presentLayerFrame(int, int, const QByteArray&) {}
    virtual void setHighlightCells(const QList<double>&, double) {}
    virtual void presentPanelFrame(int, int, int, const QByteArray&) {}
    virtual void hidePanel() {}
    virtual void setTrayLabels(const TrayLabels&) {}
    // The interactive parts of the pinned window changed (or were set again).
    virtual void applyInteractionState(const HostRect&, double) {}
};

} // namespace tivomer
