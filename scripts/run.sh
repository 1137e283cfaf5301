#!/usr/bin/env bash
# Installs what the build needs, builds lumbra-cli and runs the main job.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh" build
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DLUMBRA_TESTS=OFF -DLUMBRA_BENCHMARKS=OFF
build="${LUMBRA_BUILD_DIR:-$root/build}"
"$build/lumbra-cli" demo
