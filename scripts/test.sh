#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest; then
# builds the tree again with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in a second folder (TOLVAR_SANITIZE_BUILD_DIR,
# default build-sanitize) and runs the whole suite there too. That build is
# optimised at -O1 with line tables only: reports still name file and line,
# and it builds in much less time than -O2 with full debug information.
# TOLVAR_SANITIZE=0 leaves the second stage out (a quicker local run).
# Between the two, the Windows build is cross-built and tested under Wine
# (TOLVAR_WINDOWS=0 leaves it out). Arguments go to every ctest run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
build="${TOLVAR_BUILD_DIR:-$here/build}"
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"

# Processor seconds (user and system) of the commands this script has run,
# into CPU_SECONDS. `times` runs in this shell (in a subshell it would see
# only the subshell's children).
cpu_file="$(mktemp)"
trap 'rm -f "$cpu_file"' EXIT
cpu_seconds() {
  times > "$cpu_file"
  CPU_SECONDS=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%d", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$cpu_file")
}

stage() {  # NAME COMMAND...: runs a step and says how long it took, on the clock and on the processors
  local name="$1" start=$SECONDS cpu
  cpu_seconds
  cpu=$CPU_SECONDS
  shift
  echo "== $name"
  "$@"
  cpu_seconds
  echo "== $name: $((SECONDS - start)) s ($((CPU_SECONDS - cpu)) s of processor time)"
}

stage "build ($build)" "$here/scripts/build.sh"
stage "suite ($build)" bash -c 'cd "$1" && shift && ctest --output-on-failure -j"$0" --timeout 300 "$@"' \
  "$jobs" "$build" "$@"

# The Windows build: cross-built with MinGW-w64 into its own folder
# (TOLVAR_WINDOWS_BUILD_DIR, default build-windows) and tested under Wine,
# end to end against this build's brisa-sim. TOLVAR_WINDOWS=0 leaves it out.
# Optimised at -O1 without debug information: it builds in much less time,
# and a failure under Wine is read from the test's output.
if [ "${TOLVAR_WINDOWS:-1}" = 1 ]; then
  windows="${TOLVAR_WINDOWS_BUILD_DIR:-$here/build-windows}"
  stage "build for Windows ($windows)" env TOLVAR_BUILD_DIR="$windows" \
    TOLVAR_CONFIGURE_ARGS="--toolchain $here/cmake/mingw-w64.cmake -DTOLVAR_BUILD_BENCH=OFF -DTOLVAR_HOST_RESCOMP=$build/host-tools/rescomp -DTOLVAR_HOST_BUILD_DIR=$build" \
    TOLVAR_CONFIGURE_FLAGS="-O1 -g0 -DNDEBUG" \
    "$here/scripts/build.sh" windows_tests
  # One Wine prefix inside the build folder, made once, without a display;
  # one wineserver for the whole run.
  windows_suite() {
    export WINEPREFIX="$windows/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    unset DISPLAY WAYLAND_DISPLAY
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      wineboot -i
      wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null
      wineserver -w
    fi
    wineserver -p
    # Wine's own services start now, not inside the first test, whose output
    # pipe they would otherwise hold open until ctest's discovery times out.
    wineboot </dev/null >/dev/null 2>&1
    local status=0
    (cd "$windows" && ctest --output-on-failure -j"$jobs" --timeout 600 "$@") || status=$?
    wineserver -k || true
    return "$status"
  }
  stage "suite for Windows under Wine ($windows)" windows_suite "$@"
fi

[ "${TOLVAR_SANITIZE:-1}" = 1 ] || exit 0
sanitize="${TOLVAR_SANITIZE_BUILD_DIR:-$here/build-sanitize}"
stage "build with AddressSanitizer and UndefinedBehaviorSanitizer ($sanitize)" env TOLVAR_BUILD_DIR="$sanitize" \
  TOLVAR_CONFIGURE_ARGS="-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTOLVAR_SANITIZE=ON -DTOLVAR_BUILD_BENCH=OFF" \
  TOLVAR_CONFIGURE_FLAGS="-O1 -gline-tables-only -DNDEBUG" \
  "$here/scripts/build.sh"
# A finding ends the program with its report, so the test fails; leaks of
# libraries we do not build are suppressed in tests/sanitizers/lsan.supp,
# each with its reason.
# The sanitizers end a program with a status of their own (86, which no
# program of ours uses), and the end-to-end tests fail on it and on a report
# in any child's standard error (tests/e2e/tolvar_run.h).
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:exitcode=86"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:exitcode=86"
export LSAN_OPTIONS="suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0:exitcode=86"
# The instrumented programs run a few times slower: more time per test.
stage "suite under the sanitizers ($sanitize)" bash -c 'cd "$1" && shift && ctest --output-on-failure -j"$0" --timeout 900 "$@"' \
  "$jobs" "$sanitize" "$@"
