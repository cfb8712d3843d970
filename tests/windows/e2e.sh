#!/usr/bin/env bash
# The Windows programs end to end under Wine:
#   e2e.sh WINDOWS_BUILD HOST_BUILD SOURCE
# - tolvar.exe program --sim with its private brisa-sim.exe, which ends with it;
# - tolvar.exe program, verify, read, erase, offline and firmware against the
#   build machine's brisa-sim over TCP, with a code file in a folder whose
#   name is not ASCII, and image -o and zpf save writing into that folder;
# - the driver library's connection (win_driver_dll_test with the simulator);
# - tolvar.exe setup install and uninstall, itself in a folder whose name is
#   not ASCII, on an IDE folder of such a name inside the Wine prefix, the
#   Tools-menu values read back with Wine's own reg.exe;
# - tolvar.exe check-update against a local HTTP server.
# Needs WINEPREFIX (an initialised prefix) and wine; writes only into its own
# temporary folder and its own folder and key inside the prefix.
set -uo pipefail
win="$1" host="$2" src="$3"
wine="${TOLVAR_WINE:-wine}"
export WINEDEBUG="${WINEDEBUG:--all}" LC_ALL=C.UTF-8
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix the tests run in}"

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvar-windows-e2e.XXXXXX")"
# The IDE's folder has a name that is not ASCII; its TOOLS.INI reaches it
# through a drive letter of its own, so that the file's text stays ASCII.
ide="$WINEPREFIX/drive_c/tolvar-e2e-$$ Prüfung µ"
ide_drive=""
for d in t u v w x y; do
  if [ ! -e "$WINEPREFIX/dosdevices/$d:" ]; then ide_drive="$d"; break; fi
done
tools_key='HKCU\Software\Keil\µVision5\ToolM'
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work" "$ide"
  [ -n "$ide_drive" ] && rm -f "$WINEPREFIX/dosdevices/$ide_drive:"
  "$wine" reg delete "$tools_key" /f >/dev/null 2>&1
}
trap cleanup EXIT

failures=0
checks=0
pass() { checks=$((checks + 1)); echo "ok: $1"; }
fail() { checks=$((checks + 1)); failures=$((failures + 1)); echo "FAILED: $1"; }
# expect STATUS DESCRIPTION COMMAND...: runs the command, which must end with STATUS.
expect() {
  local want="$1" what="$2"
  shift 2
  "$@" > "$work/out" 2>&1
  local got=$?
  tr -d '\r' < "$work/out" > "$work/out.txt"
  if [ "$got" = "$want" ]; then pass "$what"; else fail "$what: exit $got, expected $want"; sed 's/^/  | /' "$work/out.txt"; fi
}
contains() {  # DESCRIPTION TEXT: the last command's output holds TEXT
  if grep -qF -- "$2" "$work/out.txt"; then pass "$1"; else fail "$1: no \"$2\" in"; sed 's/^/  | /' "$work/out.txt"; fi
}
winpath() { "$wine" winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# The simulator of the build machine on a TCP port of its choice; the last
# word of its greeting names the endpoint.
"$host/bin/brisa-sim" --listen tcp:127.0.0.1:0 > "$work/sim.out" 2> "$work/sim.err" &
pids+=($!)
endpoint=""
for _ in $(seq 100); do
  endpoint="$(head -n1 "$work/sim.out" | tr -d "\r" | awk "{print \$NF}")"
  [ -n "$endpoint" ] && break
  sleep 0.05
done
case "$endpoint" in
  tcp:127.0.0.1:[0-9]*) pass "brisa-sim listens on $endpoint" ;;
  *) fail "brisa-sim gave no TCP endpoint"; cat "$work/sim.out" "$work/sim.err"; exit 1 ;;
esac
export BRISA_SIM_SOCKET="$endpoint"

tolvar=("$wine" "$win/bin/tolvar.exe")
code_dir="$work/Prüfung µ Ω"
mkdir -p "$code_dir"
cp "$src/samples/blink.hex" "$code_dir/blink.hex"
code="$(winpath "$code_dir/blink.hex")"
out_bin="$(winpath "$work/read.bin")"

expect 0 "program a code file from a non-ASCII folder" "${tolvar[@]}" program "$code" --part ZR32K1A --yes
contains "program reports success" "Update Target ok !"
expect 0 "verify the programmed code" "${tolvar[@]}" verify "$code" --part ZR32K1A --yes
expect 0 "read the code back" "${tolvar[@]}" read -o "$out_bin" --part ZR32K1A --length 0x100 --yes
"$host/bin/tolvar" image --part ZR32K1A -o "$work/image.bin" "$code_dir/blink.hex" > /dev/null 2>&1
if cmp -s <(head -c 256 "$work/image.bin") "$work/read.bin"; then pass "the code read back is the image";
else fail "the code read back differs from the image"; fi
# Outputs written into the folder whose name is not ASCII, under their own names.
expect 0 "image -o into a non-ASCII folder" "${tolvar[@]}" image --part ZR32K1A -o "$(winpath "$code_dir")\\image.bin" "$code"
if cmp -s "$work/image.bin" "$code_dir/image.bin"; then pass "the image written there is the build machine's";
else fail "no image.bin in $code_dir that matches the build machine's"; ls -la "$code_dir" | sed 's/^/  | /'; fi
expect 0 "zpf save into a non-ASCII folder" "${tolvar[@]}" zpf save "$(winpath "$code_dir")\\Projekt µ.zpf" --part ZR32K1A "$code"
if [ -f "$code_dir/Projekt µ.zpf" ]; then pass "the project file has its name";
else fail "no \"Projekt µ.zpf\" in $code_dir"; ls -la "$code_dir" | sed 's/^/  | /'; fi
expect 0 "zpf info reads the project file back" "${tolvar[@]}" zpf info "$(winpath "$code_dir")\\Projekt µ.zpf"
"$host/bin/tolvar" zpf info "$code_dir/Projekt µ.zpf" > "$work/zpf-host.txt" 2>&1
contains "the project file's trailer checks pass" "trailer checks   passed"
if diff "$work/zpf-host.txt" "$work/out.txt" > /dev/null; then
  pass "the project file reads the same on the build machine";
else fail "the project file reads differently on the build machine"; diff "$work/zpf-host.txt" "$work/out.txt" | sed 's/^/  | /'; fi

expect 0 "erase the chip" "${tolvar[@]}" erase --part ZR32K1A --yes
expect 5 "verify fails after the erase" "${tolvar[@]}" verify "$code" --part ZR32K1A --yes
expect 0 "store an off-line job" "${tolvar[@]}" offline "$code" --part ZR32K1A --max-counter 100 --yes
expect 0 "the adapter's firmware matches the library's" "${tolvar[@]}" firmware --check

# The private simulator of --sim: brisa-sim.exe from tolvar.exe's folder on a
# loopback port it picks, in a job object that ends it with tolvar.exe.
sims_of_this_build() { pgrep -f "brisa-sim.exe --listen tcp:127.0.0.1:0" | while read -r p; do
  tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null | grep -qF "$(winpath "$win/bin")" && echo "$p"; done; }
expect 0 "program --sim with the private simulator" env -u BRISA_SIM_SOCKET "${tolvar[@]}" program "$code" --part ZR32K1A --sim
contains "program --sim reports success" "Update Target ok !"
expect 2 "--sim-arg that the simulator refuses" env -u BRISA_SIM_SOCKET "${tolvar[@]}" firmware --check --sim --sim-arg --bogus
# Killed while its simulator answers slowly: the simulator goes with it.
env -u BRISA_SIM_SOCKET "${tolvar[@]}" program "$code" --part ZR32K1A --sim --sim-arg=--fault --sim-arg=13:slow:300000 \
  > "$work/killed.out" 2>&1 &
killed=$!
started=""
# Up to a minute: Wine starts two programs, on a machine that may be busy.
for _ in $(seq 600); do started="$(sims_of_this_build)"; [ -n "$started" ] && break; sleep 0.1; done
if [ -n "$started" ]; then pass "the private simulator runs beside tolvar.exe"; else fail "no private simulator came up"; fi
kill -9 "$killed" 2>/dev/null
wait "$killed" 2>/dev/null
left="$started"
for _ in $(seq 600); do left="$(sims_of_this_build)"; [ -z "$left" ] && break; sleep 0.1; done
if [ -z "$left" ]; then pass "the private simulator ended with its killed tolvar.exe";
else fail "the private simulator outlived its killed tolvar.exe"; for p in $left; do kill "$p"; done; fi

# The driver library loaded by a Windows program, connected to the simulator.
expect 0 "M0Plus_Brisa.dll: exports, version, records and a connection" "$wine" "$win/tests/win_driver_dll_test.exe"
if grep -q "SKIPPED" "$work/out.txt"; then fail "the driver library's connection test was skipped"; fi

# The setup on an IDE in the prefix, its TOOLS.INI naming it as D:\Keil_v5
# (D the IDE's own drive letter).
[ -n "$ide_drive" ] || { fail "no drive letter is free in $WINEPREFIX/dosdevices"; exit 1; }
mdk="$ide/Keil_v5"
setup_dir="$work/Einrichtung µ"
mkdir -p "$mdk/UV4" "$mdk/ARM" "$setup_dir"
ln -s "$ide" "$WINEPREFIX/dosdevices/$ide_drive:"
ide_root="${ide_drive^^}:"
sed "s/C:\\\\Keil_v5/$ide_root\\\\Keil_v5/g" "$src/tests/fixtures/setup/TOOLS.INI" > "$mdk/TOOLS.INI"
cp "$mdk/TOOLS.INI" "$work/TOOLS.INI.original"
cp "$win/tests/uv4_standin.exe" "$mdk/UV4/UV4.exe"
# The setup copies what lies beside it: the command line and the driver
# library of this build; the two windows come in a later build, so files of
# their names stand for them here.
cp "$win/bin/tolvar.exe" "$win/bin/M0Plus_Brisa.dll" "$setup_dir/"
echo "programmer" > "$setup_dir/Tolvar_Programmer.exe"
echo "hex view" > "$setup_dir/HexEdit.dll"
"$wine" reg add "$tools_key" /f > /dev/null 2>&1
setup=("$wine" "$setup_dir/tolvar.exe" setup)
mdk_win="$(winpath "$mdk")"

expect 0 "setup install" "${setup[@]}" install --mdk "$mdk_win"
expect 0 "the Tools-menu key is read back" "$wine" reg query "$tools_key"
contains "the Tools menu starts the programmer" "$ide_root\\Keil_v5\\ARM\\zentrio\\M0Plus_Brisa\\Tolvar_Programmer.exe"
contains "the Tools menu passes the part and the file" '$D #H'
if [ -f "$mdk/ARM/zentrio/M0Plus_Brisa/M0Plus_Brisa.dll" ]; then pass "the driver library was copied";
else fail "the driver library was not copied"; fi
if grep -q "M0Plus_Brisa" "$mdk/TOOLS.INI"; then pass "TOOLS.INI names the driver"; else fail "TOOLS.INI does not name the driver"; fi
expect 0 "setup uninstall" "${setup[@]}" uninstall --mdk "$mdk_win"
expect 0 "the Tools-menu key is read back again" "$wine" reg query "$tools_key"
if grep -q "Tolvar_Programmer" "$work/out.txt"; then fail "the Tools-menu entry is still there"; sed 's/^/  | /' "$work/out.txt";
else pass "the Tools-menu entry is gone"; fi
if cmp -s "$mdk/TOOLS.INI" "$work/TOOLS.INI.original"; then pass "TOOLS.INI is as it was";
else fail "TOOLS.INI differs after uninstall"; diff "$work/TOOLS.INI.original" "$mdk/TOOLS.INI" | sed 's/^/  | /'; fi

# The update check through WinINet against a local server.
www="$work/www/upload/media/8051/Tools"
mkdir -p "$www"
printf '[OCDM0Plus_Brisa]\r\nVersion=9.9.0.0\r\nURL=http://127.0.0.1/\r\n' > "$www/tools_version.ini"
(cd "$work/www" && exec /usr/bin/python3 -u -m http.server --bind 127.0.0.1 0) > "$work/http.out" 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
  port="$(grep -o 'port [0-9]*' "$work/http.out" | awk '{print $2}')"
  [ -n "$port" ] && break
  sleep 0.05
done
export TOLVAR_UPDATE_SERVER="http://127.0.0.1:$port"
expect 0 "check-update finds the newer version" "${tolvar[@]}" check-update
contains "check-update names the new version" "New version : 9.9.0.0"
export TOLVAR_UPDATE_SERVER="http://127.0.0.1:1"
expect 1 "check-update reports a refused connection" "${tolvar[@]}" check-update
contains "check-update names the error" "(error 12029)"

echo "$checks checks, $failures failed"
[ "$failures" = 0 ]
