/*
 * Runs one browser sign-in and uses its result twice: the id and access tokens sign in the cloud
 * account, then the refresh token links the calendars. Linking starts only after the cloud call
 * succeeded, so a failure there leaves the linked accounts as they were. Failures of the first two
 * steps are caught and returned as texts.
 */
#include "app/sync/google/google_sign_in.h"

#include "app/auth/google_auth.h"
#include "app/i18n/tr.h"
#include "app/net/dav_exception.h"
#include "app/sync/caldav/caldav_sync.h"
#include "app/sync/cloud/cloud_client.h"

#include <algorithm>

namespace tivomer {

using namespace Qt::StringLiterals;

QCoro::Task<std::optional<QString>> signInWithGoogle(CalDavSync& calDav, GoogleAuth& auth, CloudClient& cloud)
{
    std::optional<GoogleLogin> login;
    try {
        login = co_await auth.signIn();
    } catch (const DavException& e) {
        co_return e.message();
    } catch (const std::exception&) {
        co_return tivomer::tr(u"구글에 연결하지 못했어요. 인터넷 연결을 확인해 주세요."_s);
    }
    if (!login)
        co_return QString(); // cancelled
    if (!login->idToken || login->idToken->isEmpty())
        co_return tivomer::tr(u"구글이 로그인 정보를 주지 않았어요. 다시 해 주세요."_s);

    const QString email = login->email;
    const QList<LinkedAccount>& accounts = calDav.accounts();
    // Decided before the cloud call suspends, so the reference to the account list is not read
    // after it. The address must match exactly, including case.
    const bool linked = std::any_of(accounts.cbegin(), accounts.cend(), [&](const LinkedAccount& a) {
        return a.provider == CalDavProvider::google && a.username == email;
    });

    std::optional<QString> failure;
    try {
        // Arguments as named values: GCC 12 may destroy temporaries of a co_await expression twice.
        const QString provider = u"google"_s;
        const QString idToken = *login->idToken;
        const QString accessToken = login->accessToken;
        co_await cloud.signInWithIdToken(provider, idToken, accessToken);
    } catch (const CloudError& e) {
        const QString message = QString::fromUtf8(e.what());
        // Both fragments must occur, in any case: "Provider is not enabled" gives the server setup
        // text, while other messages are shown inside the general one.
        const QString lower = message.toLower();
        if (e.offline())
            failure = tivomer::tr(u"네트워크 연결을 확인해 주세요."_s);
        else if (lower.contains(u"provider"_s) && lower.contains(u"not enabled"_s))
            failure = tivomer::tr(u"구글 로그인이 아직 켜지지 않았어요. (서버 설정 필요)"_s);
        else
            failure = tivomer::tr(u"구글로 로그인하지 못했어요: {msg}"_s, {{u"msg"_s, message}});
    } catch (const std::exception&) {
        failure = tivomer::tr(u"네트워크 연결을 확인해 주세요."_s);
    }
    if (failure)
        co_return failure;
    if (linked)
        co_return std::nullopt;

    // The same sign-in links the calendars; no second browser window.
    const GoogleSignIn link{.email = email, .refreshToken = login->refreshToken};
    const std::optional<QString> error = co_await calDav.connectGoogle(link);
    // An empty error falls through and ends like success. The cloud sign-in is not undone here, so
    // the text asks only for the calendar link again.
    if (error && !error->isEmpty())
        co_return tivomer::tr(u"로그인은 됐어요. 구글 캘린더 연결은 설정에서 다시 해 주세요 ({error})"_s,
                              {{u"error"_s, *error}});
    co_return std::nullopt;
}

} // namespace tivomer
