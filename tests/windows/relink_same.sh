#!/usr/bin/env bash
# The same objects give the same program: each output is linked again,
# twice, with its build's own link command, the second time in a later
# second than the first, and the two must be byte for byte the same (no
# link time in the PE headers, nothing else that changes by itself). The
# import library must not name the build's folder either.
#   relink_same.sh BUILD_DIR OUTPUT...     (OUTPUT relative to BUILD_DIR, e.g. bin/DorvVirtualDll.dll)
set -euo pipefail
build="$1"
shift
work="$(mktemp -d -t vpos-relink.XXXXXX)"
trap 'rm -rf "$work"' EXIT
status=0
for output in "$@"; do
    name="$(basename "$output")"
    # The last command ninja would run for the output is its link.
    command="$(ninja -C "$build" -t commands "$output" | tail -n 1)"
    [[ "$command" == *" -o $output "* ]] || { echo "$output: no link command found"; exit 1; }
    for copy in a b; do
        mkdir -p "$work/$copy"
        relink="${command/ -o $output / -o $work/$copy/$name }"
        relink="$(sed -E "s#--out-implib,[^ ]+#--out-implib,$work/$copy/$name.a#" <<<"$relink")"
        (cd "$build" && eval "$relink")
        # Wait for the clock to pass into another second: a link time
        # written anywhere would differ.
        linked="$(date +%s)"
        while [ "$(date +%s)" = "$linked" ]; do sleep 0.05; done
    done
    if cmp -s "$work/a/$name" "$work/b/$name"; then
        echo "$output: two links $(stat -c %s "$work/a/$name") bytes each, identical"
    else
        echo "$output: two links of the same objects differ:"
        cmp -l "$work/a/$name" "$work/b/$name" | head -n 10
        status=1
    fi
done
# dlltool names symbols after the path of the library it writes.
folder="$(cd "$build" && pwd | tr -c 'A-Za-z0-9\n' '_')"
if grep -q -F "$folder" "$build/bin/DorvVirtualDll.lib"; then
    echo "bin/DorvVirtualDll.lib names the build folder: $(strings "$build/bin/DorvVirtualDll.lib" |
        grep -m1 -F "$folder")"
    status=1
else
    echo "bin/DorvVirtualDll.lib names no build folder"
fi
exit "$status"
