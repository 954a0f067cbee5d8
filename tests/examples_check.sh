#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The examples of examples/, built and run as a user would: against the INSTALLED package.
#   examples_check.sh build BUILD SRC OUT [X11]
#                                           installs BUILD into OUT/prefix, builds examples/ there
#                                           with find_package(Kestal) only; X11 OFF leaves out
#                                           the embedding examples
#   examples_check.sh run OUT NAME [X11]    runs one example (headless, or under an Xvfb of its
#                                           own) and checks what it printed: the pixels it read;
#                                           X11 OFF: the library has no X11 backend
set -euo pipefail

# "R G B" after `label` in `text` is within 6 levels of the expected colour.
expect_rgb() { # text label r g b
  local got
  got=$(printf '%s\n' "$1" | grep -oE "$2 -?[0-9]+ -?[0-9]+ -?[0-9]+" | head -1 | awk '{print $(NF-2), $(NF-1), $NF}')
  if [ -z "$got" ]; then echo "no \"$2 R G B\" in the output"; return 1; fi
  read -r r g b <<<"$got"
  for pair in "$r $3" "$g $4" "$b $5"; do
    read -r have want <<<"$pair"
    if [ $((have > want ? have - want : want - have)) -gt 6 ]; then
      echo "$2: $r $g $b, expected $3 $4 $5"; return 1
    fi
  done
}
expect_text() { # text fixed-string
  if ! printf '%s\n' "$1" | grep -F -- "$2" >/dev/null; then echo "no \"$2\" in the output"; return 1; fi
}

# An X server of the check's own on a display it picks (-displayfd), stopped on exit.
start_xvfb() {
  local fifo; fifo=$(mktemp -u); mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  xvfb_pid=$!
  local number=""
  read -r -t 20 number <"$fifo" || true
  rm -f "$fifo"
  if [ -z "$number" ]; then echo "Xvfb did not start"; exit 1; fi
  trap 'kill $xvfb_pid 2>/dev/null; wait $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=":$number"
}

# Runs a program that goes on until it is closed (a toolkit's window) with its output in
# `log`: ended with SIGTERM once it has printed `ready`, as a user closes it. Its exit status.
run_until_ready() { # log ready exe...
  local log="$1" ready="$2"; shift 2
  "$@" >"$log" 2>&1 &
  local pid=$! i
  for i in $(seq 600); do
    grep -F -- "$ready" "$log" >/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid"
}

case "$1" in
build)
  build="$2"; src="$3"; out="$4"; x11="${5:-ON}"
  rm -rf "$out"; mkdir -p "$out"
  cmake --install "$build" --prefix "$out/prefix" >/dev/null
  cmake -S "$src/examples" -B "$out/build" -DCMAKE_PREFIX_PATH="$out/prefix" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTAL_EXAMPLES_X11="$x11" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Wno-unused-parameter -Werror" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wno-unused-parameter -Werror" >/dev/null
  cmake --build "$out/build" -j 4 >/dev/null
  echo "examples built against $out/prefix"
  ;;
run)
  out="$2"; name="$3"; x11="${4:-ON}"
  exe="$out/build/$name"
  lib=$(dirname "$(find "$out/prefix" -name 'libkestal.so' | head -1)")
  if ! ldd "$exe" | grep "$lib/libkestal.so" >/dev/null; then echo "$name does not use the installed library:"; ldd "$exe"; exit 1; fi
  case "$name" in
    minimal|glib_loop|layer_view) unset DISPLAY ;;  # headless
    *) start_xvfb ;;
  esac
  args=()
  case "$name" in
    sdl2_gl|gtk4_glarea) args=(--dump "$out/$name.ppm") ;;  # ends after its first whole render
  esac
  # GTK4 on the X server of the check, without a session bus.
  [ "$name" = gtk4_glarea ] && export GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
  status=0
  if [ "$name" = qt_host ]; then
    run_until_ready "$out/qt_host.log" "qt_host: ready" env LD_LIBRARY_PATH="$lib" QT_QPA_PLATFORM=xcb \
      QT_QPA_PLATFORMTHEME= LP_NUM_THREADS=2 timeout 120 "$exe" || status=$?
    text=$(cat "$out/qt_host.log"); rm -f "$out/qt_host.log"
  else
    text=$(LD_LIBRARY_PATH="$lib" timeout 120 "$exe" "${args[@]}" 2>&1) || status=$?
  fi
  printf '%s\n' "$text"
  [ $status -eq 0 ] || { echo "$name exited with $status"; exit 1; }
  case "$name" in
  minimal)
    expect_rgb "$text" "centre pixel" 255 0 0
    expect_text "$text" "(headless)"
    ;;
  xlib_embed)
    expect_rgb "$text" "view centre" 255 0 0
    expect_rgb "$text" "outside" 0 0 0
    expect_text "$text" "after resize to 600x400"
    expect_rgb "$text" "old place" 0 0 0
    expect_text "$text" "host window kept: 600x400, 0 children"
    [ "$(printf '%s\n' "$text" | grep -cE 'view centre 25[0-5] [0-5] [0-5]')" -eq 2 ] || { echo "the picture was not at both places"; exit 1; }
    ;;
  sdl2_embed)
    expect_rgb "$text" "centre" 0 255 1
    [ "$(printf '%s\n' "$text" | grep -cE 'centre [0-5] 25[0-5] [0-6] in (320x240|400x300)')" -eq 2 ] || { echo "the picture was not shown at both sizes"; exit 1; }
    expect_text "$text" "SDL window kept: 400x300"
    ;;
  glib_loop)
    expect_text "$text" "50 pictures pushed from a worker thread"
    expect_rgb "$text" "centre" 0 0 255
    expect_text "$text" "(headless)"
    [ "$x11" = ON ] || { echo "$name: as expected (headless only: no X11 backend)"; exit 0; }
    # In a window, the window's events come through the GLib loop too.
    start_xvfb
    text=$(LD_LIBRARY_PATH="$lib" timeout 120 "$exe" 2>&1) || { echo "glib_loop failed in a window"; exit 1; }
    printf '%s\n' "$text"
    expect_rgb "$text" "centre" 0 0 255
    expect_text "$text" "(in an X11 window)"
    printf '%s\n' "$text" | grep -E ' [1-9][0-9]* dispatches from the GLib loop, [1-9][0-9]* exposes' >/dev/null ||
      { echo "no dispatches or no expose events through the GLib loop"; exit 1; }
    ;;
  sdl2_gl)
    # A compatibility context, then a core one.
    expect_rgb "$text" "left" 255 0 0
    expect_rgb "$text" "right" 0 255 1
    expect_text "$text" "compatibility profile"
    text=$(LD_LIBRARY_PATH="$lib" timeout 120 "$exe" --core "${args[@]}" 2>&1) || { echo "sdl2_gl --core failed"; printf '%s\n' "$text"; exit 1; }
    printf '%s\n' "$text"
    expect_rgb "$text" "left" 255 0 0
    expect_rgb "$text" "right" 0 255 1
    expect_text "$text" "core profile"
    ;;
  gtk4_glarea)
    expect_rgb "$text" "left" 255 0 0
    expect_rgb "$text" "right" 0 255 1
    expect_text "$text" "gtk4_glarea: done"
    ;;
  layer_view)
    for pass in headless x11; do
      if [ "$pass" = x11 ]; then
        [ "$x11" = ON ] || { echo "$name: as expected (headless only: no X11 backend)"; exit 0; }
        start_xvfb
        text=$(LD_LIBRARY_PATH="$lib" timeout 120 "$exe" 2>&1) || { echo "layer_view failed in a window"; exit 1; }
        printf '%s\n' "$text"
        expect_text "$text" "(in an X11 window)"
      else
        expect_text "$text" "(headless)"
      fi
      expect_rgb "$text" "centre" 255 0 0
      expect_rgb "$text" "bar" 0 0 0
      expect_text "$text" "picture at 0..320 x 30..210"
      expect_text "$text" "OSD not taken (KSSetOSDMessage: a layer-backed view"
    done
    ;;
  qt_host)
    expect_text "$text" "qt_host: ready on x11; view at 12 34 320x180"
    expect_rgb "$text" "view white bar" 191 191 191
    printf '%s\n' "$text" | grep -E 'qt_host: [1-9][0-9]* pictures pushed from a worker thread' >/dev/null ||
      { echo "no pictures pushed from the worker thread"; exit 1; }
    expect_text "$text" "qt_host: done"
    ;;
  *) echo "unknown example $name"; exit 2 ;;
  esac
  echo "$name: as expected"
  ;;
*) echo "usage: examples_check.sh build BUILD SRC OUT [X11] | run OUT NAME [X11]" >&2; exit 2 ;;
esac
