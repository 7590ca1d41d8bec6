#!/usr/bin/env bash
# Runs every benchmark of bench/ against the build folder given (default: build).
set -euo pipefail
build=${1:-build}
for b in "$(dirname "$0")"/*.sh; do
  case "$(basename "$b")" in
    run.sh | lib.sh | change_cost.sh) continue ;;  # change_cost.sh runs as part of scan.sh
  esac
  echo "== $(basename "$b")"
  bash "$b" "$build"
done
