#pragma once

#include "channel/method_channel.h"
#include "host/desktop_features.h"

#include <QPointF>

namespace tivomer {

// The host's side of the channel "mirovat/desktop": the application's calls, checked argument by
// argument and handed to the desktop features, and the host's calls to the application.
class DesktopChannel final
{
public:
    static constexpr const char* kName = "mirovat/desktop";

    DesktopChannel(BinaryMessenger& messenger, DesktopFeatures& features);
    Q_DISABLE_COPY_MOVE(DesktopChannel)

    // Host to application; nothing waits for the application's answer.
    void sendLink(const QString& link);
    void send(const QString& method, const QVariant& argument);

    const HostRect& mouseArea() const { return _mouseArea; }
    double headerHeight() const { return _headerHeight; }
    const TrayLabels& trayLabels() const { return _trayLabels; }

    // The value under the key as a double: a double as it is, a 32-bit integer converted, else 0.
    static double readNumberArgument(const QVariantMap& map, const QString& key);

private:
    void handleDesktopCall(const MethodCall& call, MethodResult result);

    MethodChannel _channel;
    DesktopFeatures& _features;
    HostRect _mouseArea;
    double _headerHeight = 76.0;
    TrayLabels _trayLabels;
};

} // namespace tivomer
