#pragma once

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace tivomer {

// Hands an address to the system (the default browser or mail program); false when the system
// refused it. Tests pass their own to record what would have been opened.
using UrlLauncher = std::function<bool(const QUrl& url)>;

// QDesktopServices::openUrl.
UrlLauncher systemUrlLauncher();

// Only these leave the calendar: a link from an entry may come from another PC or a server, and a
// file:// or custom-scheme address would run whatever the system binds to it.
bool isLaunchableUrl(const QUrl& url);

// The address a link text of an entry stands for: "https://" is put in front of a text without
// "://" (a mailto: address stays as written). None when the result does not parse.
std::optional<QUrl> linkAddress(const QString& text);

struct LinkOpening
{
    bool opened = false;
    QUrl url{};      // what was handed to the launcher; empty when nothing was
    QString message{}; // for the person when nothing was opened; empty when nothing was tried
};

// Opens a link text of an entry through the launcher when it is a web or mail address. A text
// that is no address opens nothing and says nothing; any other scheme is refused with a message.
[[nodiscard]] LinkOpening openLinkText(const QString& text, const UrlLauncher& launcher);

} // namespace tivomer
