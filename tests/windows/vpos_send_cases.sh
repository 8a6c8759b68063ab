#!/usr/bin/env bash
# vpos-send.exe under Wine against the Linux vpos-send, case by case: the
# same standard output and exit code (and standard error where it holds no
# system's words) from an agent in the same state. The cases are the Linux
# suite's that need no signals: every kind, usage errors, batches with
# @last, a recorded session replayed with --json and --junit (read with CR
# LF and a byte order mark, from a Korean file name, on Windows), CP949
# Korean values from a UTF-8 batch, --load with a threshold met and one
# missed, and --control with --reset and --expect-received. With
# VPOS_WINDOWS_AGENT (e.g. "wine-run virtual-agent.exe") both talk to that
# agent instead of the Linux one.
#   vpos_send_cases.sh LINUX_BIN_DIR SOURCE_DIR -- RUNNER... VPOS_SEND_EXE
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
linux_bin="$(cd "$1" && pwd)"
shift 3
windows=("$@")
source "$here/run_agents.sh"
agent=("$linux_bin/virtual-agent")
[ -n "${VPOS_WINDOWS_AGENT:-}" ] && read -r -a agent <<<"$VPOS_WINDOWS_AGENT"

# The files every case may name, relative to the folder both sides run in.
cd "$work"
# The recorded session under a Korean name: as the console wrote it for the
# Linux side, as a Windows editor saves it (a byte order mark, CR LF) for
# vpos-send.exe.
cp "$here/recorded_session.txt" session-lf.txt
{ printf '\xef\xbb\xbf'; sed 's/$/\r/' session-lf.txt; } >session-crlf.txt
cat >korean.txt <<'BATCH'
card-approval reserved=가나다
cash-approval type="02 자진발급" reserved="한글 값" --expect 0000
point-earn type=HOB reserved=포인트
BATCH
printf 'card-approval\ncard-cancel authnum=@last\ncard-cancel authnum=@last --expect 8002\n' >pair.txt
printf 'card-approval\ncard-approval amount=0 --expect 8004\ncard-cancel authnum=@last\n' >declined.txt
printf 'ic-init\ncard-cancel authnum=@last\n' >no-approval.txt
printf 'card-approval\npoint-earn type=XYZ\n' >bad.txt

# One case a line: what is compared (out: standard output, the report and
# the exit code; all: standard error too; load: the exit code and standard
# error without its figures; ctl: as all, the agent's port not added), the
# exit code, a file for standard input or -, the arguments. @C@ is the control
# interface's address, @P@ the agent's port. The exit code each must give
# comes second, so that two programs failing alike do not pass.
cases=(
    "all 0 - --help"
    "all 0 - --version"
    "all 0 - --list"
    "all 0 - --list cash-cancel"
    "all 2 - --list card-refund"
    "all 2 - card-refund"
    "all 2 - card-approval amout=5"
    "all 2 - cash-approval type=07"
    "all 2 - --port abc download"
    "all 2 - download --expect"
    "all 2 - --timeout-ms 0 card-approval"
    "all 2 - --batch bad.txt"
    "all 2 - --batch nonexistent.txt"
    "all 2 - --strict card-approval amount=1234567890"
    "all 0 - card-approval reserved=가나"
    "all 0 - card-approval reserved=café☃"
    "all 0 - --json --terminal T0000042 card-approval amount=5000 service=10 tax=20 reserved=한글"
    "all 1 - card-approval --expect 9999"
    "all 1 - card-approval amount=0"
    "all 0 pair.txt --batch -"
    "all 0 pair.txt --json --batch -"
    "all 0 declined.txt --batch -"
    "all 1 no-approval.txt --batch -"
    "all 1 - --json card-cancel authnum=@last"
    "all 0 - --terminal 가나다라 ic-init"
    "all 0 korean.txt --json --batch -"
    "out 1 - --port 1 card-approval"
    "all 2 - --load --rate 0 --duration 1 card-approval"
    "all 2 - --load --count 5 card-approval"
)
while read -r kind _; do
    expect=0000
    case "$kind" in
        *-cancel) expect=8001 ;;
        point-use | point-discount) expect=8003 ;;
    esac
    cases+=("all 0 - --terminal K${kind:0:9} $kind --expect $expect")
done < <("$linux_bin/vpos-send" --list | grep -v '^#')
cases+=(
    "all 0 - --junit session.xml --batch \"세션 기록.txt\""
    "all 0 - --json --terminal SESS000002 --batch \"세션 기록.txt\""
    "load 0 - --load --rate 50 --count 25 --max-error-rate 0 --min-rate 1 card-approval"
    "load 1 - --load --concurrency 2 --count 10 --min-rate 1000000 card-approval"
    "ctl 0 - --control @C@ --reset --port @P@ --terminal CTL0000001 card-approval"
    "ctl 0 - --control @C@ --expect-received '{\"terminal\":\"CTL0000001\"}' 1"
    "ctl 1 - --control @C@ --expect-received '{\"terminal\":\"CTL0000001\"}' 2"
    "ctl 0 - --control @C@ --expect-received '{\"txcode\":\"S0\",\"reserved\":\"가나다\"}' 1"
    "ctl 0 - --control @C@ --expect-received '{\"txcode\":\"C0\",\"reserved\":\"한글 값\"}' 1"
)

# side NAME VPOS_SEND...: every case against a fresh agent, then the
# session replays whose file each side reads in its own way.
side() {
    local name="$1" session="$2"
    shift 2
    mkdir -p "$name"
    cp "$session" "세션 기록.txt"
    start_agent "agent-$name" "${agent[@]}" --control 127.0.0.1:0
    local control_port="" i
    for ((i = 0; i < 300; ++i)); do
        control_port="$(sed -n 's/^.*control listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' \
            "$work/agent-$name.log" | head -n 1)"
        [ -n "$control_port" ] && break
        sleep 0.1
    done
    [ -n "$control_port" ] || { echo "no control line:"; cat "$work/agent-$name.log"; return 1; }
    local n=0 line compare input rest args file
    for line in "${cases[@]}"; do
        n=$((n + 1))
        read -r compare _ input rest <<<"$line"
        rest="${rest//@C@/http://127.0.0.1:$control_port}"
        eval "args=(${rest//@P@/$port})"
        [ "$compare" = ctl ] || args=(--port "$port" "${args[@]}")
        [ "$input" = - ] && input=/dev/null
        "$@" "${args[@]}" <"$input" >"$name/$n.out" 2>"$name/$n.err" &&
            echo 0 >"$name/$n.rc" || echo $? >"$name/$n.rc"
        [ -f session.xml ] && mv session.xml "$name/$n.xml"
        # The agent answers with the hour and minute (yyMMddHHmm), the
        # report times each case and each side has its own ports: none of
        # it is the program's doing.
        for file in "$name/$n.out" "$name/$n.err" "$name/$n.xml"; do
            [ -f "$file" ] || continue
            # The response's hex says again what its text says.
            sed -i -e 's/"responseBytes":"[0-9a-f]*",//' \
                -e 's/\(2[0-9][01][0-9][0-3][0-9]\)[0-2][0-9][0-5][0-9]/\1HHmm/g' \
                -e 's/time="[0-9.]*"/time=""/g' -e "s/127\.0\.0\.1:$port\b/127.0.0.1:PORT/g" \
                -e "s/127\.0\.0\.1:$control_port\b/127.0.0.1:CONTROL/g" "$file"
        done
        if [ "$compare" = load ]; then
            sed 's/ (.*//' "$name/$n.err" | grep -v '^[0-9.]* s  sent' >"$name/$n.lines" || true
            rm "$name/$n.out" "$name/$n.err"
        fi
    done
}

# same CASE LINUX_DIR WINDOWS_DIR: true when every compared file agrees.
same() {
    local n="$1" linux="$2" windows="$3" ext
    local what=(rc out xml lines)
    case "${cases[n - 1]%% *}" in all | ctl) what+=(err) ;; esac
    for ext in "${what[@]}"; do
        [ -f "$linux/$n.$ext" ] || [ -f "$windows/$n.$ext" ] || continue
        cmp -s "$linux/$n.$ext" "$windows/$n.$ext" || return 1
    done
}

side linux session-lf.txt "$linux_bin/vpos-send"
side windows session-crlf.txt "${windows[@]}"
failed=0
for ((n = 1; n <= ${#cases[@]}; ++n)); do
    read -r _ rc _ <<<"${cases[n - 1]}"
    if [ "$(cat "windows/$n.rc")" != "$rc" ]; then
        echo "case $n (${cases[n - 1]}): vpos-send.exe exits $(cat "windows/$n.rc"), not $rc:"
        cat "windows/$n.err" "windows/$n.out" 2>/dev/null | head -n 10
        failed=1
        continue
    fi
    same "$n" linux windows && continue
    echo "case $n (${cases[n - 1]}): vpos-send.exe differs (< Linux, > Windows)"
    for ext in rc out xml lines err; do
        # A JSON line differs in one of its members, shown alone.
        [ -f "linux/$n.$ext" ] &&
            diff <(tr ',' '\n' <"linux/$n.$ext") <(tr ',' '\n' <"windows/$n.$ext") | head -n 10
    done
    failed=1
done
[ "$failed" -eq 0 ] || exit 1
echo "${#cases[@]} cases: the same output, report and exit code from vpos-send.exe as from vpos-send"
