#!/usr/bin/env bash
# No other program may take a port the agent listens on: on Windows a
# socket with SO_REUSEADDR binds a port in use unless its listener holds
# it with SO_EXCLUSIVEADDRUSE. port_taker tries, against a listener of
# vpos::net::Listen's own and against virtual-agent.exe's.
#   port_exclusive.sh -- RUNNER... PORT_TAKER AGENT
set -euo pipefail
shift
runner=("${@:1:$#-2}")
taker="${*: -2:1}"
agent="${*: -1}"
source "$(dirname "$0")/run_agents.sh"
"${runner[@]}" "$taker" | tr -d '\r' | sed 's/^/vpos::net::Listen: /'
start_agent windows "${runner[@]}" "$agent"
"${runner[@]}" "$taker" "$port" | tr -d '\r' | sed 's/^/virtual-agent.exe: /'
