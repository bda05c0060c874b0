#!/usr/bin/env bash
# Builds Kelvo, makes a sample database afresh and toggles its sample agent.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo
# A build tree of its own: the demo needs neither the tests (nor GoogleTest) nor warnings as
# errors, and build/ keeps whatever its user configured there.
tree=build-demo
bash scripts/build.sh "$tree" -DKELVO_TESTS=OFF -DKELVO_WERROR=OFF -- kelvo notesdb

export NNOTES_DATA="$PWD/$tree/demo"
mkdir -p "$NNOTES_DATA"
rm -f "$NNOTES_DATA/sample.db"
bin=$tree/bin
$bin/notesdb create sample.db
$bin/notesdb add-agent sample.db "Nightly Report|nightly" --trigger 1 --flags "ZB"
$bin/notesdb add-agent sample.db "Archive" --trigger 0 --flags "E"

echo "== agents before"
$bin/notesdb agents sample.db
echo "== kelvo -d sample.db -a \"Nightly Report\" --toggle"
status=0
$bin/kelvo -d sample.db -a "Nightly Report" --toggle || status=$?
echo "== exit code $status; agents after"
$bin/notesdb agents sample.db
exit "$status"
