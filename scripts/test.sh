#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs the whole suite.
# Release at -O2 (the level every module is warning-clean at) without debug info, to keep CI short.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Every package list under scripts/deps: the build, the tests and the fixture tools.
sets=()
for list in "$root"/scripts/deps/*.txt; do sets+=("$(basename "$list" .txt)"); done
bash "$root/scripts/install-deps.sh" "${sets[@]}"
bash "$root/scripts/build.sh" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DLUMBRA_TESTS=ON -DLUMBRA_BENCHMARKS=ON
build="${LUMBRA_BUILD_DIR:-$root/build}"
cd "$build"
# The desktop tests find the studio's window by its title, which holds a dash
# outside ASCII: the X tools they run need a UTF-8 locale to match it. A shell
# with no locale at all (a bare chroot or container) gets C.UTF-8; any other
# setting is kept.
if [ -z "${LANG:-}${LC_ALL:-}${LC_CTYPE:-}" ]; then export LANG=C.UTF-8; fi
# The fuzz targets build beside the suite, which leaves cores idle while its
# long tests run: at the lowest priority, so the suite's timing is its own.
fuzz_log="$(mktemp)"
nice -n 19 bash "$root/scripts/fuzz-replay.sh" --build-only > "$fuzz_log" 2>&1 &
fuzz_build=$!
suite=0
ctest --output-on-failure --parallel "$(nproc)" --timeout 900 || suite=$?
fuzz_built=0
wait "$fuzz_build" || fuzz_built=$?
if [ "$fuzz_built" -ne 0 ]; then
  echo "the fuzz targets did not build:" >&2
  tail -n 60 "$fuzz_log" >&2
fi
rm -f "$fuzz_log"
if [ "$suite" -ne 0 ] || [ "$fuzz_built" -ne 0 ]; then exit 1; fi
# Every fuzz target once over the inputs it keeps, under the sanitizers.
bash "$root/scripts/fuzz-replay.sh"
