#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the main job.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
build="${TOLVAR_BUILD_DIR:-$here/build}"
echo "Built: $(ls "$build/bin" | tr '\n' ' ')"
