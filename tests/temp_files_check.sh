#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The test programs that make scratch files and folders remove them again: each is run with
# TMPDIR set to an empty folder of this check's own (the tests make their scratch files under
# $TMPDIR), and the folder must be empty afterwards.
#   temp_files_check.sh BUILD_DIR PROGRAM[:GTEST_FILTER] ...
set -uo pipefail
build="$1"; shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for item in "$@"; do
  program="${item%%:*}"
  filter="*"
  [ "$item" != "$program" ] && filter="${item#*:}"
  dir="$scratch/$(basename "$program")"
  mkdir -p "$dir"
  if ! TMPDIR="$dir" "$build/$program" --gtest_filter="$filter" >"$scratch/out.txt" 2>&1; then
    echo "$program ($filter) failed:"; tail -20 "$scratch/out.txt"; status=1
  fi
  left=$(find "$dir" -mindepth 1 -maxdepth 1)
  if [ -n "$left" ]; then
    echo "$program ($filter) left these behind:"; echo "$left"; status=1
  fi
done
exit $status
