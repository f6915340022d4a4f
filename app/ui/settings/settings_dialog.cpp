/*
 * Shows the settings as a rail of tabs beside a scrolled page, and rebuilds that page whole when
 * something it shows may have changed. The constructor makes the frame, connects the services,
 * fills the tab table and then draws the rail and the page; a table entry names the member that
 * fills its page. Chips and switches write to a service and then redraw from it, so the page shows
 * what the service holds and not what was clicked. The pills and the opacity slider follow the
 * window's signals in place instead. The last tab and the moment the trash was emptied are kept in
 * variables that outlast the dialog.
 */
#include "app/ui/settings/settings_dialog.h"

#include "app/ui/settings/export_tab.h"
#include "app/ui/settings/update_tab.h"
#include "app/ui/account/linked_sections.h"

#include "app/data/entry_repository.h"
#include "app/i18n/app_lang.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/platform/desktop_window.h"
#include "app/platform/error_boundary.h"
#include "app/platform/preference_store.h"
#include "app/services/desktop_services.h"
#include "app/sync/sync_clock.h"
#include "app/theme/desk_common.h"
#include "app/theme/theme_controller.h"
#include "app/ui/settings/memo_help_view.h"
#include "app/ui/settings/tab_button.h"
#include "app/ui/settings/teams_section.h"
#include "app/ui/settings/theme_picker.h"
#include "app/ui/settings/today_panel_settings.h"
#include "app/ui/settings/trash_list.h"
#include "app/ui/widgets/flow_row.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// An index into _tabs, not a key. The table is one longer when the teams service is there, so the
// constructor clamps the value before using it.
int g_lastTab = 0;
// Deleted entries last changed at or before this moment are not listed; unset means that nothing
// is held back.
std::optional<UtcInstant> g_trashCleared;
// Set once the stored moment was read or a newer one was made, so that the preferences are read at
// most once per run.
bool g_trashLoaded = false;
constexpr int kTrashRows = 100;
// The slider works in whole numbers, so an opacity of 0.855 stands at 855.
constexpr int kOpacitySteps = 1000;

QString textStyle(const QColor& color)
{
    return QStringLiteral("color: %1; background: transparent;").arg(cssColor(color));
}

QLabel* makeLabel(const QString& text, double px, int weight, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(deskFont(px, weight, label));
    label->setStyleSheet(textStyle(color));
    label->setWordWrap(true);
    // QLabel would otherwise guess the format and could take an error text or a title with angle
    // brackets for markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Rich text only to space the lines of a note; the text itself is escaped.
QString spacedLines(const QString& text, int percent)
{
    // Escaping comes first: done last, it would also escape the tags and the &nbsp; added below,
    // and they would show as text.
    QString html = text.toHtmlEscaped();
    html.replace(u"  "_s, u"&nbsp; "_s); // the help's arrows keep their two spaces
    html.replace(u'\n', u"<br>"_s);
    // The percentage is put in first and the text last, so a "%1" inside the text is not taken for
    // a placeholder.
    return QStringLiteral("<div style=\"line-height: %1%;\">%2</div>").arg(percent).arg(html);
}

QLabel* makeNote(const QString& text, double px, int percent, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setText(spacedLines(text, percent));
    label->setFont(deskFont(px, QFont::Normal, label));
    label->setStyleSheet(textStyle(color));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

// "휴지통을 비울까요?" and its two answers.
class ConfirmDialog final : public HomeDialog
{
public:
    // The dialog does nothing itself beyond accepting or rejecting; the caller connects to
    // accepted() for the work.
    ConfirmDialog(const DeskTheme& theme, const QString& title, const QString& text, QWidget* parent)
        : HomeDialog(theme, parent)
    {
        setObjectName(u"pc-empty-trash-confirm"_s);
        titleRow()->addWidget(makeLabel(title, 18, QFont::Bold, theme.text(), this));
        content()->addWidget(makeLabel(text, 14, QFont::Normal, theme.subtext(), this));
        connect(addAction(tivomer::tr(u"취소"_s)), &QPushButton::clicked, this, &QDialog::reject);
        QPushButton* ok = addAction(tivomer::tr(u"비우기"_s), true);
        ok->setObjectName(u"pc-empty-trash-ok"_s);
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
        setMinimumWidth(360);
    }
};

} // namespace

SettingSwitch::SettingSwitch(const DeskTheme& theme, QWidget* parent) : QAbstractButton(parent), _theme(theme)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

SettingSwitch::~SettingSwitch() = default;

void SettingSwitch::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // One pixel is left free around the track, since the outline of the off state is 1.5 wide and
    // half of it falls outside the rectangle.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const bool on = isChecked();
    p.setPen(on ? Qt::NoPen : QPen(withOpacity(_theme.subtext(), 0.6), 1.5));
    p.setBrush(on ? _theme.accent() : withOpacity(_theme.subtext(), 0.15));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob keeps the same gap above, below and at its own end. In a switch 32 high the track
    // is 30: on, the knob is 24 wide with gaps of 3; off, it is 20 wide with gaps of 5.
    const double d = on ? track.height() - 6 : track.height() - 10;
    const double x = on ? track.right() - 3 - d : track.left() + 5;
    p.setPen(Qt::NoPen);
    p.setBrush(on ? _theme.onAccent() : _theme.subtext());
    p.drawEllipse(QRectF(x, track.center().y() - d / 2, d, d));
}

int SettingsDialog::lastTab()
{
    return g_lastTab;
}

void SettingsDialog::setLastTabForTesting(int index)
{
    g_lastTab = index;
}

void SettingsDialog::forgetTrashClearedForTesting()
{
    // Both are reset together, as the flag alone decides whether the preferences are read again.
    g_trashCleared.reset();
    g_trashLoaded = false;
}

SettingsDialog::SettingsDialog(SettingsServices services, bool jumpToUpdate, const QDate& firstDay,
                               const DeskTheme& theme, QWidget* parent)
    : HomeDialog(theme, parent), _services(std::move(services)), _firstDay(firstDay),
      _jumpToUpdate(jumpToUpdate), _selected(g_lastTab)
{
    setFixedSize(kSize);
    // The rail runs to the dialog's edges, so the frame's own margins and actions row stay empty.
    layout()->setContentsMargins(0, 0, 0, 0);
    layout()->setSpacing(0);

    auto* split = new QHBoxLayout;
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);
    content()->addLayout(split, 1);

    _rail = new QWidget(this);
    _rail->setObjectName(u"settingsRail"_s);
    _rail->setFixedWidth(kRailWidth);
    _rail->setAttribute(Qt::WA_StyledBackground);
    _rail->setStyleSheet(
        QStringLiteral("#settingsRail { background: %1; }").arg(cssColor(withOpacity(theme.text(), 0.04))));
    auto* rail = new QVBoxLayout(_rail);
    rail->setContentsMargins(12, 22, 12, 14);
    rail->setSpacing(4);
    auto* title = makeLabel(tivomer::tr(u"설정"_s), 20, QFont::Bold, theme.text(), _rail);
    title->setContentsMargins(12, 0, 0, 10);
    rail->addWidget(title);
    _railButtonsBox = new QVBoxLayout;
    _railButtonsBox->setSpacing(4);
    rail->addLayout(_railButtonsBox);
    rail->addStretch(1);
    // This closes the calendar's window rather than the dialog; without a window a click does
    // nothing.
    auto* quit = _button(tivomer::tr(u"달력 끄기"_s), false, [this] {
        if (_services.window)
            _services.window->close();
    });
    quit->setParent(_rail);
    rail->addWidget(quit, 0, Qt::AlignLeft);
    split->addWidget(_rail);

    auto* pane = new QVBoxLayout;
    pane->setContentsMargins(28, 22, 20, 14);
    pane->setSpacing(10);
    _heading = makeLabel(QString(), 20, QFont::Bold, theme.text(), this);
    pane->addWidget(_heading);
    _scroll = new QScrollArea(this);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Reuses the lists' style sheet, with its QListView selectors renamed so that they match the
    // scroll area.
    _scroll->setStyleSheet(listStyleSheet(theme).replace(u"QListView"_s, u"QScrollArea"_s));
    _scroll->viewport()->setAutoFillBackground(false);
    pane->addWidget(_scroll, 1);
    // The error line sits outside the scrolled page, so it stays in view and survives a rebuild;
    // selectTab() is what clears it.
    _error = makeLabel(QString(), 13, QFont::Normal, theme.holiday(), this);
    _error->hide();
    pane->addWidget(_error);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(_button(tivomer::tr(u"닫기"_s), true, [this] { accept(); }));
    pane->addLayout(bottom);
    split->addLayout(pane, 1);

    const auto redraw = [this] { guarded({}, u"settings: redraw"_s, [this] { _rebuildPage(); }); };
    if (DesktopWindow* window = _services.window) {
        // The screen tab's pills follow the window by themselves, so that their change can ease.
        const auto redrawOtherTabs = [this] {
            guarded({}, u"settings: redraw"_s, [this] {
                if (selectedKey() != u"screen")
                    _rebuildPage();
            });
        };
        connect(window, &DesktopWindow::weeksChanged, this, redrawOtherTabs);
        // This one redraws the screen tab as well, because the percentage shown there has no
        // connection of its own to the window.
        connect(window, &DesktopWindow::textScaleChanged, this, redraw);
        connect(window, &DesktopWindow::cellTimesChanged, this, redrawOtherTabs);
        connect(window, &DesktopWindow::preferenceNotSaved, this,
                [this](const QString&, const QString& error) {
                    guarded({}, u"settings: not saved"_s, [&] { _showNotSaved(error); });
                });
    }
    if (DesktopServices* ds = _services.desktopServices) {
        connect(ds, &DesktopServices::autoStartChanged, this, redraw);
        connect(ds, &DesktopServices::memoWithCalendarChanged, this, redraw);
        connect(ds, &DesktopServices::reminderMinutesChanged, this, redraw);
        connect(ds, &DesktopServices::lastBackupChanged, this, redraw);
    }

    if (_services.preferences)
        connect(&TodayPanelSettings::of(*_services.preferences), &TodayPanelSettings::changed, this, redraw);

    if (_services.repository)
        // One redraw for a batch of changes: a sync or a large undo notifies many times in a row.
        _services.repository->listen(this, [this] {
            // Other tabs need no redraw, since choosing the trash tab builds its page anew. While
            // the flag is set further changes are dropped: 500 notices in one turn of the event
            // loop lead to one timer and one rebuild.
            if (selectedKey() != u"trash" || _rebuildQueued)
                return;
            _rebuildQueued = true;
            QTimer::singleShot(0, this, [this] {
                guarded({}, u"settings: trash"_s, [this] {
                    // Cleared before the rebuild, so that a change arriving during it can queue
                    // the next one.
                    _rebuildQueued = false;
                    _rebuildPage();
                });
            });
        });

    // The order here is the order on the rail. The key identifies a tab whatever its position, and
    // the member pointer is called by _rebuildPage() to fill the page.
    _tabs = {
        {u"screen"_s, tivomer::tr(u"화면"_s), &SettingsDialog::_screenTab},
        {u"lang"_s, tivomer::tr(u"언어"_s), &SettingsDialog::_langTab},
        {u"reminder"_s, tivomer::tr(u"알림"_s), &SettingsDialog::_reminderTab},
        {u"start"_s, tivomer::tr(u"시작과 백업"_s), &SettingsDialog::_startTab},
        {u"export"_s, tivomer::tr(u"내보내기"_s), &SettingsDialog::_exportTab},
    };
    // _teamsTab() dereferences the service without a check, so this condition is what keeps it
    // from being called with none.
    if (_services.teams)
        _tabs.append({u"teams"_s, tivomer::tr(u"팀 달력"_s), &SettingsDialog::_teamsTab});
    _tabs.append({u"feeds"_s, tivomer::tr(u"캘린더 연동"_s), &SettingsDialog::_feedsTab});
    _tabs.append({u"update"_s,
                  _services.latestVersion ? tivomer::tr(u"업데이트 (새 버전)"_s) : tivomer::tr(u"업데이트"_s),
                  &SettingsDialog::_updateTab});
    _tabs.append({u"trash"_s, tivomer::tr(u"지운 일정"_s), &SettingsDialog::_trashTab});
    _tabs.append({u"help"_s, tivomer::tr(u"도움말"_s), &SettingsDialog::_helpTab});

    // Found by its key, as the update tab is at index 7 with the teams tab and at 6 without. The
    // remembered tab is left alone, so a later dialog without the jump opens where the user last
    // was.
    if (_jumpToUpdate) {
        _jumpToUpdate = false;
        for (int i = 0; i < _tabs.size(); ++i)
            if (_tabs[i].key == u"update")
                _selected = i;
    }
    // An index remembered with the teams tab may lie past the end without it: help is 9 of ten
    // tabs, and becomes 8, the last of nine, which is help again.
    _selected = std::clamp(_selected, 0, int(_tabs.size()) - 1);
    _rebuildRail();
    _rebuildPage();
}

SettingsDialog::~SettingsDialog() = default;

// Indices outside the table are ignored. Choosing the tab already open is allowed: it clears the
// error and rebuilds the page in place, keeping the scroll position.
void SettingsDialog::selectTab(int index)
{
    if (index < 0 || index >= _tabs.size())
        return;
    g_lastTab = index;
    _selected = index;
    // The message belongs to something done on the tab being left, so it goes before the new page
    // is built.
    _error->clear();
    _error->hide();
    for (int i = 0; i < _railButtons.size(); ++i)
        static_cast<TabButton*>(_railButtons[i])->setSelected(i == _selected);
    _rebuildPage();
}

QString SettingsDialog::errorText() const
{
    // isHidden() tells whether the label itself was hidden, so the answer holds even while the
    // dialog is not on screen; isVisible() would be false then.
    return _error->isHidden() ? QString() : _error->text();
}

void SettingsDialog::_rebuildRail()
{
    // Hidden at once but deleted from the event loop, as a button may still be inside its own
    // click.
    for (QAbstractButton* button : std::as_const(_railButtons)) {
        button->hide();
        button->deleteLater();
    }
    _railButtons.clear();
    for (int i = 0; i < _tabs.size(); ++i) {
        // The 24 taken off is the rail's left and right margin, 12 each. The index is copied into
        // the click handler, so the rail has to be rebuilt if the table's order ever changes.
        auto* button = new TabButton(_tabs[i].label, i == _selected, theme(), kRailWidth - 24, _rail);
        connect(button, &QAbstractButton::clicked, this,
                [this, i] { guarded({}, u"settings: choosing a tab"_s, [&] { selectTab(i); }); });
        _railButtonsBox->addWidget(button);
        _railButtons << button;
    }
}

// Replaces the page with a new one filled by the selected tab's member. When the tab is the same
// as before the scroll position is carried over, so tapping a chip far down does not throw the
// user back to the top.
void SettingsDialog::_rebuildPage()
{
    // _selected has already moved when a tab was chosen, so the old page carries its own index to
    // tell a redraw from a change of tab.
    const bool sameTab = _page && _page->property("tab").toInt() == _selected;
    // Read before the page is taken out, since the bar has nothing to scroll afterwards.
    const int scrolled = sameTab ? _scroll->verticalScrollBar()->value() : 0;
    // Taking the page out hands its ownership to this method. Left in place, it would be deleted
    // on the spot by setWidget(), perhaps under a control that is still running its slot.
    if (QWidget* old = _scroll->takeWidget()) {
        // A control of the old page may be inside its own slot right now.
        old->hide();
        old->deleteLater();
    }
    _heading->setText(_tabs[_selected].label);
    auto* page = new QWidget;
    page->setProperty("tab", _selected);
    page->setAutoFillBackground(false);
    page->setAttribute(Qt::WA_TranslucentBackground);
    // The layout belongs to the page, so the tab members can get the page from
    // into->parentWidget() and use it as parent.
    auto* rows = new QVBoxLayout(page);
    rows->setContentsMargins(0, 0, 12, 12);
    rows->setSpacing(0);
    (this->*_tabs[_selected].build)(rows);
    // Takes up the spare height, so a short page keeps its rows together at the top.
    rows->addStretch(1);
    _scroll->setWidget(page);
    page->setAutoFillBackground(false); // setWidget turned it on: the dialog's card shows through
    _page = page;
    if (sameTab) {
        // Gives the page its height now. Until it is laid out the bar's range may be too short,
        // and a position of 240 would be cut down to that range.
        page->adjustSize();
        _scroll->verticalScrollBar()->setValue(scrolled);
    }
}

void SettingsDialog::_showNotSaved(const QString& error)
{
    _error->setText(tivomer::tr(u"저장하지 못했어요: {error}"_s, {{u"error"_s, error}}));
    _error->show();
}

// The desktop services' setters say only that the preferences file was not written.
void SettingsDialog::_storeFailed(bool stored)
{
    // With no error text to show, the file's path stands in the message instead, or nothing
    // without preferences.
    if (!stored)
        _showNotSaved(_services.preferences ? _services.preferences->path() : QString());
}

// Adds one row: title and note at the left, trailing beside them, below across the full width
// under them. An empty note or a null widget leaves its place out.
void SettingsDialog::_item(QVBoxLayout* into, const QString& title, const QString& note, QWidget* trailing,
                           QWidget* below)
{
    QWidget* parent = into->parentWidget();
    auto* row = new QWidget(parent);
    auto* box = new QVBoxLayout(row);
    box->setContentsMargins(0, 14, 0, 14);
    box->setSpacing(10);
    auto* line = new QHBoxLayout;
    line->setSpacing(16);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(makeLabel(title, 14, QFont::DemiBold, theme().text(), row));
    if (!note.isEmpty())
        texts->addWidget(makeNote(note, 12, 150, theme().subtext(), row));
    line->addLayout(texts, 1);
    if (trailing) {
        // _button() and _chip() make their widgets as children of the dialog. Moving them into the
        // row makes them go away with the page instead of piling up at each rebuild.
        trailing->setParent(row);
        line->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    box->addLayout(line);
    if (below) {
        below->setParent(row);
        box->addWidget(below);
    }
    // The line goes before a row, and only if something is above it, so the first row has none and
    // no line trails the last.
    if (into->count() > 0)
        _divider(into);
    into->addWidget(row);
}

void SettingsDialog::_divider(QVBoxLayout* into)
{
    auto* line = new QWidget(into->parentWidget());
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet(
        QStringLiteral("background: %1;").arg(cssColor(withOpacity(theme().subtext(), 0.18))));
    into->addWidget(line);
}

QAbstractButton* SettingsDialog::_chip(const QString& label, bool selected, std::function<void()> tap)
{
    auto* chip = new QPushButton(label, this);
    chip->setCheckable(true);
    chip->setChecked(selected);
    chip->setCursor(Qt::PointingHandCursor);
    // Push buttons in a dialog are auto-default, so without this Enter could press one of them.
    chip->setAutoDefault(false);
    chip->setFont(deskFont(13, QFont::DemiBold, chip));
    const DeskTheme& t = theme();
    chip->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid "
                                       "%2; border-radius: 8px; padding: 6px 14px; }"
                                       "QPushButton:checked { background: %3; color: %1; border-color: %4; }")
                            .arg(cssColor(t.text()), cssColor(withOpacity(t.subtext(), 0.45)),
                                 cssColor(withOpacity(t.accent(), 0.22)), cssColor(t.accent())));
    // The old page goes by deleteLater(), so the chip is still alive here even when a signal sent
    // from tap() has already rebuilt the page. The tap runs before the rebuild, which then reads
    // the new values.
    connect(chip, &QPushButton::clicked, this, [this, chip, selected, tap = std::move(tap)] {
        guarded({}, u"settings: choosing"_s, [&] {
            chip->setChecked(selected); // the services' values decide what shows selected
            tap();
            _rebuildPage();
        });
    });
    return chip;
}

// Unlike a chip, a button does not rebuild the page after its tap; where its action changes
// something on show, the redraw comes from a service's signal.
QAbstractButton* SettingsDialog::_button(const QString& label, bool filled, std::function<void()> tap)
{
    auto* button = new QPushButton(label, this);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    button->setFont(deskFont(14, QFont::DemiBold, button));
    const DeskTheme& t = theme();
    button->setStyleSheet(filled ? QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                                                  "border-radius: 18px; padding: 8px 22px; }"
                                                  "QPushButton:hover { background: %3; }"
                                                  "QPushButton:disabled { background: %4; }")
                                       .arg(cssColor(t.accent()), cssColor(t.onAccent()),
                                            cssColor(t.accent().lighter(112)),
                                            cssColor(withOpacity(t.accent(), 0.4)))
                                 : QStringLiteral("QPushButton { background: transparent; color: %1; border: "
                                                  "1px solid %2; border-radius: 18px; padding: 7px 16px; }"
                                                  "QPushButton:hover { background: %3; }")
                                       .arg(cssColor(t.accent()), cssColor(withOpacity(t.accent(), 0.5)),
                                            cssColor(withOpacity(t.accent(), 0.10))));
    connect(button, &QPushButton::clicked, this,
            [tap = std::move(tap)] { guarded({}, u"settings: button"_s, tap); });
    return button;
}

QString SettingsDialog::backupText(const std::optional<QDateTime>& time, const QDate& today)
{
    if (!time)
        return tivomer::tr(u"아직 없음"_s);
    // Converted before the dates are compared, since the day depends on the zone: 23:30 UTC on the
    // 5th is 08:30 on the 6th at UTC+9, and counts as today on the 6th.
    const QDateTime local = time->toLocalTime();
    const QString clock = fmtClock(local);
    if (local.date() == today)
        return tivomer::tr(u"오늘 {time}"_s, {{u"time"_s, clock}});
    return fmtMonthDay(local.date()) + u' ' + clock;
}

// ---- the tabs ----

namespace {

// Four arrows out of the centre, for the button that starts moving and resizing.
QIcon moveIcon(const QColor& color)
{
    // 36 pixels at a ratio of 2 give a canvas of 18 by 18 units, the icon size set on the button.
    // The centre is at 9, 9 and the arrow tips end 2 units from the edge.
    QPixmap pixmap(QSize(36, 36));
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c(9, 9);
    // One upward arrow is drawn four times, at 0, 90, 180 and 270 degrees. Saving and restoring
    // keeps the turns from adding up.
    for (int turn = 0; turn < 4; ++turn) {
        p.save();
        p.translate(c);
        p.rotate(90 * turn);
        p.drawLine(QPointF(0, 0), QPointF(0, -7));
        p.drawPolyline(QPolygonF({QPointF(-2.5, -4.5), QPointF(0, -7), QPointF(2.5, -4.5)}));
        p.restore();
    }
    return QIcon(pixmap);
}

} // namespace

// The rows depend on the services at hand: the window's rows, the theme picker and the today panel
// are left out when their service is missing.
void SettingsDialog::_screenTab(QVBoxLayout* into)
{
    DesktopWindow* window = _services.window;
    if (window) {
        auto* weeks = new WeekCountTabs(theme(), window->weeks(), [window](int n) { window->setWeeks(n); });
        // The pills are the connection's context object, so it ends when they are deleted with the
        // page. With the dialog as context, the handler would later use a dangling pointer.
        connect(window, &DesktopWindow::weeksChanged, weeks, [weeks](int n) {
            // The window counts weeks from 1 and the pills from 0: three weeks select index 2.
            guarded({}, u"settings: weeks shown"_s, [&] { weeks->setSelectedIndex(n - 1); });
        });
        _item(into, tivomer::tr(u"보이는 주 수"_s), {}, weeks);

        // The position of a label is the mode passed to the window and read back from it, so the
        // three labels must keep this order.
        auto* times = new PillTabs(
            theme(), {tivomer::tr(u"항상"_s), tivomer::tr(u"1·2주 보기만"_s), tivomer::tr(u"안 보임"_s)},
            window->cellTimes(), [window](int mode) { window->setCellTimes(mode); }, 13);
        times->setObjectName(u"cellTimes"_s);
        connect(window, &DesktopWindow::cellTimesChanged, times, [times](int mode) {
            guarded({}, u"settings: cell times shown"_s, [&] { times->setSelectedIndex(mode); });
        });
        _item(into, tivomer::tr(u"날짜 칸에 시각 보이기"_s),
              tivomer::tr(u"시각이 길면 좁은 칸에서 제목이 가려져요. 메모지와 하루 보기에서는 늘 보여요."_s),
              times);

        auto* scale = new QWidget;
        auto* scaleRow = new QHBoxLayout(scale);
        scaleRow->setContentsMargins(0, 0, 0, 0);
        scaleRow->setSpacing(10);
        scaleRow->addWidget(
            _button(tivomer::tr(u"작게 −"_s), false, [window] { window->changeTextScale(-0.1); }));
        // Rounded rather than cut off, because a product such as 0.57 * 100 comes out slightly
        // under 57 and would show as 56.
        auto* percent = makeLabel(QString::number(qRound(window->textScale() * 100)) + u'%', 14,
                                  QFont::DemiBold, theme().text(), scale);
        percent->setObjectName(u"textScale"_s);
        // A fixed least width keeps the buttons in place when 90% grows to 100%.
        percent->setMinimumWidth(44);
        percent->setAlignment(Qt::AlignCenter);
        scaleRow->addWidget(percent);
        scaleRow->addWidget(
            _button(tivomer::tr(u"크게 +"_s), false, [window] { window->changeTextScale(0.1); }));
        _item(into, tivomer::tr(u"글자 크기"_s), {}, scale);

        // The slider follows the window by itself: a redraw while dragging would drop the drag.
        auto* opacity = new QSlider(Qt::Horizontal);
        opacity->setObjectName(u"opacity"_s);
        opacity->setRange(0, kOpacitySteps);
        // Set before the connection below is made, so that opening the tab does not write a
        // rounded opacity back to the window.
        opacity->setValue(qRound(window->opacity() * kOpacitySteps));
        opacity->setStyleSheet(
            QStringLiteral("QSlider::groove:horizontal { height: 4px; background: %1; border-radius: 2px; }"
                           "QSlider::sub-page:horizontal { background: %2; border-radius: 2px; }"
                           "QSlider::handle:horizontal { background: %2; width: 16px; margin: -6px 0; "
                           "border-radius: 8px; }")
                .arg(cssColor(withOpacity(theme().subtext(), 0.3)), cssColor(theme().accent())));
        connect(opacity, &QSlider::valueChanged, this, [window](int value) {
            guarded({}, u"settings: opacity"_s, [&] { window->setOpacity(double(value) / kOpacitySteps); });
        });
        connect(window, &DesktopWindow::opacityChanged, opacity, [opacity](double value) {
            guarded({}, u"settings: opacity shown"_s, [&] {
                // Without the blocker setValue() would emit valueChanged and send the rounded
                // value back: an opacity of 0.8554 set elsewhere would turn into 0.855.
                const QSignalBlocker quiet(opacity);
                opacity->setValue(qRound(value * kOpacitySteps));
            });
        });
        _item(into, tivomer::tr(u"투명도"_s), tivomer::tr(u"배경만 투명해지고 글자·일정은 그대로예요."_s),
              nullptr, opacity);

        auto* adjust = _button(tivomer::tr(u"조절하기"_s), false, [this, window] {
            accept();
            // The window goes in as a parameter because a coroutine copies its parameters into its
            // own frame. A capture would live in the lambda object, which is gone after the first
            // suspension.
            guardedTask({}, u"settings: adjusting the window"_s,
                        [](DesktopWindow* w) -> QCoro::Task<> { co_await w->setPinned(false); }(window));
        });
        adjust->setIcon(moveIcon(theme().accent()));
        adjust->setIconSize(QSize(18, 18));
        _item(
            into, tivomer::tr(u"크기·위치"_s),
            tivomer::tr(
                u"가장자리를 끌면 크기, 맨 윗줄 빈 곳을 끌면 위치가 바뀌어요. 다 되면 맨 위 \"조절 끝\"을 누르세요."_s),
            adjust);
    }
    if (ThemeController* themes = _services.themes) {
        auto* picker = new ThemePicker(*themes);
        // The signal brings no error text here, so the message names the preferences file, as for
        // the desktop services.
        connect(picker, &ThemePicker::notSaved, this,
                [this] { guarded({}, u"settings: theme"_s, [this] { _storeFailed(false); }); });
        _item(into, tivomer::tr(u"테마"_s), {}, nullptr, picker);
    }
    if (_services.preferences)
        _todayPanelRow(into);
}

// The panel itself reads the same values and follows their changes.
void SettingsDialog::_todayPanelRow(QVBoxLayout* into)
{
    // The handlers below keep this reference, so they rely on the settings object outliving the
    // page.
    TodayPanelSettings& panel = TodayPanelSettings::of(*_services.preferences);
    auto* sw = new SettingSwitch(theme());
    sw->setObjectName(u"todayPanel"_s);
    sw->setChecked(panel.on());
    // clicked() comes from the user and not from setChecked(), so building the page does not write
    // the setting.
    connect(sw, &QAbstractButton::clicked, this, [this, &panel](bool on) {
        guarded({}, u"settings: today panel"_s, [&] {
            if (const Result<void> stored = panel.setOn(on); !stored)
                _showNotSaved(stored.error());
            // Done after a failure too: the switch returns to what the panel holds and the corners
            // appear or go with it. The error line is not part of the page and stays.
            _rebuildPage();
        });
    });
    QWidget* corners = nullptr;
    if (panel.on()) {
        corners = new QWidget;
        corners->setObjectName(u"todayPanelCorners"_s);
        auto* flow = new FlowRow(8, 8, FlowRow::Align::start, corners);
        const QString labels[] = {tivomer::tr(u"왼쪽 위"_s), tivomer::tr(u"오른쪽 위"_s),
                                  tivomer::tr(u"왼쪽 아래"_s), tivomer::tr(u"오른쪽 아래"_s)};
        // The number stored for a corner is its position in labels, 0 for the upper left to 3 for
        // the lower right, so the order must not change.
        for (int corner = 0; corner < 4; ++corner)
            flow->addWidget(_chip(labels[corner], panel.corner() == corner, [this, &panel, corner] {
                if (const Result<void> stored = panel.setCorner(corner); !stored)
                    _showNotSaved(stored.error());
            }));
    }
    _item(
        into, tivomer::tr(u"오늘 패널"_s),
        tivomer::tr(
            u"바탕화면 구석에 오늘·내일 일정만 크게 보여 줘요. 아이콘처럼 바탕화면에 붙고, 일정이 바뀌면 바로 다시 그려요."_s),
        sw, corners);
}

void SettingsDialog::_langTab(QVBoxLayout* into)
{
    auto* chips = new QWidget;
    auto* flow = new FlowRow(8, 8, FlowRow::Align::start, chips);
    // No saved tag means the automatic choice. It compares unequal to every tag below, so just the
    // first chip shows selected.
    const std::optional<QString> saved = savedLangTag();
    flow->addWidget(_chip(tivomer::tr(u"자동 ({lang})"_s, {{u"lang"_s, AppLang::fromSystem().nativeName()}}),
                          !saved, [this] { _setLang(std::nullopt); }));
    for (const AppLang lang : AppLang::all()) {
        const QString tag = lang.tag();
        flow->addWidget(_chip(lang.nativeName(), saved == tag, [this, tag] { _setLang(tag); }));
    }
    _item(into, tivomer::tr(u"언어"_s),
          tivomer::tr(u"화면에 보이는 말을 골라요. 바꾸면 달력을 껐다가 다시 켜요."_s), nullptr, chips);
}

// A choice that cannot be stored would be lost by the restart, so the program keeps running in
// its language and says so.
void SettingsDialog::_setLang(const std::optional<QString>& tag)
{
    // A tap on the chip already selected ends here, without a write or a restart.
    if (tag == savedLangTag())
        return;
    if (_services.preferences) {
        // Written before the tag in memory changes, so after a failure the rebuilt chips still
        // show the former choice. The automatic choice is stored by removing the key.
        const QString key = QString::fromLatin1(langKey);
        const Result<void> stored =
            tag ? _services.preferences->setValue(key, *tag) : _services.preferences->remove(key);
        if (!stored) {
            _showNotSaved(stored.error());
            return;
        }
    }
    setSavedLangTag(tag);
    const AppLang effective = AppLang::fromTag(tag).value_or(AppLang::fromSystem());
    // A different choice can mean the same language: going from automatic to Korean on a Korean
    // system is stored but needs no restart.
    if (effective == appLang())
        return;
    // The program quits only when the new one is known to be on its way; otherwise it would end
    // with no successor. A missing restart function counts as a failed start, and the choice stays
    // stored.
    const bool started = _services.restart ? _services.restart() : false;
    if (started && _services.quit)
        _services.quit();
}

void SettingsDialog::_reminderTab(QVBoxLayout* into)
{
    DesktopServices* ds = _services.desktopServices;
    auto* chips = new QWidget;
    auto* flow = new FlowRow(8, 8, FlowRow::Align::start, chips);
    const std::pair<int, QString> choices[] = {
        {0, tivomer::tr(u"끄기"_s)},     {5, tivomer::tr(u"5분 전"_s)},    {10, tivomer::tr(u"10분 전"_s)},
        {30, tivomer::tr(u"30분 전"_s)}, {60, tivomer::tr(u"1시간 전"_s)},
    };
    for (const auto& [minutes, label] : choices) {
        // m is a copy because minutes refers into choices, which is gone by the time a chip is
        // tapped. Without the service no chip is selected and a tap changes nothing.
        flow->addWidget(_chip(label, ds && ds->reminderMinutes() == minutes, [this, ds, m = minutes] {
            if (ds)
                _storeFailed(ds->setReminderMinutes(m));
        }));
    }
    _item(into, tivomer::tr(u"일정 알림"_s),
          tivomer::tr(u"시간을 적은 일정만, 시작하기 전에 달력 위에 작은 알림 창이 떠요."_s), nullptr, chips);
}

void SettingsDialog::_startTab(QVBoxLayout* into)
{
    DesktopServices* ds = _services.desktopServices;
    // Makes a switch showing the given state and passes the new state to set at a click. Without
    // the service set does nothing, and the rebuild turns the switch off again.
    const auto makeSwitch = [this](bool on, std::function<void(bool)> set) {
        auto* sw = new SettingSwitch(theme());
        sw->setChecked(on);
        connect(sw, &QAbstractButton::clicked, this, [this, set = std::move(set)](bool value) {
            guarded({}, u"settings: switch"_s, [&] {
                set(value);
                _rebuildPage(); // shows what the service holds, also when it kept the old value
            });
        });
        return sw;
    };
    _item(into, tivomer::tr(u"컴퓨터를 켜면 달력도 자동으로 켜기"_s), {},
          makeSwitch(ds && ds->autoStart(), [this, ds](bool on) {
              if (ds)
                  _storeFailed(ds->setAutoStart(on));
          }));
    _item(into, tivomer::tr(u"달력을 켜면 메모도 같이 켜기"_s),
          tivomer::tr(u"바탕화면 메모(브림로트)가 꺼져 있으면 달력과 함께 켜요."_s),
          makeSwitch(ds && ds->memoWithCalendar(), [this, ds](bool on) {
              if (ds)
                  _storeFailed(ds->setMemoWithCalendar(on));
          }));
    const SyncClock& clock = _services.clock ? *_services.clock : SyncClock::system();
    // The milliseconds become a local date, as backupText() compares local dates. Taking the
    // moment from the given clock lets "today" follow that clock.
    const QDate today = QDateTime::fromMSecsSinceEpoch(clock.nowMs()).date();
    QString note = tivomer::tr(
        u"매일 한 번 OneDrive의 \"{folder}\" 폴더에 일정을 저장해요 (최근 30일치).\n마지막 백업: {when}"_s,
        {{u"folder"_s, QString::fromUtf8(DesktopServices::backupFolderName)},
         {u"when"_s, backupText(ds ? ds->lastBackup() : std::nullopt, today)}});
    if (ds && ds->hasOldBackups())
        note += u'\n' + tivomer::tr(u"예전 백업은 \"{folder}\" 폴더에 그대로 있어요."_s,
                                    {{u"folder"_s, QString::fromUtf8(DesktopServices::oldBackupFolderName)}});
    // Nothing is redrawn here: lastBackupChanged, connected in the constructor, brings the new
    // time onto the page.
    auto* backup = _button(tivomer::tr(u"지금 백업"_s), false, [ds] {
        if (ds)
            guardedTask({}, u"settings: backup"_s, [](DesktopServices* services) -> QCoro::Task<> {
                co_await services->backupNow();
            }(ds));
    });
    _item(into, tivomer::tr(u"자동 백업"_s), note, backup);
}

// The tabs below are filled by the work on exports, team calendars, linked calendars and updates;
// until then they show their rows' texts.

SettingsRows SettingsDialog::_rows(QVBoxLayout* into)
{
    // Bundles what a tab outside this class needs to build its rows. The item and button functions
    // hold the dialog by a bare pointer and item adds to this very page, so they are for use while
    // it is being built.
    return {.dialog = this,
            .theme = &theme(),
            .item = [this, into](const QString& title, const QString& note, QWidget* trailing) {
                _item(into, title, note, trailing);
            },
            .button = [this](const QString& label, bool filled, std::function<void()> tap) {
                return _button(label, filled, std::move(tap));
            },
            .redraw = [d = QPointer<SettingsDialog>(this)](const QString& key) {
                // This function may be called late, after the dialog is gone or another tab was
                // chosen, so it checks both before it rebuilds.
                if (d && d->selectedKey() == key)
                    d->_rebuildPage();
            },
            .repository = _services.repository,
            .window = _services.window,
            .updater = _services.updater,
            .firstDay = _firstDay};
}

void SettingsDialog::_exportTab(QVBoxLayout* into)
{
    // The layout is passed a second time because the tab also adds a plain label to it, which is
    // not a row.
    ExportTab::build(_rows(into), into);
}

void SettingsDialog::_teamsTab(QVBoxLayout* into)
{
    _item(
        into, tivomer::tr(u"팀원과 나눠 쓰는 달력"_s),
        tivomer::tr(
            u"초대 번호로 들어온 팀원끼리 달력을 같이 써요. 누가 적거나 고치면 다른 팀원의 달력에 바로 나타나요. 집이나 다른 학교처럼 네트워크가 달라도 인터넷으로 맞춰지고, 꺼져 있던 PC는 다음에 켜질 때 받아 와요. 가입은 필요 없어요.\n같은 사무실 PC끼리는 인터넷 없이도 바로 주고받아요. 처음 쓸 때 Windows 방화벽 창이 뜨면 \"허용\"을 눌러 주세요."_s));
    auto* section = new TeamsSection(*_services.teams, _services.repository, theme(), _services.teamCloud,
                                     into->parentWidget());
    into->addWidget(section);
}

void SettingsDialog::_feedsTab(QVBoxLayout* into)
{
    _item(
        into, tivomer::tr(u"구글 캘린더"_s),
        tivomer::tr(
            u"구글 계정으로 로그인만 하면 돼요. 구글 캘린더 일정이 달력에 보이고, 여기서 적거나 고치거나 옮기거나 지우면 구글에도 바로 반영돼요. 휴대폰 구글 캘린더에서 바꾼 것도 몇 분 안에 따라와요."_s));
    _item(
        into, tivomer::tr(u"애플 캘린더 (iCloud)"_s),
        tivomer::tr(
            u"아이폰·아이패드·맥의 캘린더와 서로 맞춰져요. 애플 계정 이메일과 앱 암호로 한 번 연결하면, 여기서 고친 것이 아이폰에도, 아이폰에서 고친 것이 여기에도 반영돼요."_s));
    addLinkedSections(into, _services.calDav, _services.feeds, _services.repository, theme());
}

void SettingsDialog::_updateTab(QVBoxLayout* into)
{
    UpdateTab::build(_rows(into), into);
}

void SettingsDialog::_loadTrashCleared()
{
    // Without preferences the flag stays unset, so a later dialog that has them can still read the
    // stored moment.
    if (g_trashLoaded || !_services.preferences)
        return;
    g_trashLoaded = true;
    if (const std::optional<qint64> ms = _services.preferences->getInt(QString::fromLatin1(trashClearedKey)))
        g_trashCleared = UtcInstant::fromMSecs(*ms);
}

void SettingsDialog::_trashTab(QVBoxLayout* into)
{
    // Has to come before the filter below; otherwise entries emptied away in an earlier run would
    // be listed again.
    _loadTrashCleared();
    QWidget* page = into->parentWidget();
    into->addWidget(makeNote(
        tivomer::tr(
            u"최근 30일 안에 지운 일정이에요. 되살리면 원래 날짜에 다시 들어가요. 방금 한 일은 Ctrl+Z나 맨 윗줄 \"되돌리기\"로도 되돌릴 수 있어요."_s),
        12, 160, theme().subtext(), page));
    EntryRepository* repository = _services.repository;
    // Keeps the entries changed after the emptying, with modifiedAt() taken as the time of
    // deletion. The comparison is strict: with the moment at 1000 ms an entry of 1000 is left out
    // and one of 1001 is listed.
    QList<Entry> kept;
    if (repository) {
        for (const Entry& e : repository->recentlyDeleted())
            if (!g_trashCleared || e.modifiedAt() > *g_trashCleared)
                kept << e;
    }
    // A missing repository ends here as well, so the restore handler further down can use its
    // pointer without a check.
    if (kept.isEmpty()) {
        auto* none =
            makeLabel(tivomer::tr(u"지운 일정이 없어요."_s), 13, QFont::Normal, theme().subtext(), page);
        none->setContentsMargins(0, 16, 0, 0);
        into->addWidget(none);
        return;
    }
    auto* empty = _button(tivomer::tr(u"휴지통 비우기"_s), false, [this] { _emptyTrash(); });
    empty->setObjectName(u"pc-empty-trash"_s);
    empty->setParent(page);
    into->addWidget(empty, 0, Qt::AlignRight);
    // At most the first 100 are shown, while emptying holds back all of them. Restoring does not
    // rebuild the page itself; the repository's listener queues that when the change is announced.
    auto* list = new TrashList(
        theme(), kept.mid(0, kTrashRows), [repository](const Entry& e) { repository->restore(e); }, page);
    into->addWidget(list);
}

// Nothing leaves any store: the tab only stops listing what was deleted before this moment.
void SettingsDialog::_emptyTrash()
{
    auto* confirm = new ConfirmDialog(theme(), tivomer::tr(u"휴지통을 비울까요?"_s),
                                      tivomer::tr(u"지운 일정을 더는 되살릴 수 없어요."_s), this);
    // open() returns at once, so no caller is left to delete the question; it deletes itself when
    // closed.
    confirm->setAttribute(Qt::WA_DeleteOnClose);
    connect(confirm, &QDialog::accepted, this, [this] {
        guarded({}, u"settings: emptying the trash"_s, [this] {
            const SyncClock& clock = _services.clock ? *_services.clock : SyncClock::system();
            // Taken when the user agrees, not when the question appears, so entries deleted in
            // between are covered too.
            const qint64 ms = clock.nowMs();
            g_trashCleared = UtcInstant::fromMSecs(ms);
            // Keeps _loadTrashCleared() from replacing this moment with an older stored one. If
            // the write below fails, the emptying holds until the program ends, and the entries
            // may be listed again in the next run.
            g_trashLoaded = true;
            if (_services.preferences)
                if (const Result<void> stored =
                        _services.preferences->setValue(QString::fromLatin1(trashClearedKey), ms);
                    !stored)
                    _showNotSaved(stored.error());
            _rebuildPage();
        });
    });
    confirm->open();
}

void SettingsDialog::_helpTab(QVBoxLayout* into)
{
    _item(into, tivomer::tr(u"메모지에 적는 법"_s), tivomer::tr(u"줄에 이렇게 적으면 저절로 이렇게 돼요."_s),
          nullptr, new MemoHelpView(theme()));
    // Made without a parent, as _item() moves it into its row. The line breaks and the double
    // spaces around the arrows survive through spacedLines().
    auto* mouse = makeNote(
        tivomer::tr(
            u"날짜 칸 클릭  →  그날의 하루 보기\n날짜 칸 더블클릭  →  메모지\n메모지의 네모 칸 클릭  →  끝냄(줄 긋기)\n네모 칸을 끌기  →  다른 날로 옮기기 (끄는 중 휠로 주 넘기기)\n하루 보기의 일정 더블클릭  →  설명 적기\n하루 보기의 일정 오른쪽 클릭  →  휴지통으로"_s),
        13, 180, theme().subtext(), nullptr);
    _item(into, tivomer::tr(u"마우스로"_s), {}, nullptr, mouse);
}

} // namespace tivomer
