#!/usr/bin/env bash
# Runs every benchmark of bench/ against the build folder given (default: build).
set -euo pipefail
build=${1:-build}
for b in "$(dirname "$0")"/*.sh; do
  [ "$(basename "$b")" = run.sh ] && continue
  echo "== $(basename "$b")"
  bash "$b" "$build"
done
