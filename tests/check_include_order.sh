#!/usr/bin/env bash
# Keeps the layers in order: a folder under src/ includes only itself and
# the folders below it,
#   message <- transactions <- link, agent, library <- console, cli
# (link, console and cli see the library's C header alone; the agent and
# the library share nothing but message and platform, the system's part;
# link and cli use platform too). Qt stays in src/console: a Qt header
# anywhere else fails. Prints each upward include and fails; prints the
# count of includes checked when all hold.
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
        link) echo "message platform transactions library link" ;;
        console) echo "message platform transactions library link console" ;;
        cli) echo "message platform transactions library link cli" ;;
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
    # Qt's headers are <QName> or <QtModule/...>.
    if [ "$layer" != console ]; then
        while IFS= read -r qt; do
            echo "$file: includes <$qt>: Qt belongs to src/console alone"
            bad=$((bad + 1))
        done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*<\(Q[A-Za-z]*\(\/[^>]*\)\{0,1\}\)>.*/\1/p' "$file")
    fi
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' \) | sed 's#^\./##' | sort)

if [ "$bad" -gt 0 ]; then
    echo "$bad includes out of place"
    exit 1
fi
echo "$checked includes in layer order"
