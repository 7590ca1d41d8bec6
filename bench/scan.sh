#!/usr/bin/env bash
# A no-change reconciliation of a share of 100,000 files in 2,000 folders against find over both
# of its folders, in one run: medians, their ratio and the scan's peak memory.
# Usage: bash bench/scan.sh [BUILD_FOLDER [FILES [FOLDERS [BASE_FOLDER]]]]
set -euo pipefail
build=${1:-build}
"$build/bench/bench_scan" "${2:-100000}" "${3:-2000}" "${4:-/tmp}"
