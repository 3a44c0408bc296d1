#!/usr/bin/env bash
# The installed launcher on a machine shared by several users: it runs the program from a program
# folder only when that folder and the libraries in it belong to the caller and nobody else may
# write them, and it never invents a folder when it has no home to put it in. The launcher runs
# from a fake installed tree whose program only says where it ran; the cases run as root and as
# users with fixed ids (no account needed).
# Usage: launcher_test.sh <launcher>
set -uo pipefail
launcher="$1"
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
    echo "SKIP: the cases need root and setpriv to run as two users" >&2
    exit 77
fi
USER_ID=61041 OTHER_ID=61042
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 711 "$work"
failures=0

mkdir -p "$work/inst/bin" "$work/inst/lib/vantrel"
cp "$launcher" "$work/inst/bin/vantrel"
printf '#!/bin/sh\necho "program ran in $(dirname "$0")"\n' >"$work/inst/lib/vantrel/vantrel"
touch "$work/inst/lib/vantrel/VANTVIDM.DEF" "$work/inst/lib/vantrel/VANT1024.DSK"
chmod -R a+rX "$work/inst"
chmod 755 "$work/inst/bin/vantrel" "$work/inst/lib/vantrel/vantrel"

# folder NAME OWNER MODE: a program folder under $work.
folder() {
    mkdir -p "$work/$1"
    chown "$2:$2" "$work/$1"
    chmod "$3" "$work/$1"
}
# library FOLDER OWNER MODE: a QLUSBV1.so in that folder.
library() {
    touch "$work/$1/QLUSBV1.so"
    chown "$2:$2" "$work/$1/QLUSBV1.so"
    chmod "$3" "$work/$1/QLUSBV1.so"
}

folder user "$USER_ID" 700
folder user/own "$USER_ID" 700
folder uhome "$USER_ID" 700
folder uhome/.local/share/vantrel "$USER_ID" 700
folder line "$USER_ID" 2775
folder line/station "$USER_ID" 2775
folder user/planted "$USER_ID" 700
library user/planted "$OTHER_ID" 755
folder user/writable "$USER_ID" 700
library user/writable "$USER_ID" 666

# who | environment | expected exit code | expected text in the output
cases=(
    "user|VANTREL_PROGRAM_FOLDER=$work/user/own|0|program ran in $work/user/own"
    "root|HOME=$work/uhome|100|belongs to another user or others may write to it"
    "user|VANTREL_PROGRAM_FOLDER=$work/line/station|100|belongs to another user or others may write to it"
    "user|VANTREL_PROGRAM_FOLDER=$work/user/planted|100|QLUSBV1.so belongs to another user"
    "user|VANTREL_PROGRAM_FOLDER=$work/user/writable|100|QLUSBV1.so belongs to another user or others may write"
    "root||100|neither HOME nor VANTREL_PROGRAM_FOLDER is set"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r who environment expected text <<<"$entry"
    as=()
    [ "$who" = user ] && as=(setpriv --reuid="$USER_ID" --regid="$USER_ID" --clear-groups)
    code=0
    output=$(cd / && env -i PATH="$PATH" $environment "${as[@]}" timeout 30 \
        "$work/inst/bin/vantrel" 2>&1) || code=$?
    if [ "$code" -ne "$expected" ] || [[ "$output" != *"$text"* ]]; then
        echo "FAIL: $who with '$environment': ended with $code (expected $expected): $output" >&2
        failures=$((failures + 1))
    fi
done
[ -e /.local/share/vantrel/vantrel ] && [ /.local/share/vantrel/vantrel -nt "$work" ] &&
    { echo "FAIL: a program folder was made under /" >&2; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || exit 1
echo "launcher test passed"
