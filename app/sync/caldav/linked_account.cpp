/*
 * Maps a calendar provider to its stored name, its label in the interface language and the server
 * address that linking starts from. LinkedAccounts writes the names to the preferences and reads
 * them back, so changing one makes accounts already stored under it load as other.
 */
#include "app/sync/caldav/linked_account.h"

#include "app/i18n/tr.h"

namespace tivomer {

using namespace Qt::StringLiterals;

QString providerName(CalDavProvider provider)
{
    switch (provider) {
    case CalDavProvider::google:
        return u"google"_s;
    case CalDavProvider::icloud:
        return u"icloud"_s;
    case CalDavProvider::naver:
        return u"naver"_s;
    case CalDavProvider::other:
        break;
    }
    return u"other"_s;
}

CalDavProvider providerFromName(const QString& name)
{
    for (CalDavProvider p : {CalDavProvider::google, CalDavProvider::icloud, CalDavProvider::naver})
        if (providerName(p) == name)
            return p;
    return CalDavProvider::other;
}

QString providerLabel(CalDavProvider provider)
{
    switch (provider) {
    case CalDavProvider::google:
        return tivomer::tr(u"구글 캘린더"_s);
    case CalDavProvider::icloud:
        return tivomer::tr(u"애플 캘린더 (iCloud)"_s);
    case CalDavProvider::naver:
        return tivomer::tr(u"네이버 캘린더"_s);
    case CalDavProvider::other:
        break;
    }
    return tivomer::tr(u"기타 (CalDAV)"_s);
}

QString providerServer(CalDavProvider provider)
{
    switch (provider) {
    case CalDavProvider::icloud:
        return u"https://caldav.icloud.com/"_s;
    case CalDavProvider::naver:
        return u"https://caldav.calendar.naver.com/"_s;
    // Google accounts get their address in linkGoogle; for other, the empty result makes link()
    // ask for one unless the user typed it.
    case CalDavProvider::google:
    case CalDavProvider::other:
        break;
    }
    return {};
}

} // namespace tivomer
