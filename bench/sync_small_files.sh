#!/usr/bin/env bash
# The first synchronisation of many small files, against rclone's crypt remote, in one run:
#   quorvane sync          a new share of the tree into an empty exchange folder (every file the
#                          engine writes is flushed to disk before it is renamed into place)
#   rclone sync ... crypt: the same tree into a crypt remote over a local folder (rclone's local
#                          backend does not flush; "rclone + sync" adds one sync(1) at the end,
#                          the same durability for the whole tree)
# The tree: QRV_BENCH_FILES files (20,000) of 1 to 16 KiB in three levels of folders. Runs
# alternate in rounds (QRV_BENCH_ROUNDS, 3); medians are quoted. Everything happens in a folder
# under QRV_BENCH_DIR (/tmp); rclone is configured in a temporary RCLONE_CONFIG, no network.
# Usage: bash bench/sync_small_files.sh [BUILD_FOLDER]
set -euo pipefail

build=${1:-build}
quorvane=$(cd "$build" && pwd)/src/app/quorvane
files=${QRV_BENCH_FILES:-20000}
rounds=${QRV_BENCH_ROUNDS:-3}
base=${QRV_BENCH_DIR:-/tmp}
password=bench-password

[ -x "$quorvane" ] || { echo "no quorvane binary at $quorvane (build it first)" >&2; exit 1; }
command -v rclone >/dev/null || { echo "rclone is needed" >&2; exit 1; }
command -v perl >/dev/null || { echo "perl is needed" >&2; exit 1; }

work=$(mktemp -d "$base/qrv-sync-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
export RCLONE_CONFIG=$work/rclone.conf

source "$(dirname "$0")/lib.sh"
per_second() { awk -v n="$files" -v ns="$1" 'BEGIN {printf "%.0f", n / (ns / 1e9)}'; }

# The tree: 10 x 10 x 10 folders, the files spread over the deepest ones, sizes 1 to 16 KiB.
perl -MFile::Path=make_path -e '
    my ($root, $count) = @ARGV;
    srand(20000);
    for my $i (0 .. $count - 1) {
        my $leaf = $i % 1000;
        my $dir = sprintf("%s/l1-%d/l2-%d/l3-%d", $root, int($leaf / 100), int($leaf / 10) % 10, $leaf % 10);
        make_path($dir) unless -d $dir;
        my $size = 1024 + int(rand(15 * 1024 + 1));
        my $bytes = pack("L*", map { int(rand(4294967296)) } 1 .. int(($size + 3) / 4));
        open(my $f, ">", sprintf("%s/file-%05d.bin", $dir, $i)) or die "open";
        binmode $f;
        print $f substr($bytes, 0, $size);
        close $f;
    }' "$work/tree" "$files"
bytes=$(du -sb "$work/tree" | cut -f1)

rclone config create local local >/dev/null 2>&1
rclone config create secret crypt remote="local:$work/rclone-out" password="$(rclone obscure "$password")" \
    >/dev/null 2>&1

all_encrypted() {
    local made
    made=$(find "$work/exchange.exchange" -name '*.encrypted' | wc -l)
    [ "$made" -eq "$files" ] || { echo "quorvane made $made encrypted files of $files" >&2; return 1; }
}

run_quorvane() { time_first_sync "$quorvane" "$work/tree" "$work/exchange.exchange" "$work/data" "$password" all_encrypted; }

run_rclone() {  # $1: flush at the end
    rm -rf "$work/rclone-out"
    mkdir -p "$work/rclone-out"
    sync
    local start end
    start=$(now)
    rclone sync "$work/tree" secret: >/dev/null 2>&1
    [ "$1" = flush ] && sync
    end=$(now)
    local made
    made=$(find "$work/rclone-out" -type f | wc -l)
    [ "$made" -eq "$files" ] || { echo "rclone made $made files of $files" >&2; exit 1; }
    echo $((end - start))
}

q_times="" r_times="" rs_times=""
for ((r = 1; r <= rounds; r++)); do
    q_times+="$(run_quorvane) "
    r_times+="$(run_rclone noflush) "
    rs_times+="$(run_rclone flush) "
done
q=$(median <<<"$q_times")
rc=$(median <<<"$r_times")
rs=$(median <<<"$rs_times")

echo "-- first synchronisation of $files files ($bytes bytes) in $work ($(stat -f -c %T "$work")), $rounds rounds, medians"
printf "  %-34s %8s files/s  (%s ms)\n" "quorvane sync" "$(per_second "$q")" "$((q / 1000000))" \
    "rclone sync to crypt" "$(per_second "$rc")" "$((rc / 1000000))" \
    "rclone sync to crypt + sync" "$(per_second "$rs")" "$((rs / 1000000))"
echo "  ratios (goal):"
printf "    %-40s %6s  (>= 1.5)\n" "quorvane / rclone (files per second)" "$(ratio "$rc" "$q")"
printf "    %-40s %6s\n" "quorvane / (rclone + sync)" "$(ratio "$rs" "$q")"
