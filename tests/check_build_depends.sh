#!/usr/bin/env bash
# Every package the CMake files look for (find_package, pkg_check_modules,
# find_program, find_path ...) must come from a build-dependency named in
# debian/control: a clean build daemon has nothing else installed.
#   check_build_depends.sh SOURCE_DIR
# Fails naming what CMake finds that no build-dependency gives, and what
# CMake finds that the table below does not know.
set -euo pipefail
src="${1:?usage: check_build_depends.sh SOURCE_DIR}"

# What CMake looks for, and the Debian packages that give it; "-" for what
# the package build never needs, with why. One line each:
#   COMMAND  NAME (a find_package component as Package::Component)  PACKAGE...
table='
find_package       Qt6::Core            qt6-base-dev
find_package       Qt6::Gui             qt6-base-dev
find_package       Qt6::Widgets         qt6-base-dev
find_package       Qt6::Network         qt6-base-dev
find_package       Qt6::Test            qt6-base-dev
find_package       Qt6::LinguistTools   qt6-tools-dev qt6-l10n-tools
find_package       nlohmann_json        nlohmann-json3-dev
find_package       PkgConfig            pkgconf
find_package       CLI11                libcli11-dev
find_package       pugixml              libpugixml-dev
find_package       benchmark            -  the benchmarks are off in debian/rules
pkg_check_modules  re2                  libre2-dev
pkg_check_modules  cpp-httplib          libcpp-httplib-dev
pkg_check_modules  libcares             libc-ares-dev
pkg_check_modules  pugixml              libpugixml-dev
find_path          llhttp.h             node-llhttp
find_file          llhttp.c             node-llhttp
find_program       help2man             help2man
find_program       man                  man-db
find_program       wine64               -  the Windows build is not packaged
find_program       wine                 -  the Windows build is not packaged
find_program       lld-link             -  the Windows build is not packaged
find_program       python3              -  the Windows build is not packaged
pkg_check_modules  libseccomp           libseccomp-dev
'

# "COMMAND NAME" for each thing the CMake files look for: a find_package's
# components as Package::Component, a find_program's (find_path's ...)
# first name, pkg_search_module read as pkg_check_modules. Build trees (a
# folder with a CMakeCache.txt) are not read.
cmake_lookups() {
    find "$src" \( -name .git -o -name debian -o -type d -exec test -e '{}/CMakeCache.txt' ';' \) -prune \
        -o -type f \( -name CMakeLists.txt -o -name '*.cmake' \) -print |
        LC_ALL=C sort | xargs cat | awk '
        BEGIN {
            split("REQUIRED QUIET EXACT CONFIG MODULE NO_MODULE GLOBAL IMPORTED_TARGET NO_POLICY_SCOPE " \
                  "NO_CMAKE_PATH NO_CMAKE_ENVIRONMENT_PATH", words, " ")
            for (w in words) keyword[words[w]]
            split("NAMES CONFIGS HINTS PATHS PATH_SUFFIXES NO_DEFAULT_PATH DOC NAMES_PER_DIR NO_CACHE", words, " ")
            for (w in words) ends[words[w]]
        }
        { sub(/#.*/, ""); text = text " " $0 }
        END {
            pattern = "(find_package|pkg_check_modules|pkg_search_module|find_program|find_path|find_file|find_library)[ \t]*[(][^)]*[)]"
            while (match(text, pattern)) {
                call = substr(text, RSTART, RLENGTH)
                text = substr(text, RSTART + RLENGTH)
                command = call; sub(/[ \t]*[(].*/, "", command)
                body = call; sub(/^[^(]*[(]/, "", body); sub(/[)]$/, "", body)
                n = split(body, found, /[ \t]+/)
                m = 0
                for (i = 1; i <= n; i++) if (found[i] != "") arg[++m] = found[i]
                if (command == "find_package") {
                    # Components follow COMPONENTS, OPTIONAL_COMPONENTS or REQUIRED.
                    listing = 0; components = 0
                    for (i = 2; i <= m; i++) {
                        if (arg[i] == "COMPONENTS" || arg[i] == "OPTIONAL_COMPONENTS" || arg[i] == "REQUIRED") listing = 1
                        else if (arg[i] in ends) listing = 0
                        else if (listing && !(arg[i] in keyword)) { print command, arg[1] "::" arg[i]; components++ }
                    }
                    if (components == 0) print command, arg[1]
                } else if (command ~ /^pkg_/) {
                    for (i = 2; i <= m; i++) {
                        if (arg[i] in keyword || arg[i] ~ /^[<>=]/ || arg[i] ~ /^[0-9]/) continue
                        name = arg[i]; sub(/[<>=].*/, "", name)
                        print "pkg_check_modules", name
                    }
                } else {
                    print command, (arg[2] == "NAMES" ? arg[3] : arg[2])
                }
            }
        }
    ' | grep -vF "\${" | LC_ALL=C sort -u
}

# Each package named in Build-Depends, Build-Depends-Arch and
# Build-Depends-Indep, any alternative counting.
build_depends() {
    awk '
        /^$/ { exit }
        /^[^ \t]/ { field = tolower($0); sub(/:.*/, "", field) }
        field ~ /^build-depends(-arch|-indep)?$/ { line = $0; if (line ~ /^[^ \t]/) sub(/^[^:]*:/, "", line); print line }
    ' "$src/debian/control" | tr ',|' '\n' |
        sed -e 's/([^)]*)//g' -e 's/\[[^]]*\]//g' -e 's/<[^>]*>//g' -e 's/:[a-z0-9]*//' -e 's/[[:space:]]//g' |
        grep -v '^$' | LC_ALL=C sort -u
}

mapfile -t lookups < <(cmake_lookups)
mapfile -t depends < <(build_depends)
# A parse that finds nothing is the check broken, not a clean tree.
[ ${#lookups[@]} -gt 0 ] || { echo "no find_package or pkg_check_modules found under $src" >&2; exit 1; }
[ ${#depends[@]} -gt 0 ] || { echo "no Build-Depends found in $src/debian/control" >&2; exit 1; }

failed=0
for lookup in "${lookups[@]}"; do
    read -r command name <<<"$lookup"
    packages="$(awk -v c="$command" -v n="$name" '$1 == c && $2 == n { $1 = ""; $2 = ""; print; exit }' <<<"$table")"
    read -r -a wanted <<<"$packages"
    if [ ${#wanted[@]} -eq 0 ]; then
        echo "$command($name): no Debian package for it in the table of $0" >&2
        failed=1
        continue
    fi
    [ "${wanted[0]}" = - ] && { echo "$command($name): not needed to build the package:${packages#*-}"; continue; }
    for package in "${wanted[@]}"; do
        if printf '%s\n' "${depends[@]}" | grep -x -- "$package" >/dev/null; then
            echo "$command($name): $package"
        else
            echo "$command($name) needs $package, which debian/control's Build-Depends does not name" >&2
            failed=1
        fi
    done
done
exit "$failed"
