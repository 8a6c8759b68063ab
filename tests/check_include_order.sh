#!/usr/bin/env bash
# Keeps the layers in order: a folder under src/ includes only itself and
# the folders below it,
#   message <- transactions <- link, agent, library <- console, cli
# (link, console and cli see the library's C header alone; the agent and
# the library share nothing but message and platform, the sockets). Prints each upward include and
# fails; prints the count of includes checked when all hold.
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"
cd "$src"

allowed() {
    case "$1" in
        message) echo "message" ;;
        transactions) echo "message transactions" ;;
        platform) echo "platform" ;;
        library) echo "message platform library" ;;
        agent) echo "message platform agent" ;;
        link) echo "message transactions library link" ;;
        console) echo "message transactions library link console" ;;
        cli) echo "message transactions library link cli" ;;
        *) echo "" ;;
    esac
}

# Folders whose headers are included by bare name.
bare_dirs=(message platform agent library)

bad=0
checked=0
while IFS= read -r file; do
    layer="${file%%/*}"
    dir="$(dirname "$file")"
    while IFS= read -r include; do
        target=""
        if [[ "$include" == */* ]]; then
            first="${include%%/*}"
            [ -d "$first" ] && target="$first"
        elif [ -f "$dir/$include" ]; then
            target="$layer"
        else
            for d in "${bare_dirs[@]}"; do
                if [ -f "$d/$include" ]; then
                    target="$d"
                    break
                fi
            done
        fi
        [ -z "$target" ] && continue
        checked=$((checked + 1))
        if [[ " $(allowed "$layer") " != *" $target "* ]]; then
            echo "$file: includes \"$include\" from $target/, above $layer/"
            bad=$((bad + 1))
        fi
    done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's#^\./##' | sort)

if [ "$bad" -gt 0 ]; then
    echo "$bad upward includes"
    exit 1
fi
echo "$checked includes in layer order"
