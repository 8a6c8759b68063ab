#!/usr/bin/env bash
# The library's failure codes through a Windows caller, against a Linux
# agent running the fault scenarios.
#   failure_codes.sh LINUX_BIN_DIR SOURCE_DIR -- RUNNER...
set -euo pipefail
linux_bin="$1"
source_dir="$2"
shift 3
runner=("$@")
source "$(dirname "$0")/run_agents.sh"
start_agent faults "$linux_bin/virtual-agent" --scenario "$source_dir/examples/scenarios/faults.json"
# A port nothing listens on: bound, read and let go.
refused="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
"${runner[@]}" "$port" "$refused"
