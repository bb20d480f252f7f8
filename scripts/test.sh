#!/usr/bin/env bash
# Installs what is missing, builds and runs every test twice: a normal build
# and a build with AddressSanitizer and UndefinedBehaviorSanitizer (the
# presets "normal" and "sanitize" of CMakePresets.json, in build/normal and
# build/sanitize); the tests with more than one thread once more under
# ThreadSanitizer (preset "threads", build/threads); then builds the Debian
# packages and runs the installed program (scripts/package.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

"$top/scripts/install-deps.sh"

# Most tests spend their time waiting on the simulated crate and the refresh
# ticks, not computing: the normal and threads trees run twice as many tests
# at once as there are cores. The sanitizer tree computes more, and its tests
# that check a time get one test beside each core.
cores=$(nproc)
declare -A jobs=([normal]=$((2 * cores)) [sanitize]=$((cores + 1)) [threads]=$((2 * cores)))
# LeakSanitizer's own tracer has been seen to crash in its leak check at a
# test program's exit ("Tracer caught signal 11"), after every test of it had
# passed: in the sanitizer tree a failed test program runs once more, and the
# log above ctest's summary still shows the first failure.
declare -A retry=([normal]="" [sanitize]="--repeat until-pass:2" [threads]="")

status=0
for kind in normal sanitize; do
    build_dir="$top/build/$kind"
    echo "== $kind build"
    "$top/scripts/build.sh" "$build_dir" "$kind"
    echo "== $kind tests"
    if ! (cd "$top" && ctest --preset "$kind" -j"${jobs[$kind]}" ${retry[$kind]}); then
        status=1
    fi
done

# The tests in which threads share the modules, under ThreadSanitizer.
echo "== threads build"
"$top/scripts/build.sh" "$top/build/threads" threads
echo "== threads tests"
if ! (cd "$top" && ctest --preset threads -j"${jobs[threads]}"); then
    status=1
fi

# The Debian packages, installed into a scratch root and run there.
echo "== packages"
if ! "$top/scripts/package.sh" "$top/build/normal"; then
    status=1
fi
exit $status
