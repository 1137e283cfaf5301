#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Every package list under scripts/deps: the build, the tests and the fixture tools.
sets=()
for list in "$root"/scripts/deps/*.txt; do sets+=("$(basename "$list" .txt)"); done
bash "$root/scripts/install-deps.sh" "${sets[@]}"
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release -DLUMBRA_TESTS=ON -DLUMBRA_BENCHMARKS=ON
build="${LUMBRA_BUILD_DIR:-$root/build}"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900
