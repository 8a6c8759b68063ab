#!/usr/bin/env bash
# vpos-send --load --concurrency 64 against agent-load --clients 64, both
# through the library to the same agent, in turns within one run: the tool
# must not be what limits the figure (goal: at least 0.8 of agent-load).
# Usage: bench/vpos_send_load.sh [build-dir] [seconds per turn] [rounds]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
seconds="${2:-5}"
rounds="${3:-3}"

if [[ ! -f "$build/build.ninja" ]]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j2 --target vpos-send virtual-agent agent-load DorvVirtualDll

work="$(mktemp -d)"
agent_pid=""
cleanup() {
    [[ -n "$agent_pid" ]] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bin/virtual-agent" --listen 127.0.0.1:0 >"$work/agent.log" 2>&1 &
agent_pid=$!
port=""
for _ in $(seq 100); do
    port="$(sed -n 's/.*listening on .*:\([0-9][0-9]*\).*/\1/p' "$work/agent.log" | head -n1)"
    [[ -n "$port" ]] && break
    sleep 0.1
done
[[ -n "$port" ]] || { echo "the agent did not start:" >&2; cat "$work/agent.log" >&2; exit 1; }

echo "machine: $(nproc) cores, $(uname -srm), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "agent on port $port; $rounds rounds of $seconds s each, 64 callers"

agent_load() {
    # It exits 1 after any failed call; its figure counts the answered ones.
    { "$build/bin/agent-load" --port "$port" --clients 64 --seconds "$seconds" || true; } |
        sed -n 's/.* \([0-9][0-9]*\) exchanges\/s.*/\1/p'
}
vpos_send() {
    # The same budget agent-load gives its calls.
    "$build/bin/vpos-send" --port "$port" --connect-timeout-ms 3000 --response-timeout-ms 10000 \
        --load --concurrency 64 --duration "$seconds" --json card-approval amount=1004 \
        2>/dev/null | sed -n 's/.*"throughput":\([0-9.]*\).*/\1/p'
}

total_tool=0
total_bare=0
for round in $(seq "$rounds"); do
    # Alternate the order, so a machine that gets busier does not favour one.
    if (( round % 2 )); then bare="$(agent_load)"; tool="$(vpos_send)"
    else tool="$(vpos_send)"; bare="$(agent_load)"; fi
    awk -v r="$round" -v b="$bare" -v t="$tool" \
        'BEGIN { printf "round %d: agent-load %s/s, vpos-send --load %s/s, ratio %.2f\n", r, b, t, t / b }'
    total_tool="$(awk -v a="$total_tool" -v b="$tool" 'BEGIN { print a + b }')"
    total_bare="$(awk -v a="$total_bare" -v b="$bare" 'BEGIN { print a + b }')"
done
# 3 when the goal is missed, as the other benchmarks.
awk -v t="$total_tool" -v b="$total_bare" 'BEGIN {
    printf "vpos-send --load / agent-load at 64 callers: %.2f (goal >= 0.8)\n", t / b
    exit (t / b >= 0.8 ? 0 : 3)
}'
