#!/usr/bin/env bash
# The library exports its C functions and nothing else: a stray C++ symbol
# would become part of its ABI (and of the Debian symbols file).
set -euo pipefail
library="$1"
expected="DorvVirtualLastError
DorvVirtualPosS
DorvVirtualPosSTimed
DorvVirtualSetTimeouts
DorvVirtualVersion"
actual="$(nm -D --defined-only "$library" | awk '$2 ~ /^[A-Zu]$/ && $2 != "A" { print $3 }' | sort)"
if [ "$actual" != "$expected" ]; then
    echo "$library exports:"
    echo "$actual"
    echo "expected exactly:"
    echo "$expected"
    exit 1
fi
echo "$library exports exactly: $(echo "$actual" | tr '\n' ' ')"
