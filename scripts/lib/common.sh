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
BUILD_PACKAGES=(cmake g++ ninja-build pkg-config qt6-base-dev qt6-qpa-plugins nlohmann-json3-dev libc-ares-dev libre2-dev libcpp-httplib-dev fonts-nanum help2man qt6-tools-dev qt6-l10n-tools node-llhttp libcli11-dev libpugixml-dev)
PACKAGE_PACKAGES=(dpkg-dev debhelper git)
# build-essential and pkgconf: what the autopkgtest (debian/tests/control)
# needs beyond the packages, so that it installs nothing.
CHECK_INSTALL_PACKAGES=(lintian desktop-file-utils appstream autopkgtest blhc devscripts build-essential pkgconf)
# The Windows DLLs and agent are cross-built with mingw-w64 and tested under
# 64-bit Wine (32-bit Wine only where the kernel runs 32-bit code).
# RE2 for Windows is built from Debian's source package, whose Unicode
# tables are made from unicode-data. The kit's tests link with lld-link
# and read version resources with pefile; its documents are converted to
# HTML with Discount.
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64 wine wine64 zip
    dpkg-dev unicode-data python3 python3-six perl lld python3-pefile libtext-markdown-discount-perl)
# 32-bit Wine for the x86 DLL's client suite, only where the kernel runs
# 32-bit code (runs_32bit_code); 64-bit Wine runs everything else.
WINDOWS_X86_PACKAGES=(wine32:i386)
# iproute2 brings loopback up in scripts/test's private network namespace.
TEST_PACKAGES=(libbenchmark-dev clang libclang-rt-14-dev iproute2 libseccomp-dev man-db qt6-translations-l10n "${PACKAGE_PACKAGES[@]}" "${CHECK_INSTALL_PACKAGES[@]}")

# Debian source packages the Windows build compiles (Debian ships them for
# Linux only), each with the CMake variable that takes its unpacked tree.
# They are fetched in the install step alone (scripts/fetch-debian-source)
# into DEBIAN_SOURCES, outside every build tree and reused by later runs
# and other checkouts; configuring never downloads.
DEBIAN_SOURCE_PACKAGES=(re2:VPOS_RE2_SOURCE cpp-httplib:VPOS_HTTPLIB_SOURCE pugixml:VPOS_PUGIXML_SOURCE)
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

# True when this kernel runs a 32-bit x86 program. The probe is a static
# i386 ELF of 93 bytes, written here byte by byte, whose code only exits 0
# (mov eax,1; xor ebx,ebx; int 0x80): a kernel without IA-32 emulation
# refuses it, and nothing but the kernel is asked.
runs_32bit_code() {
    local probe="$BUILD/i386-exit-probe" status=0
    mkdir -p "$BUILD"
    {
        # ELF header: 32-bit, little-endian, an executable for i386 entered
        # at 0x08048054; one program header at 52, no sections.
        printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'
        printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00'
        printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00\x00\x00\x00\x00'
        # Program header: the whole file (93 bytes) loaded at 0x08048000, read and run.
        printf '\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'
        printf '\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'
        # The code: exit(0).
        printf '\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80'
    } >"$probe"
    chmod +x "$probe"
    "$probe" 2>/dev/null || status=$?
    rm -f "$probe"
    return "$status"
}

# Installs 32-bit Wine: the i386 architecture first, then its packages.
ensure_wine32() {
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        local sudo=()
        [ "$(id -u)" -ne 0 ] && sudo=(sudo)
        log "adding the i386 architecture for 32-bit Wine"
        "${sudo[@]}" dpkg --add-architecture i386
        "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    fi
    ensure_packages "${WINDOWS_X86_PACKAGES[@]}"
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
