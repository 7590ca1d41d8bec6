#!/usr/bin/env bash
# The cost of one change in shares of different sizes, with the headless program running as users
# run it: one file of the share is saved, and the program's CPU time and the wall time until the
# encrypted copy is in place are taken, per change (the median of QRV_BENCH_CHANGES changes, 5).
# The reference is the same change in a share of 100 files, measured in the same run; the ratio says
# how the cost of a change grows with the share. Sizes: 100 and QRV_BENCH_LARGE files (100,000), and
# 1,000,000 when QRV_BENCH_MILLION=1 (files of 64 bytes; its first synchronisation takes a while).
# The wall time includes the watcher's start delay (5 s), which debounces bursts of changes.
# Usage: bash bench/change_cost.sh [BUILD_FOLDER]
set -euo pipefail

build=${1:-build}
quorvane=$(cd "$build" && pwd)/src/app/quorvane
changes=${QRV_BENCH_CHANGES:-5}
large=${QRV_BENCH_LARGE:-100000}
base=${QRV_BENCH_DIR:-/tmp}
password=bench-password
[ -x "$quorvane" ] || { echo "no quorvane binary at $quorvane (build it first)" >&2; exit 1; }
command -v perl >/dev/null || { echo "perl is needed" >&2; exit 1; }
source "$(dirname "$0")/lib.sh"

work=$(mktemp -d "$base/qrv-change-bench-XXXXXX")
headless=""
cleanup() {
  [ -n "$headless" ] && kill "$headless" 2>/dev/null && wait "$headless" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
ticks=$(getconf CLK_TCK)

# CPU time of a process in nanoseconds (user and system, its ended threads included), in whole
# clock ticks: enough to tell whether it is busy.
cpu_ns() { awk -v t="$ticks" '{print ($14 + $15) * 1e9 / t}' "/proc/$1/stat" | awk '{printf "%.0f", $1}'; }

# The CPU time of each of the process's threads, in nanoseconds ("thread-id time" lines): the
# scheduler's own count, not rounded to clock ticks (a change costs a few ticks).
thread_times() {
  local t
  for t in /proc/"$1"/task/*; do
    [ -r "$t/schedstat" ] && echo "${t##*/} $(cut -d' ' -f1 "$t/schedstat" 2>/dev/null)"
  done
}

# The CPU time spent between two thread_times readings, thread by thread: a thread new since the
# first counts all of its time, a thread that ended in between (a task thread idle for long) drops
# out without taking its earlier time off the sum.
cpu_between() {
  awk 'NR == FNR { before[$1] = $2; next } NF == 2 { spent += $2 - ($1 in before ? before[$1] : 0) }
       END { printf "%.0f", spent }' <(echo "$1") <(echo "$2")
}

# A tree of N files of 64 bytes, 50 to a folder.
make_tree() {
  perl -MFile::Path=make_path -e '
      my ($root, $count) = @ARGV;
      for my $i (0 .. $count - 1) {
          my $dir = sprintf("%s/d%d", $root, int($i / 50));
          make_path($dir) unless -d $dir;
          open(my $f, ">", sprintf("%s/f%d.txt", $dir, $i)) or die "open";
          print $f "x" x 64;
          close $f;
      }' "$1" "$2"
}

# Waits until the process has used no CPU for two seconds (asking the program itself would cost it
# CPU time of its own).
wait_quiet() {
  local last now_cpu still=0
  last=$(cpu_ns "$1")
  while [ $still -lt 4 ]; do
    sleep 0.5
    now_cpu=$(cpu_ns "$1")
    if [ "$now_cpu" = "$last" ]; then still=$((still + 1)); else still=0; fi
    last=$now_cpu
  done
}

# Waits until the running program has nothing left to do.
wait_idle() {
  local data=$1
  for _ in $(seq 1 36000); do
    XDG_DATA_HOME=$data "$quorvane" status --json 2>/dev/null | grep -q '"program":"busy"' || return 0
    sleep 0.1
  done
  echo "the program stayed busy" >&2
  exit 1
}

# Prints "CPU_NS WALL_NS" medians for one size.
measure() {
  local files=$1 run="$work/s$1"
  local tree=$run/tree exchange=$run/ex.exchange data=$run/data
  mkdir -p "$run" "$run/runtime"
  chmod 700 "$run/runtime"
  export XDG_RUNTIME_DIR=$run/runtime
  make_tree "$tree" "$files"
  XDG_DATA_HOME=$data "$quorvane" share add "$tree" "$exchange" --password-stdin <<<"$password" >/dev/null 2>&1
  XDG_DATA_HOME=$data "$quorvane" sync --quiet --timeout 36000 >/dev/null
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME=$data "$quorvane" --headless >/dev/null 2>&1 &
  headless=$!
  sleep 1
  wait_idle "$data"
  wait_quiet "$headless"
  local cpus=() walls=()
  for i in $(seq 1 "$changes"); do
    local target=$tree/d0/f0.txt encrypted=$exchange/d0/f0.txt.encrypted
    local before_cpu before_wall old_time
    old_time=$(stat -c '%i %y' "$encrypted")
    before_cpu=$(thread_times "$headless")
    before_wall=$(now)
    echo "change $i at $(now)" >"$target"
    until [ "$(stat -c '%i %y' "$encrypted" 2>/dev/null)" != "$old_time" ]; do sleep 0.01; done
    local after_wall
    after_wall=$(now)
    wait_quiet "$headless"
    walls+=($((after_wall - before_wall)))
    cpus+=($(cpu_between "$before_cpu" "$(thread_times "$headless")"))
  done
  XDG_DATA_HOME=$data "$quorvane" quit >/dev/null 2>&1 || true
  wait "$headless" 2>/dev/null || true
  headless=""
  echo "$(echo "${cpus[@]}" | median) $(echo "${walls[@]}" | median)"
  rm -rf "$run"
}

sizes=(100 "$large")
[ "${QRV_BENCH_MILLION:-0}" = 1 ] && sizes+=(1000000)
read -r ref_cpu ref_wall < <(measure 100)
printf "%-10s %14s %14s %10s\n" files "cpu per change" "wall" "cpu ratio"
printf "%-10s %11.1f ms %11.0f ms %10s\n" 100 "$(ratio "$ref_cpu" 1e6 1)" "$(ratio "$ref_wall" 1e6 0)" 1.00
for files in "${sizes[@]:1}"; do
  read -r cpu wall < <(measure "$files")
  printf "%-10s %11.1f ms %11.0f ms %10s\n" "$files" "$(ratio "$cpu" 1e6 1)" "$(ratio "$wall" 1e6 0)" \
    "$(ratio "$cpu" "$ref_cpu")"
done
echo "goal: the cpu ratio within 2.00 whatever the share's size"
