#!/usr/bin/env bash
# A copy of vantrel given a capability (CAP_SYS_RAWIO, which its port code looks for) and run by
# an ordinary user must not take code or devices from that user's environment: the port-access
# plugin named by VANTREL_HW_PLUGIN and the PCI ids of VANTREL_PCI_IDS are ignored. The same copy
# without the capability loads the plugin and reaches the simulated card, so the set-up is sound.
# Runs as a user with a fixed id (no account needed).
# Usage: privileged_env_test.sh <stage folder> <simulator folder>
set -uo pipefail
stage="$1" sim_bin="$2"
if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null || ! command -v setcap >/dev/null; then
    echo "SKIP: the case needs root, setpriv and setcap" >&2
    exit 77
fi
USER_ID=61071
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
chmod 711 "$work"
mkdir -p "$work/prog" "$work/home" "$work/run"
cp "$stage"/vantrel "$stage"/VANTVIDM.DEF "$stage"/VANT*.DSK "$work/prog/"
cp "$sim_bin/libvantrel_sim_port.so" "$work/plugin.so"
printf '[interface]\nkind = pci\nport = 1\n' >"$work/sim.ini"
printf 'RE\n' >"$work/prog/run.cfg"
chmod 644 "$work/plugin.so" "$work/sim.ini"
chown -R "$USER_ID:$USER_ID" "$work/prog" "$work/home" "$work/run"
chmod 700 "$work/run"

# run: the copy as the user, with the plugin and the card's ids in its environment.
run() {
    (cd "$work/prog" && env -i PATH="$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work/run" \
        VANTREL_UI=terminal VANTREL_HW_PLUGIN="$work/plugin.so" VANTREL_SIM_CONFIG="$work/sim.ini" \
        VANTREL_PCI_IDS=1234:5678 \
        setpriv --reuid="$USER_ID" --regid="$USER_ID" --clear-groups --inh-caps=-all \
        timeout 60 ./vantrel PCI1 run.cfg </dev/null 2>&1)
}

failures=0
output=$(run)
code=$?
if [ "$code" -ne 0 ] || [[ "$output" != *"Target has been RESET"* ]]; then
    echo "FAIL: without the capability the plugin was not used ($code): $output" >&2
    failures=$((failures + 1))
fi
if ! setcap cap_sys_rawio+ep "$work/prog/vantrel"; then
    echo "SKIP: this file system keeps no file capabilities" >&2
    exit 77
fi
output=$(run)
code=$?
if [ "$code" -eq 0 ] || [[ "$output" == *"Target has been RESET"* ]]; then
    echo "FAIL: with CAP_SYS_RAWIO the user's plugin ran ($code): $output" >&2
    failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "privileged environment test passed"
