# Shared by the scripts: Debian packages and the build.
# shellcheck shell=bash

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="${VPOS_BUILD_DIR:-$ROOT/build}"
JOBS="${VPOS_JOBS:-2}"

# What building needs beyond the base image (help2man writes the manual
# pages); the tests add the benchmark library and clang for the fuzz
# targets, and the install check validators, lintian, autopkgtest and the
# hardening checkers. The package's own build-dependencies come from
# debian/control.
BUILD_PACKAGES=(cmake g++ ninja-build pkg-config qt6-base-dev qt6-qpa-plugins nlohmann-json3-dev libc-ares-dev libre2-dev libcpp-httplib-dev fonts-nanum help2man qt6-tools-dev qt6-l10n-tools)
PACKAGE_PACKAGES=(dpkg-dev debhelper git)
# build-essential and pkgconf: what the autopkgtest (debian/tests/control)
# needs beyond the packages, so that it installs nothing.
CHECK_INSTALL_PACKAGES=(lintian desktop-file-utils appstream autopkgtest blhc devscripts build-essential pkgconf)
# The Windows DLLs and agent are cross-built with mingw-w64 and tested under
# 64-bit Wine (never wine32: this machine's kind may run no 32-bit code).
# RE2 for Windows is built from Debian's source package, whose Unicode
# tables are made from unicode-data.
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64 wine wine64 zip
    dpkg-dev unicode-data python3 python3-six perl)
# iproute2 brings loopback up in scripts/test's private network namespace.
TEST_PACKAGES=(libbenchmark-dev clang libclang-rt-14-dev iproute2 "${PACKAGE_PACKAGES[@]}" "${CHECK_INSTALL_PACKAGES[@]}")

# Debian source packages the Windows build compiles (Debian ships them for
# Linux only), each with the CMake variable that takes its unpacked tree.
# They are fetched in the install step alone (scripts/fetch-debian-source)
# into DEBIAN_SOURCES, outside every build tree and reused by later runs
# and other checkouts; configuring never downloads.
DEBIAN_SOURCE_PACKAGES=(re2:VPOS_RE2_SOURCE cpp-httplib:VPOS_HTTPLIB_SOURCE)
DEBIAN_SOURCES="${VPOS_DEBIAN_SOURCES:-${XDG_CACHE_HOME:-$HOME/.cache}/vpos-console/debian-sources}"

log() { printf '%s: %s\n' "$(basename "$0")" "$*" >&2; }

# Installs the packages that are missing; does nothing when all are there.
ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { log "need root or sudo to install: ${missing[*]}"; exit 1; }
        sudo=(sudo)
    fi
    log "installing ${missing[*]}"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Installs the build-dependencies debian/control names under $1 (default
# the checkout) that are missing; does nothing when all are there.
ensure_build_dependencies() {
    local src="${1:-$ROOT}"
    (cd "$src" && dpkg-checkbuilddeps) 2>/dev/null && return 0
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    log "installing the build-dependencies"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq "$src" >/dev/null
}

# The unpacked tree of Debian source package $1 in DEBIAN_SOURCES, if any.
debian_source_dir() {
    find "$DEBIAN_SOURCES/$1" -mindepth 1 -maxdepth 1 -type d -name "$1-*" 2>/dev/null | sort | tail -n 1
}

# Fetches the sources of DEBIAN_SOURCE_PACKAGES that are not there yet.
ensure_debian_sources() {
    local entry missing=()
    for entry in "${DEBIAN_SOURCE_PACKAGES[@]}"; do
        [ -n "$(debian_source_dir "${entry%%:*}")" ] || missing+=("${entry%%:*}")
    done
    [ ${#missing[@]} -eq 0 ] || "$ROOT/scripts/fetch-debian-source" "${missing[@]}" >/dev/null
}

# One -DVARIABLE=DIR line for each of DEBIAN_SOURCE_PACKAGES; fails naming
# the command that fetches them when one is missing.
debian_source_args() {
    local entry dir
    for entry in "${DEBIAN_SOURCE_PACKAGES[@]}"; do
        dir="$(debian_source_dir "${entry%%:*}")"
        if [ -z "$dir" ]; then
            log "Debian's ${entry%%:*} source is not in $DEBIAN_SOURCES: run scripts/fetch-debian-source (it needs the network)"
            return 1
        fi
        printf -- '-D%s=%s\n' "${entry#*:}" "$dir"
    done
}

# Runs the calling script again from its start, with its arguments ($2...),
# in a private network namespace with loopback alone, so that nothing it
# runs can reach another machine; VPOS_PRIVATE_NETWORK tells the second run
# how it was made, and it says so. As root: `unshare -n`. Otherwise, when
# $1 is "yes" (the run needs sudo, which a user namespace cannot give):
# sudo makes the namespace and the run goes on as this user with this
# environment; else `unshare -rn`, a user namespace. Where none can be made
# the run goes on here, with the machine's network, and says that too.
enter_private_network() {
    local needs_sudo="$1"
    shift
    if [ -n "${VPOS_PRIVATE_NETWORK:-}" ]; then
        log "building and testing with no network but loopback: a private network namespace ($VPOS_PRIVATE_NETWORK)"
        return 0
    fi
    local lo_up=(sh -c 'ip link set lo up && exec "$@"' sh)
    local how=() as_me=() environment=()
    if [ "$(id -u)" -eq 0 ]; then
        how=(unshare -n)
    elif [ "$needs_sudo" = yes ]; then
        if command -v sudo >/dev/null; then
            mapfile -d '' environment < <(env -0)
            how=(sudo unshare -n)
            as_me=(setpriv --reuid="$(id -u)" --regid="$(id -g)" --init-groups -- env -i "${environment[@]}")
        fi
    else
        how=(unshare -rn)
    fi
    if [ ${#how[@]} -eq 0 ] || ! "${how[@]}" -- "${lo_up[@]}" "${as_me[@]}" true 2>/dev/null; then
        log "no private network namespace can be made here${how[*]:+ (${how[*]} failed)}: building and testing with the machine's network"
        return 0
    fi
    exec "${how[@]}" -- "${lo_up[@]}" "${as_me[@]}" env VPOS_PRIVATE_NETWORK="${how[*]}" "$0" "$@"
}

# Configures and cross-builds the Windows tree $1 for $2 (x86_64 or i686),
# comparing with the Linux build $BUILD.
build_windows_tree() {
    local dir="$1" arch="$2" args sources=()
    shift 2
    args="$(debian_source_args)" || return 1
    mapfile -t sources <<<"$args"
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake" -DVPOS_LINUX_BUILD="$BUILD" \
        "${sources[@]}" "$@" >/dev/null
    cmake --build "$dir" -j"$JOBS"
}

# Configures and builds into $1 (default $BUILD) with extra CMake arguments.
build_tree() {
    local dir="${1:-$BUILD}"
    shift || true
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j"$JOBS"
}
