#include "host/desktop_channel.h"

#include "host/version.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tivomer {

namespace {

bool isInt32(const QVariant& v)
{
    return v.typeId() == QMetaType::Int;
}

// Truncates toward zero like a C cast, but stays defined for NaN and values outside int.
int truncatedInt(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double lo = std::numeric_limits<int>::min();
    constexpr double hi = std::numeric_limits<int>::max();
    return int(std::trunc(std::clamp(value, lo, hi)));
}

void readStringArgument(const QVariantMap& map, const QString& key, QString& target)
{
    const QVariant v = map.value(key);
    if (v.typeId() == QMetaType::QString && !v.toString().isEmpty())
        target = v.toString();
}

// A map whose listed keys all hold 32-bit integers and whose "px" holds bytes.
bool framePartsPresent(const QVariantMap& map, std::initializer_list<const char*> intKeys)
{
    for (const char* key : intKeys)
        if (!isInt32(map.value(QLatin1String(key))))
            return false;
    return map.value(QStringLiteral("px")).typeId() == QMetaType::QByteArray;
}

} // namespace

DesktopChannel::DesktopChannel(BinaryMessenger& messenger, DesktopFeatures& features)
    : _channel(messenger, QString::fromLatin1(kName)), _features(features)
{
    _channel.setMethodCallHandler([this](const MethodCall& call, MethodResult result) {
        handleDesktopCall(call, std::move(result));
    });
}

double DesktopChannel::readNumberArgument(const QVariantMap& map, const QString& key)
{
    const QVariant v = map.value(key);
    if (v.typeId() == QMetaType::Double)
        return v.toDouble();
    if (isInt32(v))
        return double(v.toInt());
    return 0;
}

void DesktopChannel::sendLink(const QString& link)
{
    if (!link.isEmpty())
        send(QStringLiteral("link"), link);
}

void DesktopChannel::send(const QString& method, const QVariant& argument)
{
    _channel.invokeMethod(method, argument);
}

void DesktopChannel::handleDesktopCall(const MethodCall& call, MethodResult result)
{
    const QString& m = call.method;
    const QVariant& arg = call.argument;
    const bool isMap = arg.typeId() == QMetaType::QVariantMap;
    const QVariantMap map = isMap ? arg.toMap() : QVariantMap();

    if (m == QLatin1String("appVersion")) {
        result.success(QStringLiteral(MIROVAT_VERSION_TEXT));
        return;
    }
    if (m == QLatin1String("setMouseArea")) {
        const double x = readNumberArgument(map, QStringLiteral("x"));
        const double y = readNumberArgument(map, QStringLiteral("y"));
        const double w = readNumberArgument(map, QStringLiteral("w"));
        const double h = readNumberArgument(map, QStringLiteral("h"));
        HostRect area;
        if (isMap && w > 0 && h > 0)
            area = {truncatedInt(x), truncatedInt(y), truncatedInt(w + x), truncatedInt(y + h)};
        if (!(area == _mouseArea)) {
            _mouseArea = area;
            _features.applyInteractionState(_mouseArea, _headerHeight);
        }
        result.success();
        return;
    }
    if (m == QLatin1String("setHeaderHeight")) {
        if (arg.typeId() == QMetaType::Double) {
            _headerHeight = arg.toDouble();
            _features.applyInteractionState(_mouseArea, _headerHeight);
        }
        result.success();
        return;
    }

    static const QStringList featureMethods = {"pin",   "unpin",      "setInteractive", "layerFrame",
                                               "cells", "panelFrame", "panelHide",      "trayLabels"};
    if (!featureMethods.contains(m) || !_features.offers(m)) {
        result.notImplemented();
        return;
    }
    if (m == QLatin1String("pin") || m == QLatin1String("unpin")) {
        const std::optional<bool> done = m == QLatin1String("pin") ? _features.pin() : _features.unpin();
        result.success(done.value_or(false));
        return;
    }
    if (m == QLatin1String("setInteractive"))
        _features.setInteractive(arg.typeId() == QMetaType::Bool && arg.toBool());
    else if (m == QLatin1String("layerFrame")) {
        if (isMap && framePartsPresent(map, {"w", "h"}))
            _features.presentLayerFrame(map.value("w").toInt(), map.value("h").toInt(), map.value("px").toByteArray());
    } else if (m == QLatin1String("panelFrame")) {
        if (isMap && framePartsPresent(map, {"w", "h", "corner"}))
            _features.presentPanelFrame(map.value("w").toInt(), map.value("h").toInt(), map.value("corner").toInt(),
                                        map.value("px").toByteArray());
    } else if (m == QLatin1String("cells")) {
        const QVariant cells = map.value(QStringLiteral("cells"));
        const QVariant alpha = map.value(QStringLiteral("alpha"));
        if (isMap && cells.typeId() == MessageCodec::doubleListTypeId() && alpha.typeId() == QMetaType::Double)
            _features.setHighlightCells(cells.value<QList<double>>(), alpha.toDouble());
    } else if (m == QLatin1String("panelHide"))
        _features.hidePanel();
    else if (m == QLatin1String("trayLabels")) {
        if (isMap) {
            readStringArgument(map, QStringLiteral("tip"), _trayLabels.tip);
            readStringArgument(map, QStringLiteral("settings"), _trayLabels.settings);
            readStringArgument(map, QStringLiteral("today"), _trayLabels.today);
            readStringArgument(map, QStringLiteral("adjust"), _trayLabels.adjust);
            readStringArgument(map, QStringLiteral("quit"), _trayLabels.quit);
            _features.setTrayLabels(_trayLabels);
        }
    }
    result.success();
}

} // namespace tivomer
