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

bash scripts/setup.sh bench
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

# The floor: one row of the stand-in's items table, the agent's flags, toggled as kelvo's save
# toggles it (an update that stores the same bytes again writes nothing), with the note id and the
# item name bound as parameters. The shell's tokenizer takes off the double quotes, so the name
# reaches SQL as the quoted text '$AssistFlags'.
floor_args() {  # floor_args DB NOTE-ID
  floor=(sqlite3 "$1" ".parameter set @note $2" ".parameter set @name \"'\$AssistFlags'\""
         "UPDATE items SET value = CASE WHEN value = CAST('E' AS BLOB) THEN CAST('' AS BLOB)
            ELSE CAST('E' AS BLOB) END WHERE note_id = @note AND name = @name;")
}

value() {  # value KEY "key=value key=value ..."
  sed -n "s/.*\\b$1=\\([0-9]*\\).*/\\1/p" <<<"$2"
}

# Every command takes its turn in one loop, so a slow spell of the machine lands on all alike.
commands=()
for n in "${sizes[@]}"; do
  name=$(target "$n")
  id=$("$bin/notesdb" show "agents-$n.db" "$name" | sed -n 's/^id\t//p')
  floor_args "$data/agents-$n.db" "$id"
  commands+=("$bin/kelvo" -d "agents-$n.db" -a "$name" --toggle -- "${floor[@]}" --)
done
unset 'commands[${#commands[@]}-1]'
out=$("$bin/kelvo_measure" "$runs" "$warmup" "${commands[@]}") || {
  echo "bench: some timed run did not exit 0:" >&2
  echo "$out" >&2
  exit 1
}

declare -A kelvo_us floor_us rss_kib
line=1
for n in "${sizes[@]}"; do
  kelvo_line=$(sed -n "${line}p" <<<"$out")
  kelvo_us[$n]=$(value median_us "$kelvo_line")
  rss_kib[$n]=$(value max_rss_kib "$kelvo_line")
  floor_us[$n]=$(value median_us "$(sed -n "$((line + 1))p" <<<"$out")")
  line=$((line + 2))
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-10s %12s %12s %14s %12s\n' agents "kelvo (us)" "floor (us)" "kelvo/floor" "peak (KiB)"
for n in "${sizes[@]}"; do
  printf '%-10s %12s %12s %14s %12s\n' "$n" "${kelvo_us[$n]}" "${floor_us[$n]}" \
    "$(ratio "${kelvo_us[$n]}" "${floor_us[$n]}")" "${rss_kib[$n]}"
done
verdict() { awk -v v="$1" -v most="$2" 'BEGIN { print (v <= most ? "met" : "NOT met") }'; }
scale=$(ratio "${kelvo_us[100000]}" "${kelvo_us[10]}")
echo "kelvo at 100000 / kelvo at 10: $scale (goal <= 1.15: $(verdict "$scale" 1.15))"
worst_floor=0
worst_rss=0
for n in "${sizes[@]}"; do
  worst_floor=$(awk -v a="$worst_floor" -v b="$(ratio "${kelvo_us[$n]}" "${floor_us[$n]}")" \
    'BEGIN { print (b > a ? b : a) }')
  (( rss_kib[$n] > worst_rss )) && worst_rss=${rss_kib[$n]}
done
echo "kelvo / floor, worst size: $worst_floor (goal <= 1.30: $(verdict "$worst_floor" 1.30))"
echo "peak memory, worst size: $worst_rss KiB (goal < 8192 KiB: $(verdict "$worst_rss" 8191))"
