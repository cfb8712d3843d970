# What the Windows test scripts share: Wine, a temporary folder of their own
# ($work) and the count of checks. Sourced as
#   source checks.sh NAME
# after `set -uo pipefail`; the script removes $work when it ends.
wine="${TOLVAR_WINE:-wine}"
export WINEDEBUG="${WINEDEBUG:--all}" LC_ALL=C.UTF-8
: "${WINEPREFIX:?WINEPREFIX names the Wine prefix the tests run in}"
work="$(mktemp -d "${TMPDIR:-/tmp}/tolvar-windows-$1.XXXXXX")"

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
finish() {  # the summary; fails when a check failed
  echo "$checks checks, $failures failed"
  [ "$failures" = 0 ]
}
