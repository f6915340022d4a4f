#include "app/sync/lan/account_teams.h"

#include "app/sync/lan/lan_teams.h"

namespace tivomer {

AccountTeams::AccountTeams(LanTeams& teams, QObject* parent) : QObject(parent), _teams(teams) {}

AccountTeams::~AccountTeams() = default;

QCoro::Task<> AccountTeams::start()
{
    co_return;
}

void AccountTeams::dispose() {}

} // namespace tivomer
