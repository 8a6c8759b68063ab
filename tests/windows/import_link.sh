#!/usr/bin/env bash
# The kit's C sample built as an integrator builds it, against the header,
# the import library and the DLL of one width: with mingw-w64 (the sample's
# own one-line commands, both forms) and MSVC-style with lld-link and the
# kit's DorvVirtualDll.lib alone. On x86 the import library must resolve
# the decorated names a __stdcall declaration asks for (_name@bytes) to
# the plain exports, and refuse a caller that declares another convention.
# With a runner, each program then approves a card against a Linux agent.
#   import_link.sh WIDTH VERSION SOURCE_DIR BIN_DIR CC [LINUX_BIN -- RUNNER...]
set -euo pipefail
width="$1" version="$2" source_dir="$3" bin="$4" cc="$5"
shift 5
linux_bin="${1:-}"
[ $# -gt 0 ] && shift 2
runner=("$@")
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/run_agents.sh"
case "$width" in
    x86) triple=i686-w64-mingw32 ;;
    x64) triple=x86_64-w64-mingw32 ;;
    *) echo "width $width is neither x86 nor x64"; exit 2 ;;
esac
samples="$source_dir/packaging/windows/samples"
include="$source_dir/src/library"
lib="$bin/DorvVirtualDll.lib"
# The system's import libraries, as the Windows SDK's would be.
system_libs=("/usr/$triple/lib/libmsvcrt.a" "/usr/$triple/lib/libkernel32.a")
lld_link() {
    lld-link /nologo "/machine:$width" /subsystem:console /entry:Start /nodefaultlib "$@"
}

"$cc" -I"$include" "$samples/card_approval.c" "$lib" -o "$work/card_approval.exe"
"$cc" -I"$include" "$samples/card_approval_loadlibrary.c" -o "$work/card_approval_loadlibrary.exe"
# printf straight from msvcrt (no mingw-w64 stdio), as MSVC's own would be.
"$cc" -c -D__USE_MINGW_ANSI_STDIO=0 -I"$include" "$samples/card_approval.c" -o "$work/card_approval.obj"
"$cc" -c "$here/msvcrt_start.c" -o "$work/msvcrt_start.obj"
# x86: GCC marks no object safe for /SAFESEH, nor are mingw-w64's import
# libraries; the kit's own library is checked for it below.
safeseh=()
[ "$width" = x86 ] && safeseh=(/safeseh:no)
lld_link "${safeseh[@]}" "/out:$work/card_approval_lld.exe" "$work/msvcrt_start.obj" \
    "$work/card_approval.obj" "$lib" "${system_libs[@]}"
imports="$(objdump -p "$work/card_approval_lld.exe" |
    sed -n '/DLL Name: DorvVirtualDll.dll/,/^$/p' | awk 'NR > 2 && NF == 3 { print $3 }' | sort | tr '\n' ' ')"
expected="DorvVirtualLastError DorvVirtualPosSTimed DorvVirtualVersion "
if [ "$imports" != "$expected" ]; then
    echo "lld-link $width: the program imports '$imports' from DorvVirtualDll.dll, not '$expected'"
    exit 1
fi
echo "lld-link /machine:$width with DorvVirtualDll.lib: imports $imports"

if [ "$width" = x86 ]; then
    # Visual Studio links 32-bit programs with /SAFESEH: the import library
    # must not stop it. The caller's object is marked as MSVC marks its own.
    printf '%s\n' '#include "DorvVirtualDll.h"' \
        'int Start(void) { return DorvVirtualVersion()[0]; }' >"$work/safe.c"
    "$cc" -c -I"$include" "$work/safe.c" -o "$work/safe.o"
    "$triple-objcopy" --add-symbol @feat.00=1,local "$work/safe.o" "$work/safe.obj"
    lld_link /safeseh "/out:$work/safe.exe" "$work/safe.obj" "$lib"
    echo "lld-link x86 /safeseh with DorvVirtualDll.lib: linked"
    # A declaration without __stdcall asks for __imp__DorvVirtualPosS.
    printf '%s\n' '__declspec(dllimport) int DorvVirtualPosS(const char *, int, const char *, char *);' \
        'int Start(void) { return DorvVirtualPosS(0, 0, 0, 0); }' >"$work/cdecl.c"
    "$cc" -c "$work/cdecl.c" -o "$work/cdecl.obj"
    if lld_link "/out:$work/cdecl.exe" "$work/cdecl.obj" "$lib" >"$work/cdecl.txt" 2>&1; then
        echo "lld-link x86: a caller declaring DorvVirtualPosS without __stdcall links"
        exit 1
    fi
    echo "lld-link x86: a caller declaring DorvVirtualPosS without __stdcall is refused: $(grep -m1 -o 'undefined symbol: .*' "$work/cdecl.txt")"
fi

[ ${#runner[@]} -gt 0 ] || exit 0
cp "$bin/DorvVirtualDll.dll" "$work/"
start_agent linux "$linux_bin/virtual-agent"
for program in card_approval card_approval_loadlibrary card_approval_lld; do
    status=0
    "${runner[@]}" "$work/$program.exe" 127.0.0.1 "$port" >"$work/$program.txt" 2>&1 || status=$?
    said="$(tr -d '\r' <"$work/$program.txt")"
    if [ "$status" -ne 0 ] || ! grep -qx "DorvVirtualDll $version" <<<"$said" ||
        ! grep -q '^result code 0000, approval number ' <<<"$said"; then
        echo "$program.exe ($width) exit $status, not an approval from DorvVirtualDll $version:"
        echo "$said"
        exit 1
    fi
    echo "$program.exe ($width): $(tr '\n' ' ' <<<"$said")"
done
