#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program on the simulated crate.
# The simulator gets a private socket and state folder and stops with the program.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build/normal"

if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
    cat <<USAGE
usage: scripts/run.sh [PROGRAM ARGUMENTS...]

Installs what is missing, builds the program, the crate simulator, its control
tool and the stand-in bridge libraries (build/normal), starts the simulator on a
private socket and runs orvo-vme-control against it. The simulator stops when
the window closes. Without a display: xvfb-run -a scripts/run.sh

Another crate: ORVO_CRATE_FILE=sim/crates/mpod.json scripts/run.sh
  (the crate files are in sim/crates/; default.json is three VME modules)
Arguments go to the program (its options: build/normal/bin/orvo-vme-control --help).
USAGE
    exit 0
fi

"$top/scripts/install-deps.sh"
# Only the program, the simulator, its control tool and the stand-in libraries:
# the tests and benchmarks are the test command's.
"$top/scripts/build.sh" "$build" normal orvo-vme-control orvo-crate-sim orvo-crate-simctl \
    xx_usb CAENVME orvoOpcClientLibrary WIENER_SNMP

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "orvo-vme-control needs a display; on a machine without one run: xvfb-run -a scripts/run.sh" >&2
    exit 2
fi

# The program reads its splash picture and help index from the working folder.
run_dir="$build/run"
mkdir -p "$run_dir"
ln -sfn "$top/images/opc_control_512.png" "$run_dir/opc_control_512.png"
ln -sfn "$top/documentation" "$run_dir/documentation"

private=$(mktemp -d "${TMPDIR:-/tmp}/orvo-run.XXXXXX")
chmod 700 "$private"
export ORVO_CRATE_SIM_SOCKET="$private/crate.sock"
simulator_pid=
stop_simulator() {
    if [ -n "$simulator_pid" ] && kill -0 "$simulator_pid" 2>/dev/null; then
        kill "$simulator_pid" 2>/dev/null || true
        wait "$simulator_pid" 2>/dev/null || true
    fi
    rm -rf "$private"
}
trap stop_simulator EXIT
trap 'exit 130' INT TERM

# ORVO_CRATE_FILE chooses another crate file, e.g. sim/crates/mpod.json.
"$build/bin/orvo-crate-sim" --crate "${ORVO_CRATE_FILE:-$top/sim/crates/default.json}" \
    --socket "$ORVO_CRATE_SIM_SOCKET" --state "$private/state" &
simulator_pid=$!

# Wait until the simulator listens (at most 10 s).
for _ in $(seq 100); do
    [ -S "$ORVO_CRATE_SIM_SOCKET" ] && break
    if ! kill -0 "$simulator_pid" 2>/dev/null; then
        echo "run.sh: the crate simulator did not start" >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -S "$ORVO_CRATE_SIM_SOCKET" ]; then
    echo "run.sh: the crate simulator does not listen on $ORVO_CRATE_SIM_SOCKET" >&2
    exit 1
fi

echo "run.sh: the crate simulator listens on $ORVO_CRATE_SIM_SOCKET (crate ${ORVO_CRATE_FILE:-sim/crates/default.json})."
echo "run.sh: drive it from another shell, e.g.:"
echo "  $build/bin/orvo-crate-simctl --socket $ORVO_CRATE_SIM_SOCKET list"
echo "  $build/bin/orvo-crate-simctl --socket $ORVO_CRATE_SIM_SOCKET latency 250"

# The VM-USB back-end loads the bridge library "xx_usb" by name: the stand-in.
cd "$run_dir"
status=0
LD_LIBRARY_PATH="$build/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$build/bin/orvo-vme-control" "$@" || status=$?
exit $status
