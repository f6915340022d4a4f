#pragma once

// The release's version text: the channel's "appVersion" answer and the version resource of the
// Windows build both come from here, so they cannot drift apart. Plain macros: the resource compiler
// reads this file too.
#define MIROVAT_VERSION_TEXT "0.9.40+41"
#define MIROVAT_VERSION_NUMBERS 0, 9, 40, 41
#define MIROVAT_COMPANY_NAME "com.mirovat"
#define MIROVAT_PRODUCT_NAME "Tivomer"
