/*
 * Turns the updater's current state into the rows of the update tab. versionNote and buttonText
 * put that state into words, while build picks what a press of the button starts: an install, a
 * check, or nothing during a download. Nothing is stored here, so a notice from the updater has to
 * call the rows' redraw before new state shows.
 */
#include "app/ui/settings/update_tab.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/theme/desk_common.h"
#include "app/update/app_updater.h"

#include <QAbstractButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace tivomer {

QString UpdateTab::versionNote(const AppUpdater& updater)
{
    // An error hides a known newer version in the note. buttonText does not look at the error, so
    // the button can still offer the install.
    if (updater.error())
        return *updater.error();
    if (updater.latestVersion()) {
        QString note = tivomer::tr(u"새 버전 {version}이 있어요."_s, {{u"version"_s, *updater.latestVersion()}});
        if (!updater.notes().isEmpty())
            note += u'\n' + tivomer::tr(u"바뀐 점: {notes}"_s, {{u"notes"_s, updater.notes()}});
        return note;
    }
    if (updater.lastChecked())
        return tivomer::tr(u"최신 버전이에요 ({time}에 확인)."_s, {{u"time"_s, fmtClock(*updater.lastChecked())}});
    return tivomer::tr(u"최신 버전이에요."_s);
}

QString UpdateTab::buttonText(const AppUpdater& updater)
{
    // Progress comes first because a version can be known while it downloads. It is a fraction of
    // one: 0.426 gives 42.6, shown as 43.
    if (updater.progress())
        return tivomer::tr(u"받는 중 {percent}%"_s, {{u"percent"_s, int(std::lround(*updater.progress() * 100))}});
    if (updater.latestVersion())
        return tivomer::tr(u"업데이트"_s);
    return tivomer::tr(u"지금 확인"_s);
}

void UpdateTab::build(const SettingsRows& rows, QVBoxLayout* into)
{
    // Without an updater the tab holds just the row on automatic checks.
    if (AppUpdater* updater = rows.updater) {
        QAbstractButton* button = nullptr;
        const QString label = buttonText(*updater);
        if (updater->progress()) {
            button = rows.button(label, true, [] {});
            // Disabled during a download, so a second install or check cannot be started from
            // here.
            button->setEnabled(false);
        } else if (updater->latestVersion()) {
            button = rows.button(label, true, [updater] {
                guardedTask({}, u"settings: install update"_s, updater->install());
            });
        } else {
            button = rows.button(label, false, [updater] {
                guardedTask({}, u"settings: check for updates"_s, updater->check());
            });
        }
        button->setObjectName(u"updateButton"_s);
        rows.item(tivomer::tr(u"버전 {version}"_s, {{u"version"_s, updater->currentVersion()}}), versionNote(*updater),
                  button);
        // The page goes with every redraw, and its connection with it.
        QObject::connect(updater, &AppUpdater::changed, into->parentWidget(), [redraw = rows.redraw] {
            (void)guarded({}, u"settings: update notice"_s, [&redraw] { redraw(u"update"_s); });
        });
    }
    rows.item(
        tivomer::tr(u"자동으로 확인"_s),
        tivomer::tr(
            u"달력이 켜질 때와 4시간마다 새 버전이 있는지 확인해요. 새 버전이 있으면 맨 윗줄 톱니바퀴에 점이 붙어요. 업데이트를 눌러도 일정과 설정은 그대로예요."_s),
        nullptr);
}

} // namespace tivomer
