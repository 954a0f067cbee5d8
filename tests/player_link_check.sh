#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kestal-play is a host of the shared library: it needs libkestal.so (and ldd finds the one of
# this build), and defines none of the library's functions or classes itself, so no static copy
# of the library is in it.
set -uo pipefail
player="$1"
status=0
if ! readelf -d "$player" | grep 'NEEDED.*\[libkestal\.so' >/dev/null; then
  echo "kestal-play does not need libkestal.so:"; readelf -d "$player" | grep NEEDED; status=1
fi
resolved=$(ldd "$player" | awk '/libkestal\.so/ {print $3}')
if [ -z "$resolved" ] || [ ! -e "$resolved" ]; then
  echo "ldd finds no libkestal.so for kestal-play"; status=1
fi
# Defined symbols of the library's C interface or of its namespaces (kit::, kestal::).
own=$(nm -C --defined-only "$player" | awk '$2 ~ /^[TtWwDdBbRrVv]$/' |
      grep -E ' (KS[A-Z][A-Za-z0-9]*|Kit[A-Z][A-Za-z0-9]*|CaptureMediaFrameToFile|CreateYV12Frame|ReleaseYV12Frame|MediaFrame_2_YUVImage)$| (kit|kestal)::' || true)
if [ -n "$own" ]; then
  echo "kestal-play defines code of the library itself:"; echo "$own" | head -20; status=1
fi
undefined=$(nm -D --undefined-only "$player" | grep -cE ' (KS|Kit)[A-Z]' || true)
if [ "$undefined" -lt 5 ]; then
  echo "kestal-play takes only $undefined of the library's functions from outside"; status=1
fi
[ $status -eq 0 ] && echo "kestal-play: links $resolved; no library code inside"
exit $status
