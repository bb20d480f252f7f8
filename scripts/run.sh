#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program on the simulated crate.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" "$top/build/normal" normal

echo "orvo-vme-control: the program and the crate simulator are not built yet." >&2
exit 1
