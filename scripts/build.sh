#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $TOLVAR_BUILD_DIR); a first
# configuration also takes the CMake arguments in $TOLVAR_CONFIGURE_ARGS.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TOLVAR_BUILD_DIR:-$here/build}"
launcher=()
if command -v ccache >/dev/null; then
  # Builds of several checkouts of the tree share one compiler cache.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(dirname "$here")}"
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$build/build.ninja" ]; then
  read -ra extra <<< "${TOLVAR_CONFIGURE_ARGS:-}"
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${extra[@]}" >/dev/null
fi
cmake --build "$build" -- -j"$(nproc)" "$@"
