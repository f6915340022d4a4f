/*
 * Asks whether to join the team behind an invite link and passes the answer on.
 * openTeamInviteLinkOn hands openTeamInviteLink two callbacks: one builds the dialog once the
 * team's name is known, the other shows a message in the snack bar. Both hold guarded pointers to
 * the screen, so they do nothing once it is destroyed.
 */
#include "app/ui/teams/team_join_dialog.h"

#include "app/i18n/tr.h"
#include "app/platform/error_boundary.h"
#include "app/sync/lan/lan_teams.h"
#include "app/sync/lan/team_links.h"
#include "app/ui/widgets/snack_bar.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace tivomer {

namespace {

// The fixed plain text format keeps markup in a team name from being rendered. The label wraps, so
// a long name grows downwards instead of widening the dialog.
QLabel* plainLabel(const QString& text, double px, int weight, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(deskFont(px, weight, label));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color)));
    label->setWordWrap(true);
    return label;
}

} // namespace

TeamJoinDialog::TeamJoinDialog(const DeskTheme& theme, const QString& teamName, QWidget* parent)
    : HomeDialog(theme, parent),
      _question(tivomer::tr(u"\"{name}\" 팀 달력에 들어갈까요?\n들어가면 팀원들과 일정을 같이 보고 적어요."_s,
                            {{u"name"_s, teamName}}))
{
    setObjectName(u"team-link-dialog"_s);
    titleRow()->addWidget(plainLabel(tivomer::tr(u"팀 달력 초대"_s), 18, QFont::Bold, theme.text(), this));
    auto* question = plainLabel(_question, 14, QFont::Normal, theme.subtext(), this);
    question->setObjectName(u"team-link-question"_s);
    content()->addWidget(question);
    QPushButton* cancel = addAction(tivomer::tr(u"취소"_s));
    cancel->setObjectName(u"team-link-cancel"_s);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    QPushButton* join = addAction(tivomer::tr(u"들어가기"_s), true);
    join->setObjectName(u"team-link-join"_s);
    connect(join, &QPushButton::clicked, this, &QDialog::accept);
    setMinimumWidth(380);
}

TeamJoinDialog::~TeamJoinDialog() = default;

QString TeamJoinDialog::questionText() const
{
    return _question;
}

void openTeamInviteLinkOn(QWidget* screen, LanTeams& teams, const QString& link, const DeskTheme& theme,
                          SnackBar* snack, std::function<void(TeamJoinDialog* dialog)> open)
{
    // The callbacks can outlive this call, so the widgets are held by QPointer, which turns null
    // when they are deleted. The theme is copied into the lambda for the same reason.
    QPointer<QWidget> on(screen);
    QPointer<SnackBar> bar(snack);
    openTeamInviteLink(
        teams, link,
        [on, theme, open](const QString& name, std::function<void(bool)> answer) {
            if (!on)
                return;
            auto* dialog = new TeamJoinDialog(theme, name, on);
            // Only a press of "들어가기" answers yes; the answer is given once, when it ends.
            QObject::connect(dialog, &QDialog::finished, on, [answer = std::move(answer)](int result) {
                guarded({}, u"team link: joining"_s, [&] { answer(result == QDialog::Accepted); });
            });
            open(dialog);
        },
        [on, bar](const QString& message) {
            if (on && bar)
                bar->showText(message);
        });
}

} // namespace tivomer
