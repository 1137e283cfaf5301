#!/usr/bin/env bash
# Start-up time and idle CPU of lumbra-studio, side by side with a bare Qt
# Widgets program showing one label, on a private X server and session bus.
#   Benchmarks/Studio/studio-startup-and-idle.sh [build folder]
# Start-up: from exec to the first window mapped (xdotool sees it visible),
# timed by hyperfine over repeated runs. Idle: CPU time (utime + stime from
# /proc) of the running program with its window shown, over 10 s, once its
# start-up work has ended.
# Needs: Xvfb, xdotool, dbus-daemon, hyperfine, pkg-config and Qt 6 (scripts/deps).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
studio="$build/lumbra-studio"
[ -x "$studio" ] || { echo "no $studio: build the lumbra-studio target first" >&2; exit 1; }
for tool in Xvfb xdotool dbus-daemon hyperfine pkg-config; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps/studiodesktop.txt)" >&2; exit 1; }
done

work="$(mktemp -d)"
cleanup() {
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

bare="$work/bare-qt-label"
g++ -O2 -std=c++17 -fPIC "$here/bare_qt_label.cc" -o "$bare" $(pkg-config --cflags --libs Qt6Widgets)

exec 3<> "$work/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
dbus-daemon --session --nofork --print-address=4 4> "$work/bus" 2>/dev/null &
bus_pid=$!
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")"
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# One run: start the program, wait until its window is visible, end it.
cat > "$work/until-mapped.sh" <<'RUN'
#!/usr/bin/env bash
"$1" >/dev/null 2>&1 &
pid=$!
until xdotool search --onlyvisible --name "$2" >/dev/null 2>&1; do :; done
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
RUN
chmod +x "$work/until-mapped.sh"

echo "== Start-up: exec to first window mapped (hyperfine, 15 runs, 2 warm-up)"
hyperfine --style basic --warmup 2 --runs 15 --export-markdown "$work/startup.md" \
  -n "bare Qt label" "$work/until-mapped.sh $bare 'Bare Qt label'" \
  -n "lumbra-studio" "$work/until-mapped.sh $studio 'Lumbra — by Velloro'"
cat "$work/startup.md"

idle() {
  local program="$1" title="$2"
  "$program" >/dev/null 2>&1 &
  local pid=$!
  until xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do sleep 0.05; done
  # The start-up work (the first disk refresh, the first paints) ends first:
  # wait until a whole second passes without CPU time, at most 30 s.
  local previous=-1 now
  for _ in $(seq 30); do
    sleep 1
    now=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    [ "$now" = "$previous" ] && break
    previous=$now
  done
  local ticks=$(getconf CLK_TCK)
  local before=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep 10
  local after=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  kill "$pid"; wait "$pid" 2>/dev/null || true
  awk -v d=$((after - before)) -v t="$ticks" -v n="$3" 'BEGIN { printf "%-15s %5d ticks in 10 s = %.2f %% of one core\n", n, d, 100 * d / (t * 10) }'
}
echo
echo "== Idle CPU with the window shown, over 10 s"
idle "$bare" "Bare Qt label" "bare Qt label"
idle "$studio" "Lumbra — by Velloro" "lumbra-studio"
