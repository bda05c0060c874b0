#!/usr/bin/env bash
# Two builds of one program, side by side: bash bench/compare.sh [-n RUNS] DB AGENT PROGRAM_A PROGRAM_B
#
# Times PROGRAM_A against PROGRAM_B, each toggling AGENT in a copy of its own of DB, taking turns
# in one loop of kelvo_measure (RUNS runs each, default 1,000, after 20 to warm up), then again
# with the two in the other order, and prints the medians and A/B of each round. A program whose
# name holds "limit" is run as the limit program (PROGRAM DB AGENT), any other as kelvo.
#
# The copies are kept on a memory file system (/dev/shm) when there is one, where a sync costs
# nothing: what is left is the work of the programs themselves, so that a difference of half a
# percent shows steadily where the disk's flushes would hide it. A gain found so must also show
# in bench/run.sh, on the disk, before it counts. The two programs are run from copies made side
# by side in build-bench/: a program file written a while ago can start some percent slower than
# a fresh copy of the very same bytes (how the system keeps its pages differs), which would
# otherwise weigh on the older build; a program run from the memory file system starts slower
# still.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=1000
if [ "${1-}" = -n ]; then
  runs=$2
  shift 2
fi
if (( $# != 4 )); then
  echo "usage: bash bench/compare.sh [-n RUNS] DB AGENT PROGRAM_A PROGRAM_B" >&2
  exit 2
fi
db=$1 agent=$2 a=$3 b=$4
for program in "$a" "$b"; do
  [ -x "$program" ] || { echo "bench: $program is not a program" >&2; exit 2; }
done
measure=build-bench/bin/kelvo_measure
[ -x "$measure" ] || { echo "bench: $measure is missing: run bench/run.sh once" >&2; exit 2; }

base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
scratch=$(mktemp -d "$base/kelvo-compare.XXXXXX")
programs=$(mktemp -d build-bench/compare.XXXXXX)
trap 'rm -rf "$scratch" "$programs"' EXIT
export NNOTES_DATA=$scratch
unset NNOTES_FAULTS NNOTES_TRACE NNOTES_LOG NNOTES_STATS NNOTES_CRASH_POINT

command_for() {  # command_for PROGRAM DB-COPY -> the words of one toggle
  case $(basename "$1") in
    *limit*) printf '%s\n' "$1" "$2" "$agent" ;;
    *) printf '%s\n' "$1" -d "$2" -a "$agent" --toggle ;;
  esac
}

median_of() {  # median_of LINE -> its median_us, when no run of it failed
  if [[ $1 != *" failed=0"* ]]; then
    echo "bench: a timed run failed: $1" >&2
    exit 1
  fi
  sed -n 's/^median_us=\([0-9]*\).*/\1/p' <<<"$1"
}

# The copies keep the programs' names, which say how each is run.
mkdir "$programs/a" "$programs/b"
cp "$a" "$programs/a/"
cp "$b" "$programs/b/"
a=$PWD/$programs/a/$(basename "$a")
b=$PWD/$programs/b/$(basename "$b")

for round in "$a $b" "$b $a"; do
  read -r first second <<<"$round"
  cp "$db" "$scratch/first.db"
  cp "$db" "$scratch/second.db"
  mapfile -t one < <(command_for "$first" "$scratch/first.db")
  mapfile -t two < <(command_for "$second" "$scratch/second.db")
  mapfile -t out < <("$measure" "$runs" 20 "${one[@]}" -- "${two[@]}")
  m1=$(median_of "${out[0]-}")
  m2=$(median_of "${out[1]-}")
  if [ "$first" = "$a" ]; then ma=$m1 mb=$m2; else ma=$m2 mb=$m1; fi
  awk -v a="$ma" -v b="$mb" -v f="$(basename "$first")" \
    'BEGIN { printf "%s first: A %d us, B %d us, A/B %.3f\n", f, a, b, a / b }'
done
