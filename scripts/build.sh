#!/usr/bin/env bash
# Configures and builds one build tree: build.sh BUILD_DIR [normal|sanitize]
# Rebuilds only what changed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-"$top/build"}
kind=${2:-normal}

sanitize=OFF
build_type=RelWithDebInfo
if [ "$kind" = sanitize ]; then
    sanitize=ON
    build_type=Debug
fi

if [ ! -f "$build_dir/build.ninja" ]; then
    cmake -S "$top" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=$build_type -DORVO_SANITIZE=$sanitize > /dev/null
fi
cmake --build "$build_dir" -- -j"$(nproc)"
