#!/usr/bin/env bash
# The two costs of watching a share, in one run each:
#   1. a no-change reconciliation of a share of 100,000 files in 2,000 folders against find over
#      both of its folders: medians, their ratio and the scan's peak memory (bench_scan);
#   2. the cost of one change with the headless program running, in shares of 100, 100,000 (and,
#      with QRV_BENCH_MILLION=1, 1,000,000) files, against the share of 100 (change_cost.sh).
# Usage: bash bench/scan.sh [BUILD_FOLDER [FILES [FOLDERS [BASE_FOLDER]]]]
set -euo pipefail
build=${1:-build}
"$build/bench/bench_scan" "${2:-100000}" "${3:-2000}" "${4:-/tmp}"
echo
QRV_BENCH_DIR=${4:-${QRV_BENCH_DIR:-/tmp}} bash "$(dirname "$0")/change_cost.sh" "$build"
