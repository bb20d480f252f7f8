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
# Qt's moc/uic step (AUTOGEN) does not notice a source file that a pull or an
# edit added to a target: when the set of source files changed since the last
# build, make every target's AUTOGEN step run once more.
source_list=$(cd "$top" && find app controllers modules dialogs tools maintenance sim tests bench \
    -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.ui' -o -name '*.qrc' \) | sort | cksum)
if [ "$(cat "$build_dir/.orvo-source-list" 2>/dev/null)" != "$source_list" ]; then
    find "$build_dir" -path '*_autogen/timestamp' -type f -delete
fi
cmake --build "$build_dir" -- -j"$(nproc)"
echo "$source_list" > "$build_dir/.orvo-source-list"
