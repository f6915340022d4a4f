/*
 * Draws the team calendars' settings and turns taps into calls on the team store. rebuild() makes
 * a whole new body from the store and a few view states, such as the open form, the managed team
 * and the pending confirmation, so a handler changes its state first and redraws after. Notices
 * from outside go through _scheduleRebuild(), which merges a burst into one redraw, and a timer
 * redraws for what changes with time. The three line edits outlive each body and move from one to
 * the next. Answers that arrive later reach the section through a QPointer.
 */
#include "app/ui/settings/teams_section.h"

#include "app/data/entry_repository.h"
#include "app/i18n/formatters.h"
#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/sync/lan/lan_teams.h"
#include "app/sync/lan/team_role.h"
#include "app/theme/desk_common.h"
#include "app/ui/widgets/home_dialog.h"
#include "app/ui/widgets/header_icons.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// Also part of the invite line's indent, so changing it moves the code together with the team's
// name.
constexpr int kSwatch = 14;
const QColor kOnline(0x22, 0xC5, 0x5E);

QString colorStyle(const QColor& color)
{
    return QStringLiteral("color: %1; background: transparent;").arg(cssColor(color));
}

// Whole minutes left, rounded up: a code with 61 s left still shows two.
int minutesLeft(qint64 seconds)
{
    // 60 s gives 119 / 60 = 1 and 1 s also gives 1. A code 120 s past its end gives -61 / 60 = -1,
    // which max turns into 0.
    return int(std::max<qint64>(0, (seconds + 59) / 60));
}

// A small round mark: green while the member is online.
class Dot final : public QWidget
{
public:
    Dot(const QColor& color, QWidget* parent) : QWidget(parent), _color(color) { setFixedSize(10, 10); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        // The circle stays one pixel inside the 10 by 10 widget, so its smoothed edge is not cut
        // off.
        p.drawEllipse(QRectF(1, 1, 8, 8));
    }

private:
    QColor _color;
};

// The cloud line's icon, in the line's colour.
class CloudIcon final : public QWidget
{
public:
    CloudIcon(HeaderIcon icon, const QColor& color, QWidget* parent) : QWidget(parent), _icon(icon), _color(color)
    {
        setFixedSize(18, 18);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintHeaderIcon(p, _icon, QRectF(rect()), _color);
    }

private:
    HeaderIcon _icon;
    QColor _color;
};

} // namespace

// The store is held twice: as a reference for the calls, and in _teamsAlive, which rebuild() and
// the destructor ask before they use that reference. The inputs are made here once and stay hidden
// until rebuild() gives them a place.
TeamsSection::TeamsSection(LanTeams& teams, EntryRepository* repository, const DeskTheme& theme,
                           TeamCloudSource cloud, QWidget* parent)
    : QWidget(parent), _teams(teams), _teamsAlive(&teams), _repository(repository), _theme(theme), _cloud(std::move(cloud))
{
    setObjectName(u"teamsSection"_s);
    setAttribute(Qt::WA_TranslucentBackground);
    _outer = new QVBoxLayout(this);
    _outer->setContentsMargins(0, 0, 0, 0);

    _myNameInput = new QLineEdit(this);
    _myNameInput->setObjectName(u"teamMyName"_s);
    _myNameInput->setFixedWidth(160);
    _myNameInput->setPlaceholderText(tivomer::tr(u"예: 한가람"_s));
    // The field is filled only here. rebuild() moves it but does not set its text, so a redraw in
    // the middle of typing leaves the unfinished name alone.
    _myNameInput->setText(_teams.myName());
    // Enter and a click elsewhere both end the editing.
    connect(_myNameInput, &QLineEdit::editingFinished, this,
            [this] { guarded({}, u"teams: my name"_s, [this] { _saveMyName(); }); });

    _nameInput = new QLineEdit(this);
    _nameInput->setObjectName(u"teamNewName"_s);
    _nameInput->setMaximumWidth(240);
    _nameInput->setPlaceholderText(tivomer::tr(u"달력 이름 (예: 교무실, 3학년부)"_s));
    connect(_nameInput, &QLineEdit::returnPressed, this,
            [this] { guarded({}, u"teams: creating"_s, [this] { _create(); }); });

    _codeInput = new QLineEdit(this);
    _codeInput->setObjectName(u"teamJoinCode"_s);
    _codeInput->setMaximumWidth(240);
    // Six digits and the space that spacedCode() puts between the halves: "123 456" is 7
    // characters, so a code typed the way it is shown fits.
    _codeInput->setMaxLength(7);
    // The pattern also matches an empty text, and QLineEdit sends returnPressed for any text its
    // validator accepts. Enter on an empty field therefore reaches _join(), and the judging of the
    // code is left to the store.
    _codeInput->setValidator(
        new QRegularExpressionValidator(QRegularExpression(u"[0-9 ]*"_s), _codeInput));
    _codeInput->setInputMethodHints(Qt::ImhDigitsOnly);
    _codeInput->setPlaceholderText(tivomer::tr(u"받은 6자리 번호"_s));
    QFont codeFont = deskFont(18, QFont::DemiBold, _codeInput);
    codeFont.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    _codeInput->setFont(codeFont);
    connect(_codeInput, &QLineEdit::returnPressed, this,
            [this] { guarded({}, u"teams: joining"_s, [this] { _join(); }); });

    const QString field =
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; "
                       "padding: 6px 10px; } QLineEdit:focus { border-color: %4; }")
            .arg(cssColor(withOpacity(_theme.card(), _theme.isDark() ? 0.25 : 0.7)), cssColor(_theme.text()),
                 cssColor(withOpacity(_theme.subtext(), 0.45)), cssColor(_theme.accent()));
    for (QLineEdit* input : {_myNameInput, _nameInput, _codeInput}) {
        input->setStyleSheet(field);
        // The code field keeps the larger, letter-spaced font it was given above.
        if (input != _codeInput)
            input->setFont(deskFont(14, QFont::Normal, input));
        input->hide();
    }

    // Shared by the notices from the store, the repository and the relay's end: each only asks for
    // a redraw, none redraws on the spot.
    const auto later = [this] { _scheduleRebuild(); };
    connect(&_teams, &RemoteCalendar::changed, this, later);
    if (_repository)
        _repository->listen(this, later);
    // The relay is a notifier of its own kind: its changed() is found by name.
    if (_cloud.notifier) {
        connect(_cloud.notifier, SIGNAL(changed()), this, SLOT(_scheduleRebuild()));
        // When the relay itself goes, one more redraw is queued so that the cloud line is worked
        // out again.
        connect(_cloud.notifier, &QObject::destroyed, this, later);
    }
    // Online counts and the minutes left on a code move on by themselves.
    _timer.setInterval(kRefreshMs);
    connect(&_timer, &QTimer::timeout, this, [this] { guarded({}, u"teams: refresh"_s, [this] { rebuild(); }); });
    _timer.start();
    rebuild();
}

// Saves a name that is still being typed when the page closes. The line edits still exist at this
// point, because child widgets are deleted by the QWidget destructor, which runs after this body.
// With the store already gone there is nowhere to save to, so the step is skipped.
TeamsSection::~TeamsSection()
{
    if (_teamsAlive)
        guarded({}, u"teams: my name"_s, [this] { _saveMyName(); });
}

// "123456" becomes "123 456"; a text of any other length comes back unchanged.
QString TeamsSection::spacedCode(const QString& code)
{
    return code.size() == 6 ? code.left(3) + u' ' + code.mid(3) : code;
}

// The time is turned into local time before it is split into parts, since near midnight the local
// day can differ from the UTC day. 4 March at 14:05 local time gives "3/4 " followed by
// fmtTime(14, 5).
QString TeamsSection::whenText(const UtcInstant& when)
{
    const QDateTime local = when.toDateTime().toLocalTime();
    return u"%1/%2 "_s.arg(local.date().month()).arg(local.date().day()) +
           fmtTime(local.time().hour(), local.time().minute());
}

void TeamsSection::_saveMyName()
{
    if (_myNameInput)
        _teams.setMyName(_myNameInput->text());
}

// The first notice queues a redraw and sets the flag; further notices return at once until that
// redraw starts. Ten changes in a row thus cost one rebuild.
void TeamsSection::_scheduleRebuild()
{
    if (_rebuildQueued)
        return;
    _rebuildQueued = true;
    // The queued call runs from the event loop, after the notifying code has returned, so the body
    // is not replaced in the middle of that code. With this as the context object, Qt drops the
    // call if the section is deleted first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            guarded({}, u"teams: redraw"_s, [this] {
                // Cleared before the rebuild, not after it: a change that arrives while rebuilding
                // can then queue another redraw, and a rebuild that throws does not leave the flag
                // set and block the later ones.
                _rebuildQueued = false;
                rebuild();
            });
        },
        Qt::QueuedConnection);
}

// Takes the inputs back from the body that is about to be deleted. A widget deletes its children,
// so an input left there would go with it, along with its typed text, and the pointers to it would
// dangle. All three end up hidden; rebuild() shows those it needs.
void TeamsSection::_rescueInputs()
{
    for (QLineEdit* input : {_myNameInput, _nameInput, _codeInput}) {
        input->hide();
        input->setParent(this);
    }
}

// Text wraps by default; the callers that need a single line, the invite code and the deleted
// titles, switch that off afterwards.
QLabel* TeamsSection::_label(const QString& text, double px, int weight, const QColor& color, QWidget* parent) const
{
    auto* label = new QLabel(parent);
    // Team and member names come from other PCs: never markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(deskFont(px, weight, label));
    label->setStyleSheet(colorStyle(color));
    label->setWordWrap(true);
    return label;
}

QAbstractButton* TeamsSection::_textButton(const QString& label, const QColor& color, std::function<void()> tap,
                                           QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setCursor(Qt::PointingHandCursor);
    // In a QDialog push buttons are auto-default, and Enter in one of the text fields could then
    // press a button besides sending the field's own returnPressed.
    button->setAutoDefault(false);
    button->setFont(deskFont(13, QFont::DemiBold, button));
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: none; "
                                         "border-radius: 6px; padding: 4px 8px; }"
                                         "QPushButton:hover { background: %2; }"
                                         "QPushButton:disabled { color: %3; }")
                              .arg(cssColor(color), cssColor(withOpacity(color, 0.10)),
                                   cssColor(withOpacity(_theme.subtext(), 0.6))));
    // Every tap runs through guarded(), so callers pass a bare action and need no error handling
    // of their own. The tap is owned by the connection and lives as long as the button does.
    connect(button, &QPushButton::clicked, this, [tap = std::move(tap)] { guarded({}, u"teams: button"_s, tap); });
    return button;
}

// The main action of a form is filled, the others have an outline. Only the filled kind has a
// disabled look, which the join button uses while a join is running.
QAbstractButton* TeamsSection::_roundButton(const QString& label, bool filled, std::function<void()> tap,
                                            QWidget* parent)
{
    auto* button = new QPushButton(label, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    button->setFont(deskFont(14, QFont::DemiBold, button));
    const QColor accent = _theme.accent();
    button->setStyleSheet(
        filled ? QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 17px; "
                                "padding: 7px 20px; } QPushButton:hover { background: %3; }"
                                "QPushButton:disabled { background: %4; }")
                     .arg(cssColor(accent), cssColor(_theme.onAccent()), cssColor(accent.lighter(112)),
                          cssColor(withOpacity(accent, 0.4)))
               : QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                                "border-radius: 17px; padding: 6px 16px; } QPushButton:hover { background: %3; }")
                     .arg(cssColor(accent), cssColor(withOpacity(accent, 0.5)), cssColor(withOpacity(accent, 0.10))));
    connect(button, &QPushButton::clicked, this, [tap = std::move(tap)] { guarded({}, u"teams: button"_s, tap); });
    return button;
}

// Replaces the body with a new one made from the present state. The order matters: note the focus,
// rescue the inputs, retire the old body, build the new one, then give the focus back. It can be
// called from a button of the body it replaces, as most handlers here do.
void TeamsSection::rebuild()
{
    // A page being replaced may hear one more notice after the team store went.
    if (!_teamsAlive)
        return;
    // Read before the inputs are rescued, because hiding a focused widget takes its focus away.
    // Without this the timer's redraw would throw the person out of the field while typing.
    QWidget* focused = QApplication::focusWidget();
    const bool hadFocus = focused == _myNameInput || focused == _nameInput || focused == _codeInput;
    _rescueInputs();
    if (_body) {
        // A control of the old body may be inside its own slot right now.
        _body->hide();
        // Deleted only once control is back in the event loop. Until then the old body is hidden,
        // and a hidden widget takes no room in the layout, so the two bodies are not seen
        // together.
        _body->deleteLater();
    }
    auto* body = new QWidget(this);
    body->setAttribute(Qt::WA_TranslucentBackground);
    auto* rows = new QVBoxLayout(body);
    rows->setContentsMargins(0, 6, 0, 6);
    rows->setSpacing(12);

    if (!_teams.teams().isEmpty())
        _cloudLine(rows);
    if (const std::optional<QString>& error = _teams.networkError())
        rows->addWidget(_label(*error, 13, QFont::Normal, _theme.holiday(), body));

    auto* me = new QHBoxLayout;
    me->setSpacing(12);
    me->addWidget(_label(tivomer::tr(u"팀원에게 보이는 내 이름"_s), 14, QFont::DemiBold, _theme.text(), body));
    _myNameInput->setParent(body);
    me->addWidget(_myNameInput);
    _myNameInput->show();
    me->addStretch(1);
    rows->addLayout(me);

    for (TeamCalendar* team : _teams.teams())
        _teamBlock(rows, *team);
    _formRow(rows);
    // While a team's panel is open the message is shown in that panel by _memberPanel(), so here
    // it is left out to avoid showing it twice.
    if (_message && !_managing) {
        auto* message = _label(*_message, 13, QFont::Normal, _theme.holiday(), body);
        message->setObjectName(u"teamsMessage"_s);
        rows->addWidget(message);
    }
    rows->addStretch(1);
    _outer->addWidget(body);
    // At once, not when the layout's queued show comes: what the person sees is the new state.
    body->show();
    _body = body;
    // The input may have no place in the new body, for example the name field after its team was
    // created; then it is hidden and gets no focus. isVisibleTo(this) asks about the state within
    // this section, so it also holds while the window is not on screen.
    if (hadFocus && focused->isVisibleTo(this))
        focused->setFocus();
}

// Adds nothing when there is no way to read the relay's state or the read gives none. The states
// have an order: an error wins over an earlier sync, and with neither the line says that it is
// still connecting.
void TeamsSection::_cloudLine(QVBoxLayout* into)
{
    if (!_cloud.read)
        return;
    const std::optional<TeamCloudLine> cloud = _cloud.read();
    if (!cloud)
        return;
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    // The new widgets belong to the body through the layout they are added to, so the layout must
    // already be set on a widget when it is passed in. The other row builders rely on the same.
    QWidget* parent = into->parentWidget();
    QString text;
    QColor textColor = _theme.subtext();
    QColor iconColor = _theme.accent();
    HeaderIcon icon = HeaderIcon::cloudCheck;
    if (cloud->error) {
        text = *cloud->error;
        textColor = iconColor = _theme.holiday();
        icon = HeaderIcon::cloudOff;
    } else if (cloud->lastSync) {
        text = tivomer::tr(u"인터넷 연결됨 · 어디서든 팀원과 맞춰져요 ({time}에 맞춤)"_s,
                           {{u"time"_s, fmtClock(*cloud->lastSync)}});
    } else {
        text = tivomer::tr(u"인터넷으로 연결하는 중…"_s);
    }
    line->addWidget(new CloudIcon(icon, iconColor, parent));
    auto* label = _label(text, 13, QFont::Normal, textColor, parent);
    label->setObjectName(u"teamsCloudLine"_s);
    line->addWidget(label, 1);
    into->addLayout(line);
}

// Builds the block of one team: the head with its buttons, then the invite code, the leave
// warning, the link note and the member panel, each only when its state calls for it. The team
// reference is used during the build alone.
void TeamsSection::_teamBlock(QVBoxLayout* into, TeamCalendar& team)
{
    QWidget* parent = into->parentWidget();
    auto* block = new QWidget(parent);
    block->setObjectName(u"teamBlock:"_s + team.id);
    auto* box = new QVBoxLayout(block);
    box->setContentsMargins(0, 8, 0, 8);
    box->setSpacing(8);
    // The handlers keep this id and look the team up again when tapped, because the team can be
    // gone from the store by then; a lookup that finds nothing skips the change.
    const QString id = team.id;
    const bool admin = _teams.isAdmin(team);
    const QList<TeamMember> members = _teams.membersOf(team);

    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    auto* swatch = new QPushButton(block);
    swatch->setObjectName(u"teamSwatch"_s);
    swatch->setFixedSize(kSwatch, kSwatch);
    swatch->setCursor(Qt::PointingHandCursor);
    swatch->setToolTip(tivomer::tr(u"색 바꾸기"_s));
    swatch->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 3px; }")
                              .arg(cssColor(_theme.paletteColor(team.color))));
    connect(swatch, &QPushButton::clicked, this, [this, id] {
        guarded({}, u"teams: colour"_s, [&] {
            // Each tap steps to the next of six colours and wraps around: 4 goes to 5, and 5 goes
            // to (5 + 1) % 6 = 0.
            if (TeamCalendar* t = _teams.team(id))
                _teams.setColor(*t, (t->color + 1) % 6);
        });
    });
    head->addWidget(swatch, 0, Qt::AlignTop);

    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* name = _label(team.name, 15, QFont::Bold, _theme.text(), block);
    name->setObjectName(u"teamName"_s);
    names->addWidget(name);
    int online = 0;
    // isOnline() counts as 1 or 0, so the sum is the number of members who are online.
    for (const TeamMember& m : members)
        online += _teams.isOnline(team, m.pc);
    names->addWidget(_label(tivomer::tr(u"나: {role} · 팀원 {n}명 · 지금 켜져 있음 {online}명"_s,
                                        {{u"role"_s, teamRoleLabel(_teams.roleOf(team, _teams.me()))},
                                         {u"n"_s, int(members.size())},
                                         {u"online"_s, online}}),
                            12, QFont::Normal, _theme.subtext(), block));
    head->addLayout(names, 1);

    const std::optional<std::pair<QString, UtcInstant>> invite = _teams.activeInvite(team);
    // Only an admin gets the invite buttons. The first one depends on the invite: without a
    // running code it makes one, with a running code it ends it. The link button beside it does
    // not depend on the code.
    if (admin) {
        if (!invite)
            head->addWidget(_textButton(tivomer::tr(u"초대 번호"_s), _theme.accent(), [this, id] {
                if (TeamCalendar* t = _teams.team(id))
                    _teams.invite(*t);
                rebuild();
            }, block));
        else
            head->addWidget(_textButton(tivomer::tr(u"번호 없애기"_s), _theme.accent(), [this, id] {
                if (TeamCalendar* t = _teams.team(id))
                    _teams.stopInvite(*t);
                rebuild();
            }, block));
        QAbstractButton* link =
            _textButton(tivomer::tr(u"초대 링크"_s), _theme.accent(), [this, id] { _shareLink(id); }, block);
        // The flag belongs to the whole section, so while one link is being made the link buttons
        // of all teams are disabled.
        link->setEnabled(!_linkBusy);
        head->addWidget(link);
    }
    // An empty _managing compares unequal to any id, so with no team chosen every panel is closed.
    const bool open = _managing == id;
    head->addWidget(_textButton(open ? tivomer::tr(u"접기"_s) : tivomer::tr(u"팀원·관리"_s), _theme.accent(),
                                [this, id] { _toggleManaging(id); }, block));
    // Leaving takes two taps. The first one stores the id in _leaving, and the redraw then puts a
    // confirm and a cancel button in place of the leave button. As there is a single _leaving,
    // asking about one team withdraws the question about another.
    if (_leaving == id) {
        head->addWidget(_textButton(tivomer::tr(u"정말 나가기"_s), _theme.holiday(), [this, id] {
            // Cleared before leave(), so the question does not come back if the team is still
            // listed at the redraw.
            _leaving.reset();
            if (TeamCalendar* t = _teams.team(id))
                _teams.leave(*t);
            rebuild();
        }, block));
        head->addWidget(_textButton(tivomer::tr(u"취소"_s), _theme.subtext(), [this] {
            _leaving.reset();
            rebuild();
        }, block));
    } else {
        head->addWidget(_textButton(tivomer::tr(u"나가기"_s), _theme.subtext(), [this, id] {
            _leaving = id;
            rebuild();
        }, block));
    }
    box->addLayout(head);

    if (invite) {
        auto* line = new QHBoxLayout;
        // The swatch's 14 pixels and the head's spacing of 8 make 22, which puts the code right
        // under the team's name.
        line->setContentsMargins(kSwatch + 8, 0, 0, 0);
        line->setSpacing(16);
        auto* code = _label(spacedCode(invite->first), 26, QFont::Bold, _theme.accent(), block);
        code->setObjectName(u"teamInviteCode"_s);
        QFont f = code->font();
        f.setLetterSpacing(QFont::AbsoluteSpacing, 4);
        code->setFont(f);
        // The shown code has a space in its middle, and with wrapping on it could break into two
        // lines there.
        code->setWordWrap(false);
        code->setTextInteractionFlags(Qt::TextSelectableByMouse);
        line->addWidget(code, 0, Qt::AlignVCenter);
        // Milliseconds to whole seconds, then to minutes rounded up: 90,500 ms left is 90 s, and
        // (90 + 59) / 60 shows 2 minutes.
        const qint64 left = (invite->second.msecs() - _nowTime().msecs()) / 1000;
        line->addWidget(
            _label(tivomer::tr(u"같이 쓸 사람의 티보메르에서\n설정 → 팀 달력 → \"번호로 들어가기\"에 이 번호를 넣으세요.\n{min}분 남음 · 이 창을 닫아도 그동안은 쓸 수 있어요."_s,
                               {{u"min"_s, minutesLeft(left)}}),
                   12, QFont::Normal, _theme.subtext(), block),
            1);
        box->addLayout(line);
    }

    if (_leaving == id) {
        // Counts the admins to choose the warning. With two admins, or when this member is none,
        // leaving affects this PC alone; when this member is an admin and the count is 1, the
        // stronger text asks to name another admin first. It is a warning only: the confirm button
        // stays usable.
        int admins = 0;
        for (const TeamMember& m : members)
            admins += _teams.roleOf(team, m.pc) == TeamRole::admin;
        const QString warning =
            !admin || admins > 1
                ? tivomer::tr(
                      u"이 PC에서만 빠져요. 다른 사람들의 팀 달력은 그대로예요. 다시 들어오려면 관리자에게 초대 번호를 받아야 해요."_s)
                : tivomer::tr(
                      u"관리자가 나밖에 없어요. 나가면 아무도 새 사람을 초대하거나 권한을 바꿀 수 없게 돼요. 먼저 \"팀원·관리\"에서 다른 사람을 관리자로 정해 주세요."_s);
        auto* label = _label(warning, 12, QFont::Normal, _theme.holiday(), block);
        label->setObjectName(u"teamLeaveWarning"_s);
        box->addWidget(label);
    }

    // There is one note for the whole section, tied to a team by its id, so it appears in that
    // team's block and a later note for another team replaces it.
    if (_linkNote && _linkNote->first == id) {
        auto* line = new QHBoxLayout;
        auto* note = _label(_linkNote->second, 12, QFont::Normal, _theme.subtext(), block);
        note->setObjectName(u"teamLinkNote"_s);
        line->addWidget(note, 1);
        if (admin)
            line->addWidget(_textButton(tivomer::tr(u"링크 끊기"_s), _theme.accent(),
                                        [this, id] { _stopLink(id); }, block));
        box->addLayout(line);
    }

    if (open)
        _memberPanel(box, team);
    into->addWidget(block);
}

// The open panel of one team: its members with their roles, the pending question or message, the
// removed members and the recently deleted entries. Admins get controls for the roles; the others
// see the same list with the roles as text.
void TeamsSection::_memberPanel(QVBoxLayout* into, TeamCalendar& team)
{
    QWidget* parent = into->parentWidget();
    auto* panel = new QWidget(parent);
    panel->setObjectName(u"teamMemberPanel"_s);
    // Lets the plain widget paint the background and rounded corners of its style sheet. The rule
    // names this widget's id, so the labels and lists inside do not take on the tint.
    panel->setAttribute(Qt::WA_StyledBackground);
    panel->setStyleSheet(QStringLiteral("#teamMemberPanel { background: %1; border-radius: 10px; }")
                             .arg(cssColor(withOpacity(_theme.accent(), 0.07))));
    auto* box = new QVBoxLayout(panel);
    box->setContentsMargins(14, 12, 14, 12);
    box->setSpacing(8);
    const QString id = team.id;
    const bool admin = _teams.isAdmin(team);
    const TeamRole mine = _teams.roleOf(team, _teams.me());

    box->addWidget(_label(tivomer::tr(u"팀원 목록"_s), 13, QFont::Bold, _theme.text(), panel));
    for (const TeamMember& m : _teams.membersOf(team)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        const bool on = _teams.isOnline(team, m.pc);
        auto* dot = new Dot(on ? kOnline : withOpacity(_theme.subtext(), 0.35), panel);
        // A last-seen time in the year 2000 or before, such as the zero of Unix time in 1970, is
        // read as never heard from instead of being shown as a date.
        dot->setToolTip(on ? tivomer::tr(u"지금 켜져 있음"_s)
                        : m.seen.toDateTime().date().year() > 2000
                            ? tivomer::tr(u"마지막: {when}"_s, {{u"when"_s, whenText(m.seen)}})
                            : tivomer::tr(u"아직 소식 없음"_s));
        row->addWidget(dot);
        const bool self = m.pc == _teams.me();
        auto* name = _label(self ? tivomer::tr(u"{name} (나)"_s, {{u"name"_s, m.name}}) : m.name, 13,
                            QFont::Normal, _theme.text(), panel);
        name->setObjectName(u"teamMember"_s);
        row->addWidget(name, 1);
        const TeamRole role = _teams.roleOf(team, m.pc);
        if (admin) {
            static constexpr TeamRole kChoices[] = {TeamRole::admin, TeamRole::write, TeamRole::read};
            auto* choice = new QComboBox(panel);
            choice->setObjectName(u"teamRole:"_s + m.pc);
            choice->setFont(deskFont(12, QFont::Normal, choice));
            choice->setStyleSheet(
                QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; "
                               "padding: 2px 8px; } QComboBox QAbstractItemView { background: %4; color: %2; "
                               "selection-background-color: %5; selection-color: %2; }")
                    .arg(cssColor(withOpacity(_theme.card(), _theme.isDark() ? 0.25 : 0.8)), cssColor(_theme.text()),
                         cssColor(withOpacity(_theme.subtext(), 0.45)), cssColor(_theme.surfaceColor()),
                         cssColor(withOpacity(_theme.accent(), 0.25))));
            for (const TeamRole r : kChoices)
                choice->addItem(teamRoleLabel(r), int(r));
            choice->setCurrentIndex(std::max(0, choice->findData(int(role))));
            const QString pc = m.pc;
            // activated is sent for a choice made by the person and not for setCurrentIndex()
            // above; currentIndexChanged would also fire when the code sets the index.
            connect(choice, &QComboBox::activated, this, [this, choice, id, pc](int index) {
                guarded({}, u"teams: role"_s, [&] {
                    _chooseRole(id, pc, TeamRole(choice->itemData(index).toInt()));
                });
            });
            row->addWidget(choice);
            // There is no remove button on one's own row; going away oneself is done by leaving,
            // in the team's head.
            if (!self) {
                const QString pcId = m.pc;
                // Removing needs a second tap, as leaving does. _removing holds just the member
                // and no team, which is enough because one panel at most is open and
                // _toggleManaging() clears it.
                if (_removing == pcId) {
                    row->addWidget(_textButton(tivomer::tr(u"정말 내보내기"_s), _theme.holiday(),
                                               [this, id, pcId] { _chooseRole(id, pcId, TeamRole::removed); },
                                               panel));
                    row->addWidget(_textButton(tivomer::tr(u"취소"_s), _theme.subtext(), [this] {
                        _removing.reset();
                        rebuild();
                    }, panel));
                } else {
                    row->addWidget(_textButton(tivomer::tr(u"팀에서 내보내기"_s), _theme.subtext(), [this, pcId] {
                        _removing = pcId;
                        rebuild();
                    }, panel));
                }
            }
        } else {
            row->addWidget(_label(teamRoleLabel(role), 12, QFont::Normal, _theme.subtext(), panel));
        }
        box->addLayout(row);
    }
    if (_removing)
        box->addWidget(_label(
            tivomer::tr(u"내보내면 그 사람 달력에서 이 팀 달력이 사라지고, 다시 들어오려면 새 초대 번호가 있어야 해요."_s),
            12, QFont::Normal, _theme.holiday(), panel));
    if (_message) {
        auto* message = _label(*_message, 12, QFont::Normal, _theme.holiday(), panel);
        message->setObjectName(u"teamsMessage"_s);
        box->addWidget(message);
    }
    if (admin) {
        box->addWidget(_label(
            tivomer::tr(u"관리자: 초대·권한·내보내기 · 읽기·쓰기: 일정을 적고 고침 · 읽기만: 보기만 함"_s), 11,
            QFont::Normal, _theme.subtext(), panel));
        const QList<TeamMember> removed = _teams.removedOf(team);
        if (!removed.isEmpty()) {
            box->addWidget(_label(tivomer::tr(u"내보낸 사람"_s), 13, QFont::Bold, _theme.text(), panel));
            for (const TeamMember& m : removed) {
                auto* row = new QHBoxLayout;
                row->addWidget(_label(m.name, 13, QFont::Normal, _theme.text(), panel), 1);
                const QString pc = m.pc;
                // A removed member comes back with the write role, whatever role they had before;
                // an admin can change it in the list afterwards.
                row->addWidget(_textButton(tivomer::tr(u"다시 허용"_s), _theme.accent(),
                                           [this, id, pc] { _chooseRole(id, pc, TeamRole::write); }, panel));
                box->addLayout(row);
            }
        }
    }

    box->addWidget(_label(tivomer::tr(u"최근 지운 일정 (30일)"_s), 13, QFont::Bold, _theme.text(), panel));
    // Takes the first kDeletedShown entries in the order the store gives them; a shorter list is
    // taken whole.
    const QList<Entry> deleted = _teams.recentlyDeletedIn(team).mid(0, kDeletedShown);
    if (deleted.isEmpty())
        box->addWidget(_label(tivomer::tr(u"없어요."_s), 12, QFont::Normal, _theme.subtext(), panel));
    // Restoring follows the right to write, not the admin role, so a member with the write role
    // gets the button too and a reader does not.
    const bool canRestore = roleCanWrite(mine);
    for (const Entry& e : deleted) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        const QFont font = deskFont(12, QFont::Normal, panel);
        auto* title = _label(QString(), 12, QFont::Normal, _theme.text(), panel);
        title->setObjectName(u"teamDeleted"_s);
        title->setWordWrap(false);
        title->setMinimumWidth(60);
        const QString line = u"%1/%2 "_s.arg(e.day().month()).arg(e.day().day()) + e.shownTitle();
        // Measured with the same size and weight the label uses, or the cut would not match the
        // drawn text. simplified() turns line breaks in the title into spaces, and the result is
        // shortened to 260 pixels with an ellipsis at the end.
        title->setText(QFontMetrics(font).elidedText(line.simplified(), Qt::ElideRight, 260));
        title->setToolTip(line);
        row->addWidget(title, 1);
        const QString by = e.by().isEmpty() ? QString() : e.by() + u" · "_s;
        row->addWidget(_label(by + tivomer::tr(u"{when} 지움"_s, {{u"when"_s, whenText(e.modifiedAt())}}), 11,
                              QFont::Normal, _theme.subtext(), panel));
        if (canRestore) {
            const QString entryId = e.id();
            row->addWidget(_textButton(tivomer::tr(u"되살리기"_s), _theme.accent(), [this, id, entryId] {
                if (TeamCalendar* t = _teams.team(id))
                    _teams.restoreIn(*t, entryId);
            }, panel));
        }
        box->addLayout(row);
    }
    into->addWidget(panel);
}

// Shows one of three rows: the two buttons that open a form, the form for a new team, or the form
// for joining. Just the input of the open form is moved into the body; the other one stays hidden
// in the section with its text.
void TeamsSection::_formRow(QVBoxLayout* into)
{
    QWidget* parent = into->parentWidget();
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    switch (_form) {
    case Form::none:
        row->addWidget(_roundButton(tivomer::tr(u"새 팀 달력 만들기"_s), false, [this] { _openForm(Form::create); },
                                    parent));
        row->addWidget(_roundButton(tivomer::tr(u"번호로 들어가기"_s), false, [this] { _openForm(Form::join); },
                                    parent));
        break;
    case Form::create:
        _nameInput->setParent(parent);
        row->addWidget(_nameInput, 1);
        _nameInput->show();
        row->addWidget(_roundButton(tivomer::tr(u"만들기"_s), true, [this] { _create(); }, parent));
        row->addWidget(_textButton(tivomer::tr(u"취소"_s), _theme.subtext(), [this] { _openForm(Form::none); },
                                   parent));
        break;
    case Form::join: {
        _codeInput->setParent(parent);
        row->addWidget(_codeInput, 1);
        _codeInput->show();
        // While an answer is awaited the button is disabled and says that it is searching. Enter
        // in the field is still possible then, so _join() checks _busy itself.
        QAbstractButton* join =
            _roundButton(_busy ? tivomer::tr(u"찾는 중…"_s) : tivomer::tr(u"들어가기"_s), true, [this] { _join(); }, parent);
        join->setObjectName(u"teamJoinButton"_s);
        join->setEnabled(!_busy);
        row->addWidget(join);
        row->addWidget(_textButton(tivomer::tr(u"취소"_s), _theme.subtext(), [this] { _openForm(Form::none); },
                                   parent));
        break;
    }
    }
    row->addStretch(1);
    into->addLayout(row);
}

// The redraw has to come before setFocus(), since it is what places and shows the input. Going
// back to Form::none leaves the typed text in the field for the next time.
void TeamsSection::_openForm(Form form)
{
    _form = form;
    _message.reset();
    rebuild();
    if (form == Form::create)
        _nameInput->setFocus();
    else if (form == Form::join)
        _codeInput->setFocus();
}

void TeamsSection::_create()
{
    // The name is taken from the field here, before it is cleared, and the new team is used
    // straight from the reference for its first invite.
    TeamCalendar& team = _teams.createTeam(_nameInput->text());
    _nameInput->clear();
    // Its first code shows at once: creating a team is mostly to invite someone.
    _teams.invite(team);
    _form = Form::none;
    rebuild();
}

// Reached both from the button and from Enter. _busy is set before the store is asked and stays
// set until the answer comes, so a second tap starts no second join.
void TeamsSection::_join()
{
    if (_busy)
        return;
    _busy = true;
    _message.reset();
    rebuild();
    // The answer may come after the dialog was closed. The pointer is null by then and the
    // callback returns without touching anything.
    QPointer<TeamsSection> self(this);
    _teams.join(_codeInput->text(), [self](std::optional<QString> error) {
        if (!self)
            return;
        guarded({}, u"teams: joined"_s, [&] {
            self->_busy = false;
            self->_message = error;
            // An empty error means the join worked: the form closes and the code is cleared. After
            // a refusal the form stays open with the code in it, so a mistyped digit can be
            // corrected.
            if (!error) {
                self->_form = Form::none;
                self->_codeInput->clear();
            }
            self->rebuild();
        });
    });
}

// Asks the store for a link and puts an invitation text with it on the clipboard. The outcome,
// good or bad, is told in the team's link note.
void TeamsSection::_shareLink(const QString& teamId)
{
    TeamCalendar* team = _teams.team(teamId);
    if (_linkBusy || !team)
        return;
    _linkBusy = true;
    rebuild();
    QPointer<TeamsSection> self(this);
    // Copied now, because the team may be renamed or gone by the time the link arrives; the
    // callback holds the id and this name instead of the team.
    const QString name = team->name;
    _teams.inviteLink(*team, [self, teamId, name](std::optional<QString> url) {
        if (!self)
            return;
        guarded({}, u"teams: invite link"_s, [&] {
            self->_linkBusy = false;
            if (!url) {
                self->_linkNote = {teamId, tivomer::tr(u"인터넷에 연결돼 있어야 초대 링크를 만들 수 있어요."_s)};
            } else {
                const QString text =
                    tivomer::tr(u"티보메르 \"{name}\" 팀 달력에 초대해요.\n링크를 누르면 바로 들어와요 ({days}일 동안)."_s,
                                {{u"name"_s, name}, {u"days"_s, kLinkDays}}) +
                    u'\n' + *url;
                // A _copy function, when one is set, takes the text in place of the system
                // clipboard.
                if (self->_copy)
                    self->_copy(text);
                else if (QClipboard* clipboard = QApplication::clipboard())
                    clipboard->setText(text);
                self->_linkNote = {
                    teamId,
                    tivomer::tr(
                        u"초대 링크를 복사했어요. 카카오톡 등에 붙여 넣으세요. {days}일 동안 쓸 수 있고, 새로 만들면 예전 링크는 끊겨요."_s,
                        {{u"days"_s, kLinkDays}})};
            }
            self->rebuild();
        });
    });
}

void TeamsSection::_stopLink(const QString& teamId)
{
    if (TeamCalendar* team = _teams.team(teamId))
        _teams.stopInviteLink(*team);
    // Cutting the link replaces the note about the copied one. A team that is no longer listed has
    // no block, so its note is not drawn.
    _linkNote = {teamId, tivomer::tr(u"초대 링크를 끊었어요. 이미 보낸 링크로는 더 못 들어와요."_s)};
    rebuild();
}

// The one path for role changes, removals and readmissions. setRole() gives back a text when it
// has something to tell, and nothing clears the old message. The redraw fills the role lists from
// the store again, so a choice that was not taken falls back to the stored role.
void TeamsSection::_chooseRole(const QString& teamId, const QString& pc, TeamRole role)
{
    TeamCalendar* team = _teams.team(teamId);
    if (!team)
        return;
    _message = _teams.setRole(*team, pc, role);
    _removing.reset();
    rebuild();
}

void TeamsSection::_toggleManaging(const QString& teamId)
{
    // Tapping the open team closes its panel; tapping another moves the panel there. The pending
    // removal and the message belong to the panel that was shown, so both are dropped.
    _managing = _managing == teamId ? std::nullopt : std::optional<QString>(teamId);
    _removing.reset();
    _message.reset();
    rebuild();
}

} // namespace tivomer
