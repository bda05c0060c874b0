#!/usr/bin/env bash
# Builds and runs every test, with warnings as errors, in four stages, each in a build tree of its
# own, so that build/ stays as its user configured it:
#   format      every C++ file as .clang-format says (clang-format 14, --dry-run -Werror); the
#               findings of a file it would change in build-format/
#   plain       the optimised build (Release, g++) of everything, the benchmark's programs
#               included, and every test, in build-test/
#   sanitizers  the same tests under AddressSanitizer and UBSan (RelWithDebInfo, clang++), in
#               build-asan/; so each compiler builds everything once
#   fuzz        the two libFuzzer targets (the option parser's and the database files'), 30
#               seconds each (RelWithDebInfo, clang++), in build-fuzz/
# Every stage runs, however the ones before it ended. The output ends with one line per stage,
# each followed by the first twenty tests that failed in it and the file with each one's whole
# output, or, for a build that failed, the file with the build's output and its first ten lines
# that name an error; and then the totals over all stages, "N passed, M failed". The exit code is
# 0 only when nothing failed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh test

jobs=$(nproc)
shown_failures=20
shown_build_errors=10
summary=()
total_passed=0
total_failed=0
total_skipped=0

# counts PASSED FAILED SKIPPED: "P passed, F failed", and ", S skipped" when any was.
counts() {
  if [ "$3" -eq 0 ]; then
    echo "$1 passed, $2 failed"
  else
    echo "$1 passed, $2 failed, $3 skipped"
  fi
}

# failed_tests LOG: the tests that ctest's output lists as failed, one name a line: the entries
# "N - NAME (REASON)" right below its "The following tests FAILED:".
failed_tests() {
  sed -E 's/\x1b\[[0-9;]*m//g' "$1" |
    awk '/^The following tests FAILED:$/ { listing = 1; next }
         listing && /^[[:space:]]+[0-9]+ - / { print; next }
         { listing = 0 }' |
    sed -E 's/^[[:space:]]+[0-9]+ - (.*) \([^()]*\)$/\1/'
}

# test_output LOG NAME FILE: copies that test's whole output out of ctest's own log of the run.
test_output() {
  TEST_NAME=$2 awk '
    /^[0-9]+\/[0-9]+ Testing: / {
      copying = substr($0, index($0, " Testing: ") + 10) == ENVIRON["TEST_NAME"]
    }
    /^End testing: / { copying = 0 }
    copying { print }
  ' "$1" >"$3"
}

# failure_lines DIR: the summary's lines under a stage whose tests failed: the first of them by
# name, each with the file that holds its output, and where the whole list is.
failure_lines() {
  local dir=$1 count name file
  count=$(wc -l <"$dir/failed-tests.txt")
  mkdir -p "$dir/test-output"
  while IFS= read -r name; do
    file="$dir/test-output/$(printf '%s' "$name" | tr -c 'A-Za-z0-9._-' '_').txt"
    test_output "$dir/Testing/Temporary/LastTest.log" "$name" "$file"
    echo "  failed: $name  (output: $file)"
  done < <(head -n "$shown_failures" "$dir/failed-tests.txt")
  if [ "$count" -gt "$shown_failures" ]; then
    echo "  ... and $((count - shown_failures)) more, all listed in $dir/failed-tests.txt"
  fi
}

# build_errors LOG: the summary's lines under a stage whose build failed: the first lines of its
# output that name an error, the compiler's and make's alike, less any colour codes.
build_errors() {
  sed -E 's/\x1b\[[0-9;]*[mK]//g' "$1" | grep -E 'error|Error' | head -n "$shown_build_errors" |
    sed 's/^/    /'
}

# stage NAME LABEL DIR CC CXX CTEST-JOBS -- CMAKE-OPTIONS...
stage() {
  local name=$1 label=$2 dir=$3 cc=$4 cxx=$5 ctest_jobs=$6
  shift 7
  local start=$SECONDS passed=0 failed=0 skipped=0 note="" details=()
  echo "== $name ($label)"
  mkdir -p "$dir"
  rm -rf "$dir/test-output" "$dir/failed-tests.txt"
  local build_log="$dir/build-output.txt"
  if ! CC=$cc CXX=$cxx bash scripts/build.sh "$dir" -DKELVO_WERROR=ON "$@" 2>&1 |
       tee "$build_log"; then
    failed=1
    note="build failed: "
    local errors=()
    mapfile -t errors < <(build_errors "$build_log")
    details+=("  build output: $build_log" "${errors[@]}")
  else
    local log="$dir/ctest-output.txt" rc=0 result
    (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$ctest_jobs") 2>&1 |
      tee "$log" || rc=$?
    failed_tests "$log" >"$dir/failed-tests.txt"
    if [ -s "$dir/failed-tests.txt" ]; then
      mapfile -t details < <(failure_lines "$dir")
    fi
    # ctest's own result line, "P% tests passed, F tests failed out of T", less any colour codes.
    # Skipped tests count among its passed ones; they are listed as "N - NAME (Skipped)".
    result=$(sed -E 's/\x1b\[[0-9;]*m//g' "$log" |
             sed -nE 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)$/\1 \2/p' |
             tail -n 1)
    skipped=$(sed -E 's/\x1b\[[0-9;]*m//g' "$log" | grep -cE '^\s*[0-9]+ - .* \(Skipped\)$' ||
              true)
    if [ -z "$result" ]; then
      failed=1
      note="no test result (ctest exited $rc): "
      details+=("  ctest output: $log")
    else
      failed=${result% *}
      passed=$(( ${result#* } - failed - skipped ))
      if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
        failed=1
        note="ctest exited $rc: "
        details+=("  ctest output: $log")
      fi
    fi
  fi
  local took=$((SECONDS - start))
  summary+=("$name ($label): $note$(counts "$passed" "$failed" "$skipped") ($took s)")
  summary+=("${details[@]}")
  total_passed=$(( total_passed + passed ))
  total_failed=$(( total_failed + failed ))
  total_skipped=$(( total_skipped + skipped ))
}

# format_stage: each C++ file the project keeps counts as one test, which fails when clang-format
# 14 would change it; its findings go to build-format/NAME.txt.
format_stage() {
  local start=$SECONDS passed=0 failed=0 details=() dir=build-format file out
  echo "== format (clang-format 14)"
  rm -rf "$dir"
  mkdir -p "$dir"
  local tool
  tool=$(command -v clang-format-14 || command -v clang-format || true)
  if [ -z "$tool" ] || ! "$tool" --version | grep -qE 'version 14\.'; then
    summary+=("format (clang-format 14): no clang-format 14 found: 0 passed, 1 failed (0 s)")
    total_failed=$((total_failed + 1))
    return
  fi
  while IFS= read -r file; do
    out="$dir/$(printf '%s' "$file" | tr -c 'A-Za-z0-9._-' '_').txt"
    if "$tool" --dry-run -Werror "$file" >"$out" 2>&1; then
      passed=$((passed + 1))
      rm -f "$out"
    else
      failed=$((failed + 1))
      echo "out of format: $file"
      if [ "$failed" -le "$shown_failures" ]; then
        details+=("  failed: $file  (output: $out)")
      fi
    fi
  done < <(git ls-files -- '*.cpp' '*.h' 2>/dev/null ||
           find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
  if [ "$failed" -gt "$shown_failures" ]; then
    details+=("  ... and $((failed - shown_failures)) more, each in $dir/")
  fi
  summary+=("format (clang-format 14): $(counts "$passed" "$failed" 0) ($((SECONDS - start)) s)")
  summary+=("${details[@]}")
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
}

format_stage
stage plain "Release, g++" build-test gcc g++ "$jobs" -- \
  -DCMAKE_BUILD_TYPE=Release -DKELVO_TESTS=ON -DKELVO_BENCH=ON
stage sanitizers "RelWithDebInfo, clang++" build-asan clang clang++ "$jobs" -- \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_SANITIZE=ON
stage fuzz "RelWithDebInfo, clang++" build-fuzz clang clang++ 1 -- \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_FUZZ=ON

echo "== summary"
printf '%s\n' "${summary[@]}"
counts "$total_passed" "$total_failed" "$total_skipped"
[ "$total_failed" -eq 0 ]
