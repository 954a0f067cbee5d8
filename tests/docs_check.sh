#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The public headers are a reference: every function they declare has a documentation comment
# (/** ... */) right before its declaration, and Doxygen builds the API reference from them
# without a single warning (no undocumented function, parameter, field, constant or type).
#   tests/docs_check.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src="$1"; build="$2"
status=0

# Our own check, which does not depend on how Doxygen groups things.
for h in "$src/include/kestal/kestal.h" "$src/include/kestal/kit.h"; do
  missing=$(awk '
    /\/\*\*/ { indoc = 1 }
    indoc && /\*\// { indoc = 0; lastdoc = 1; next }
    indoc { next }
    /^(KESTAL_API|KIT_API)[[:space:]]/ {
      if (!lastdoc) { match($0, /[A-Za-z_0-9]+\(/); print FILENAME ":" FNR ": " substr($0, RSTART, RLENGTH - 1) }
      lastdoc = 0; next
    }
    /^[[:space:]]*$/ { next }
    { lastdoc = 0 }
  ' "$h")
  if [ -n "$missing" ]; then
    echo "functions without a documentation comment:"; echo "$missing"; status=1
  fi
done

# Each group has a title of its own: the reference lists them side by side.
dup=$(grep -h '@defgroup' "$src/include/kestal/kestal.h" "$src/include/kestal/kit.h" |
      sed 's/.*@defgroup [A-Za-z_0-9]* //' | sort | uniq -d)
if [ -n "$dup" ]; then
  echo "groups with the same title:"; echo "$dup"; status=1
fi

# Doxygen, every warning an error, into a scratch folder.
if ! command -v doxygen >/dev/null; then
  echo "doxygen is not installed (scripts/setup installs it)"; exit 1
fi
out=$(mktemp -d); trap 'rm -rf "$out"' EXIT
if ! { cat "$build/Doxyfile"; echo "OUTPUT_DIRECTORY = $out"; } | doxygen - >/dev/null 2>"$out/warnings"; then
  echo "doxygen warnings:"; cat "$out/warnings"; status=1
elif [ -s "$out/warnings" ]; then
  echo "doxygen warnings:"; cat "$out/warnings"; status=1
fi
exit $status
