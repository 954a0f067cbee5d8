#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kit's backends stay behind kit's backend interface. Outside a backend's own folder
# (src/kit/x11, src/kit/headless, src/kit/wayland), no file of the library, the player or the
# public headers includes a window system's header (X11, Xlib through EGL's platform header,
# Wayland) or a backend's own header, and none but the backend choice (src/kit/Backend.*)
# names a backend kind; outside kit, nothing calls EGL.
set -uo pipefail
cd "$1"
backends='^src/kit/(x11|wayland|headless)/'
files=$(git ls-files -- src tools include 2>/dev/null || find src tools include -type f)
status=0
report() { # what, lines
  if [ -n "$2" ]; then echo "$1:"; echo "$2"; status=1; fi
}
report "window system or backend headers outside kit's backends" \
  "$(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]((X11|wayland-)|EGL/eglplatform\.h|(kit/)?(x11|wayland|headless)/)' \
       $files /dev/null | grep -vE "$backends")"
report "backend kinds named outside kit's backends and its backend choice" \
  "$(grep -nE 'BackendKind|[.>]kind\(\)' $files /dev/null | grep -vE "$backends|^src/kit/Backend\.(h|cpp):")"
report "EGL called outside kit" "$(grep -nE '\begl[A-Z][A-Za-z]*[[:space:]]*\(' $files /dev/null | grep -vE '^src/kit/')"
exit $status
