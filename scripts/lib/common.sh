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
CHECK_INSTALL_PACKAGES=(lintian desktop-file-utils appstream autopkgtest blhc devscripts)
# The Windows DLLs and agent are cross-built with mingw-w64 and tested under
# 64-bit Wine (never wine32: this machine's kind may run no 32-bit code).
# RE2 for Windows is built from Debian's source package, whose Unicode
# tables are made from unicode-data.
WINDOWS_PACKAGES=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64 wine wine64 zip
    dpkg-dev unicode-data python3 python3-six perl)
TEST_PACKAGES=(libbenchmark-dev clang libclang-rt-14-dev "${PACKAGE_PACKAGES[@]}" "${CHECK_INSTALL_PACKAGES[@]}")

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

# Configures and cross-builds the Windows tree $1 for $2 (x86_64 or i686),
# comparing with the Linux build $BUILD.
build_windows_tree() {
    local dir="$1" arch="$2"
    shift 2
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-$arch.cmake" -DVPOS_LINUX_BUILD="$BUILD" "$@" >/dev/null
    cmake --build "$dir" -j"$JOBS"
}

# Configures and builds into $1 (default $BUILD) with extra CMake arguments.
build_tree() {
    local dir="${1:-$BUILD}"
    shift || true
    cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j"$JOBS"
}
