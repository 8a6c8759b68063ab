#!/usr/bin/env bash
# vpos-send.exe --load --concurrency 16 under 64-bit Wine beside the Linux
# vpos-send --load --concurrency 16, both through their own library to the
# same Linux agent, in turns within one run: the ratio is what Wine and the
# Windows build cost the measuring tool.
#   bench/windows/vpos_send_ratio.sh [BUILD] [BUILD_WIN64] [SECONDS] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
linux="$(cd "${1:-$root/build}" && pwd)"
windows="$(cd "${2:-$root/build-win64}" && pwd)"
seconds="${3:-5}"
rounds="${4:-3}"

work="$(mktemp -d)"
agent_pid=""
cleanup() {
    [[ -n "$agent_pid" ]] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
    "$windows/wine-run" --stop
    rm -rf "$work"
}
trap cleanup EXIT

"$linux/bin/virtual-agent" --listen 127.0.0.1:0 >"$work/agent.log" 2>&1 &
agent_pid=$!
port=""
for _ in $(seq 100); do
    port="$(sed -n 's/^listening on .*:\([0-9][0-9]*\).*/\1/p' "$work/agent.log" | head -n1)"
    [[ -n "$port" ]] && break
    sleep 0.1
done
[[ -n "$port" ]] || { echo "the agent did not start:" >&2; cat "$work/agent.log" >&2; exit 1; }
# Wine's prefix and server up before the first measured turn.
"$windows/wine-run" "$windows/bin/vpos-send.exe" --version >/dev/null

echo "machine: $(nproc) cores, $(uname -srm), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Linux agent on port $port; $rounds rounds of $seconds s each, 16 callers each"

# Expected answers a second, from the one JSON line.
throughput() {
    "$@" --port "$port" --load --concurrency 16 --duration "$seconds" --json \
        card-approval amount=1004 2>/dev/null | sed -n 's/.*"throughput":\([0-9.]*\).*/\1/p'
}
total_linux=0
total_windows=0
for round in $(seq "$rounds"); do
    # Alternate the order, so a machine that gets busier favours neither.
    if ((round % 2)); then
        l="$(throughput "$linux/bin/vpos-send")"
        w="$(throughput "$windows/wine-run" "$windows/bin/vpos-send.exe")"
    else
        w="$(throughput "$windows/wine-run" "$windows/bin/vpos-send.exe")"
        l="$(throughput "$linux/bin/vpos-send")"
    fi
    awk -v r="$round" -v l="$l" -v w="$w" \
        'BEGIN { printf "round %d: vpos-send %s/s, vpos-send.exe under Wine %s/s, ratio %.2f\n", r, l, w, w / l }'
    total_linux="$(awk -v a="$total_linux" -v b="$l" 'BEGIN { print a + b }')"
    total_windows="$(awk -v a="$total_windows" -v b="$w" 'BEGIN { print a + b }')"
done
awk -v l="$total_linux" -v w="$total_windows" -v n="$rounds" \
    'BEGIN { printf "mean: vpos-send %.0f/s, vpos-send.exe %.0f/s, ratio %.2f\n", l / n, w / n, w / l }'
