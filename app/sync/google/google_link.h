#pragma once

#include "app/sync/caldav/caldav_sync.h"

namespace tivomer {

class GoogleAuth;

// Gives the linked-account service Google's half: the CalDAV client of a refresh token (bearer
// tokens from auth, Google's addresses from the build), the calendar list, and revoking a grant
// without waiting for it. auth must outlive the service.
void attachGoogle(CalDavSyncOptions& options, GoogleAuth& auth);

} // namespace tivomer
