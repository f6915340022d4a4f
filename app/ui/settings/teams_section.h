#pragma once

#include "app/theme/desk_theme.h"
#include "common/utc_instant.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace tivomer {

class EntryRepository;
class LanTeams;
class TeamCalendar;
enum class TeamRole;

// What the cloud line shows of the relay of team rows.
struct TeamCloudLine
{
    std::optional<QString> error{};        // the last failed sync's text; none after a good one
    std::optional<UtcInstant> lastSync{};  // the last good sync; none before the first
};

// The relay as the section sees it: read gives none while no relay exists; notifier, when set,
// has a changed() signal that fires after every sync and when the relay appears.
struct TeamCloudSource
{
    QObject* notifier = nullptr;
    std::function<std::optional<TeamCloudLine>()> read;
};

// The body of the teams tab: the name shown to teammates, one block per team calendar (colour,
// invite code and link, members and roles, recently deleted entries, leaving), and the forms that
// create a team or join one by its code. Every change goes through LanTeams; the section only
// keeps what is being typed and which confirmation or panel is open.
class TeamsSection final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TeamsSection)

public:
    enum class Form
    {
        none,
        create,
        join
    };
    static constexpr int kRefreshMs = 20'000;
    static constexpr int kLinkDays = 7;
    static constexpr int kDeletedShown = 20;

    TeamsSection(LanTeams& teams, EntryRepository* repository, const DeskTheme& theme,
                 TeamCloudSource cloud = {}, QWidget* parent = nullptr);
    // What is typed as my name is kept however the section goes away.
    ~TeamsSection() override;

    // "123 456" of a six-digit code.
    static QString spacedCode(const QString& code);
    // Month/day and the hour: "3/5 오후 3:05", in local time.
    static QString whenText(const UtcInstant& when);

    // Tests read the state and drive the section through its own steps.
    Form form() const { return _form; }
    bool busy() const { return _busy; }
    const std::optional<QString>& message() const { return _message; }
    const std::optional<std::pair<QString, QString>>& linkNote() const { return _linkNote; }
    const std::optional<QString>& leaving() const { return _leaving; }
    const std::optional<QString>& managing() const { return _managing; }
    const std::optional<QString>& removing() const { return _removing; }
    QLineEdit* nameInput() const { return _nameInput; }
    QLineEdit* codeInput() const { return _codeInput; }
    QLineEdit* myNameInput() const { return _myNameInput; }
    void setClock(std::function<UtcInstant()> now) { _now = std::move(now); }
    // The clipboard's stand-in for tests; without one, the system clipboard.
    void setClipboardForTesting(std::function<void(const QString&)> copy) { _copy = std::move(copy); }

    void rebuild();
    void _openForm(Form form);
    void _create();
    void _join();
    void _shareLink(const QString& teamId);
    void _stopLink(const QString& teamId);
    void _chooseRole(const QString& teamId, const QString& pc, TeamRole role);
    void _toggleManaging(const QString& teamId);
    void _saveMyName();

private slots:
    void _scheduleRebuild();

private:
    void _cloudLine(QVBoxLayout* into);
    void _teamBlock(QVBoxLayout* into, TeamCalendar& team);
    void _memberPanel(QVBoxLayout* into, TeamCalendar& team);
    void _formRow(QVBoxLayout* into);
    QLabel* _label(const QString& text, double px, int weight, const QColor& color, QWidget* parent) const;
    QAbstractButton* _textButton(const QString& label, const QColor& color, std::function<void()> tap,
                                 QWidget* parent);
    QAbstractButton* _roundButton(const QString& label, bool filled, std::function<void()> tap, QWidget* parent);
    // Keeps the inputs out of the body that is about to go.
    void _rescueInputs();
    UtcInstant _nowTime() const { return _now ? _now() : UtcInstant::now(); }

    LanTeams& _teams;
    QPointer<LanTeams> _teamsAlive;
    EntryRepository* _repository;
    DeskTheme _theme;
    TeamCloudSource _cloud;
    std::function<UtcInstant()> _now;
    std::function<void(const QString&)> _copy;

    QLineEdit* _nameInput = nullptr;
    QLineEdit* _codeInput = nullptr;
    QLineEdit* _myNameInput = nullptr;
    Form _form = Form::none;
    bool _busy = false;
    std::optional<QString> _message;
    std::optional<std::pair<QString, QString>> _linkNote; // team id, text
    bool _linkBusy = false;
    std::optional<QString> _leaving;
    std::optional<QString> _managing;
    std::optional<QString> _removing;
    QTimer _timer;
    QPointer<QWidget> _body;
    QVBoxLayout* _outer = nullptr;
    bool _rebuildQueued = false;
};

} // namespace tivomer
