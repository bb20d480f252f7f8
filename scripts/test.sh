#!/usr/bin/env bash
# Installs what is missing, builds and runs every test twice: a normal build
# and a build with AddressSanitizer and UndefinedBehaviorSanitizer (the
# presets "normal" and "sanitize" of CMakePresets.json, in build/normal and
# build/sanitize); then builds the Debian packages and runs the installed
# program (scripts/package.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

"$top/scripts/install-deps.sh"

status=0
for kind in normal sanitize; do
    build_dir="$top/build/$kind"
    echo "== $kind build"
    "$top/scripts/build.sh" "$build_dir" "$kind"
    echo "== $kind tests"
    if ! (cd "$top" && ctest --preset "$kind" -j"$(nproc)"); then
        status=1
    fi
done

# The Debian packages, installed into a scratch root and run there.
echo "== packages"
if ! "$top/scripts/package.sh" "$top/build/normal"; then
    status=1
fi
exit $status
