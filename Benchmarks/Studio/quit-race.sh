#!/usr/bin/env bash
# A logout during a deep scan, many times: the studio gets SIGTERM and loses its
# X server (SIGKILL to Xvfb) at the same moment, in alternating order, each round
# on a private Xvfb with its own session bus and tray host. Prints how many
# rounds ended cleanly (through the quit clean-up), by a crash (a signal), or by
# an exit without the clean-up (the scan's live tile left behind), and how many
# hung.
#
# Usage: Benchmarks/Studio/quit-race.sh [rounds [build folder]]   (defaults: 100, build)
# Needs the desktop tests (configure with -DLUMBRA_TESTS=ON) and Xvfb, xdotool,
# trayer and dbus-daemon (scripts/deps/desktop2.txt, studiodesktop.txt).
# The whole test output is kept in <build folder>/quit-race.log.
# Exit status: 0 when every round ended cleanly, 1 otherwise, 2 when the race could not run.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
rounds="${1:-100}"
build="${2:-$root/build}"
tests="$build/LumbraStudioDesktopTests"
[ -x "$tests" ] || { echo "no desktop tests at $tests (configure with -DLUMBRA_TESTS=ON)" >&2; exit 2; }
log="$build/quit-race.log"
status=0
LUMBRA_QUIT_RACE_ROUNDS="$rounds" "$tests" --gtest_filter='StudioQuitRace.*' >"$log" 2>&1 || status=$?
line="$(grep -o 'quit race, .*' "$log" || true)"
if [ -z "$line" ]; then
    tail -n 40 "$log" >&2
    echo "the race did not run to its end (see $log)" >&2
    exit 2
fi
echo "$line"
[ "$status" -eq 0 ] || { echo "see $log for what each failed round said" >&2; exit 1; }
