#!/usr/bin/env bash
# Idle CPU of lumbra-studio left on its first tab beside a device that does not
# answer, while another program mounts and unmounts a tmpfs every second, or a
# volume (an ext4 image on a loop device, as a backup or automount tool does),
# side by side with the same studio on a quiet machine. Each run gives the
# whole process's share of one core and its UI thread's. The device is a loop over a
# file whose FUSE server (lumbra-test-faultfs) holds every request. Each run is
# on a private X server and session bus; CPU time is utime + stime from /proc,
# over the measured interval, once the start-up work has had 10 s.
#   sudo Benchmarks/Studio/studio-idle-beside-held-device.sh [build folder [seconds]]
# Also prints how many of the studio's device children wait on the device at
# the end (one at most: a device whose probe is stuck is not probed again).
# Needs root (a loop device and mounts), /dev/fuse, Xvfb, xdotool and
# dbus-daemon (scripts/deps), and the build's lumbra-studio and lumbra-test-faultfs.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../../build}" && pwd)"
seconds="${2:-60}"
studio="$build/lumbra-studio"
faultfs="$build/lumbra-test-faultfs"
for program in "$studio" "$faultfs"; do
  [ -x "$program" ] || { echo "no $program: build it first (-DLUMBRA_TESTS=ON for the FUSE server)" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "needs root: a loop device and tmpfs mounts" >&2; exit 1; }
for tool in Xvfb xdotool dbus-daemon losetup mkfs.ext4; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/deps)" >&2; exit 1; }
done

work="$(mktemp -d)"
cleanup() {
  [ -n "${churn_pid:-}" ] && kill "$churn_pid" 2>/dev/null || true
  [ -n "${studio_pid:-}" ] && kill -9 "$studio_pid" 2>/dev/null || true
  [ -n "${server_pid:-}" ] && kill -USR2 "$server_pid" 2>/dev/null || true
  sleep 1
  [ -n "${loop:-}" ] && losetup -d "$loop" 2>/dev/null || true
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
  umount "$work/churn" 2>/dev/null || true
  umount "$work/volume" 2>/dev/null || true
  [ -n "${volume_loop:-}" ] && losetup -d "$volume_loop" 2>/dev/null || true
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null || true
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
  umount "$work/served" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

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
mkdir -p "$XDG_RUNTIME_DIR" "$work/served" "$work/churn" "$work/volume" && chmod 700 "$XDG_RUNTIME_DIR"

# CPU ticks of process $1, and of its main thread (the UI thread).
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
ui_ticks() { awk '{print $14 + $15}' "/proc/$1/task/$1/stat"; }

# One run: the studio on its first tab for $seconds after 10 s of start-up;
# with "churn", a tmpfs is mounted and unmounted every second meanwhile, with
# "volume" the ext4 image's loop device.
run() {
  local label="$1" churn="$2"
  "$studio" >/dev/null 2>&1 &
  studio_pid=$!
  until xdotool search --onlyvisible --name "Lumbra — by Velloro" >/dev/null 2>&1; do sleep 0.05; done
  if [ "$churn" = churn ]; then
    ( while :; do mount -t tmpfs none "$work/churn"; sleep 0.5; umount "$work/churn"; sleep 0.5; done ) &
    churn_pid=$!
  elif [ "$churn" = volume ]; then
    ( while :; do mount "$volume_loop" "$work/volume"; sleep 0.5; umount "$work/volume"; sleep 0.5; done ) &
    churn_pid=$!
  fi
  sleep 10
  local before after ui_before ui_after hz
  before=$(ticks "$studio_pid")
  ui_before=$(ui_ticks "$studio_pid")
  sleep "$seconds"
  after=$(ticks "$studio_pid")
  ui_after=$(ui_ticks "$studio_pid")
  hz=$(getconf CLK_TCK)
  local children
  children=$(ps -eo stat=,comm= | awk '$1 ~ /^D/ && $2 ~ /^lumbra-device/' | wc -l)
  if [ -n "${churn_pid:-}" ]; then kill "$churn_pid"; wait "$churn_pid" 2>/dev/null || true; churn_pid=; fi
  umount "$work/churn" 2>/dev/null || true
  umount "$work/volume" 2>/dev/null || true
  kill -9 "$studio_pid"; wait "$studio_pid" 2>/dev/null || true; studio_pid=
  awk -v d=$((after - before)) -v u=$((ui_after - ui_before)) -v t="$hz" -v s="$seconds" -v n="$label" -v c="$children" \
    'BEGIN { printf "%-50s %6.2f %% of one core, UI thread %6.2f %%; device children waiting: %d\n", n, 100 * d / (t * s), 100 * u / (t * s), c }'
}

echo "== Idle CPU of the studio on its first tab, over $seconds s"
run "quiet machine" quiet

head -c $((16 << 20)) /dev/urandom > "$work/card.img"
"$faultfs" "$work/served" --image "$work/card.img" --direct-io > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q ready "$work/server.log" 2>/dev/null && break; sleep 0.1; done
loop=$(losetup --find --show "$work/served/"*)
kill -USR1 "$server_pid"
run "beside $loop, which does not answer" quiet
run "beside $loop, a tmpfs mounted every second" churn

truncate -s 16M "$work/volume.img"
mkfs.ext4 -q -F "$work/volume.img"
volume_loop=$(losetup --find --show "$work/volume.img")
run "beside $loop, a volume mounted every second" volume
