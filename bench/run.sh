#!/usr/bin/env bash
# The benchmark, in one command: bash bench/run.sh [RUNS]
#
# Builds a release tree of its own (build-bench/) and keeps its databases in
# build-bench/bench-data/, made once and made again only when they are missing, damaged, or of
# another schema than the freshly built notesdb makes:
#   agent counts  10, 1,000, 100,000 and 1,000,000 scheduled agents (each with as many other
#                 notes), every agent with the 3 items populate gives it;
#   note sizes    1,000 agents, the toggled agent's note with 100 or 1,000 items, or with one
#                 text item of 64 KiB beside its 3; its 3-item base is the 1,000-agent database.
# Times three commands on the agent in the middle of each: `kelvo --toggle`; the floor, the
# sqlite3 shell's one equivalent single-row update (the agent's flags item, bound by note id and
# item name); and the limit, kelvo_limit, the same toggle as kelvo's, with its checks and its
# verified write, written by hand on SQLite alone. Each gets the median of RUNS runs (default 100;
# a run takes some milliseconds, and fewer leave the ratios to chance) after a warm-up of 10, all
# commands taking turns in one loop. Prints the medians, the ratios and the peak resident sizes;
# the instructions of one run of each under callgrind, when valgrind is installed; and the
# runtime's own counters of one kelvo run (NNOTES_STATS), when the runtime reports them. Each goal
# gets a verdict; the exit code is not 0 only when a timed run failed.
#
# For a quick look, pick the cases:
#   BENCH_SIZES="10 1000"   the agent counts (each at least 4); empty for none
#   BENCH_NOTES="1000"      the note sizes, of 100, 1000 and 64KiB; empty for none
# Any note size brings the 1,000-agent case with it, as its base.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-100}
warmup=10
read -r -a sizes <<<"${BENCH_SIZES-10 1000 100000 1000000}"
read -r -a notes <<<"${BENCH_NOTES-100 1000 64KiB}"
for n in "${sizes[@]}"; do
  if ! [[ $n =~ ^[0-9]+$ ]] || (( n < 4 )); then
    echo "bench: each size must be a whole number of at least 4, got '$n'" >&2
    exit 2
  fi
done
for w in "${notes[@]}"; do
  if ! [[ $w =~ ^(100|1000|64KiB)$ ]]; then
    echo "bench: each note size must be 100, 1000 or 64KiB, got '$w'" >&2
    exit 2
  fi
done
# The note sizes are made at 1,000 agents and judged against its 3 items.
note_agents=1000
if (( ${#notes[@]} > 0 )) && [[ " ${sizes[*]} " != *" $note_agents "* ]]; then
  sizes+=("$note_agents")
fi
if (( ${#sizes[@]} == 0 )); then
  echo "bench: nothing to measure: BENCH_SIZES and BENCH_NOTES are both empty" >&2
  exit 2
fi
mapfile -t sizes < <(printf '%s\n' "${sizes[@]}" | sort -nu)
(( ${#notes[@]} == 0 )) || mapfile -t notes < <(printf '%s\n' "${notes[@]}" | awk '!seen[$0]++')
smallest=${sizes[0]}
largest=${sizes[-1]}

bash scripts/setup.sh bench
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=OFF -DKELVO_BENCH=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target kelvo notesdb kelvo_measure kelvo_limit >/dev/null

bin=$PWD/build-bench/bin
data=$PWD/build-bench/bench-data
mkdir -p "$data"
export NNOTES_DATA=$data
unset NNOTES_FAULTS NNOTES_TRACE NNOTES_LOG NNOTES_STATS NNOTES_CRASH_POINT
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

now() { echo "$EPOCHREALTIME"; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

# --- the cases ------------------------------------------------------------------------------------

# A case is one database and the agent toggled in it: the one in the middle, so that neither end
# of an index is favoured.
cases=()
declare -A file_of label_of agents_of target_of
for n in "${sizes[@]}"; do
  cases+=("agents-$n")
  file_of[agents-$n]=agents-$n.db
  label_of[agents-$n]="$n agents"
  agents_of[agents-$n]=$n
done
note_case() {  # note_case NOTE-SIZE -> its case
  if [ "$1" = 64KiB ]; then echo "item-$1"; else echo "items-$1"; fi
}
for w in "${notes[@]}"; do
  c=$(note_case "$w")
  label_of[$c]="$w items"
  [ "$w" = 64KiB ] && label_of[$c]="$w item"
  cases+=("$c")
  file_of[$c]=$c.db
  agents_of[$c]=$note_agents
done
for c in "${cases[@]}"; do
  target_of[$c]="Agent $(( ${agents_of[$c]} / 2 ))"
done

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

# The items a note size adds to its agent, as a user would add them: one set-item each, with
# plain names (set-item reads a name it does not find back through escapes).
item_name() { printf 'Item %04d' "$1"; }
item_value() { printf 'Value of item %04d, some dozens of bytes long' "$1"; }
large_text() {  # 65,536 bytes of plain text
  local line="A large text item, made for the benchmark out of one line repeated. " text=""
  while (( ${#text} < 65536 )); do
    text+=$line
  done
  printf '%s' "${text:0:65536}"
}
add_items() {  # add_items DB CASE
  local i
  case $2 in
    items-*)
      for (( i = 1; i <= ${2#items-} - 3; i++ )); do
        "$bin/notesdb" set-item "$1" "${target_of[$2]}" "$(item_name "$i")" \
          --text "$(item_value "$i")"
      done ;;
    item-64KiB)
      "$bin/notesdb" set-item "$1" "${target_of[$2]}" "$(item_name 1)" --text "$(large_text)" ;;
  esac
}
recipe=$(declare -f item_name item_value large_text add_items | sha256sum | cut -d' ' -f1)

stamp_of() {  # stamp_of CASE
  case $1 in
    agents-*) echo "agents=${agents_of[$1]} docs=${agents_of[$1]} fingerprint=$schema" ;;
    *) echo "agents=$note_agents docs=$note_agents $1 recipe=$recipe fingerprint=$schema" ;;
  esac
}

# The toggled agent's note as it must be: how many items, and the longest value. A toggle moves
# and rewrites the flags only, which never make the longest value.
shape_of() {  # shape_of DB-PATH AGENT
  "$bin/notesdb" items "$1" "$2" |
    awk -F'\t' '{ if (length($3) > longest) longest = length($3) } END { print NR, longest + 0 }'
}
expected_shape() {  # expected_shape CASE
  case $1 in
    agents-*) echo "3 1" ;;
    items-*) local v; v=$(item_value 1); echo "${1#items-} ${#v}" ;;
    item-64KiB) echo "4 65536" ;;
  esac
}

# Why the kept database of a case cannot be used, or nothing when it can. The stamp is written
# only once a database is complete, so a make that was cut short never counts.
unusable() {  # unusable CASE
  local db=$data/${file_of[$1]}
  [ -f "$db" ] || { echo "missing"; return; }
  [ "$(cat "$db.stamp" 2>/dev/null)" = "$(stamp_of "$1")" ] ||
    { echo "made by another schema or recipe, or never finished"; return; }
  "$bin/notesdb" show "$db" "${target_of[$1]}" >/dev/null 2>&1 &&
    "$bin/notesdb" show "$db" "Agent ${agents_of[$1]}" >/dev/null 2>&1 ||
    { echo "damaged: its agents are not there"; return; }
  [ "$(shape_of "$db" "${target_of[$1]}" 2>/dev/null)" = "$(expected_shape "$1")" ] ||
    { echo "damaged: its agent's note is not as made"; return; }
  [ "$(fingerprint "$db" 2>/dev/null)" = "$schema" ] || { echo "its schema changed"; return; }
  [ "$(sqlite3 "$db" 'PRAGMA quick_check' 2>&1)" = "ok" ] || { echo "damaged"; return; }
}

# Made under a name of its own and renamed when complete (with no journal left), so the kept name
# only ever holds a finished database.
make_db() {  # make_db CASE
  local db=$data/${file_of[$1]} making=$data/making-${file_of[$1]} start
  rm -f "$db" "$db-journal" "$db.stamp" "$making" "$making-journal"
  start=$(now)
  "$bin/notesdb" create "$making"
  "$bin/notesdb" populate "$making" "${agents_of[$1]}" "${agents_of[$1]}"
  add_items "$making" "$1"
  mv "$making" "$db"
  stamp_of "$1" >"$db.stamp"
  echo "bench: made ${file_of[$1]} in $(seconds_since "$start") s" \
    "($(numfmt --to=iec-i --suffix=B "$(stat -c %s "$db")"))"
}

for c in "${cases[@]}"; do
  start=$(now)
  why=$(unusable "$c")
  if [ -n "$why" ]; then
    echo "bench: making ${file_of[$c]}: $why"
    make_db "$c"
  else
    echo "bench: kept ${file_of[$c]} (checked in $(seconds_since "$start") s)"
  fi
done

# --- the commands ---------------------------------------------------------------------------------

# The floor: one row of the stand-in's items table, the agent's flags, toggled as kelvo's save
# toggles it (an update that stores the same bytes again writes nothing), with the note id and the
# item name bound as parameters. The shell's tokenizer takes off the double quotes, so the name
# reaches SQL as the quoted text '$AssistFlags'.
floor_args() {  # floor_args CASE
  floor=(sqlite3 "$data/${file_of[$1]}" ".parameter set @note ${note_id[$1]}"
         ".parameter set @name \"'\$AssistFlags'\""
         "UPDATE items SET value = CASE WHEN value = CAST('E' AS BLOB) THEN CAST('' AS BLOB)
            ELSE CAST('E' AS BLOB) END WHERE note_id = @note AND name = @name;")
}

kelvo_args() {  # kelvo_args CASE
  kelvo=("$bin/kelvo" -d "${file_of[$1]}" -a "${target_of[$1]}" --toggle)
}

limit_args() {  # limit_args CASE
  limit=("$bin/kelvo_limit" "$data/${file_of[$1]}" "${target_of[$1]}")
}

value() {  # value KEY "key=value key=value ..."
  sed -n "s/.*\\b$1=\\([0-9]*\\).*/\\1/p" <<<"$2"
}

declare -A note_id
for c in "${cases[@]}"; do
  note_id[$c]=$("$bin/notesdb" show "${file_of[$c]}" "${target_of[$c]}" | sed -n 's/^id\t//p')
done

# --- timing ---------------------------------------------------------------------------------------

# Every command takes its turn in one loop, so a slow spell of the machine lands on all alike.
commands=()
labels=()
for c in "${cases[@]}"; do
  kelvo_args "$c"
  floor_args "$c"
  limit_args "$c"
  commands+=("${kelvo[@]}" -- "${floor[@]}" -- "${limit[@]}" --)
  labels+=("kelvo at ${label_of[$c]}" "floor at ${label_of[$c]}" "limit at ${label_of[$c]}")
done
unset 'commands[${#commands[@]}-1]'
# How the system holds a program file's pages moves a run by several percent, the larger program
# more: one that the linker has just written, or that was copied a moment ago, is held otherwise
# than one read from the disk. So each program's files are written out and let go from the page
# cache (as far as the system lets a user), and the first warm-up run reads them back from the
# disk, as an installed program is read after a restart: kelvo and the limit program, the shell
# and the libraries it loads.
shell=$(command -v sqlite3)
for file in "$bin/kelvo" "$bin/kelvo_limit" "$shell" $(ldd "$shell" | awk '$3 ~ /^\// { print $3 }'); do
  sync "$file" 2>/dev/null || true
  dd if="$file" iflag=nocache count=0 status=none 2>/dev/null || true
done
# A busy machine stretches every median alike; the ratios suffer less.
echo "bench: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) before timing"
out=$("$bin/kelvo_measure" "$runs" "$warmup" "${commands[@]}") || {
  echo "bench: some timed run did not exit 0:" >&2
  paste -d ' ' <(printf '%s:\n' "${labels[@]}") <(echo "$out") >&2
  exit 1
}

declare -A us rss
line=1
for c in "${cases[@]}"; do
  for who in kelvo floor limit; do
    result=$(sed -n "${line}p" <<<"$out")
    us[$who,$c]=$(value median_us "$result")
    rss[$who,$c]=$(value max_rss_kib "$result")
    line=$((line + 1))
  done
done

# --- instructions ---------------------------------------------------------------------------------

# Callgrind's total of instructions executed (Ir) for one run, from exec to exit: the dynamic
# loader, the libraries and the program alike. Untimed; its toggle counts like any other.
declare -A ir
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
for c in "${cases[@]}"; do
  kelvo_args "$c"
  floor_args "$c"
  limit_args "$c"
  if [ "$have_valgrind" = yes ]; then
    ir[kelvo,$c]=$(instructions "${kelvo[@]}")
    ir[floor,$c]=$(instructions "${floor[@]}")
    ir[limit,$c]=$(instructions "${limit[@]}")
  else
    ir[kelvo,$c]=-
    ir[floor,$c]=-
    ir[limit,$c]=-
  fi
done

# --- the runtime's own counters -------------------------------------------------------------------

# A runtime that counts appends one line of key=value fields (sql_prepared=N sql_locks=M ...) to
# the file NNOTES_STATS names when it stops. One more untimed run per case; every field is shown.
declare -A counters
for c in "${cases[@]}"; do
  kelvo_args "$c"
  stats=$scratch/stats-$c
  rm -f "$stats"
  if ! NNOTES_STATS=$stats "${kelvo[@]}" >/dev/null 2>&1; then
    counters[$c]="the counted run failed"
  elif [ ! -s "$stats" ]; then
    counters[$c]="not reported by this build"
  else
    fields=$(grep '=' "$stats" | tail -n 1 | grep -oE '[^[:space:]=]+=[^[:space:]]*' |
               paste -sd ' ' || true)
    counters[$c]=${fields:-"not reported by this build"}
  fi
done

# --- report ---------------------------------------------------------------------------------------

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v most="$2" 'BEGIN { print (v <= most ? "met" : "NOT met") }'; }
millions() { awk -v v="$1" 'BEGIN { printf "%.2f M", v / 1000000 }'; }

row() {
  printf '%-15s %8s %8s %8s %7s %7s %9s %9s %9s %7s %7s %7s\n' "$@"
}
row case "kelvo us" "floor us" "limit us" k/floor k/limit "kelvo Ir" "floor Ir" "limit Ir" \
  "kel KiB" "flo KiB" "lim KiB"
for c in "${cases[@]}"; do
  row "${label_of[$c]}" "${us[kelvo,$c]}" "${us[floor,$c]}" "${us[limit,$c]}" \
    "$(ratio "${us[kelvo,$c]}" "${us[floor,$c]}")" "$(ratio "${us[kelvo,$c]}" "${us[limit,$c]}")" \
    "${ir[kelvo,$c]}" "${ir[floor,$c]}" "${ir[limit,$c]}" \
    "${rss[kelvo,$c]}" "${rss[floor,$c]}" "${rss[limit,$c]}"
done
echo "(every agent case with 3 items in its note, every items case at $note_agents agents;" \
  "us: medians of $runs runs after $warmup to warm up; Ir: instructions of one run under" \
  "callgrind; KiB: the largest peak resident size of any timed run)"
[ "$have_valgrind" = yes ] ||
  echo "instructions: not measured, valgrind is not installed (apt-get install valgrind)"
echo "runtime counters of one kelvo run (NNOTES_STATS):"
for c in "${cases[@]}"; do
  printf '  %-15s %s\n' "${label_of[$c]}" "${counters[$c]}"
done

# worst_of KIND CASE...: of the cases, the one with the largest kelvo/KIND ratio and that ratio,
# "CASE RATIO".
worst_of() {
  local who=$1 c best="" most=-1 r
  shift
  for c in "$@"; do
    [ -n "${us[kelvo,$c]:-}" ] || continue
    r=$(ratio "${us[kelvo,$c]}" "${us[$who,$c]}")
    if awk -v r="$r" -v m="$most" 'BEGIN { exit !(r > m) }'; then
      best=$c
      most=$r
    fi
  done
  echo "$best $most"
}
read -r c r <<<"$(worst_of limit "${cases[@]}")"
echo "kelvo / limit, worst case (${label_of[$c]}): $r (goal <= 1.05: $(verdict "$r" 1.05))"
small_cases=()
for n in "${sizes[@]}"; do
  small_cases+=("agents-$n")
done
[[ " ${notes[*]} " == *" 100 "* ]] && small_cases+=(items-100)
read -r c r <<<"$(worst_of floor "${small_cases[@]}")"
echo "kelvo / floor at 3 and 100 items, worst case (${label_of[$c]}): $r" \
  "(goal <= 0.70: $(verdict "$r" 0.70))"
for w in "${notes[@]}"; do
  c=$(note_case "$w")
  case $w in
    64KiB) r=$(ratio "${us[kelvo,$c]}" "${us[floor,$c]}")
           echo "kelvo / floor at ${label_of[$c]}: $r (goal <= 0.75: $(verdict "$r" 0.75))" ;;
    1000)  r=$(ratio "${us[kelvo,$c]}" "${us[floor,$c]}")
           echo "kelvo / floor at ${label_of[$c]}: $r (goal <= 0.80: $(verdict "$r" 0.80))" ;;
  esac
done
base=agents-$note_agents
for w in "${notes[@]}"; do
  c=$(note_case "$w")
  r=$(ratio "${us[kelvo,$c]}" "${us[kelvo,$base]}")
  case $w in
    100)   echo "kelvo at ${label_of[$c]} / kelvo at 3 items: $r (no goal)" ;;
    1000)  echo "kelvo at ${label_of[$c]} / kelvo at 3 items: $r (goal <= 1.25:" \
                "$(verdict "$r" 1.25))" ;;
    64KiB) echo "kelvo at ${label_of[$c]} / kelvo at 3 items: $r (goal <= 1.10:" \
                "$(verdict "$r" 1.10))" ;;
  esac
done
if (( largest > smallest )); then
  r=$(ratio "${us[kelvo,agents-$largest]}" "${us[kelvo,agents-$smallest]}")
  echo "kelvo at $largest agents / kelvo at $smallest: $r (goal <= 1.05: $(verdict "$r" 1.05))"
fi
# The limit program's instructions at 1,000 items, against a plain program doing the same save.
if [[ " ${notes[*]} " == *" 1000 "* ]]; then
  if [[ ${ir[limit,items-1000]} =~ ^[0-9]+$ ]]; then
    echo "instructions of one limit run, 1000 items: $(millions "${ir[limit,items-1000]}")" \
      "(goal <= 4.40 M: $(verdict "${ir[limit,items-1000]}" 4400000))"
  else
    echo "instructions of one limit run, 1000 items: not measured (goal <= 4.40 M: unknown)"
  fi
fi

worst_rss=0
for c in "${cases[@]}"; do
  (( ${rss[kelvo,$c]} > worst_rss )) && worst_rss=${rss[kelvo,$c]}
done
echo "peak memory of kelvo, worst case: $worst_rss KiB (goal < 3072 KiB:" \
  "$(verdict "$worst_rss" 3071))"
