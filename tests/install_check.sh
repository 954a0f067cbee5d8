#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the built library into a scratch prefix, checks that it exports exactly the C
# functions of its two headers, and builds and runs a C host against it through
# find_package(Kestal) and pkg-config. When the API reference has been built (scripts/docs),
# checks that it is installed and covers every function.
set -euo pipefail
build="$1"; src="$2"
prefix=$(mktemp -d); work=$(mktemp -d)
trap 'rm -rf "$prefix" "$work"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$(find "$prefix" -name "libkestal.so" | head -1)
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@@KESTAL_0$//' | grep -vx 'KESTAL_0' | sort | tr '\n' ' ')
declared=$(grep -ohE '\b(KS[A-Za-z0-9]+|Kit[A-Za-z0-9]+|CaptureMediaFrameToFile|CreateYV12Frame|ReleaseYV12Frame|MediaFrame_2_YUVImage)\(' \
             "$src"/include/kestal/kestal.h "$src"/include/kestal/kit.h | tr -d '(' | sort -u | tr '\n' ' ')
if [ "$exported" != "$declared" ]; then
  echo "exported: $exported"; echo "declared: $declared"; exit 1
fi
libdir=$(dirname "$lib")
PKG_CONFIG_PATH="$libdir/pkgconfig" cmake -S "$src/tests/consumer" -B "$work" \
  -DCMAKE_PREFIX_PATH="$prefix" -DPKG_CONFIG_USE_CMAKE_PREFIX_PATH=OFF >/dev/null
cmake --build "$work" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/consumer_cmake"
LD_LIBRARY_PATH="$libdir" "$work/consumer_pkgconfig"
# The static library links without the shared one.
"$work/consumer_cmake_static"
if readelf -d "$work/consumer_cmake_static" | grep -q 'libkestal'; then
  echo "consumer_cmake_static needs libkestal.so"; exit 1
fi

# kestal.pc: an absolute prefix (no ../..), the private requirements for static links.
pc="$libdir/pkgconfig/kestal.pc"
grep -q "^prefix=$prefix\$" "$pc" || { echo "kestal.pc's prefix is not $prefix:"; grep '^prefix=' "$pc"; exit 1; }
grep -q '\.\./' "$pc" && { echo "kestal.pc has ../ in it"; exit 1; }
grep -q '^Requires.private: .*epoxy' "$pc" || { echo "kestal.pc has no Requires.private"; exit 1; }
grep -q '^Libs.private: .*-lyuv' "$pc" || { echo "kestal.pc has no Libs.private"; exit 1; }
test -f "$libdir/libkestal.a" || { echo "libkestal.a is not installed"; exit 1; }
# Every exported function is in the version node.
if nm -D --with-symbol-versions --defined-only "$lib" | awk '{print $3}' | grep -v '@@KESTAL_0$' | grep -vx 'KESTAL_0' | grep .; then
  echo "exported functions above are not in the version node KESTAL_0"; exit 1
fi

# Each example as a newcomer builds it by hand: with pkg-config against the shared library and
# statically (the library's private requirements from kestal.pc), and its CMake build.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
declare -A needs=([minimal]="" [xlib_embed]="x11" [sdl2_embed]="sdl2 x11" [glib_loop]="glib-2.0" [gtk3_host]="gtk+-3.0" [layer_view]="")
for example in "${!needs[@]}"; do
  c="$src/examples/$example.c"
  [ -f "$c" ] || continue
  extra=${needs[$example]}
  if [ -n "$extra" ] && ! pkg-config --exists $extra; then continue; fi
  # shellcheck disable=SC2046
  cc -o "$work/$example-pc" "$c" $(pkg-config --cflags --libs kestal $extra) -pthread
  # shellcheck disable=SC2046
  cc -o "$work/$example-static" "$c" $(pkg-config --cflags kestal $extra) \
    -Wl,-Bstatic -lkestal -Wl,-Bdynamic -L"$libdir" $(pkg-config --static --libs-only-other --libs-only-l kestal | sed 's/-lkestal//') \
    $( [ -n "$extra" ] && pkg-config --libs $extra ) -pthread
  readelf -d "$work/$example-static" | grep -q libkestal && { echo "$example-static needs libkestal.so"; exit 1; }
done
# The Qt example is C++, built by hand as its opening comment says, where Qt 6 Widgets and its
# platform native interface header (qt6-base-private-dev) are installed.
if [ -f "$src/examples/qt_host.cpp" ] && pkg-config --exists Qt6Widgets; then
  qpa="$(pkg-config --variable=includedir Qt6Gui)/QtGui/$(pkg-config --modversion Qt6Gui)/QtGui"
  if [ -f "$qpa/qpa/qplatformnativeinterface.h" ]; then
    # shellcheck disable=SC2046
    c++ -std=c++17 -fPIC -o "$work/qt_host-pc" "$src/examples/qt_host.cpp" \
      $(pkg-config --cflags --libs kestal Qt6Widgets) -I"$qpa" -pthread
  fi
fi
if [ -x "$work/minimal-pc" ]; then
  LD_LIBRARY_PATH="$libdir" KESTAL_LOG=warning "$work/minimal-pc" >/dev/null
  KESTAL_LOG=warning "$work/minimal-static" >/dev/null
fi
cmake -S "$src/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" >/dev/null

# The player carries a RUNPATH to its prefix's libraries only when the build's prefix is not
# one whose libraries the loader finds anyway (/usr, /usr/local).
if [ -x "$prefix/bin/kestal-play" ]; then
  configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
  has_runpath=0
  readelf -d "$prefix/bin/kestal-play" | grep -q 'RUNPATH.*\$ORIGIN/\.\./' && has_runpath=1
  case "$configured" in
    /usr|/usr/local) want=0 ;;
    *) want=1 ;;
  esac
  if [ "$has_runpath" != "$want" ]; then
    echo "kestal-play built for the prefix $configured: RUNPATH $has_runpath, expected $want"; exit 1
  fi
fi
test -f "$prefix/include/kestal/kestal_version.h" || { echo "kestal_version.h is not installed"; exit 1; }
if [ -f "$build/docs/html/index.html" ]; then
  docs="$prefix/share/doc/Kestal/html"
  test -f "$docs/index.html" || { echo "the API reference is built but not installed in $docs"; exit 1; }
  for f in $declared; do
    grep -rqF "$f(" "$docs" || { echo "the installed API reference does not describe $f"; exit 1; }
  done
fi
