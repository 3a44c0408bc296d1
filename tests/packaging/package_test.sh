#!/usr/bin/env bash
# The Debian package: its metadata and files, the thermlink header, library and pkg-config file
# as a C program uses them, and the installed vantrel run through its launcher (a program folder
# per user, the run log) against the simulated PCI card.
# Usage: package_test.sh <build folder> <simulator folder> <C compiler> [<sanitizer flags>]
# (a sanitized tree's library needs its runtime in the program built against it)
set -uo pipefail
build="$1" sim_bin="$2" cc="$3" sanitize="${4:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack" >&2
    exit 1
fi
deb=$(ls "$work"/package/*.deb)

# Metadata: name, version, maintainer, and the runtime libraries the programs link.
[ "$(dpkg-deb -f "$deb" Package)" = vantrel ] || fail "package name"
[ -n "$(dpkg-deb -f "$deb" Version)" ] || fail "no version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libfltk1.3 libftdi1-2 libc6; do
    [[ "$depends" == *"$library"* ]] || fail "Depends lacks $library: $depends"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/vantrel usr/bin/thermdiag usr/lib/vantrel/vantrel usr/lib/vantrel/QLUSBV1.so \
    usr/lib/vantrel/VANTVIDM.DEF usr/lib/vantrel/VANT1024.DSK usr/include/thermlink.h \
    usr/share/man/man1/vantrel.1 usr/share/man/man1/thermdiag.1 usr/share/man/man3/thermlink.3 \
    usr/lib/udev/rules.d/60-vantrel.rules usr/share/vantrel/examples/algorithms/SIMFLASH.PCP \
    usr/share/vantrel/examples/demo/program.cfg; do
    [ -e "$root/$file" ] || fail "missing $file"
done

# A C program built with the pkg-config file's flags against the installed header and library.
pc=$(find "$root" -name thermlink.pc)
lib_dir=$(dirname "$(find "$root" -name libthermlink.so)")
flags=$(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs thermlink) ||
    fail "pkg-config thermlink"
printf '#include <stdio.h>\n#include <thermlink.h>\nint main(void) { printf("%%u\\n", ShutdownPrinter()); return 0; }\n' \
    >"$work/host.c"
# shellcheck disable=SC2086
if "$cc" $sanitize "$work/host.c" $flags -o "$work/host"; then
    [ "$(LD_LIBRARY_PATH="$lib_dir" "$work/host")" = 6 ] || fail "ShutdownPrinter without a port"
else
    fail "building against the installed thermlink"
fi

# The installed vantrel, as a user runs it: no display, a home of its own.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" VANTREL_UI=terminal
unset DISPLAY XDG_DATA_HOME VANTREL_PROGRAM_FOLDER VANTREL_LOG
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/scripts"
chmod 700 "$XDG_RUNTIME_DIR"
printf '[interface]\nkind = pci\nport = 1\n' >"$work/sim.ini"
printf 'RE\n' >"$work/scripts/run.cfg"
export VANTREL_SIM_CONFIG="$work/sim.ini" VANTREL_HW_PLUGIN="$sim_bin/libvantrel_sim_port.so"

# run <expected exit code> <parameters...>: the installed launcher from the scripts folder.
run() {
    local expected="$1"
    shift
    local code=0
    (cd "$work/scripts" && timeout 60 "$root/usr/bin/vantrel" "$@" </dev/null >"$work/out" 2>&1) ||
        code=$?
    [ "$code" -eq "$expected" ] || {
        cat "$work/out" >&2
        fail "vantrel $* ended with $code, expected $expected"
    }
}

run 0 PCI1 run.cfg
grep -q "Target has been RESET and is active." "$work/out" || fail "RE did not reach the target"
folder="$HOME/.local/share/vantrel"
for file in vantrel VANTVIDM.DEF VANT1024.DSK vantrel.dsk; do
    [ -e "$folder/$file" ] || fail "the user's program folder lacks $file"
done
run 40 # no script named and no prog.cfg in the user's program folder

# A station's own folder and the run log.
export VANTREL_PROGRAM_FOLDER="$work/station" VANTREL_LOG="$work/runs.jsonl"
run 0 PCI1 run.cfg
[ -e "$work/station/vantrel.dsk" ] || fail "the station folder lacks vantrel.dsk"
grep -q "\"program_folder\":\"$work/station\"" "$work/runs.jsonl" || fail "run log: $(cat "$work/runs.jsonl")"
grep -q "\"exit_code\":0" "$work/runs.jsonl" || fail "run log exit code"

# A program folder that cannot be made: an error, never success.
export VANTREL_PROGRAM_FOLDER="/proc/vantrel-no-such-folder"
run 100 PCI1 run.cfg
grep -q "cannot prepare the program folder" "$work/out" || fail "launcher error message"

[ "$failures" -eq 0 ] || exit 1
echo "package test passed"
