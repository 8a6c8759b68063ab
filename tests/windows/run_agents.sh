# Starting and stopping agents for the Windows tests.
# shellcheck shell=bash

agents=()
work="$(mktemp -d -t vpos-windows.XXXXXX)"
# shellcheck disable=SC2317  # called by the EXIT trap
stop_agents() {
    local pid
    for pid in "${agents[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${agents[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap stop_agents EXIT

# start_agent NAME COMMAND...: runs an agent on a free loopback port and
# sets $port once it listens (within 30 s: Wine may be starting).
start_agent() {
    local name="$1"
    shift
    : >"$work/$name.log"
    "$@" --listen 127.0.0.1:0 >"$work/$name.log" 2>&1 &
    agents+=("$!")
    local i
    for ((i = 0; i < 300; ++i)); do
        port="$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/$name.log" | head -n 1)"
        [ -n "$port" ] && return 0
        kill -0 "${agents[-1]}" 2>/dev/null || break
        sleep 0.1
    done
    echo "agent $name did not start:" >&2
    cat "$work/$name.log" >&2
    return 1
}

# Request, return value and response of one kind as vpos-send (the Linux
# library) gives them: "REQUEST_HEX RETURN RESPONSE_HEX".
linux_exchange() {
    local vpos_send="$1" port="$2"
    shift 2
    # A decline or a failure exits 1: what counts is the line it prints.
    local line
    line="$("$vpos_send" --json --port "$port" --response-timeout-ms "${RESPONSE_MS:-1500}" "$@" \
        2>/dev/null | head -n 1 || true)"
    # The keys hold hex digits and a number only: no JSON parser needed.
    local request result response
    request="$(grep -o '"requestBytes":"[0-9a-f]*"' <<<"$line" | cut -d'"' -f4 || true)"
    result="$(grep -o '"returnValue":-\{0,1\}[0-9]*' <<<"$line" | cut -d: -f2 || true)"
    response="$(grep -o '"responseBytes":"[0-9a-f]*"' <<<"$line" | cut -d'"' -f4 || true)"
    echo "$request $result $response"
}
