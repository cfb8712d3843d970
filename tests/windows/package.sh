#!/usr/bin/env bash
# The Windows packages as cpack makes them from a Windows build folder:
#   package.sh WINDOWS_BUILD
# - the ZIP archive (cpack -G ZIP) holds exactly the programs, the two
#   libraries, Qt's libraries and its windows platform plugin, MinGW's
#   run-time libraries, the README's Windows section and the licence;
# - the installer (cpack -G NSIS) installs the same files, silently under
#   Wine into a folder of the prefix, and its uninstaller removes them.
# Prints each package's size. Needs WINEPREFIX (an initialised prefix) and
# wine; writes only into its own temporary folder and its own folder in the
# prefix.
set -uo pipefail
win="$1"
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh" package
target_name="tolvar-package-$$"
target="$WINEPREFIX/drive_c/$target_name"
cleanup() { rm -rf "$work" "$target"; }
trap cleanup EXIT

expected="$work/expected"
sort > "$expected" <<'EOF'
HexEdit.dll
LICENSE.txt
M0Plus_Brisa.dll
Qt6Core.dll
Qt6Gui.dll
Qt6PrintSupport.dll
Qt6Widgets.dll
README-Windows.txt
TolvarSetup.exe
Tolvar_Programmer.exe
brisa-sim.exe
libgcc_s_seh-1.dll
libstdc++-6.dll
libwinpthread-1.dll
platforms/qwindows.dll
tolvar.exe
EOF
same_files() {  # DESCRIPTION LIST: the list is the expected one
  if cmp -s "$expected" "$2"; then pass "$1"; else fail "$1"; diff "$expected" "$2" | sed 's/^/  | /'; fi
}

for generator in ZIP NSIS; do
  if cpack -G "$generator" --config "$win/CPackConfig.cmake" -B "$work/$generator" > "$work/cpack.log" 2>&1; then
    pass "cpack -G $generator"
  else
    fail "cpack -G $generator"; sed 's/^/  | /' "$work/cpack.log"
  fi
done

zip="$(ls "$work"/ZIP/*.zip 2>/dev/null | head -n1)"
if [ -n "$zip" ]; then
  echo "ZIP: ${zip##*/}, $(stat -c %s "$zip") bytes"
  top="$(basename "$zip" .zip)/"
  unzip -Z1 "$zip" | grep -v '/$' | sed "s|^$top||" | sort > "$work/zip.list"
  same_files "the ZIP archive holds the programs, their libraries and Qt's run-time files, nothing else" "$work/zip.list"
  unzip -q "$zip" -d "$work/unzipped"
  not_pe=""
  while read -r f; do
    case "$f" in *.exe|*.dll) [ "$(head -c 2 "$work/unzipped/$top$f")" = "MZ" ] || not_pe="$not_pe $f" ;; esac
  done < "$work/zip.list"
  if [ -z "$not_pe" ]; then pass "every program and library in the archive is a Windows file";
  else fail "not Windows files:$not_pe"; fi
else
  fail "cpack made no ZIP archive"
fi

installer="$(ls "$work"/NSIS/*.exe 2>/dev/null | head -n1)"
if [ -n "$installer" ]; then
  echo "NSIS: ${installer##*/}, $(stat -c %s "$installer") bytes"
  # /D (the folder) comes last and unquoted, as the installer reads it.
  if "$wine" "$installer" /S "/D=C:\\$target_name" > "$work/install.log" 2>&1; then pass "the installer runs silently";
  else fail "the installer"; sed 's/^/  | /' "$work/install.log"; fi
  (cd "$target" 2>/dev/null && find . -type f | sed 's|^\./||' | grep -v '^Uninstall\.exe$' | sort) > "$work/installed.list"
  same_files "the installer installs the programs, their libraries and Qt's run-time files, nothing else" \
    "$work/installed.list"
  if [ -f "$target/Uninstall.exe" ]; then
    "$wine" "$target/Uninstall.exe" /S > /dev/null 2>&1
    # The uninstaller copies itself away and runs from there; it ends soon after.
    for _ in $(seq 100); do [ -e "$target/tolvar.exe" ] || break; sleep 0.1; done
    if [ ! -e "$target/tolvar.exe" ] && [ ! -e "$target/platforms/qwindows.dll" ]; then
      pass "the uninstaller removes the files"
    else
      fail "the uninstaller left files behind"; (cd "$target" && find . -type f | sed 's/^/  | /')
    fi
  else
    fail "the installer wrote no Uninstall.exe"
  fi
else
  fail "cpack made no installer"
fi

finish
