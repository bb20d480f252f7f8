#!/usr/bin/env bash
# Builds the Debian packages orvo-vme-control and orvo-crate-sim from one build
# tree, checks them with lintian, installs them into a scratch root, runs the
# installed program there on the simulated crate (offscreen) until its window
# shows the three modules of the default crate, and removes them again.
#   package.sh [BUILD_DIR]     (default build/normal)
# The packages are left in BUILD_DIR/packages. Nothing is installed on the
# machine itself and no file of the user's is touched.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build/normal}")
started=$SECONDS

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$build" normal

echo "== packages"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB > "$build/cpack.log" 2>&1) || { cat "$build/cpack.log" >&2; fail "cpack failed"; }
program_deb=$(ls "$build"/packages/orvo-vme-control_*.deb)
simulator_deb=$(ls "$build"/packages/orvo-crate-sim_*.deb)
for deb in "$program_deb" "$simulator_deb"; do
    echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) KiB, Depends: $(dpkg-deb -f "$deb" Depends)"
done

# The stand-in libraries carry the vendors' names: none may sit where the
# loader looks by itself.
if dpkg-deb -c "$simulator_deb" | grep -E '\./usr/lib/([^/]+/)?lib[^/]*\.so' ; then
    fail "a stand-in library is on the loader's search path"
fi

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$program_deb" "$simulator_deb" || fail "lintian reports errors"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvo-package.XXXXXX")
cleanup() {
    rm -rf "$scratch"
}
trap cleanup EXIT

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    as_root=(fakeroot)
fi
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
dpkg_root=("${as_root[@]}" dpkg --root="$root" --log=/dev/null --force-depends --force-not-root)

echo "== install into a scratch root"
"${dpkg_root[@]}" --install "$program_deb" "$simulator_deb" > "$scratch/dpkg.log" 2>&1 \
    || { cat "$scratch/dpkg.log" >&2; fail "dpkg could not install the packages"; }

desktop-file-validate "$root"/usr/share/applications/*.desktop
appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml > "$scratch/appstream.log" 2>&1 \
    || { cat "$scratch/appstream.log" >&2; fail "the AppStream metainfo does not validate"; }

echo "== run the installed program on the simulated crate"
home=$scratch/home
mkdir -p "$home" "$scratch/runtime"
chmod 700 "$scratch/runtime"
probe="$build/lib/liborvo-window-probe.so"
[ -f "$probe" ] || fail "$probe is missing"
status=0
env -u LD_LIBRARY_PATH -u ORVO_CRATE_SIM_SOCKET -u DISPLAY -u WAYLAND_DISPLAY \
    HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
    XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$scratch/runtime" \
    QT_QPA_PLATFORM=offscreen LD_PRELOAD="$probe" \
    timeout 60 "$root/usr/bin/orvo-vme-control-sim" > "$scratch/run.log" 2>&1 || status=$?
grep -h '^orvo-window-probe:' "$scratch/run.log" || true
shown() {
    grep -qxF "orvo-window-probe: $1" "$scratch/run.log"
}
if [ $status -ne 0 ] || ! shown "connectedModules: 3 Modules found." || ! shown "lstModules: 3" \
        || ! shown "splash: 512x512"; then
    cat "$scratch/run.log" >&2
    fail "the installed program did not show the three modules of the simulated crate (exit status $status)"
fi
work=$home/data/orvo-vme-control
[ -f "$work/documentation/index.html" ] || fail "no help index in the working folder $work"
[ "$(readlink "$work/opc_control_512.png")" = "$root/usr/share/orvo-vme-control/opc_control_512.png" ] \
    || fail "the splash picture in the working folder does not lead to the installed one"
[ ! -e "$scratch/runtime/orvo-crate-sim.sock" ] || fail "the simulator was left running or left its socket"
[ -d "$home/state/orvo-crate-sim/default" ] || fail "the simulator kept no state under XDG_STATE_HOME"

echo "== remove"
"${dpkg_root[@]}" --purge orvo-crate-sim orvo-vme-control > "$scratch/dpkg.log" 2>&1 \
    || { cat "$scratch/dpkg.log" >&2; fail "dpkg could not remove the packages"; }
left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg*')
[ -z "$left" ] || fail "left behind after removal: $left"

echo "package.sh: both packages built, accepted by lintian, installed, run and removed in $((SECONDS - started)) s"
