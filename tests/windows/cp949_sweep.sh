#!/usr/bin/env bash
# The CP949 sweep from the Linux build and from the Windows build under
# Wine must agree on every line.
#   cp949_sweep.sh LINUX_SWEEP -- RUNNER...
set -euo pipefail
linux="$1"
shift 2
work="$(mktemp -d -t vpos-cp949.XXXXXX)"
trap 'rm -rf "$work"' EXIT
"$linux" >"$work/linux.txt"
"$@" >"$work/windows.txt"
if ! cmp -s "$work/linux.txt" "$work/windows.txt"; then
    echo "CP949 conversions differ (< Linux, > Windows):"
    diff "$work/linux.txt" "$work/windows.txt" | head -n 40
    exit 1
fi
echo "CP949: $(grep -c '^d' "$work/linux.txt") byte sequences and $(grep -c '^e' "$work/linux.txt")" \
    "UTF-8 strings converted alike, sha256 $(sha256sum <"$work/linux.txt" | cut -c1-16)"
