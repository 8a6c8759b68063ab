#!/usr/bin/env bash
# virtual-agent.exe given its files in a folder named in Korean with a
# space, as a Windows path, on a machine whose code page is not Korean's
# (949): --check reads the scenario, --scenario answers by its rule and
# sees it change, --journal and --print-ports are written there and read
# back.
#   korean_paths.sh VPOS_SEND -- AGENT_COMMAND...
set -euo pipefail
vpos_send="$1"
shift 2
agent=("$@")
source "$(dirname "$0")/run_agents.sh"
# File names in UTF-8, and Wine's code page for the C locale, Western
# (1252): Hangul has no place in it.
export LC_ALL=C.UTF-8 LANG=C.UTF-8

folder="$work/테스트 폴더"
mkdir -p "$folder"
# The folder as a Windows program is given it: drive Z: is the root.
windows_folder="Z:$(tr / '\\' <<<"$folder")"
rule() {
    printf '{"rules": [{"name": "한글 규칙", "match": {"terminal": "KOREAN0001"}, "reply": {"result": "%s"}}]}\n' "$1"
}
rule 8101 >"$folder/규칙 파일.json"
scenario="$windows_folder\\규칙 파일.json"

"${agent[@]}" --check "$scenario" >"$work/check.txt" 2>&1 ||
    { echo "--check refused the file in a Korean folder:"; cat "$work/check.txt"; exit 1; }
grep -q ': 1 rules' "$work/check.txt" || { echo "--check said:"; cat "$work/check.txt"; exit 1; }
echo "--check: $(tr -d '\r' <"$work/check.txt")"

result_for() {
    "$vpos_send" --json --port "$port" --response-timeout-ms 3000 --terminal KOREAN0001 \
        card-approval 2>/dev/null | grep -o '"result":"[0-9]*"' | head -n 1 | cut -d'"' -f4 || true
}
start_agent korean "${agent[@]}" --scenario "$scenario" --journal "$windows_folder\\거래 기록.jsonl" \
    --print-ports "$windows_folder\\포트.txt"
got="$(result_for)"
[ "$got" = 8101 ] || { echo "the rule answers $got, not 8101:"; cat "$work/korean.log"; exit 1; }
grep -q "^listen 127\.0\.0\.1:$port$" "$folder/포트.txt" ||
    { echo "--print-ports wrote:"; cat "$folder/포트.txt" "$work/korean.log"; exit 1; }

# Saved again, as an editor does: the agent sees the file's stamp change.
rule 8202 >"$folder/규칙.new"
mv "$folder/규칙.new" "$folder/규칙 파일.json"
for ((i = 0; i < 100; ++i)); do
    grep -q "scenario reloaded" "$work/korean.log" && break
    sleep 0.1
done
got="$(result_for)"
[ "$got" = 8202 ] || { echo "after the file changed the rule answers $got, not 8202:"; cat "$work/korean.log"; exit 1; }

# The journal has a line for each exchange once it is written.
journal="$folder/거래 기록.jsonl"
for ((i = 0; i < 100; ++i)); do
    [ "$(grep -c '"terminal":"KOREAN0001"' "$journal" 2>/dev/null)" = 2 ] && break
    sleep 0.1
done
[ "$(grep -c '"terminal":"KOREAN0001"' "$journal" 2>/dev/null)" = 2 ] ||
    { echo "the journal in the Korean folder holds:"; cat "$journal" "$work/korean.log"; exit 1; }
echo "in \"테스트 폴더\": the rule answered 8101, then 8202 once the file changed;" \
    "the journal has both exchanges; --print-ports wrote \"$(cat "$folder/포트.txt" | head -n 1)\""
