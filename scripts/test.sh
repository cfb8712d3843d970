#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
# With TOLVAR_SANITIZE=1 it then builds the tree again with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer in a second folder
# (TOLVAR_SANITIZE_BUILD_DIR, default build-sanitize) and runs the whole suite
# there. That stage is not on by default yet: the suite still has findings
# under the sanitizers (memory the driver and hex view libraries keep for the
# process's life is reported as leaked once a test unloads them, and leaks
# and reports in the Qt dialog tests), and a stage that fails would fail
# every run. Arguments go to both ctest runs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
build="${TOLVAR_BUILD_DIR:-$here/build}"
export QT_QPA_PLATFORM=offscreen
jobs="$(nproc)"
(cd "$build" && ctest --output-on-failure -j"$jobs" --timeout 300 "$@")

[ "${TOLVAR_SANITIZE:-0}" = 1 ] || exit 0
sanitize="${TOLVAR_SANITIZE_BUILD_DIR:-$here/build-sanitize}"
echo "== the suite under AddressSanitizer and UndefinedBehaviorSanitizer ($sanitize)"
TOLVAR_BUILD_DIR="$sanitize" \
  TOLVAR_CONFIGURE_ARGS="-DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DTOLVAR_SANITIZE=ON -DTOLVAR_BUILD_BENCH=OFF" \
  "$here/scripts/build.sh"
# A finding ends the program with its report; leaks of libraries we do not
# build are suppressed in tests/sanitizers/lsan.supp, each with its reason.
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0"
# The instrumented programs run a few times slower: more time per test.
(cd "$sanitize" && ctest --output-on-failure -j"$jobs" --timeout 900 "$@")
