#!/usr/bin/env bash
# The agent as its users drive it, on Linux or as virtual-agent.exe under
# Wine: --help naming the kit's documents; --check on every example file
# and on a broken one; a scenario file that changes is reloaded without a
# signal; the control interface forgets the books and counts what arrived
# (no signals on Windows); an interrupt
# (Ctrl+C on Windows) stops it cleanly within a second; it proxies to the
# Linux agent, records and replays what that answered.
#   agent_checks.sh VPOS_SEND SOURCE_DIR -- AGENT_COMMAND...
set -euo pipefail
vpos_send="$1"
source_dir="$2"
shift 3
agent=("$@")
source "$(dirname "$0")/run_agents.sh"

# --help names the documents as the kit has them, beside the programs'
# folders (the Linux agent names its installed ones: net_agent_faults).
if [[ "$(basename "${agent[0]}")" == wine* ]]; then
    help="$("${agent[@]}" --help | tr -d '\r')"
    for doc in 'docs\SCENARIOS.html' 'docs\CONTROL.html'; do
        grep -qF "the kit's $doc" <<<"$help" || { echo "--help does not name $doc:"; echo "$help"; exit 1; }
    done
    ! grep -q '\.md\b' <<<"$help" || { echo "--help names a Markdown file the kit does not have"; exit 1; }
    echo "--help names the kit's docs\SCENARIOS.html and docs\CONTROL.html"
fi

for file in "$source_dir"/examples/scenarios/*.json; do
    "${agent[@]}" --check "$file" >"$work/check.txt" 2>&1 ||
        { echo "--check refused $file:"; cat "$work/check.txt"; exit 1; }
    echo "--check: $(tr -d '\r' <"$work/check.txt")"
done
printf '{"rules": [{"name": "x", "reply": {"result": "12"}}]}\n' >"$work/bad.json"
if "${agent[@]}" --check "$work/bad.json" >"$work/check.txt" 2>&1; then
    echo "--check took a result that is not four digits"
    exit 1
fi
echo "--check refuses a bad file: $(head -n 1 "$work/check.txt" | tr -d '\r')"

# The result code the agent answers terminal T with, per the rules in force.
result_for() {
    RESPONSE_MS=3000 linux_exchange "$vpos_send" "$port" --terminal "$1" card-approval |
        cut -d' ' -f3 | cut -c25-32 |
        sed 's/../\\x&/g' | xargs -0 printf '%b'
}
rule() {
    printf '{"rules": [{"name": "decline", "match": {"terminal": "RELOAD0001"}, "reply": {"result": "%s"}}]}\n' "$1"
}
rule 8101 >"$work/rules.json"
start_agent reload "${agent[@]}" --scenario "$work/rules.json"
agent_pid="${agents[-1]}"
got="$(result_for RELOAD0001)"
[ "$got" = 8101 ] || { echo "the first rules answer $got, not 8101"; exit 1; }
# Written aside and moved in, as editors save: the agent never reads half a file.
rule 8202 >"$work/rules.new"
mv "$work/rules.new" "$work/rules.json"
for ((i = 0; i < 100; ++i)); do
    grep -q "scenario reloaded" "$work/reload.log" && break
    sleep 0.1
done
got="$(result_for RELOAD0001)"
[ "$got" = 8202 ] || { echo "after the file changed the agent answers $got, not 8202:"; cat "$work/reload.log"; exit 1; }
echo "a changed scenario file is reloaded without a signal: 8101, then 8202"

# The control interface: a reset brings a "times" rule back, as SIGUSR1
# does on Linux, and the received requests are counted.
printf '{"rules": [{"name": "once", "match": {"terminal": "RESET00001"}, "times": 1, "reply": {"result": "8101"}}]}\n' >"$work/once.json"
# The ports come from --print-ports' file, written whole once both are bound.
start_agent control "${agent[@]}" --scenario "$work/once.json" --control 127.0.0.1:0 \
    --print-ports "$work/ports"
for ((i = 0; i < 300; ++i)); do
    # Not there yet is no failure: the file appears whole once both are bound.
    control_port="$(sed -n 's/^control 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/ports" 2>/dev/null || true)"
    [ -n "$control_port" ] && break
    sleep 0.1
done
[ -n "$control_port" ] || { echo "no control line:"; cat "$work/control.log"; exit 1; }
control="http://127.0.0.1:$control_port"
got="$(result_for RESET00001) $(result_for RESET00001)"
[ "$got" = "8101 0000" ] || { echo "a times-1 rule answers $got, not 8101 then 0000"; exit 1; }
"$vpos_send" --control "$control" --expect-received '{"terminal": "RESET00001"}' 2 >/dev/null ||
    { echo "the control interface does not count the two requests"; exit 1; }
"$vpos_send" --control "$control" --reset ||
    { echo "POST /reset failed:"; cat "$work/control.log"; exit 1; }
got="$(result_for RESET00001)"
[ "$got" = 8101 ] || { echo "after a reset the rule answers $got, not 8101 again"; exit 1; }
echo "the control interface counts what arrived and a reset forgets the books: 8101, 0000, reset, 8101"

# Proxy mode: this agent forwards to the Linux agent and records what it
# answered, then replays the record alone with the same bytes; an upstream
# that refuses the connection is a reset (-6), told at once.
linux_agent="$(dirname "$vpos_send")/virtual-agent"
start_agent real "$linux_agent" --scenario "$source_dir/examples/scenarios/faults.json"
real_port="$port"
start_agent proxy "${agent[@]}" --proxy "127.0.0.1:$real_port" --record "$work/recorded.json"
proxy_pid="${agents[-1]}"
proxied="$(linux_exchange "$vpos_send" "$port" --terminal PROXY00001 card-approval)"
closed="$(linux_exchange "$vpos_send" "$port" --terminal FCLOSE0001 ic-status)"
[ "$(cut -d' ' -f2 <<<"$proxied")" = 247 ] || { echo "a proxied approval gave $proxied"; cat "$work/proxy.log"; exit 1; }
[ "$(cut -d' ' -f2 <<<"$closed")" = -6 ] || { echo "an upstream close gave $closed, not -6"; exit 1; }
kill -INT "$proxy_pid"
wait "$proxy_pid" || { echo "the proxy did not stop cleanly:"; cat "$work/proxy.log"; exit 1; }
"${agent[@]}" --check "$work/recorded.json" >"$work/check.txt" 2>&1 ||
    { echo "--check refused the record:"; cat "$work/check.txt" "$work/recorded.json"; exit 1; }
start_agent replay "${agent[@]}" --scenario "$work/recorded.json"
replayed="$(linux_exchange "$vpos_send" "$port" --terminal PROXY00001 card-approval)"
[ "$replayed" = "$proxied" ] || { echo "the replay answers $replayed, not $proxied"; exit 1; }
[ "$(linux_exchange "$vpos_send" "$port" --terminal FCLOSE0001 ic-status)" = "$closed" ] ||
    { echo "the replayed close differs"; exit 1; }
start_agent refused "${agent[@]}" --proxy "127.0.0.1:1" --proxy-connect-ms 5000
start=$(date +%s%N)
got="$(linux_exchange "$vpos_send" "$port" --terminal PROXY00001 card-approval | cut -d' ' -f2)"
ms=$((($(date +%s%N) - start) / 1000000))
[ "$got" = -6 ] || { echo "a refusing upstream gave $got, not -6"; cat "$work/refused.log"; exit 1; }
[ "$ms" -le 3000 ] || { echo "a refusing upstream took $ms ms, not at once"; exit 1; }
echo "proxied, recorded ($(tr -d '\r' <"$work/check.txt")) and replayed byte for byte; a refusing upstream is -6 in $ms ms"

start=$(date +%s%N)
kill -INT "$agent_pid"
status=0
for ((i = 0; i < 100; ++i)); do
    kill -0 "$agent_pid" 2>/dev/null || break
    sleep 0.02
done
wait "$agent_pid" || status=$?
ms=$((($(date +%s%N) - start) / 1000000))
tr -d '\r' <"$work/reload.log" | grep "stopping on \(INT\|Ctrl+C\)" >/dev/null ||
    { echo "no stop line in the log:"; cat "$work/reload.log"; exit 1; }
[ "$status" -eq 0 ] || { echo "the agent exited with $status on an interrupt"; exit 1; }
[ "$ms" -le 1000 ] || { echo "the agent took $ms ms to stop on an interrupt"; exit 1; }
echo "an interrupt stops it in $ms ms: $(grep -o 'stopping on .*' "$work/reload.log" | tr -d '\r')"
