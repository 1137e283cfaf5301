#!/usr/bin/env bash
# Configures and builds into build/ (or $LUMBRA_BUILD_DIR), warnings as errors. Extra arguments go to cmake.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMBRA_BUILD_DIR:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja -DLUMBRA_WERROR=ON "$@" > /dev/null
cmake --build "$build" --parallel "$(nproc)"
