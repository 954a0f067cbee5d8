/* SPDX-License-Identifier: MIT */
// GL error checks of debug builds, after each group of GL calls of the renderer, the display
// layer and the subpicture (and the main view's own clears). A check reads every pending
// error, writes one log line per error naming the group it followed and where in the source
// that group ends, and counts it; the tests fail on any count. A check on entry to a group
// reads what earlier work (the host's, the platform's) left, and says so, so that an error is
// never blamed on the group that happens to find it.
//
// Release builds (NDEBUG defined) make no check and no extra GL call.
#pragma once

#include <epoxy/gl.h>

namespace kestal {

// Errors the checks have seen in this process since it started or since the last reset.
unsigned long glErrorsSeen();
void resetGLErrorsSeen();

// Reads and reports every pending error; onEntry says they were left by earlier work.
void checkGLErrors(const char *site, bool onEntry, const char *file, int line);
// Reports an error a caller has already read for a check of its own.
void reportGLError(GLenum error, const char *site, const char *file, int line);

} // namespace kestal

#ifndef NDEBUG
#define KESTAL_GL_CHECK_ENTRY(site) ::kestal::checkGLErrors(site, true, __FILE__, __LINE__)
#define KESTAL_GL_CHECK(site) ::kestal::checkGLErrors(site, false, __FILE__, __LINE__)
#else
#define KESTAL_GL_CHECK_ENTRY(site) ((void)0)
#define KESTAL_GL_CHECK(site) ((void)0)
#endif
