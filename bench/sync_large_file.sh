#!/usr/bin/env bash
# One large file through the whole engine against the single-file command, in one run:
#   quorvane sync          a new share holding one file of QRV_BENCH_SIZE bytes (1 GiB): start-up,
#                          scan, one encrypt task, the retry scan, the list saved, the end
#   quorvane encrypt-file  the same file into the same kind of folder
# Both flush their output to disk. Runs alternate in rounds (QRV_BENCH_ROUNDS, 3); medians are
# quoted. Everything happens in a folder under QRV_BENCH_DIR (/tmp).
# Usage: bash bench/sync_large_file.sh [BUILD_FOLDER]
set -euo pipefail

build=${1:-build}
quorvane=$(cd "$build" && pwd)/src/app/quorvane
size=${QRV_BENCH_SIZE:-$((1024 * 1024 * 1024))}
rounds=${QRV_BENCH_ROUNDS:-3}
base=${QRV_BENCH_DIR:-/tmp}
password=bench-password

[ -x "$quorvane" ] || { echo "no quorvane binary at $quorvane (build it first)" >&2; exit 1; }

work=$(mktemp -d "$base/qrv-large-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

source "$(dirname "$0")/lib.sh"
rate() { awk -v b="$size" -v ns="$1" 'BEGIN {printf "%.0f", b / (ns / 1e9) / 1e6}'; }  # MB/s

mkdir -p "$work/tree"
{ openssl enc -aes-256-ctr -K "$(printf '%064d' 7)" -iv "$(printf '%032d' 0)" -in /dev/zero 2>/dev/null || true; } |
    head -c "$size" >"$work/tree/large.bin"

made_encrypted_file() {
    [ -f "$work/exchange.exchange/large.bin.encrypted" ] || { echo "quorvane sync made no encrypted file" >&2; return 1; }
}

run_sync() { time_first_sync "$quorvane" "$work/tree" "$work/exchange.exchange" "$work/data" "$password" made_encrypted_file; }

run_encrypt_file() {
    rm -rf "$work/single"
    mkdir -p "$work/single"
    sync
    local start end
    start=$(now)
    XDG_DATA_HOME=$work/data-single "$quorvane" encrypt-file --password-stdin "$work/tree/large.bin" \
        "$work/single/large.bin.encrypted" <<<"$password" >/dev/null
    end=$(now)
    echo $((end - start))
}

s_times="" e_times=""
for ((r = 1; r <= rounds; r++)); do
    s_times+="$(run_sync) "
    e_times+="$(run_encrypt_file) "
done
s=$(median <<<"$s_times")
e=$(median <<<"$e_times")

echo "-- one file of $size bytes in $work ($(stat -f -c %T "$work")), $rounds rounds, medians"
printf "  %-34s %8s ms  %6s MB/s\n" "quorvane sync" "$((s / 1000000))" "$(rate "$s")" \
    "quorvane encrypt-file" "$((e / 1000000))" "$(rate "$e")"
echo "  ratios (goal):"
printf "    %-40s %6s  (<= 1.1)\n" "sync / encrypt-file (time)" "$(ratio "$s" "$e" 3)"
