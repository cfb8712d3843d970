#!/usr/bin/env bash
# Pictures of the Windows build's windows as Qt's windows platform draws
# them under Wine: the widget tests of build-windows (TOLVAR_WINDOWS_BUILD_DIR)
# run on a virtual display (xvfb-run) and save what they show into OUT_DIR
# (default: screenshots in the build folder).
#
# The Wine prefix is made for the run in the temporary folder and removed
# after it. Its Fonts folder gets Wine's Tahoma, as every Windows has it:
# Debian's Wine keeps the file in /usr/share/wine/fonts but does not load it
# from there, and without it "MS Shell Dlg" and Tahoma have no face.
#
# Usage: scripts/windows-screenshots.sh [OUT_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
windows="${TOLVAR_WINDOWS_BUILD_DIR:-$here/build-windows}"
out="$(realpath -m "${1:-$windows/screenshots}")"
ls "$windows"/tests/win_ui_*_test.exe > /dev/null 2>&1 ||
  { echo "no widget tests in $windows/tests: build the target windows_tests first" >&2; exit 2; }
mkdir -p "$out"

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvar-shots.XXXXXX")"
export windows out
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k 2> /dev/null || true; rm -rf "$work"' EXIT
wineboot -i > /dev/null 2>&1
cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
wineserver -w

# The tests that open a system dialog (printing, the file dialog's columns)
# need Qt's own dialogs and stay with the offscreen platform.
shots() {
  local status=0 program
  for program in "$windows"/tests/win_ui_*_test.exe; do
    echo "== $(basename "$program")"
    (cd "$windows/tests" && env WINEQT_QPA_PLATFORM=windows TOLVAR_TEST_SIM_TRANSPORT=tcp \
      TOLVAR_SCREENSHOTS="$(winepath -w "$out")" \
      wine "$program" --gtest_brief=1 --gtest_filter='-*PrintAsksThroughThePrintDialog:*TheFileDialogShowsItsColumnsWhole') ||
      status=1
  done
  wineserver -k || true
  return "$status"
}
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "$(declare -f shots); shots" || status=$?
echo "pictures in $out"
exit "$status"
