#!/usr/bin/env bash
# Configures and builds the tree into build/ (or $TOLVAR_BUILD_DIR); a first
# configuration also takes the CMake arguments in $TOLVAR_CONFIGURE_ARGS and
# the compiler flags of the build type in $TOLVAR_CONFIGURE_FLAGS.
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
  # TOLVAR_CONFIGURE_FLAGS replaces the build type's optimisation and debug
  # flags (one value with spaces, so it is passed on its own).
  flags=()
  [ -n "${TOLVAR_CONFIGURE_FLAGS:-}" ] && flags=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=$TOLVAR_CONFIGURE_FLAGS"
                                              "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=$TOLVAR_CONFIGURE_FLAGS")
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "${extra[@]}" "${flags[@]}" >/dev/null
fi
cmake --build "$build" -- -j"$(nproc)" "$@"
