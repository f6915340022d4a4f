/*
 * Runs one-to-one chats between team members: it keeps a lobby per team, which reports who is
 * there and brings invitations, and opens the conversation window. An invitation comes in through
 * acceptChat() and the user's own choice through openTeamChat(); both end in showChat(), which
 * marks the user busy and holds the window's route while the chat lasts. An open dialog or chat
 * turns new ones away. joinLobbies() does nothing until there is a chat id. Coroutines and lobby
 * callbacks can outlast this object, so they hold a weak pointer to _alive and test it before they
 * use members again.
 */
#include "app/ui/chat/home_chat.h"

#include "app/i18n/tr.h"
#include "app/platform/desktop_window.h"
#include "app/platform/error_boundary.h"
#include "app/platform/signal_wait.h"
#include "app/platform/preference_store.h"
#include "app/sync/cloud/cloud_client.h"
#include "app/ui/widgets/home_dialog.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

Q_LOGGING_CATEGORY(chatLog, "tivomer.chat")

// The picker of a member: those with the calendar open first (a green dot), then the others,
// who are called through a notification.
class ChatPickerDialog final : public HomeDialog
{
public:
    ChatPickerDialog(const DeskTheme& theme, const ChatTeam& team, const QList<ChatPeer>& online,
                     const QList<ChatPeer>& others, QWidget* parent)
        : HomeDialog(theme, parent)
    {
        auto* title = new QLabel(this);
        // Shows the name as it is written; otherwise QLabel could take a name such as "<b>x</b>"
        // for rich text.
        title->setTextFormat(Qt::PlainText);
        title->setText(tivomer::tr(u"{team} · 누구와 이야기할까요?"_s, {{u"team"_s, team.name}}));
        title->setStyleSheet(u"color:%1;font-size:16px;font-weight:700;"_s.arg(cssColor(theme.text())));
        titleRow()->addWidget(title);
        if (online.isEmpty() && others.isEmpty()) {
            auto* none = new QLabel(this);
            none->setTextFormat(Qt::PlainText);
            none->setText(tivomer::tr(u"지금 달력을 켜 둔 사람이 없어요."_s));
            none->setStyleSheet(u"color:%1;font-size:13px;"_s.arg(cssColor(theme.subtext())));
            content()->addWidget(none);
        }
        for (const ChatPeer& p : online)
            _option(p, true);
        for (const ChatPeer& p : others)
            _option(p, false);
        addAction(tivomer::tr(u"닫기"_s));
        // Takes the last push button found as the one addAction() has just added, so no other
        // button may be added between these two lines.
        connect(findChildren<QPushButton*>().constLast(), &QPushButton::clicked, this, &QDialog::reject);
    }
    // Stays empty when the dialog is closed without a choice, which the caller reads as "nobody".
    std::optional<ChatPeer> chosen;

private:
    void _option(const ChatPeer& peer, bool online)
    {
        auto* button = new QPushButton(this);
        button->setCursor(Qt::PointingHandCursor);
        button->setFlat(true);
        button->setStyleSheet(u"QPushButton{text-align:left;border:none;padding:6px 4px;}"
                              "QPushButton:hover{background:%1;border-radius:8px;}"_s.arg(
                                  cssColor(withOpacity(theme().text(), 0.06))));
        auto* row = new QHBoxLayout(button);
        row->setContentsMargins(8, 4, 8, 4);
        auto* dot = new QLabel(button);
        QPixmap pm(10, 10);
        pm.fill(Qt::transparent);
        {
            // The painter has its own block so that it ends before the pixmap is handed to the
            // label; a pixmap should not be copied while it is being painted on.
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            if (online) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(34, 197, 94));
            } else {
                p.setPen(QPen(theme().subtext(), 1.2));
                p.setBrush(Qt::NoBrush);
            }
            // The circle runs from 1 to 9. The 1.2 wide outline adds 0.6 on each side, so it
            // reaches from 0.4 to 9.6 and is not cut off by the 10 pixel edge.
            p.drawEllipse(QRectF(1, 1, 8, 8));
        }
        dot->setPixmap(pm);
        row->addWidget(dot);
        auto* name = new QLabel(button);
        name->setTextFormat(Qt::PlainText);
        name->setText(peer.name);
        name->setStyleSheet(u"color:%1;font-size:14px;"_s.arg(cssColor(theme().text())));
        row->addWidget(name);
        if (!online) {
            auto* note = new QLabel(button);
            note->setTextFormat(Qt::PlainText);
            note->setText(tivomer::tr(u"앱이 꺼져 있어요 · 알림으로 불러요"_s));
            note->setStyleSheet(u"color:%1;font-size:11px;"_s.arg(cssColor(theme().subtext())));
            row->addWidget(note);
        }
        row->addStretch(1);
        // A push button takes its size from its own text, which is empty here, and not from the
        // layout inside it, so the row needs a height set by hand.
        button->setMinimumHeight(34);
        content()->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, peer] {
            guarded({}, u"chat: choosing a member"_s, [&] {
                // The choice must be stored before accept(), which emits finished and so wakes the
                // coroutine that reads it.
                chosen = peer;
                accept();
            });
        });
    }
};

} // namespace

HomeChat::HomeChat(CloudClient& cloud, QWidget& host, DesktopWindow& window, Teams teams, Name myName, Theme theme,
                   SyncClock* clock, QObject* parent)
    : QObject(parent), _cloud(cloud), _host(&host), _window(window), _teams(std::move(teams)),
      _myName(std::move(myName)), _theme(std::move(theme)), _clock(clock)
{
    _pick = [this](const ChatTeam& team, QList<ChatPeer> online, QList<ChatPeer> others) {
        return _defaultPick(team, std::move(online), std::move(others));
    };
}

HomeChat::~HomeChat()
{
    *_alive = false;
    // The window is closed while the lobbies still exist, because the end of a chat can run the
    // clean-up in showChat(), which calls setBusy() on them.
    closeWindow();
    // Lobbies leave as they go.
    _lobbies.clear();
}

QString HomeChat::ensureChatId(PreferenceStore& preferences)
{
    const QString stored = preferences.getString(u"chat_id"_s).value_or(QString());
    if (!stored.isEmpty())
        return stored;
    // An unreadable preferences file is not written over for a chat id.
    if (!preferences.loadError().isEmpty())
        return {};
    const QString made = TeamChat::randomId();
    if (!preferences.setValue(u"chat_id"_s, made)) {
        // An id that was not stored is not used: the next start would make another one, and the
        // user would appear as a different member. The empty result means there is no chat id.
        qCWarning(chatLog) << "the chat id could not be stored";
        return {};
    }
    return made;
}

QString HomeChat::myChatName() const
{
    const QString name = _myName ? _myName() : QString();
    return name.isEmpty() ? u"나"_s : name;
}

// Brings the lobbies in line with the current team list and can be called again when it changes.
// With lobbies for A and B and teams B and C, it joins C, keeps B and leaves A. A team already in
// the map is skipped, so its lobby is not joined again with a new name or key.
void HomeChat::joinLobbies()
{
    if (!_teams || _myChatId.isEmpty())
        return;
    const QString name = myChatName();
    const QList<ChatTeam> teams = _teams();
    QStringList ids;
    for (const ChatTeam& team : teams) {
        ids.append(team.id);
        if (_lobbies.count(team.id))
            continue;
        auto lobby = std::make_unique<SupabaseChatLobby>(_cloud);
        // The pointer stays valid after the move, since only the ownership passes to the map and
        // the lobby itself stays where it is.
        SupabaseChatLobby* l = lobby.get();
        _lobbies.emplace(team.id, std::move(lobby));
        const QString teamId = team.id;
        std::weak_ptr<bool> alive = _alive;
        auto onInvite = [this, alive](const ChatPeer& peer, const QString& channel) {
            if (!alive.expired())
                acceptChat(peer, channel);
        };
        auto onPeers = [this, alive, teamId](const QList<ChatPeer>& peers) {
            if (alive.expired())
                return;
            // Each report replaces the team's whole list, so members who left drop out without
            // being removed one by one.
            _peers.insert(teamId, peers);
            emit peersChanged();
        };
        guardedTask({}, u"chat: joining a team's lobby"_s,
                    l->join(team.id, _myChatId, name, std::move(onInvite), std::move(onPeers), team.key));
    }
    for (auto it = _lobbies.begin(); it != _lobbies.end();) {
        if (ids.contains(it->first)) {
            ++it;
            continue;
        }
        // The peers go together with the lobby and before the signal, so a listener that asks
        // freeCount() for this team gets 0. erase() returns the next entry, which is why this
        // branch does not advance the iterator.
        _peers.remove(it->first);
        it = _lobbies.erase(it); // leaves the lobby
        emit peersChanged();
    }
}

QStringList HomeChat::lobbyTeams() const
{
    QStringList out;
    for (const auto& [id, lobby] : _lobbies)
        out.append(id);
    return out;
}

int HomeChat::freeCount(const QString& teamId) const
{
    int n = 0;
    // Adds 1 for each peer who is not busy: busy, free, free gives 2. An unknown team has an empty
    // list and gives 0.
    for (const ChatPeer& p : _peers.value(teamId))
        n += !p.busy;
    return n;
}

QString HomeChat::chatTooltip(const ChatTeam& team) const
{
    QString tip = tivomer::tr(u"{team} 사람과 1대1 대화"_s, {{u"team"_s, team.name}});
    const int free = freeCount(team.id);
    if (free > 0)
        tip += u" "_s + tivomer::tr(u"(켜 둔 사람 {n}명)"_s, {{u"n"_s, free}});
    return tip;
}

// Tells each lobby without waiting for the answer. Peers marked busy are left out of freeCount()
// and of the online list in openTeamChat().
void HomeChat::setBusy(bool busy)
{
    for (auto& [id, lobby] : _lobbies)
        guardedTask({}, u"chat: the busy mark"_s, lobby->setBusy(busy));
}

void HomeChat::acceptChat(const ChatPeer& peer, const QString& channel)
{
    // Invitations while another screen is open are dropped, not queued.
    if (!_host || _window.dialogOpen() || _open)
        return;
    // The raw pointer is owned by nobody only until showChat() starts, which takes it over in its
    // first statement.
    auto* chat = new TeamChat(_cloud, channel, myChatName(), peer.name);
    guardedTask({}, u"chat: showing an invitation"_s, showChat(chat));
}

QCoro::Task<> HomeChat::showChat(TeamChat* chat)
{
    // Ownership is taken before anything else, so the early return below and an exception both
    // delete the conversation.
    std::unique_ptr<TeamChat> owned(chat);
    std::weak_ptr<bool> alive = _alive;
    setBusy(true);
    _window.routePushed(true);
    // Undoes the busy mark and the route on each way out of the coroutine, including the early
    // return and an exception. If this object has gone while the chat was open, it touches
    // nothing.
    struct Restore
    {
        HomeChat* self;
        std::weak_ptr<bool> alive;
        ~Restore()
        {
            if (alive.expired())
                return;
            self->_window.routePopped();
            self->setBusy(false);
        }
    } restore{this, alive};
    if (!_host)
        co_return;
    const DeskTheme theme = _theme ? _theme() : DeskTheme::planner();
    const std::function<void(TeamChatWindow*)> opened = [this, alive](TeamChatWindow* w) {
        if (alive.expired())
            return;
        // From here on acceptChat() and openTeamChat() see an open chat and turn others away, and
        // closeWindow() has a window to finish.
        _open = w;
        emit windowOpened(w);
    };
    co_await showTeamChat(_host, owned.get(), theme, &_drafts, _clock, opened);
    // The window is deleted at the next turn of the event loop and reads the conversation until
    // then, so the conversation goes after it.
    owned.release()->deleteLater();
}

void HomeChat::closeWindow()
{
    if (_open)
        _open->finish();
}

// Asks the server for the team's members without the user. A failed call, a reply that is not an
// array or one row without a text id gives an empty list: five good rows before a bad one are
// dropped too. The caller then still offers the members its lobby knows. The team is taken by
// value because the coroutine can outlive the caller's argument.
QCoro::Task<QList<ChatPeer>> HomeChat::loadAway(ChatTeam team)
{
    QList<ChatPeer> out;
    try {
        const QJsonObject args{{"p_team", team.id}};
        const QString procedure = u"chat_members"_s;
        const QJsonValue rows = co_await _cloud.rpc(procedure, args, kMembersTimeoutMs);
        if (!rows.isArray())
            co_return QList<ChatPeer>();
        for (const QJsonValue& v : rows.toArray()) {
            const QJsonObject row = v.toObject();
            if (!row.value("member_id").isString())
                co_return QList<ChatPeer>();
            const QString id = row.value("member_id").toString();
            if (id == _myChatId)
                continue;
            const QString name = row.value("name").toString();
            out.append(ChatPeer{id, name.isEmpty() ? tivomer::tr(u"팀원"_s) : name, false});
        }
    } catch (const std::exception& e) {
        qCInfo(chatLog) << "the member list did not come:" << e.what();
        co_return QList<ChatPeer>();
    }
    co_return out;
}

QCoro::Task<std::optional<ChatPeer>> HomeChat::_defaultPick(const ChatTeam& team, QList<ChatPeer> online,
                                                             QList<ChatPeer> others)
{
    const DeskTheme theme = _theme ? _theme() : DeskTheme::planner();
    QPointer<ChatPickerDialog> dialog = new ChatPickerDialog(theme, team, online, others, _host);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    _window.routePushed(true);
    // Captures the window and uses it as context, not this, so the route is also popped when the
    // chat object is gone before the dialog closes.
    connect(dialog, &QDialog::finished, &_window, [window = &_window] { window->routePopped(); });
    dialog->open();
    // No event is handled between open() and this wait, so a click cannot finish the dialog
    // unnoticed.
    auto done = awaitSignal(dialog.data(), &QDialog::finished);
    co_await done;
    // The dialog deletes itself after closing and can also go with its host. A vanished dialog
    // counts as no choice.
    if (!dialog)
        co_return std::optional<ChatPeer>();
    co_return dialog->chosen;
}

QCoro::Task<> HomeChat::openTeamChat(ChatTeam team)
{
    std::weak_ptr<bool> alive = _alive;
    if (_window.dialogOpen() || _open)
        co_return;
    const QList<ChatPeer> away = co_await loadAway(team);
    // The same tests as above are needed again: while the member list was on its way, an
    // invitation may have opened a chat, or the user another dialog.
    if (alive.expired() || !_host || _window.dialogOpen() || _open)
        co_return;
    QList<ChatPeer> online;
    for (const ChatPeer& p : _peers.value(team.id)) {
        if (!p.busy)
            online.append(p);
    }
    // Whoever is not in the online list goes here. With A free and B busy in the lobby and A, B
    // and C from the server, online holds A and others holds B and C, so nobody is listed twice.
    QList<ChatPeer> others;
    for (const ChatPeer& p : away) {
        if (std::none_of(online.begin(), online.end(), [&](const ChatPeer& o) { return o.id == p.id; }))
            others.append(p);
    }
    const std::optional<ChatPeer> peer = co_await _pick(team, online, others);
    if (!peer || alive.expired() || !_host)
        co_return;
    // The invitation and the push carry this same channel, so the other side joins the
    // conversation opened here.
    const QString channel = TeamChat::dmChannel(team.id, _myChatId, peer->id);
    // Looked up again because the lobby may have been left while the picker was open. The push
    // below goes out either way, and neither is waited for, so the window opens at once.
    if (auto it = _lobbies.find(team.id); it != _lobbies.end())
        guardedTask({}, u"chat: inviting"_s, it->second->invite(peer->id, channel));
    guardedTask({}, u"chat: calling a member"_s, _sendChatPush(team, *peer, channel));
    auto* chat = new TeamChat(_cloud, channel, myChatName(), peer->name);
    co_await showChat(chat);
}

// Arguments are taken by value because openTeamChat() does not wait for this task. A failed call
// is only logged: the chat window stays open and the lobby invitation may still arrive.
QCoro::Task<> HomeChat::_sendChatPush(ChatTeam team, ChatPeer peer, QString channel)
{
    const QJsonObject body{{"team", team.id},      {"to", peer.id},         {"channel", channel},
                           {"fromId", _myChatId}, {"fromName", myChatName()}};
    try {
        const QString function = u"chat-push"_s;
        co_await _cloud.invokeFunction(function, body);
    } catch (const std::exception& e) {
        qCInfo(chatLog) << "the call of a member did not go out:" << e.what();
    }
}

} // namespace tivomer
