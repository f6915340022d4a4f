#pragma once

#include "memo/ui/date_picker.h"
#include "memo/ui/popups/popup_style.h"
#include "memo/ui/popups/share.h"
#include "memo/ui/sign_in_window.h"
#include "memo/ui/theme.h"

#include <QDate>

#include <functional>
#include <memory>

namespace brimlote {

class NoteWindows;

// The popups drawn in a theme at a display scale, in that face.
PopupStyle popupStyle(const Theme& theme, double scale, const QString& face);
// The current theme at the program's scale and face: each popup takes the theme of its opening.
PopupStyle currentPopupStyle();

// What the popups of the memo windows reach outside the program; tests put their own in.
struct PopupServices
{
    // The cloud's sign-in; empty when no cloud is configured (the sign-in button then does nothing).
    std::function<std::shared_ptr<SignInService>()> signIn;
    ShareServices share;
    std::function<QDate()> today = &QDate::currentDate;
};

// Fills the memo windows' hooks with the date picker, sign-in window, trash list, share menu and
// toast, and lets the toast's end close the program once no memo window is left.
void joinPopups(NoteWindows& views, PopupServices services);

} // namespace brimlote
