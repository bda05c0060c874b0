#!/usr/bin/env bash
# Makes the database target's seeds in fuzz/corpus/database: small stand-in databases that hold
# the agent "Nightly Report", as notesdb makes them, then rewritten with 512-byte pages so that
# each seed stays a few KiB and a mutation lands on structure more often than on padding.
#   fuzz/make_db_seeds.sh [NOTESDB]     (default: build/bin/notesdb; needs the sqlite3 shell)
set -euo pipefail
cd "$(dirname "$0")/.."
notesdb=$(realpath "${1:-build/bin/notesdb}")
out=$PWD/fuzz/corpus/database
[ -x "$notesdb" ] || { echo "make_db_seeds: no notesdb at $notesdb (build it first)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "make_db_seeds: the sqlite3 shell is needed" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
export NNOTES_DATA=$work

# A fresh database with the agent as add-agent makes it: scheduled, no flags, with its info.
"$notesdb" create fresh
"$notesdb" add-agent fresh "Nightly Report"

# Other agents and documents around it; this one is enabled, so a toggle disables it.
"$notesdb" create many_notes
"$notesdb" add-agent many_notes "Cleanup" --flags E
"$notesdb" populate many_notes 3 4
"$notesdb" add-agent many_notes "Nightly Report" --flags ZE
"$notesdb" add-agent many_notes "Weekly" --trigger 0

# Items of every type, the flags a text list among them.
"$notesdb" create typed_items
"$notesdb" add-agent typed_items "Nightly Report" --flags A
"$notesdb" set-item typed_items "Nightly Report" Recipients --text-list "ops;dev;qa"
"$notesdb" set-item typed_items "Nightly Report" Retries --number 3
"$notesdb" set-item typed_items "Nightly Report" Body --text $'first line\nsecond line'
"$notesdb" set-item typed_items "Nightly Report" '$AssistFlags' --text-list "D;E"

# Found through an alias only (no title matches exactly), beside a near miss; no flags item.
"$notesdb" create aliases
"$notesdb" add-agent aliases "Nightly|Nightly Report|nr" --no-flags
"$notesdb" add-agent aliases "Nightly Reports|report" --flags E

mkdir -p "$out"
for seed in fresh many_notes typed_items aliases; do
  sqlite3 "$seed" "PRAGMA page_size = 512; VACUUM;"
  cp "$seed" "$out/$seed"
done
ls -l "$out"
