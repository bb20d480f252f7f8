#!/usr/bin/env bash
# Configures and builds one build tree: build.sh BUILD_DIR [normal|sanitize]
# The kinds are the configure presets of CMakePresets.json. Rebuilds only what
# changed; a tree configured as the other kind is reconfigured (and so rebuilt)
# as the kind asked for, never left as it was.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$top/build/normal"}
kind=${2:-normal}

case "$kind" in
normal) sanitize=OFF ;;
sanitize) sanitize=ON ;;
*)
    echo "build.sh: unknown build kind '$kind' (normal or sanitize)" >&2
    exit 2
    ;;
esac

mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)

configured=$(sed -n 's/^ORVO_SANITIZE:BOOL=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
if [ ! -f "$build_dir/build.ninja" ] || [ "$configured" != "$sanitize" ]; then
    if [ -n "$configured" ] && [ "$configured" != "$sanitize" ]; then
        echo "build.sh: $build_dir was configured as the other kind; reconfiguring it as a $kind build"
    fi
    (cd "$top" && cmake --preset "$kind" -B "$build_dir" > /dev/null)
fi
cmake --build "$build_dir" -- -j"$(nproc)"
