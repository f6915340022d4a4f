#pragma once

#include "app/ui/widgets/home_dialog.h"

#include <functional>

class QWidget;

namespace tivomer {

class LanTeams;
class SnackBar;

// "팀 달력 초대": asks whether to join the team an invite link leads to. Accepting is the only
// answer that joins; Escape, closing and "취소" all answer no.
class TeamJoinDialog final : public HomeDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TeamJoinDialog)

public:
    // The team's name comes from another PC: it is shown as plain text.
    TeamJoinDialog(const DeskTheme& theme, const QString& teamName, QWidget* parent = nullptr);
    ~TeamJoinDialog() override;

    QString questionText() const;

private:
    QString _question;
};

// Opens an invite link over the screen: looks the team up, asks with the dialog (shown through
// open, which owns it from then on) and tells the result in the snack bar. Nothing happens after
// the screen has gone. open gets the dialog and the answer to give when it ends.
void openTeamInviteLinkOn(QWidget* screen, LanTeams& teams, const QString& link, const DeskTheme& theme,
                          SnackBar* snack,
                          std::function<void(TeamJoinDialog* dialog)> open);

} // namespace tivomer
