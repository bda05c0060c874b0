#!/usr/bin/env bash
# Installs the Debian packages that a command needs, when any is missing:
#   scripts/setup.sh [PROFILE...]
# A profile is demo (build and run kelvo and notesdb), test (every test build: g++, clang with
# its sanitizer and fuzzer runtimes, GoogleTest) or bench (the benchmark's release tree, the
# sqlite3 shell for its floor, valgrind). With no profile, all three.
# As root it runs apt-get itself, otherwise through sudo; without sudo it names the missing
# packages and fails.
set -euo pipefail

usage() {
  echo "usage: scripts/setup.sh [demo|test|bench ...]" >&2
  exit 2
}

build=(cmake make g++ libsqlite3-dev)
profile_packages() {
  case $1 in
    demo) echo "${build[*]}" ;;
    test) echo "${build[*]} clang clang-format-14 libclang-rt-14-dev libgtest-dev libgmock-dev sqlite3" ;;
    bench) echo "${build[*]} sqlite3 valgrind" ;;
    *) echo "setup: unknown profile '$1'" >&2; usage ;;
  esac
}

[ $# -gt 0 ] || set -- demo test bench
packages=()
for profile in "$@"; do
  list=$(profile_packages "$profile")
  for p in $list; do
    [[ " ${packages[*]} " == *" $p "* ]] || packages+=("$p")
  done
done

# Only "install ok installed" is an installed package: a removed one keeps its configuration
# and still answers dpkg -s, with another status.
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "setup: missing packages: ${missing[*]}; install them as root: apt-get install ${missing[*]}" >&2
  exit 1
fi

echo "setup: installing ${missing[*]}"
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
