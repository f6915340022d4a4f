#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

namespace tivomer {

class LanTeams;

// The signed-in account's list of team calendars. Made while signed in when team calendars exist,
// dropped at sign-out. Mirroring the list into the cloud comes with the cloud relay of teams;
// until then it holds its teams and does nothing else.
class AccountTeams final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AccountTeams)

public:
    explicit AccountTeams(LanTeams& teams, QObject* parent = nullptr);
    ~AccountTeams() override;

    LanTeams& teams() const { return _teams; }

    QCoro::Task<> start();
    // Stops its timers and listeners; called before it is dropped.
    void dispose();

private:
    LanTeams& _teams;
};

} // namespace tivomer
