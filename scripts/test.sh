#!/usr/bin/env bash
# Builds and runs every test: the plain build, the sanitizer build, and the fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc)
bash scripts/build.sh build
(cd build && ctest --output-on-failure -j "$jobs")

bash scripts/build.sh build-asan -DKELVO_SANITIZE=ON
(cd build-asan && ctest --output-on-failure -j "$jobs")

CC=clang CXX=clang++ bash scripts/build.sh build-fuzz -DKELVO_FUZZ=ON
(cd build-fuzz && ctest --output-on-failure)
