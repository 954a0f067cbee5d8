#!/usr/bin/env bash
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
exported=$(nm -D --defined-only "$lib" | awk '{print $3}' | sort | tr '\n' ' ')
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
test -f "$prefix/include/kestal/kestal_version.h" || { echo "kestal_version.h is not installed"; exit 1; }
if [ -f "$build/docs/html/index.html" ]; then
  docs="$prefix/share/doc/Kestal/html"
  test -f "$docs/index.html" || { echo "the API reference is built but not installed in $docs"; exit 1; }
  for f in $declared; do
    grep -rqF "$f(" "$docs" || { echo "the installed API reference does not describe $f"; exit 1; }
  done
fi
