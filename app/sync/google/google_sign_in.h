#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace tivomer {

class CalDavSync;
class CloudClient;
class GoogleAuth;

// Signs the cloud account in with a Google account and, in the same browser sign-in, links that
// account's calendars and task lists unless a Google account of that address is linked already.
// None: done; empty: the user cancelled; any other text: a message to show.
QCoro::Task<std::optional<QString>> signInWithGoogle(CalDavSync& calDav, GoogleAuth& auth, CloudClient& cloud);

} // namespace tivomer
