#pragma once

#include "app/sync/chat/supabase_chat_lobby.h"
#include "app/sync/chat/team_chat.h"
#include "app/theme/desk_theme.h"
#include "app/ui/chat/team_chat_window.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>

class QWidget;

namespace tivomer {

class CloudClient;
class DesktopWindow;
class PreferenceStore;

// A team calendar as the chat sees it.
struct ChatTeam
{
    QString id;
    QString name;
    QString key;
    int color = 0;
};

// The home's side of team chat: this installation's chat id, one lobby per team calendar, the
// peers each lobby reports, invitations, the busy mark while a chat is open, and starting a chat
// with a member. The teams come through a function, so that whichever list of teams the program
// holds (the local-network teams, the account's team list) can feed it.
class HomeChat final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HomeChat)

public:
    static constexpr int kMembersTimeoutMs = 6000;
    using Teams = std::function<QList<ChatTeam>()>;
    using Name = std::function<QString()>;
    using Theme = std::function<DeskTheme()>;
    // The picker's choice among those online and the others; none when dismissed.
    using Pick = std::function<QCoro::Task<std::optional<ChatPeer>>(const ChatTeam& team, QList<ChatPeer> online,
                                                                     QList<ChatPeer> others)>;

    HomeChat(CloudClient& cloud, QWidget& host, DesktopWindow& window, Teams teams, Name myName, Theme theme,
             SyncClock* clock = nullptr, QObject* parent = nullptr);
    ~HomeChat() override;

    // The stored chat id, made and stored once when there is none; "" when it cannot be stored.
    static QString ensureChatId(PreferenceStore& preferences);

    void setChatId(const QString& id) { _myChatId = id; }
    QString chatId() const { return _myChatId; }
    QString myChatName() const;
    void joinLobbies();
    QStringList lobbyTeams() const;
    QList<ChatPeer> peers(const QString& teamId) const { return _peers.value(teamId); }
    int freeCount(const QString& teamId) const;
    // The chat icon's tooltip of a team.
    QString chatTooltip(const ChatTeam& team) const;

    void acceptChat(const ChatPeer& peer, const QString& channel);
    // Shows the chat (owned from here on) and keeps the busy mark while it is open.
    QCoro::Task<> showChat(TeamChat* chat);
    QCoro::Task<> openTeamChat(ChatTeam team);
    QCoro::Task<QList<ChatPeer>> loadAway(ChatTeam team);
    void setBusy(bool busy);
    void setPicker(Pick pick) { _pick = std::move(pick); }

    TeamChatWindow* openWindow() const { return _open; }
    ChatDrafts& drafts() { return _drafts; }
    // Ends the open chat window (the program is quitting); its typed text stays in the drafts.
    void closeWindow();

signals:
    void peersChanged();
    void windowOpened(tivomer::TeamChatWindow* window);

private:
    QCoro::Task<> _sendChatPush(ChatTeam team, ChatPeer peer, QString channel);
    QCoro::Task<std::optional<ChatPeer>> _defaultPick(const ChatTeam& team, QList<ChatPeer> online,
                                                      QList<ChatPeer> others);

    CloudClient& _cloud;
    QPointer<QWidget> _host;
    DesktopWindow& _window;
    Teams _teams;
    Name _myName;
    Theme _theme;
    SyncClock* _clock;
    Pick _pick;
    QString _myChatId;
    std::map<QString, std::unique_ptr<SupabaseChatLobby>> _lobbies;
    QHash<QString, QList<ChatPeer>> _peers;
    ChatDrafts _drafts;
    QPointer<TeamChatWindow> _open;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace tivomer
