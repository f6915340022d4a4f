#pragma once
// The home's surroundings: a DesktopWindow of its own on the real channel with a fake host end,
// a window facility that records what it is asked, a real preferences file and a real store.

#include "app/platform/desktop_window.h"
#include "app/platform/preference_store.h"
#include "app/theme/theme_controller.h"
#include "channel/binary_messenger.h"
#include "channel/method_channel.h"
#include "tests/support/still_window_manager.h"
#include "tests/ui/support/ui_fixture.h"

#include <QCoro/QCoroTask>

#include <map>
#include <vector>

namespace tivomer::testing {

class RecordingWindowManager final : public StillWindowManager
{
public:
    RecordingWindowManager() : StillWindowManager({100, 100, 960, 680}) {}
    void startMove() override { log << QStringLiteral("move"); }
    void startResize(Qt::Edges edges) override { log << QStringLiteral("resize %1").arg(int(edges)); }
    void setFocusLostListener(std::function<void()> listener) override { focusLost = std::move(listener); }

    QStringList log;
    std::function<void()> focusLost;
};

// The host's end of "mirovat/desktop": answers every call with success, "pin" and "unpin" with true;
// the methods named in silent get no answer at all (a host that lost them).
struct FakeHostEnd
{
    InProcessMessenger end;
    MethodChannel channel{end, "mirovat/desktop"};
    QStringList methods;
    QVariantList arguments; // one per entry of methods
    QStringList silent;
    QStringList refused; // answered as not implemented (a desktop without the feature)
    std::vector<MethodResult> held;

    FakeHostEnd()
    {
        channel.setMethodCallHandler([this](const MethodCall& c, MethodResult r) {
            methods << c.method;
            arguments << c.argument;
            if (silent.contains(c.method))
                held.push_back(r);
            else if (refused.contains(c.method))
                r.notImplemented();
            else if (c.method == u"pin" || c.method == u"unpin")
                r.send(MethodReply::success(true));
            else
                r.send(MethodReply::success());
        });
    }

    int count(const QString& method) const { return int(methods.count(method)); }
    QVariant last(const QString& method) const
    {
        const qsizetype i = methods.lastIndexOf(method);
        return i < 0 ? QVariant() : arguments.at(i);
    }

    void call(const QString& method, const QVariant& argument)
    {
        bool done = false;
        channel.invokeMethod(method, argument, [&](const MethodReply&) { done = true; });
        waitUntil([&] { return done; });
    }
};

class DesktopFixture : public StoreFixture
{
protected:
    // pinned: what the stored pinned_bottom says, so init pins or leaves the window adjusting.
    void startWindow(bool pinned, int weeks = 6, double textScale = 1.0)
    {
        prefs = std::make_unique<PreferenceStore>(dir.filePath(QStringLiteral("preferences.json")));
        ASSERT_TRUE(prefs->setValue(QStringLiteral("pinned_bottom"), pinned));
        ASSERT_TRUE(prefs->setValue(QStringLiteral("visible_weeks"), weeks));
        ASSERT_TRUE(prefs->setValue(QStringLiteral("text_scale"), textScale));
        InProcessMessenger::link(host.end, appEnd);
        bool ready = false;
        [](DesktopFixture* self, bool* flag) -> QCoro::Task<> {
            co_await self->window.init(self->appEnd, self->wm, *self->prefs);
            *flag = true;
        }(this, &ready);
        ASSERT_TRUE(waitUntil([&] { return ready && window.pinned() == pinned; }));
        themes.init(*prefs);
    }

    FakeHostEnd host;
    InProcessMessenger appEnd;
    RecordingWindowManager wm;
    std::unique_ptr<PreferenceStore> prefs;
    DesktopWindow window;
    ThemeController themes;
};

} // namespace tivomer::testing
