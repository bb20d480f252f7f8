#!/usr/bin/env bash
# Configures and builds one build tree: build.sh BUILD_DIR [normal|sanitize|threads] [TARGET...]
# The kinds are the configure presets of CMakePresets.json. Rebuilds only what
# changed; a tree configured as the other kind is reconfigured (and so rebuilt)
# as the kind asked for, never left as it was. The ThreadSanitizer kind
# ("threads") builds only what its tests need (the target threads-tests).
# Targets after the kind build only those (the run command's program).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$top/build/normal"}
kind=${2:-normal}
shift $(( $# < 2 ? $# : 2 ))

targets=()
case "$kind" in
normal) sanitize=OFF threads=OFF ;;
sanitize) sanitize=ON threads=OFF ;;
threads) sanitize=OFF threads=ON targets=(threads-tests) ;;
*)
    echo "build.sh: unknown build kind '$kind' (normal, sanitize or threads)" >&2
    exit 2
    ;;
esac

mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

configured=$(sed -n 's/^ORVO_SANITIZE:BOOL=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
configured_threads=$(sed -n 's/^ORVO_THREAD_SANITIZE:BOOL=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
configured_threads=${configured_threads:-OFF}
if [ ! -f "$build_dir/build.ninja" ] || [ "$configured" != "$sanitize" ] || [ "$configured_threads" != "$threads" ]; then
    if [ -n "$configured" ] && { [ "$configured" != "$sanitize" ] || [ "$configured_threads" != "$threads" ]; }; then
        echo "build.sh: $build_dir was configured as another kind; reconfiguring it as a $kind build"
    fi
    (cd "$top" && cmake --preset "$kind" -B "$build_dir" > /dev/null)
fi
if [ $# -gt 0 ]; then
    targets=("$@")
fi
cmake --build "$build_dir" -- -j"$(nproc)" "${targets[@]}"
