#!/usr/bin/env bash
# The Debian packages, as a Debian developer and a user would take them: built from the source
# tree with dpkg-buildpackage (scripts/build_packages), checked with lintian, unpacked into a
# throw-away root, their files compared with the README's table, the library and its development
# files used by a C program, thermdiag started on the installed library, and the installed vantrel
# run through its launcher (a program folder per user, the run log) against the simulated PCI card.
# Usage: package_test.sh <source tree> <simulator folder> <C compiler>
set -uo pipefail
source_dir="$1" sim_bin="$2" cc="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
for tool in dpkg-buildpackage dh lintian; do
    command -v "$tool" >/dev/null || {
        echo "FAIL: $tool is missing (scripts/bootstrap installs it)" >&2
        exit 1
    }
done

# One job: ctest runs the other tests beside this one.
if ! "$source_dir/scripts/build_packages" "$work/deb" 1 >"$work/build.log" 2>&1; then
    tail -n 60 "$work/build.log" >&2
    echo "FAIL: building the packages" >&2
    exit 1
fi
grep "build_packages: built in" "$work/build.log"
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
triplet=$(dpkg-architecture -q DEB_HOST_MULTIARCH)
deb() { echo "$work/deb/${1}_${version}_${arch}.deb"; }

# No error and no warning from lintian on any package (the .changes file names them all).
changes="$work/deb/vantrel_${version}_${arch}.changes"
lintian --fail-on error,warning "$changes" >"$work/lintian.log" 2>&1 ||
    fail "lintian: $(cat "$work/lintian.log")"

# The packages and their relations: the library's users depend on its versioned package.
for package in vantrel thermdiag libthermlink1 libthermlink-dev vantrel-dbgsym thermdiag-dbgsym \
    libthermlink1-dbgsym; do
    [ -f "$(deb "$package")" ] || fail "no package $package"
done
[[ "$(dpkg-deb -f "$(deb thermdiag)" Depends)" == *"libthermlink1 (>= $version)"* ]] ||
    fail "thermdiag does not depend on libthermlink1 (>= $version)"
[[ "$(dpkg-deb -f "$(deb libthermlink-dev)" Depends)" == *"libthermlink1 (= $version)"* ]] ||
    fail "libthermlink-dev does not depend on libthermlink1 (= $version)"
for library in libfltk1.3 libftdi1-2 libc6; do
    [[ "$(dpkg-deb -f "$(deb vantrel)" Depends)" == *"$library"* ]] || fail "vantrel lacks $library"
done

# Each package holds exactly what the README's table of packages promises: something at every
# path named there (a path ending in / is a folder, * matches as in the shell), and nothing
# beyond them but its /usr/share/doc folder.
# promises <file> <path>: whether the README's path names the file.
promises() {
    # shellcheck disable=SC2053
    [[ "$1" == $2 || ("$2" == */ && "$1" == "$2"*) ]]
}
readme_rows=$(sed -n '/^## Installing/,/^## [^I]/p' "$source_dir/README.md" | grep '^| `')
for package in vantrel thermdiag libthermlink1 libthermlink-dev; do
    row=$(grep "^| \`$package\` |" <<<"$readme_rows") || {
        fail "the README has no row for $package"
        continue
    }
    # shellcheck disable=SC2016
    mapfile -t promised < <(grep -o '`/[^`]*`' <<<"$row" | tr -d '`' | sed "s|<triplet>|$triplet|")
    mapfile -t files < <(dpkg-deb -c "$(deb "$package")" | awk '$1 !~ /^d/ {print substr($6, 2)}')
    for path in "${promised[@]}"; do
        found=0
        for file in "${files[@]}"; do
            promises "$file" "$path" && found=1
        done
        [ "$found" -eq 1 ] || fail "$package lacks $path"
    done
    for file in "${files[@]}"; do
        found=0
        for path in "${promised[@]}" "/usr/share/doc/$package/"; do
            promises "$file" "$path" && found=1
        done
        [ "$found" -eq 1 ] || fail "$package holds $file, which the README does not name"
    done
done

root="$work/root"
for package in vantrel thermdiag libthermlink1 libthermlink-dev; do
    dpkg-deb -x "$(deb "$package")" "$root"
done
lib_dir="$root/usr/lib/$triplet"

# A C program built with the pkg-config file's flags against the installed header and library
# loads the library by its soname.
flags=$(PKG_CONFIG_PATH="$lib_dir/pkgconfig" pkg-config --cflags --libs thermlink) ||
    fail "pkg-config thermlink"
printf '#include <stdio.h>\n#include <thermlink.h>\nint main(void) { printf("%%u\\n", ShutdownPrinter()); return 0; }\n' \
    >"$work/host.c"
# shellcheck disable=SC2086
if "$cc" "$work/host.c" $flags -o "$work/host"; then
    [ "$(LD_LIBRARY_PATH="$lib_dir" "$work/host")" = 6 ] || fail "ShutdownPrinter without a port"
    readelf -d "$work/host" | grep -q 'NEEDED.*\[libthermlink\.so\.1\]' ||
        fail "a program linked with -lthermlink does not load libthermlink.so.1"
else
    fail "building against the installed thermlink"
fi

# thermdiag loads the installed library (without it the loader stops it with 127) and, with no
# display, says so and ends with 1.
code=0
env -u DISPLAY LD_LIBRARY_PATH="$lib_dir" timeout 60 "$root/usr/bin/thermdiag" >"$work/out" 2>&1 ||
    code=$?
if [ "$code" -ne 1 ] || ! grep -q "no display" "$work/out"; then
    fail "thermdiag on the installed library ended with $code: $(cat "$work/out")"
fi
# The About box shows the version the packages carry.
for file in "$root/usr/bin/thermdiag" "$lib_dir/libthermlink.so.1"; do
    grep -aq "ProductVersion=$version" "$file" || fail "$file lacks its version $version"
done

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
grep -q "Version $version" "$work/out" || fail "vantrel does not print the version $version"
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
