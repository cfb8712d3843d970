#!/usr/bin/env bash
# Installs the Debian packages on a fresh Debian 12 and runs the programs
# there, as a user who only has the packages would:
#   1. cpack builds tolvar_*.deb and tolvar-gui_*.deb from the build folder,
#      and lintian finds no error and no warning in them;
#   2. debootstrap makes a minimal Debian 12 root in a scratch folder;
#   3. inside it (chroot), apt-get install ./*.deb without the recommended
#      packages: tolvar runs and its update check names libcurl4 when that
#      is missing; then with them, from PATH: every program's --version,
#      tolvar program samples/blink.hex --part ZR32K1A --sim,
#      Tolvar_Programmer and TolvarSetup under the offscreen platform (each
#      must start and stay up), no program or library misses a library, and
#      udevadm test reads the adapter's rule without a complaint;
#   4. apt-get remove, then dpkg --purge: no file or folder of the packages is left.
#
# usage: scripts/deb-check.sh [--build DIR] [--mirror URL] [--base TARBALL] [--keep]
#   --build DIR      the configured and built tree (default: build)
#   --mirror URL     the Debian mirror (default: the host's apt sources, else
#                    http://deb.debian.org/debian)
#   --base TARBALL   a tarball of debootstrap --make-tarball to start from
#                    instead of downloading the base system again
#   --keep           leave the scratch folder (its path is printed)
# Needs root (debootstrap, chroot, mounts) and the mirror; takes a few minutes,
# so it is not part of the test suite. Exit status 0 only when every check passed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
mirror=""
base=""
keep=0
suite=bookworm

usage() { sed -n '/^# usage:/,/^# Needs root/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
  case $1 in
    --build) build="$(cd "${2:?}" && pwd)"; shift 2 ;;
    --mirror) mirror="${2:?}"; shift 2 ;;
    --base) base="$(realpath "${2:?}")"; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) usage ;;
    *) echo "deb-check: unknown argument \"$1\"" >&2; usage ;;
  esac
done

say() { printf 'deb-check: %s\n' "$*"; }
fail() { printf 'deb-check: FAILED: %s\n' "$*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || fail "run as root (debootstrap, chroot and mounts need it)"
[ -f "$build/CPackConfig.cmake" ] || fail "$build is not a configured build folder (scripts/build.sh makes one)"
if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null ||
    fail "debootstrap is missing and could not be installed (apt-get install debootstrap)"
fi
if [ -z "$mirror" ]; then
  mirror="$(awk '/^URIs:/ && $2 ~ /\/debian\/?$/ { print $2; exit }' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)"
  [ -n "$mirror" ] ||
    mirror="$(awk '$1 == "deb" && $2 ~ /^http/ && $2 ~ /\/debian\/?$/ { print $2; exit }' /etc/apt/sources.list 2>/dev/null || true)"
  [ -n "$mirror" ] || mirror=http://deb.debian.org/debian
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/tolvar-deb-check.XXXXXX")"
root="$work/root"
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  if [ "$keep" = 1 ]; then say "kept $work"
  elif findmnt -rn -o TARGET | grep -q "^$root/"; then say "left $work: something is still mounted in it"
  else rm -rf --one-file-system "$work"; fi
}
trap cleanup EXIT

say "building the packages from $build"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/debs" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
debs=("$work"/debs/*.deb)
[ ${#debs[@]} = 2 ] || fail "cpack made ${#debs[@]} packages, not 2: ${debs[*]##*/}"
say "packages: ${debs[*]##*/}"

if ! command -v lintian >/dev/null; then
  say "installing lintian"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends lintian >/dev/null ||
    fail "lintian is missing and could not be installed (apt-get install lintian)"
fi
say "lintian -EviIL +pedantic"
lintian -EviIL +pedantic --tag-display-limit 0 "${debs[@]}" >"$work/lintian.log" 2>&1 || true
grep -E '^[EWIPX]: ' "$work/lintian.log" | sed 's/^/    /' || true
if grep -qE '^[EW]: ' "$work/lintian.log"; then
  fail "lintian reports errors or warnings (above; log: $work/lintian.log)"
fi
grep -q '^N: ' "$work/lintian.log" || { cat "$work/lintian.log" >&2; fail "lintian did not run"; }

say "making a minimal Debian 12 root from $mirror (${base:+base $base, }this takes a few minutes)"
bootstrap=(debootstrap --variant=minbase)
[ -n "$base" ] && bootstrap+=(--unpack-tarball="$base")
"${bootstrap[@]}" "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; fail "debootstrap (log: $work/debootstrap.log)"; }

for fs in proc sys dev dev/pts; do
  mount --bind "/$fs" "$root/$fs"
  mounted+=("$root/$fs")
done
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/deb-check"
cp "${debs[@]}" "$here/samples/blink.hex" "$root/deb-check/"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
  XDG_RUNTIME_DIR=/deb-check/run "$@"; }

failures=0
check() {  # check NAME COMMAND...: runs it in the root, reports and counts a failure
  local name=$1; shift
  if out="$(in_root "$@" 2>&1)"; then say "ok: $name"; else
    say "FAILED: $name"; printf '%s\n' "$out" | sed 's/^/    /' >&2; failures=$((failures + 1)); fi
}
apt_in_root() {  # apt_in_root LOG ARGS...: apt-get in the root (./*.deb: the packages), its output in the log
  local log=$1; shift
  in_root env DEBIAN_FRONTEND=noninteractive sh -c "cd /deb-check && apt-get $*" >>"$work/$log" 2>&1 ||
    { tail -30 "$work/$log" >&2; fail "apt-get $* (log: $work/$log)"; }
}

# First as a headless host has them: without the recommended packages.
say "apt-get install --no-install-recommends ./*.deb"
in_root apt-get update -qq >"$work/apt.log" 2>&1 || { tail -30 "$work/apt.log" >&2; fail "apt-get update"; }
apt_in_root apt.log install -y -q --no-install-recommends ./*.deb
mkdir -p -m 0700 "$root/deb-check/run"
if in_root dpkg-query -W -f='${Status}' libcurl4 2>/dev/null | grep -q "install ok installed"; then
  say "FAILED: libcurl4 came with the packages, though they only recommend it"; failures=$((failures + 1))
else
  check "without libcurl4, tolvar check-update names the package to install" sh -c \
    'out="$(TOLVAR_UPDATE_SERVER=http://127.0.0.1:9 tolvar check-update 2>&1)"; s=$?; echo "$out";
     [ $s = 1 ] && echo "$out" | grep -q "install the package libcurl4"'
  check "without libcurl4, tolvar program runs" sh -c \
    'cd /deb-check && tolvar program blink.hex --part ZR32K1A --sim 2>&1 | grep "Update Target ok !"'
fi

recommends="$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Recommends; done |
  tr ',' '\n' | sed 's/(.*)//; s/[[:space:]]//g' | grep -v '^$' | sort -u | tr '\n' ' ')"
say "apt-get install ${recommends}(the recommended packages)"
# shellcheck disable=SC2086
apt_in_root apt.log install -y -q --no-install-recommends $recommends

check "every program and library finds its libraries" sh -c \
  'for f in /usr/lib/tolvar/*; do ldd "$f" | grep "not found" && exit 1; done; exit 0'
version="$(dpkg-deb -f "${debs[0]}" Version)"
# Every program answers --version on the terminal and ends, without a window
# (timeout ends one that waits in its window).
for program in tolvar brisa-sim Tolvar_Programmer TolvarSetup; do
  check "$program --version" sh -c 'v="$(QT_QPA_PLATFORM=offscreen timeout 20 '"$program"' --version)"; s=$?; echo "$v";
    [ $s = 0 ] && [ "$v" = "'"$program $version"'" ]'
done
check "tolvar program samples/blink.hex --part ZR32K1A --sim" sh -c \
  'cd /deb-check && out="$(tolvar program blink.hex --part ZR32K1A --sim 2>&1)"; s=$?; echo "$out";
   [ $s = 0 ] && echo "$out" | grep -q "Update Target ok !"'
# The faces the programs name: Tahoma, which the programs load from Wine's
# fonts; Courier New and Arial, which fontconfig maps to Liberation's.
check "the faces the programs name are there" sh -c '
  for f in /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf; do [ -f $f ] || { echo "no $f"; exit 1; }; done
  for face in "Courier New:Liberation Mono" "Arial:Liberation Sans" "Liberation Mono:Liberation Mono"; do
    got="$(fc-match -f "%{family}" "${face%%:*}")"
    [ "$got" = "${face#*:}" ] || { echo "${face%%:*} is drawn with $got, not ${face#*:}"; exit 1; }
  done'
# A window program under the offscreen platform runs until it is closed: it
# must still be running after a few seconds, with nothing left unresolved.
for program in Tolvar_Programmer TolvarSetup; do
  check "$program starts from PATH and stays up" sh -c '
    QT_QPA_PLATFORM=offscreen '"$program"' >/deb-check/'"$program"'.log 2>&1 &
    pid=$!; sleep 5
    if kill -0 $pid 2>/dev/null; then kill $pid; wait $pid 2>/dev/null; cat /deb-check/'"$program"'.log; exit 0; fi
    wait $pid; echo "ended with status $?"; cat /deb-check/'"$program"'.log; exit 1'
done

# The adapter's rule as udev reads it: udevadm test runs every rule on a
# device; a line udev refuses (a bad key, a group it does not know) is named
# with the file and line.
rule=/usr/lib/udev/rules.d/70-brisa-adapter.rules
apt_in_root apt.log install -y -q --no-install-recommends udev
check "udevadm test reads $rule without a complaint" sh -c '
  out="$(udevadm test --action=add /sys/devices/virtual/mem/null 2>&1)"; s=$?
  echo "$out" | grep "70-brisa-adapter"
  [ $s = 0 ] && echo "$out" | grep -q "Reading rules file: '"$rule"'" && ! echo "$out" | grep -q "70-brisa-adapter.rules:"'

# Remove, then purge: nothing of ours may be left. The packages have no
# configuration files, so removing takes every file; dpkg keeps a folder
# only while something else is in it.
packages="$(for d in "${debs[@]}"; do dpkg-deb -f "$d" Package; done | tr '\n' ' ')"
in_root dpkg -L $packages | sort -u >"$work/files.list" || fail "dpkg -L $packages"
leftovers() {  # the files and links of the packages that still exist, and their emptied folders
  while IFS= read -r f; do
    [ "$f" = /. ] && continue
    if [ -L "$root$f" ] || [ -f "$root$f" ]; then echo "$f"
    elif [ -d "$root$f" ] && [ -z "$(ls -A "$root$f")" ]; then echo "$f (empty folder)"; fi
  done <"$work/files.list"
}
say "apt-get remove $packages"
# shellcheck disable=SC2086
apt_in_root remove.log remove -y -q $packages
left="$(leftovers)"
if [ -n "$left" ]; then say "FAILED: left after remove:"; printf '%s\n' "$left" | sed 's/^/    /' >&2; failures=$((failures + 1))
else say "ok: remove took every file of the packages"; fi
# dpkg, not apt: apt knows local packages only while they are installed.
say "dpkg --purge $packages"
# shellcheck disable=SC2086
in_root env PATH=/usr/sbin:/usr/bin:/sbin:/bin dpkg --purge $packages >>"$work/remove.log" 2>&1 ||
  { tail -30 "$work/remove.log" >&2; fail "dpkg --purge $packages (log: $work/remove.log)"; }
left="$(leftovers)"
known="$(in_root dpkg-query -W -f='${Package} ${Status}\n' $packages 2>/dev/null | grep -v "not-installed" || true)"
if [ -n "$left$known" ]; then
  say "FAILED: left after purge:"; printf '%s\n' "$left" "$known" | sed '/^$/d; s/^/    /' >&2; failures=$((failures + 1))
else say "ok: purge left no file of ours and dpkg knows the packages no more"; fi
[ -e "$root/usr/lib/tolvar" ] && { say "FAILED: /usr/lib/tolvar is still there"; failures=$((failures + 1)); }

if [ "$failures" != 0 ]; then fail "$failures check(s) on Debian 12 (${debs[*]##*/})"; fi
say "all checks passed on a fresh Debian 12 with ${debs[*]##*/}"
