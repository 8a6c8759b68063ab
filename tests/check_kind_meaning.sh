#!/usr/bin/env bash
# Meaning lives in the kind tables of src/message: outside them no code
# names a transaction code, indexes a kind table by position, or walks a
# request's fields to find one (FindField does that, once). Prints each
# offending line and fails; prints the count of files checked when none.
set -euo pipefail
root="${1:-$(dirname "$0")/..}"
cd "$root"

code='"(S[01AB]|C[01AB]|D[KLN0]|I[0-4A-E]|Y[0-7A-H])"'
position='\b(kKinds|kinds)(\[|\.front\(\)|\.back\(\)|\.data\(\))'
walk='^[^"]*(\+=|-=)[^"]*\bwidth\b'

# file:regex pairs that may match, each with its reason.
allow=(
    # A raw two-byte body among the fuzzer's seeds, sent as bytes.
    'fuzz/fuzz_scenario_file.cpp:"I3",'
)

allowed() {
    local line="$1"
    for entry in "${allow[@]}"; do
        [[ "$line" == "${entry%%:*}:"*"${entry#*:}"* ]] && return 0
    done
    return 1
}

bad=0
checked=0
while IFS= read -r file; do
    checked=$((checked + 1))
    while IFS= read -r hit; do
        [[ -z "$hit" ]] && continue
        allowed "$file:${hit#*:}" && continue
        echo "$file:$hit"
        bad=1
    done < <(grep -nE "$code|$position|$walk" "$file" | grep -vE '^[0-9]+:\s*//' || true)
done < <(find src fuzz \( -name '*.cpp' -o -name '*.h' \) -not -path 'src/message/*' | sort)

if ((bad)); then
    echo "kind meaning: use the kind's operation, reverses and FindField instead" >&2
    exit 1
fi
echo "kind meaning: $checked files checked"
