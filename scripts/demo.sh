#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs the main job: programming the
# sample image into a target through a private simulated Brisa adapter.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
build="${TOLVAR_BUILD_DIR:-$here/build}"
cd "$here"
echo "== tolvar image: the code buffer the programmer would hold"
"$build/bin/tolvar" image --part ZR32K1A -o "${TMPDIR:-/tmp}/tolvar-demo.bin" samples/blink.hex
echo "== tolvar program: Update Target through a private brisa-sim"
"$build/bin/tolvar" program samples/blink.hex --part ZR32K1A --sim
