#!/usr/bin/env bash
# Task runner throughput against bare thread creation, measured in the same run.
set -euo pipefail
build=${1:-build}
"$build/bench/bench_task_runner"
