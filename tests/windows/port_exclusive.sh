#!/usr/bin/env bash
# No other program may share a port the agent listens on: on Windows a
# socket with SO_REUSEADDR binds a port in use unless its listener holds
# it with SO_EXCLUSIVEADDRUSE. port_taker tries, against a listener of
# vpos::net::Listen's own and against virtual-agent.exe; and it binds a port
# first, on which the agent must then refuse to listen rather than share,
# saying in words that the address is in use.
#   port_exclusive.sh -- RUNNER... PORT_TAKER AGENT
set -euo pipefail
shift
runner=("${@:1:$#-2}")
taker="${*: -2:1}"
agent="${*: -1}"
source "$(dirname "$0")/run_agents.sh"
"${runner[@]}" "$taker" | tr -d '\r'
start_agent windows "${runner[@]}" "$agent"
"${runner[@]}" "$taker" "$port" | tr -d '\r'

# Held first with SO_REUSEADDR by another program (ended with the agents).
: >"$work/hold.out"
"${runner[@]}" "$taker" --hold >"$work/hold.out" 2>&1 &
agents+=("$!")
held=""
for ((i = 0; i < 600; ++i)); do
    held="$(sed -n 's/^holding 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/hold.out")"
    [ -n "$held" ] && break
    sleep 0.1
done
[ -n "$held" ] || { echo "port_taker --hold:"; cat "$work/hold.out"; exit 1; }
status=0
: >"$work/shared.log"
"${runner[@]}" "$agent" --listen "127.0.0.1:$held" >"$work/shared.log" 2>&1 &
agents+=("$!")
# It refuses and exits; one that listens instead is stopped once it says so.
for ((i = 0; i < 600; ++i)); do
    kill -0 "${agents[-1]}" 2>/dev/null || break
    grep -q '^listening on' "$work/shared.log" && break
    sleep 0.1
done
if grep -q '^listening on' "$work/shared.log"; then
    echo "virtual-agent.exe listens on 127.0.0.1:$held, which another program holds: it shares the port"
    status=1
elif wait "${agents[-1]}"; then
    echo "virtual-agent.exe on a held port exited 0"
    status=1
elif ! tr -d '\r' <"$work/shared.log" | grep "cannot listen on 127\.0\.0\.1:$held: Address already in use (10048): another program listens there" >/dev/null; then
    echo "virtual-agent.exe on a held port does not say it is in use:"
    cat "$work/shared.log"
    status=1
else
    echo "virtual-agent.exe on 127.0.0.1:$held, held by another program, refuses:" \
        "$(tr -d '\r' <"$work/shared.log" | head -n 1)"
fi
exit "$status"
