#!/usr/bin/env bash
# Runs exchange-ratio under 64-bit Wine against virtual-agent.exe, both from
# the Windows build tree BUILD_WIN64 (default build-win64).
#   bench/windows/run.sh [BUILD_WIN64] [ROUNDS]
set -euo pipefail
tree="$(cd "${1:-$(dirname "$0")/../../build-win64}" && pwd)"
log="$(mktemp -t vpos-bench-agent.XXXXXX)"
"$tree/wine-run" "$tree/bin/virtual-agent.exe" --listen 127.0.0.1:0 >"$log" 2>&1 &
agent=$!
trap 'kill -INT "$agent" 2>/dev/null || true; wait "$agent" 2>/dev/null || true; rm -f "$log"' EXIT
port=""
for ((i = 0; i < 300; ++i)); do
    port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")"
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "virtual-agent.exe did not start"; cat "$log"; exit 1; }
"$tree/wine-run" "$tree/bin/exchange-ratio.exe" "$port" "${2:-500}"
