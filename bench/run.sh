#!/usr/bin/env bash
# The benchmark, in one command: bash bench/run.sh [RUNS]
#
# Builds a release tree of its own (build-bench/) and keeps databases of 10, 1,000, 100,000 and
# 1,000,000 scheduled agents (each with as many other notes) in build-bench/bench-data/, made once
# and made again only when they are missing, damaged, or of another schema than the freshly built
# notesdb makes. Times `kelvo --toggle` on one agent of each: the median of RUNS runs (default
# 100; a run takes some milliseconds, and fewer leave the ratio between sizes to chance) after a
# warm-up of 10. For the floor, the sqlite3 shell makes one equivalent single-row update (the
# agent's flags item, bound by note id and item name) on the same file. Prints the medians, the
# ratios and the peak resident sizes; the instructions of one run of each under callgrind, when
# valgrind is installed; and the runtime's own counters of one run (NNOTES_STATS), when the
# runtime reports them. Each goal gets a verdict; the exit code is not 0 only when a timed run
# failed.
#
# BENCH_SIZES="10 1000" bash bench/run.sh measures other sizes (each at least 4), for a quick look.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-100}
warmup=10
read -r -a sizes <<<"${BENCH_SIZES:-10 1000 100000 1000000}"
for n in "${sizes[@]}"; do
  if ! [[ $n =~ ^[0-9]+$ ]] || (( n < 4 )); then
    echo "bench: each size must be a whole number of at least 4, got '$n'" >&2
    exit 2
  fi
done
smallest=$(printf '%s\n' "${sizes[@]}" | sort -n | head -n 1)
largest=$(printf '%s\n' "${sizes[@]}" | sort -n | tail -n 1)

bash scripts/setup.sh bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" --target kelvo notesdb kelvo_measure >/dev/null

bin=$PWD/build-bench/bin
data=$PWD/build-bench/bench-data
mkdir -p "$data"
export NNOTES_DATA=$data
unset NNOTES_FAULTS NNOTES_TRACE NNOTES_LOG NNOTES_STATS NNOTES_CRASH_POINT
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

now() { echo "$EPOCHREALTIME"; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# The agent in the middle of each database, so neither end of an index is favoured.
target() { echo "Agent $(( $1 / 2 ))"; }

# --- the kept databases ---------------------------------------------------------------------------

# What a database's make depends on, short of its rows: the schema as SQLite keeps it, the file's
# own settings, the meta row, and what populate stores for an agent ("Agent 1" is never the one
# toggled). Only the first pages are read, whatever the size. A database is opened through the
# runtime (notesdb) before this, so that whatever the runtime does to a file on opening it (rolling
# back a journal left behind, say) is already done.
fingerprint() {  # fingerprint DB-PATH
  {
    sqlite3 "$1" .schema 'PRAGMA page_size' 'PRAGMA auto_vacuum' 'PRAGMA encoding' \
      'PRAGMA user_version' 'PRAGMA application_id' 'PRAGMA journal_mode' 'SELECT * FROM meta'
    "$bin/notesdb" items "$1" "Agent 1"
  } | sha256sum | cut -d' ' -f1
}

# The fingerprint every kept database must have: that of a tiny one made now by this notesdb.
"$bin/notesdb" create "$scratch/fresh.db"
"$bin/notesdb" populate "$scratch/fresh.db" 1 1
"$bin/notesdb" agents "$scratch/fresh.db" >/dev/null
schema=$(fingerprint "$scratch/fresh.db")

stamp_of() { echo "agents=$1 docs=$1 fingerprint=$schema"; }

# Why the kept database of n agents cannot be used, or nothing when it can. The stamp is written
# only once a database is complete, so a make that was cut short never counts.
unusable() {  # unusable N
  local db=$data/agents-$1.db
  [ -f "$db" ] || { echo "missing"; return; }
  [ "$(cat "$db.stamp" 2>/dev/null)" = "$(stamp_of "$1")" ] ||
    { echo "made by another schema, or never finished"; return; }
  "$bin/notesdb" show "$db" "$(target "$1")" >/dev/null 2>&1 &&
    "$bin/notesdb" show "$db" "Agent $1" >/dev/null 2>&1 ||
    { echo "damaged: its agents are not there"; return; }
  [ "$(fingerprint "$db" 2>/dev/null)" = "$schema" ] || { echo "its schema changed"; return; }
  [ "$(sqlite3 "$db" 'PRAGMA quick_check' 2>&1)" = "ok" ] || { echo "damaged"; return; }
}

# Made under a name of its own and renamed when complete (with no journal left), so the kept name
# only ever holds a finished database.
make_db() {  # make_db N
  local db=$data/agents-$1.db making=$data/making-agents-$1.db start
  rm -f "$db" "$db-journal" "$db.stamp" "$making" "$making-journal"
  start=$(now)
  "$bin/notesdb" create "$making"
  "$bin/notesdb" populate "$making" "$1" "$1"
  mv "$making" "$db"
  stamp_of "$1" >"$db.stamp"
  echo "bench: made agents-$1.db in $(seconds_since "$start") s" \
    "($(numfmt --to=iec-i --suffix=B "$(stat -c %s "$db")"))"
}

for n in "${sizes[@]}"; do
  start=$(now)
  why=$(unusable "$n")
  if [ -n "$why" ]; then
    echo "bench: making agents-$n.db: $why"
    make_db "$n"
  else
    echo "bench: kept agents-$n.db (checked in $(seconds_since "$start") s)"
  fi
done

# --- the commands ---------------------------------------------------------------------------------

# The floor: one row of the stand-in's items table, the agent's flags, toggled as kelvo's save
# toggles it (an update that stores the same bytes again writes nothing), with the note id and the
# item name bound as parameters. The shell's tokenizer takes off the double quotes, so the name
# reaches SQL as the quoted text '$AssistFlags'.
floor_args() {  # floor_args DB NOTE-ID
  floor=(sqlite3 "$1" ".parameter set @note $2" ".parameter set @name \"'\$AssistFlags'\""
         "UPDATE items SET value = CASE WHEN value = CAST('E' AS BLOB) THEN CAST('' AS BLOB)
            ELSE CAST('E' AS BLOB) END WHERE note_id = @note AND name = @name;")
}

kelvo_args() {  # kelvo_args N
  kelvo=("$bin/kelvo" -d "agents-$1.db" -a "$(target "$1")" --toggle)
}

value() {  # value KEY "key=value key=value ..."
  sed -n "s/.*\\b$1=\\([0-9]*\\).*/\\1/p" <<<"$2"
}

declare -A note_id
for n in "${sizes[@]}"; do
  note_id[$n]=$("$bin/notesdb" show "agents-$n.db" "$(target "$n")" | sed -n 's/^id\t//p')
done

# --- timing ---------------------------------------------------------------------------------------

# Every command takes its turn in one loop, so a slow spell of the machine lands on all alike.
commands=()
labels=()
for n in "${sizes[@]}"; do
  kelvo_args "$n"
  floor_args "$data/agents-$n.db" "${note_id[$n]}"
  commands+=("${kelvo[@]}" -- "${floor[@]}" --)
  labels+=("kelvo at $n" "floor at $n")
done
unset 'commands[${#commands[@]}-1]'
# A busy machine stretches every median alike; the ratios suffer less.
echo "bench: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before timing"
out=$("$bin/kelvo_measure" "$runs" "$warmup" "${commands[@]}") || {
  echo "bench: some timed run did not exit 0:" >&2
  paste -d ' ' <(printf '%s:\n' "${labels[@]}") <(echo "$out") >&2
  exit 1
}

declare -A kelvo_us floor_us kelvo_rss floor_rss
line=1
for n in "${sizes[@]}"; do
  kelvo_line=$(sed -n "${line}p" <<<"$out")
  floor_line=$(sed -n "$((line + 1))p" <<<"$out")
  kelvo_us[$n]=$(value median_us "$kelvo_line")
  kelvo_rss[$n]=$(value max_rss_kib "$kelvo_line")
  floor_us[$n]=$(value median_us "$floor_line")
  floor_rss[$n]=$(value max_rss_kib "$floor_line")
  line=$((line + 2))
done

# --- instructions ---------------------------------------------------------------------------------

# Callgrind's total of instructions executed (Ir) for one run, from exec to exit: the dynamic
# loader, the libraries and the program alike. Untimed; its toggle counts like any other.
declare -A kelvo_ir floor_ir
instructions() {  # instructions COMMAND... -> the total, or "failed"
  local file=$scratch/callgrind.out log=$scratch/callgrind.log total=""
  rm -f "$file"
  if valgrind --tool=callgrind --callgrind-out-file="$file" "$@" >/dev/null 2>"$log"; then
    total=$(sed -n 's/^summary: *\([0-9][0-9]*\)$/\1/p' "$file" 2>/dev/null | head -n 1)
  fi
  if [ -z "$total" ]; then
    echo "bench: no instruction count for: $*" >&2
    tail -n 3 "$log" >&2
    total=failed
  fi
  echo "$total"
}
have_valgrind=no
command -v valgrind >/dev/null 2>&1 && have_valgrind=yes
for n in "${sizes[@]}"; do
  if [ "$have_valgrind" = yes ]; then
    kelvo_args "$n"
    floor_args "$data/agents-$n.db" "${note_id[$n]}"
    kelvo_ir[$n]=$(instructions "${kelvo[@]}")
    floor_ir[$n]=$(instructions "${floor[@]}")
  else
    kelvo_ir[$n]=-
    floor_ir[$n]=-
  fi
done

# --- the runtime's own counters -------------------------------------------------------------------

# A runtime that counts appends one line of key=value fields (sql_prepared=N sql_locks=M ...) to
# the file NNOTES_STATS names when it stops. One more untimed run per size; every field is shown.
declare -A counters
for n in "${sizes[@]}"; do
  kelvo_args "$n"
  stats=$scratch/stats-$n
  rm -f "$stats"
  if ! NNOTES_STATS=$stats "${kelvo[@]}" >/dev/null 2>&1; then
    counters[$n]="the counted run failed"
  elif [ ! -s "$stats" ]; then
    counters[$n]="not reported by this build"
  else
    fields=$(grep '=' "$stats" | tail -n 1 | grep -oE '[^[:space:]=]+=[^[:space:]]*' |
               paste -sd ' ' || true)
    counters[$n]=${fields:-"not reported by this build"}
  fi
done

# --- report ---------------------------------------------------------------------------------------

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v most="$2" 'BEGIN { print (v <= most ? "met" : "NOT met") }'; }
millions() { awk -v v="$1" 'BEGIN { printf "%.2f M", v / 1000000 }'; }

printf '%-8s %11s %11s %12s %12s %12s %11s %11s\n' agents "kelvo (us)" "floor (us)" \
  "kelvo/floor" "kelvo Ir" "floor Ir" "kelvo KiB" "floor KiB"
for n in "${sizes[@]}"; do
  printf '%-8s %11s %11s %12s %12s %12s %11s %11s\n' "$n" "${kelvo_us[$n]}" "${floor_us[$n]}" \
    "$(ratio "${kelvo_us[$n]}" "${floor_us[$n]}")" "${kelvo_ir[$n]}" "${floor_ir[$n]}" \
    "${kelvo_rss[$n]}" "${floor_rss[$n]}"
done
echo "(medians of $runs runs after $warmup to warm up; Ir: instructions of one run under" \
  "callgrind; KiB: the largest peak resident size of any timed run)"
[ "$have_valgrind" = yes ] ||
  echo "instructions: not measured, valgrind is not installed (apt-get install valgrind)"
echo "runtime counters of one kelvo run (NNOTES_STATS):"
for n in "${sizes[@]}"; do
  printf '  %-8s %s\n' "$n" "${counters[$n]}"
done

worst_floor=0
worst_rss=0
worst_ir=0
ir_measured=yes
for n in "${sizes[@]}"; do
  worst_floor=$(awk -v a="$worst_floor" -v b="$(ratio "${kelvo_us[$n]}" "${floor_us[$n]}")" \
    'BEGIN { print (b > a ? b : a) }')
  (( kelvo_rss[$n] > worst_rss )) && worst_rss=${kelvo_rss[$n]}
  if [[ ${kelvo_ir[$n]} =~ ^[0-9]+$ ]]; then
    (( kelvo_ir[$n] > worst_ir )) && worst_ir=${kelvo_ir[$n]}
  else
    ir_measured=no
  fi
done
scale=$(ratio "${kelvo_us[$largest]}" "${kelvo_us[$smallest]}")
echo "kelvo / floor, worst size: $worst_floor (goal <= 0.90: $(verdict "$worst_floor" 0.90))"
echo "kelvo at $largest / kelvo at $smallest: $scale (goal <= 1.05: $(verdict "$scale" 1.05))"
if [ "$ir_measured" = yes ]; then
  echo "instructions of one run, worst size: $(millions "$worst_ir") (goal <= 2.00 M:" \
    "$(verdict "$worst_ir" 2000000))"
elif [ "$have_valgrind" = yes ]; then
  echo "instructions of one run: not measured, a run under callgrind failed" \
    "(goal <= 2.00 M: unknown)"
else
  echo "instructions of one run: not measured, no valgrind (goal <= 2.00 M: unknown)"
fi
echo "peak memory, worst size: $worst_rss KiB (goal < 6144 KiB: $(verdict "$worst_rss" 6143))"
