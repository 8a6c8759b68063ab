#!/usr/bin/env bash
# Builds the benchmarks (Release, build-bench/) if needed and prints every
# figure with its ratio. Usage: bench/run_benchmarks.sh [build-dir]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"

if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j2 --target bench-exchange bench-proxy bench-console bench-startup bench-scenario

export QT_QPA_PLATFORM=offscreen
echo "machine: $(nproc) cores, $(uname -srm), load average $(cut -d' ' -f1-3 /proc/loadavg)"

# A goal not met makes a program exit 3; run the rest anyway and report at the end.
status=0
for program in bench-exchange bench-proxy bench-console bench-startup bench-scenario; do
    echo
    echo "### $program"
    "$build/bin/$program" || status=$?
done

# The window's event loop while the agent takes 5 s (~25 s).
cmake --build "$build" -j2 --target bench-gui-stall
echo
echo "### bench-gui-stall"
"$build/bin/bench-gui-stall" || status=$?

# vpos-send --load at 64 callers against agent-load, one agent (~35 s).
echo
echo "### vpos-send --load"
"$root/bench/vpos_send_load.sh" "$build" || status=$?
exit "$status"
