#!/bin/bash
# Runs every fuzz target of a build over its seed corpus for a fixed number of runs with a fixed
# seed; fails on the first crash, leak, sanitizer report or hang. The corpus folders are only
# read: new inputs and crash files go to a scratch folder, which is kept (and named) on failure.
# usage: fuzz/check.sh BUILD_FOLDER [RUNS]
set -u
build=${1:?usage: fuzz/check.sh BUILD_FOLDER [RUNS]}
runs=${2:-20000}
source_dir=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qrv-fuzz-check-XXXXXX")

targets=("$build"/fuzz/fuzz_*)
if [ ! -x "${targets[0]}" ]; then
    echo "fuzz-check: no fuzz targets in $build/fuzz" >&2
    exit 1
fi
failed=0
for target in "${targets[@]}"; do
    name=$(basename "$target")
    reader=${name#fuzz_}
    seeds="$source_dir/corpus/$reader"
    if [ ! -d "$seeds" ]; then
        echo "fuzz-check: $name has no seed corpus at $seeds" >&2
        failed=1
        continue
    fi
    mkdir -p "$scratch/$reader/new"
    start=$(date +%s)
    if "$target" -runs="$runs" -seed=1 -timeout=25 -artifact_prefix="$scratch/$reader/" \
        "$scratch/$reader/new" "$seeds" > "$scratch/$reader/log.txt" 2>&1; then
        echo "fuzz-check: $name: $runs runs, $(( $(date +%s) - start )) s, ok"
    else
        echo "fuzz-check: $name FAILED; its output and crash files are in $scratch/$reader" >&2
        tail -n 40 "$scratch/$reader/log.txt" >&2
        failed=1
    fi
done
if [ "$failed" = 0 ]; then
    rm -rf "$scratch"
    echo "fuzz-check: all ${#targets[@]} targets passed"
fi
exit "$failed"
