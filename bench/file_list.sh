#!/usr/bin/env bash
# Matching 100,000 listed names against 100,000 file records: the index against a linear search.
set -euo pipefail
build=${1:-build}
"$build/bench/bench_file_list" "${2:-100000}"
