// SPDX-License-Identifier: MIT
// The library's version at run time: that of the headers it was built with.
#include <kestal/kestal.h>

extern "C" KESTAL_API int KSGetVersion(void) { return KESTAL_VERSION; }

extern "C" KESTAL_API const char *KSGetVersionString(void) { return KESTAL_VERSION_STRING; }
