#!/usr/bin/env bash
# Installs the Debian packages on a fresh Debian 12 and runs the programs
# there, as a user who only has the packages would:
#   1. cpack builds tolvar_*.deb and tolvar-gui_*.deb from the build folder;
#   2. debootstrap makes a minimal Debian 12 root in a scratch folder;
#   3. inside it (chroot), apt-get install ./*.deb, then from PATH:
#      tolvar --version, tolvar program samples/blink.hex --part ZR32K1A --sim,
#      Tolvar_Programmer and TolvarSetup under the offscreen platform (each
#      must start and stay up), and no program or library misses a library.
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

say "apt-get install ./*.deb"
in_root sh -c 'apt-get update -qq && cd /deb-check &&
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./*.deb' >"$work/apt.log" 2>&1 ||
  { tail -30 "$work/apt.log" >&2; fail "apt-get install ./*.deb"; }
mkdir -p -m 0700 "$root/deb-check/run"

failures=0
check() {  # check NAME COMMAND...: runs it in the root, reports and counts a failure
  local name=$1; shift
  if out="$(in_root "$@" 2>&1)"; then say "ok: $name"; else
    say "FAILED: $name"; printf '%s\n' "$out" | sed 's/^/    /' >&2; failures=$((failures + 1)); fi
}

check "every program and library finds its libraries" sh -c \
  'for f in /usr/lib/tolvar/*; do ldd "$f" | grep "not found" && exit 1; done; exit 0'
check "tolvar --version" sh -c 'v="$(tolvar --version)" && echo "$v" && [ "$v" = "tolvar '"$(dpkg-deb -f "${debs[0]}" Version)"'" ]'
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

if [ "$failures" != 0 ]; then fail "$failures check(s) on Debian 12 (${debs[*]##*/})"; fi
say "all checks passed on a fresh Debian 12 with ${debs[*]##*/}"
