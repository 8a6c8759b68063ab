#!/usr/bin/env bash
# Every kind through the Windows DLL, called as a POS program calls it,
# against a Linux agent: the same return value and the same response bytes
# as the Linux library gets for the same request from an agent in the same
# state. Then each fault of examples/scenarios/faults.json: the same return
# value as on Linux. With VPOS_WINDOWS_AGENT (a command, e.g. "wine-run
# virtual-agent.exe") the Windows caller talks to that agent instead.
#   exchange_kinds.sh LINUX_BIN_DIR SOURCE_DIR -- RUNNER... CLIENT_EXE
set -euo pipefail
linux_bin="$1"
source_dir="$2"
shift 3
runner=("$@")
source "$(dirname "$0")/run_agents.sh"
export RESPONSE_MS=1500

kinds=()
while read -r kind _; do kinds+=("$kind"); done < <("$linux_bin/vpos-send" --list | grep -v '^#')
[ "${#kinds[@]}" -eq 19 ] || { echo "expected 19 kinds, vpos-send lists ${#kinds[@]}"; exit 1; }

# linux_run NAME [vpos-send options]: every kind through the Linux library,
# against a fresh agent; one line per kind.
linux_run() {
    local name="$1"
    shift
    start_agent "$name" "$linux_bin/virtual-agent" "${agent_options[@]}"
    local kind
    for kind in "${kinds[@]}"; do linux_exchange "$linux_bin/vpos-send" "$port" "$@" "$kind"; done \
        >"$work/$name.txt"
}
windows_agent=("$linux_bin/virtual-agent")
[ -n "${VPOS_WINDOWS_AGENT:-}" ] && read -r -a windows_agent <<<"$VPOS_WINDOWS_AGENT"
windows_run() {
    local name="$1" requests="$2"
    start_agent "$name" "${windows_agent[@]}" "${agent_options[@]}"
    "${runner[@]}" 127.0.0.1 "$port" "$RESPONSE_MS" <"$requests" >"$work/$name.txt" \
        2>"$work/$name.err"
}
# Agents answer with the minute: a run may cross one, so a mismatch is
# checked once more against a Linux run made after the Windows one.
compare() {
    local what="$1" linux="$2" again="$3" windows="$4"
    local expected
    for expected in "$linux" "$again"; do
        [ -f "$expected" ] || continue
        if diff <(cut -d' ' -f2- "$expected") "$windows" >"$work/diff"; then
            echo "$what: $(wc -l <"$windows") exchanges, return values and response bytes identical"
            return 0
        fi
    done
    echo "$what: the Windows DLL differs from the Linux library (< Linux, > Windows):"
    paste -d' ' <(printf '%s\n' "${kinds[@]}") "$work/diff" | head -n 40
    return 1
}

agent_options=()
linux_run linux-kinds
cut -d' ' -f1 "$work/linux-kinds.txt" >"$work/requests"
windows_run windows-kinds "$work/requests"
if ! compare "19 kinds" "$work/linux-kinds.txt" /nonexistent "$work/windows-kinds.txt" >/dev/null; then
    linux_run linux-kinds-again
    compare "19 kinds" "$work/linux-kinds.txt" "$work/linux-kinds-again.txt" "$work/windows-kinds.txt"
else
    compare "19 kinds" "$work/linux-kinds.txt" /nonexistent "$work/windows-kinds.txt"
fi

# One card approval per fault rule, picked by its terminal number.
agent_options=(--scenario "$source_dir/examples/scenarios/faults.json")
terminals=($(sed -n 's/.*"terminal": "\([A-Z0-9]*\)".*/\1/p' "$source_dir/examples/scenarios/faults.json"))
[ "${#terminals[@]}" -ge 7 ] || { echo "faults.json names ${#terminals[@]} terminals"; exit 1; }
start_agent linux-faults "$linux_bin/virtual-agent" "${agent_options[@]}"
for t in "${terminals[@]}"; do
    linux_exchange "$linux_bin/vpos-send" "$port" --terminal "$t" card-approval
done >"$work/linux-faults.txt"
kinds=("${terminals[@]}")
cut -d' ' -f1 "$work/linux-faults.txt" >"$work/fault-requests"
windows_run windows-faults "$work/fault-requests"
# Garbage is random bytes: only the return value is compared.
cut -d' ' -f2 "$work/linux-faults.txt" >"$work/linux-fault-results.txt"
cut -d' ' -f1 "$work/windows-faults.txt" >"$work/windows-fault-results.txt"
if ! diff "$work/linux-fault-results.txt" "$work/windows-fault-results.txt" >"$work/diff"; then
    echo "faults: the Windows DLL returns differently (< Linux, > Windows):"
    paste -d' ' <(printf '%s\n' "${terminals[@]}") "$work/diff"
    exit 1
fi
echo "faults: ${#terminals[@]} rules, the same return value on both:" \
    "$(paste -d= <(printf '%s\n' "${terminals[@]}") "$work/windows-fault-results.txt" | tr '\n' ' ')"
