#!/usr/bin/env bash
# The benchmark, in one command: bash bench/run.sh [RUNS]
#
# Builds a release tree of its own (build-bench/), makes databases of 10, 1,000 and 100,000
# scheduled agents (each with as many other notes), and times `kelvo --toggle` on one agent of
# each: the median of RUNS runs (default 30) after a warm-up. For the floor, the sqlite3 shell
# makes one equivalent single-row update (the agent's flags item, bound by note id and item name)
# on the same file. Prints the medians, the ratios and kelvo's peak resident size at every size.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-30}
warmup=5
sizes=(10 1000 100000)

bash scripts/setup.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target kelvo notesdb kelvo_measure >/dev/null

bin=$PWD/build-bench/bin
data=$PWD/build-bench/bench-data
rm -rf "$data"
mkdir -p "$data"
export NNOTES_DATA=$data
unset NNOTES_FAULTS NNOTES_TRACE NNOTES_LOG

# The agent in the middle of each database, so neither end of an index is favoured.
target() { echo "Agent $(( $1 / 2 ))"; }

for n in "${sizes[@]}"; do
  "$bin/notesdb" create "agents-$n.db"
  "$bin/notesdb" populate "agents-$n.db" "$n" "$n"
done

# One row of the stand-in's items table, as kelvo's save ends up writing it.
floor_update() {
  local db=$1 id=$2
  sqlite3 "$db" \
    ".parameter set @note $id" \
    ".parameter set @name '\$AssistFlags'" \
    "UPDATE items SET value = CAST('E' AS BLOB) WHERE note_id = @note AND name = @name;"
}

value() {  # value KEY "key=value key=value ..."
  sed -n "s/.*\\b$1=\\([0-9]*\\).*/\\1/p" <<<"$2"
}

declare -A kelvo_us floor_us rss_kib
for n in "${sizes[@]}"; do
  db="$data/agents-$n.db"
  name=$(target "$n")
  id=$("$bin/notesdb" show "$db" "$name" | sed -n 's/^id\t//p')
  out=$("$bin/kelvo_measure" "$runs" "$warmup" "$bin/kelvo" -d "agents-$n.db" -a "$name" --toggle)
  kelvo_us[$n]=$(value median_us "$out")
  rss_kib[$n]=$(value max_rss_kib "$out")
  export -f floor_update
  out=$("$bin/kelvo_measure" "$runs" "$warmup" bash -c 'floor_update "$0" "$1"' "$db" "$id")
  floor_us[$n]=$(value median_us "$out")
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-10s %12s %12s %14s %12s\n' agents "kelvo (us)" "floor (us)" "kelvo/floor" "peak (KiB)"
for n in "${sizes[@]}"; do
  printf '%-10s %12s %12s %14s %12s\n' "$n" "${kelvo_us[$n]}" "${floor_us[$n]}" \
    "$(ratio "${kelvo_us[$n]}" "${floor_us[$n]}")" "${rss_kib[$n]}"
done
echo "kelvo at 100000 / kelvo at 10: $(ratio "${kelvo_us[100000]}" "${kelvo_us[10]}")"
echo "goals: that ratio <= 1.15, kelvo/floor <= 1.30, peak < 8192 KiB"
