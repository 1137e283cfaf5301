#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh" build test tools
bash "$root/scripts/build.sh" -DLUMBRA_TESTS=ON -DLUMBRA_BENCHMARKS=ON
build="${LUMBRA_BUILD_DIR:-$root/build}"
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 900
