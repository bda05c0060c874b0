#!/usr/bin/env bash
# Installs a build into a scratch prefix and checks what came of it: kelvo and notesdb in bin/,
# a manual page for each in share/man/man1/, nothing else; both installed programs answer
# --help, and each page renders without a warning.
#   tests/install_test.sh CMAKE BUILD-DIR USAGE-PRINTER
set -euo pipefail
cmake=$1
build=$2
usage_printer=$3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
failures=0

fail() {
  echo "install test: $*" >&2
  failures=$((failures + 1))
}

# The programs run as a user's shell would run them: none of the stand-in's settings, and a
# working directory of their own.
run() {
  (cd "$scratch" && env -u NNOTES_DATA -u NNOTES_FAULTS -u NNOTES_TRACE -u NNOTES_LOG \
    -u NNOTES_STATS -u NNOTES_CRASH_POINT "$@")
}

env -u DESTDIR "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.txt" 2>&1 || {
  cat "$scratch/install.txt" >&2
  fail "cmake --install failed"
  exit 1
}

installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
expected=$(printf '%s\n' bin/kelvo bin/notesdb share/man/man1/kelvo.1 share/man/man1/notesdb.1)
[ "$installed" = "$expected" ] || fail "installed files:"$'\n'"$installed"$'\n'"expected:"$'\n'"$expected"

"$usage_printer" >"$scratch/usage.txt"
status=0
run "$prefix/bin/kelvo" --help >"$scratch/kelvo.out" 2>"$scratch/kelvo.err" || status=$?
[ "$status" -eq 0 ] || fail "kelvo --help exited $status"
cmp -s "$scratch/kelvo.out" "$scratch/usage.txt" || fail "kelvo --help printed:"$'\n'"$(cat -A "$scratch/kelvo.out")"
[ ! -s "$scratch/kelvo.err" ] || fail "kelvo --help wrote to standard error: $(cat "$scratch/kelvo.err")"

status=0
run "$prefix/bin/notesdb" --help >"$scratch/notesdb.out" 2>"$scratch/notesdb.err" || status=$?
[ "$status" -eq 0 ] || fail "notesdb --help exited $status"
[ "$(head -n 1 "$scratch/notesdb.out")" = "Usage: notesdb COMMAND DB [ARGS...]" ] ||
  fail "notesdb --help printed: $(head -n 1 "$scratch/notesdb.out")"
[ ! -s "$scratch/notesdb.err" ] || fail "notesdb --help wrote to standard error: $(cat "$scratch/notesdb.err")"

sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT EXAMPLES "SEE ALSO")
settings=(NNOTES_DATA NNOTES_FAULTS NNOTES_TRACE NNOTES_LOG NNOTES_STATS NNOTES_CRASH_POINT)
for program in kelvo notesdb; do
  page=$prefix/share/man/man1/$program.1
  title=$(echo "$program" | tr '[:lower:]' '[:upper:]')
  grep -q "^\.TH $title 1 " "$page" || fail "$program.1 has no .TH $title 1 line"
  for section in "${sections[@]}"; do
    grep -qE "^\.SH \"?$section\"?\$" "$page" || fail "$program.1 has no $section section"
  done
  for setting in "${settings[@]}"; do
    grep -q "$setting" "$page" || fail "$program.1 does not name $setting"
  done
  # A rendering that warns is a page that shows something else than was written.
  if command -v man >/dev/null 2>&1; then
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$scratch/page.txt" 2>"$scratch/page.err" ||
      fail "man -l $program.1 failed"
    [ ! -s "$scratch/page.err" ] || fail "man -l $program.1 warned: $(cat "$scratch/page.err")"
    grep -q "^NAME" "$scratch/page.txt" || fail "man -l $program.1 rendered no NAME"
  fi
  if command -v groff >/dev/null 2>&1; then
    warnings=$(LC_ALL=C.UTF-8 groff -man -ww -z "$page" 2>&1) || fail "groff failed on $program.1"
    [ -z "$warnings" ] || fail "groff warned on $program.1: $warnings"
  fi
done

[ "$failures" -eq 0 ]
