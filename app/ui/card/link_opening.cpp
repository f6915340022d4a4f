/*
 * Turns the link text of an entry into an address and opens it if its scheme is allowed. Parsing
 * comes first, then the scheme check, then the launcher, so a refused address never reaches the
 * system.
 */
#include "app/ui/card/link_opening.h"

#include "app/i18n/tr.h"

#include <QDesktopServices>

using namespace Qt::StringLiterals;

namespace tivomer {

UrlLauncher systemUrlLauncher()
{
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

bool isLaunchableUrl(const QUrl& url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A mail address has no host, so its path is checked instead.
    if (scheme == u"mailto")
        return !url.path().isEmpty();
    return (scheme == u"http" || scheme == u"https") && !url.host().isEmpty();
}

std::optional<QUrl> linkAddress(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const bool mail = trimmed.startsWith(u"mailto:"_s, Qt::CaseInsensitive);
    const QString full = (mail || trimmed.contains(u"://")) ? trimmed : u"https://"_s + trimmed;
    const QUrl url(full, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

LinkOpening openLinkText(const QString& text, const UrlLauncher& launcher)
{
    const auto url = linkAddress(text);
    if (!url)
        return {};
    if (!isLaunchableUrl(*url))
        return {.message = tivomer::tr(u"이 링크는 열지 않았어요. 웹 주소와 메일 주소만 열 수 있어요."_s)};
    if (!launcher || !launcher(*url))
        return {.url = *url, .message = tivomer::tr(u"링크를 열지 못했어요."_s)};
    return {.opened = true, .url = *url};
}

} // namespace tivomer
