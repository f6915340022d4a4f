#include "host/desktop_channel.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cmath>

#include <optional>

using namespace tivomer;

namespace {

// Offers every feature and records what reached it.
class RecordingFeatures final : public DesktopFeatures
{
public:
    bool offers(const QString& method) const override { return !withheld.contains(method); }
    std::optional<bool> pin() override
    {
        calls << "pin";
        return hasWindow ? std::optional<bool>(true) : std::nullopt;
    }
    std::optional<bool> unpin() override
    {
        calls << "unpin";
        return hasWindow ? std::optional<bool>(true) : std::nullopt;
    }
    void setInteractive(bool on) override { calls << QStringLiteral("setInteractive %1").arg(on); }
    void presentLayerFrame(int w, int h, const QByteArray& px) override
    {
        calls << QStringLiteral("layerFrame %1x%2 %3").arg(w).arg(h).arg(px.size());
    }
    void setHighlightCells(const QList<double>& cells, double alpha) override
    {
        calls << QStringLiteral("cells %1 %2").arg(cells.size()).arg(alpha);
    }
    void presentPanelFrame(int w, int h, int corner, const QByteArray& px) override
    {
        calls << QStringLiteral("panelFrame %1x%2 %3 %4").arg(w).arg(h).arg(corner).arg(px.size());
    }
    void hidePanel() override { calls << "panelHide"; }
    void setTrayLabels(const TrayLabels& l) override
    {
        calls << QStringLiteral("tray %1|%2|%3|%4|%5").arg(l.tip, l.settings, l.today, l.adjust, l.quit);
    }
    void applyInteractionState(const HostRect& a, double header) override
    {
        calls << QStringLiteral("apply %1,%2,%3,%4 %5").arg(a.left).arg(a.top).arg(a.right).arg(a.bottom).arg(header);
    }

    QStringList withheld;
    bool hasWindow = true;
    QStringList calls;
};

struct Rig
{
    InProcessMessenger host;
    InProcessMessenger app;
    RecordingFeatures features;
    DesktopChannel channel{host, features};
    MethodChannel appChannel{app, "mirovat/desktop"};
    Rig() { InProcessMessenger::link(host, app); }

    MethodReply call(const QString& method, const QVariant& argument = {})
    {
        std::optional<MethodReply> reply;
        appChannel.invokeMethod(method, argument, [&](const MethodReply& r) { reply = r; });
        QElapsedTimer t;
        t.start();
        while (!reply && t.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        EXPECT_TRUE(reply) << method.toStdString();
        return reply.value_or(MethodReply::error("timeout"));
    }
};

QVariant px(int n)
{
    return QByteArray(n, '\x7f');
}

} // namespace

TEST(DesktopChannel, AnswersEveryMethodOfTheTableByItsArgumentRules)
{
    const struct
    {
        const char* name;
        const char* method;
        QVariant argument;
        QVariant reply;
        QStringList reached;
    } cases[] = {
        {"version", "appVersion", {}, QString("0.9.40+41"), {}},
        {"pin", "pin", {}, true, {"pin"}},
        {"unpin", "unpin", {}, true, {"unpin"}},
        {"interactive true", "setInteractive", true, {}, {"setInteractive 1"}},
        {"interactive int 1 is false", "setInteractive", 1, {}, {"setInteractive 0"}},
        {"interactive string is false", "setInteractive", QString("true"), {}, {"setInteractive 0"}},
        {"layer frame", "layerFrame", QVariantMap{{"w", 2}, {"h", 3}, {"px", px(24)}}, {}, {"layerFrame 2x3 24"}},
        {"layer frame without px", "layerFrame", QVariantMap{{"w", 2}, {"h", 3}}, {}, {}},
        {"layer frame with a double width", "layerFrame", QVariantMap{{"w", 2.0}, {"h", 3}, {"px", px(24)}}, {}, {}},
        {"layer frame with a 64-bit height", "layerFrame", QVariantMap{{"w", 2}, {"h", qlonglong(3)}, {"px", px(24)}}, {}, {}},
        {"layer frame not a map", "layerFrame", QVariantList{2, 3}, {}, {}},
        {"panel frame", "panelFrame", QVariantMap{{"w", 1}, {"h", 1}, {"corner", 3}, {"px", px(4)}}, {}, {"panelFrame 1x1 3 4"}},
        {"panel frame without corner", "panelFrame", QVariantMap{{"w", 1}, {"h", 1}, {"px", px(4)}}, {}, {}},
        {"cells", "cells", QVariantMap{{"cells", QVariant::fromValue(QList<double>{1, 2, 3, 4})}, {"alpha", 0.5}}, {}, {"cells 4 0.5"}},
        {"cells as a plain list", "cells", QVariantMap{{"cells", QVariantList{1.0, 2.0}}, {"alpha", 0.5}}, {}, {}},
        {"cells without alpha", "cells", QVariantMap{{"cells", QVariant::fromValue(QList<double>{1})}}, {}, {}},
        {"panel hide", "panelHide", {}, {}, {"panelHide"}},
        {"header height double", "setHeaderHeight", 80.0, {}, {"apply 0,0,0,0 80"}},
        {"header height integer ignored", "setHeaderHeight", 76, {}, {}},
        {"case differs", "AppVersion", {}, {}, {}},
        {"unknown", "fly", {}, {}, {}},
    };
    for (const auto& c : cases) {
        Rig rig;
        const MethodReply reply = rig.call(c.method, c.argument);
        const bool unknown = QString(c.name) == "case differs" || QString(c.name) == "unknown";
        EXPECT_EQ(reply.kind, unknown ? MethodReply::Kind::NotImplemented : MethodReply::Kind::Success) << c.name;
        EXPECT_EQ(reply.value, c.reply) << c.name;
        EXPECT_EQ(rig.features.calls, c.reached) << c.name;
    }
}

TEST(DesktopChannel, MouseAreaIsAppliedOnlyWhenItChanges)
{
    Rig rig;
    const QVariantMap area{{"x", 10.7}, {"y", 20}, {"w", 100.9}, {"h", 50}};
    rig.call("setMouseArea", area);
    rig.call("setMouseArea", area);
    EXPECT_EQ(rig.channel.mouseArea(), (HostRect{10, 20, 111, 70}));
    rig.call("setMouseArea", QVariantMap{{"x", 10}, {"y", 20}, {"w", 0}, {"h", 50}});
    EXPECT_TRUE(rig.channel.mouseArea().isEmpty());
    rig.call("setMouseArea", QVariant());
    rig.call("setMouseArea", QVariantMap{{"x", QString("1")}, {"y", 2}, {"w", 3}, {"h", 4}});
    // Absurd numbers stay defined.
    rig.call("setMouseArea", QVariantMap{{"x", 1e300}, {"y", -1e300}, {"w", 1e300}, {"h", 5}});
    rig.call("setMouseArea", QVariantMap{{"x", 1}, {"y", 1}, {"w", 1}, {"h", std::nan("")}});
    EXPECT_EQ(rig.features.calls, (QStringList{"apply 10,20,111,70 76", "apply 0,0,0,0 76", "apply 0,2,3,6 76",
                                               "apply 2147483647,-2147483648,2147483647,-2147483648 76",
                                               "apply 0,0,0,0 76"}));
}

TEST(DesktopChannel, HeaderHeightAppliesEvenWhenUnchanged)
{
    Rig rig;
    rig.call("setHeaderHeight", 76.0);
    rig.call("setHeaderHeight", 76.0);
    EXPECT_EQ(rig.features.calls, (QStringList{"apply 0,0,0,0 76", "apply 0,0,0,0 76"}));
    EXPECT_EQ(rig.channel.headerHeight(), 76.0);
}

TEST(DesktopChannel, TrayLabelsKeepTextsThatAreEmptyOrMissing)
{
    Rig rig;
    rig.call("trayLabels", QVariantMap{{"tip", "T"}, {"settings", "S"}, {"today", "D"}, {"adjust", "A"}, {"quit", "Q"}});
    rig.call("trayLabels", QVariantMap{{"tip", "T2"}, {"quit", ""}, {"today", 5}});
    rig.call("trayLabels", QString("not a map"));
    EXPECT_EQ(rig.features.calls, (QStringList{"tray T|S|D|A|Q", "tray T2|S|D|A|Q"}));
}

TEST(DesktopChannel, PinWithoutAWindowAnswersFalse)
{
    Rig rig;
    rig.features.hasWindow = false;
    EXPECT_EQ(rig.call("pin").value, QVariant(false));
    EXPECT_EQ(rig.call("unpin").value, QVariant(false));
}

TEST(DesktopChannel, FeaturesNotOfferedAnswerAsUnknownMethods)
{
    Rig rig;
    rig.features.withheld = {"pin", "unpin", "setInteractive", "layerFrame", "cells", "panelFrame", "panelHide", "trayLabels"};
    for (const QString& m : rig.features.withheld)
        EXPECT_EQ(rig.call(m, QVariantMap{}).kind, MethodReply::Kind::NotImplemented) << m.toStdString();
    EXPECT_TRUE(rig.features.calls.isEmpty());
    EXPECT_TRUE(rig.call("appVersion").isSuccess());
}

TEST(DesktopChannel, LinksGoToTheApplicationUnlessEmpty)
{
    Rig rig;
    QStringList received;
    rig.appChannel.setMethodCallHandler([&](const MethodCall& c, MethodResult r) {
        received << c.method + " " + c.argument.toString();
        r.success();
    });
    rig.channel.sendLink("");
    rig.channel.sendLink("mirovat://team/join?code=Z");
    QElapsedTimer t;
    t.start();
    while (received.isEmpty() && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
    EXPECT_EQ(received, QStringList{"link mirovat://team/join?code=Z"});
}
