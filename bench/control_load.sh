#!/usr/bin/env bash
# Exchange throughput at 64 clients with and without 1 000 control requests
# spread over the run, alternating; exits 3 when the median ratio is below 0.9.
# Usage: bench/control_load.sh [build-dir] [runs]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
runs="${2:-3}"
if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j2 --target virtual-agent agent-load >/dev/null

work="$(mktemp -d)"
"$build/bin/virtual-agent" --listen 127.0.0.1:0 --control 127.0.0.1:0 --print-ports "$work/ports" \
    >"$work/agent.out" 2>&1 &
agent=$!
trap 'kill "$agent" 2>/dev/null; wait "$agent" 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do
    [[ -s "$work/ports" ]] && break
    sleep 0.05
done
port="$(sed -n 's/^listen .*://p' "$work/ports")"
control="$(sed -n 's/^control .*://p' "$work/ports")"

rate() { sed -n 's/.* \([0-9]*\) exchanges\/s.*/\1/p'; }
ratios=()
for _ in $(seq "$runs"); do
    plain="$("$build/bin/agent-load" --port "$port" --clients 64 --seconds 5 | rate)"
    asked="$("$build/bin/agent-load" --port "$port" --clients 64 --seconds 5 \
        --control-port "$control" --control-requests 1000 | rate)"
    ratio="$(awk -v a="$asked" -v p="$plain" 'BEGIN { printf "%.2f", a / p }')"
    echo "without $plain/s, with 1000 control requests $asked/s: $ratio"
    ratios+=("$ratio")
done
median="$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')"
echo "median ratio $median (goal 0.90)"
awk -v m="$median" 'BEGIN { exit (m >= 0.9 ? 0 : 3) }'
