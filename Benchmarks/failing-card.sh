#!/usr/bin/env bash
# A failing 1.5 GiB card: the camera-1GiB card of photo-and-docx-cards.sh
# followed by its docx-512MiB card, served by lumbra-test-faultfs with direct
# I/O (so every read reaches it as asked), healthy and with 16 unreadable
# 4 KiB blocks spread over it (inside photos and documents), each failing read
# failing at once or after 100 ms, as a card reader's retries make it.
# Scanned as that file and through a read-only loop device over it, as users
# scan /dev/sdX: `scan --json` and `scan --out` (the copies of every item),
# for each build given, side by side, the builds taking turns run by run. Prints the median wall time of the runs
# and the failing requests the card received per bad sector (a 4 KiB block is
# 8 sectors; a scan that asks a bad block once makes 11 failing requests for
# it: the read that met it, a 64 KiB piece, the block, its 8 sectors; as many
# through a loop device, which is read directly: a read through the system's
# cache made a 12th, the kernel asking the failed page once more by itself
# before the read that met it returns).
#
# Usage: Benchmarks/failing-card.sh [lumbra-cli [other lumbra-cli ...]]   (default: build/lumbra-cli)
# Needs root, loop devices, FUSE and build/lumbra-test-faultfs. LUMBRA_BENCH_DIR as in
# photo-and-docx-cards.sh; LUMBRA_BENCH_RUNS: runs per case (default 3);
# LUMBRA_BENCH_DELAYS: failing-read delays in ms (default "0 100"); LUMBRA_BENCH_MODES
# (default "file loop"); LUMBRA_BENCH_KINDS (default "scan out"); LUMBRA_BENCH_HEALTHY=0 leaves out
# the healthy card.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
clis=("$@")
[ ${#clis[@]} -gt 0 ] || clis=("$root/build/lumbra-cli")
faultfs="$root/build/lumbra-test-faultfs"
for cli in "${clis[@]}"; do [ -x "$cli" ] || { echo "no lumbra-cli at $cli" >&2; exit 2; }; done
[ -x "$faultfs" ] || { echo "no $faultfs (needs libfuse3)" >&2; exit 2; }
[ "$(id -u)" = 0 ] && [ -e /dev/loop-control ] || { echo "needs root and loop devices" >&2; exit 2; }
work="${LUMBRA_BENCH_DIR:-${TMPDIR:-/tmp}}/lumbra-photo-docx-cards"
runs="${LUMBRA_BENCH_RUNS:-3}"
delays="${LUMBRA_BENCH_DELAYS:-0 100}"
modes="${LUMBRA_BENCH_MODES:-file loop}"
kinds="${LUMBRA_BENCH_KINDS:-scan out}"

LUMBRA_BENCH_CARDS="camera-1GiB docx-512MiB" LUMBRA_BENCH_MAKE_ONLY=1 "$root/Benchmarks/photo-and-docx-cards.sh"
card="$work/failing-1.5GiB.img"
if [ ! -s "$card" ]; then
    cat "$work/camera-1GiB.img" "$work/docx-512MiB.img" > "$card.part"
    mv "$card.part" "$card"
fi
size=$(stat -c %s "$card")
# 16 blocks, one in every 96 MiB, 4 KiB-aligned, a little way into each stretch.
bad=()
for k in $(seq 0 15); do bad+=(--fail "$(( (k * 96 + 37) * 1048576 + k * 12288 )):4096"); done
badSectors=$((16 * 8))

mnt="$(mktemp -d "${TMPDIR:-/tmp}/lumbra-failing-card-XXXXXX")"
server=""
loop=""
cleanup() {
    [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
    if [ -n "$server" ]; then umount -l "$mnt/m" 2>/dev/null || true; kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
    rm -rf "$mnt"
}
trap cleanup EXIT
mkdir -p "$mnt/m"

# Serves the card with the given faultfs arguments; the read log is $mnt/reads.log.
serve() {
    cleanupServer
    : > "$mnt/reads.log"
    "$faultfs" "$mnt/m" --image "$card" --name card.img --direct-io --log "$mnt/reads.log" "$@" > "$mnt/ready" &
    server=$!
    for _ in $(seq 100); do grep -q ready "$mnt/ready" 2>/dev/null && return; sleep 0.1; done
    echo "lumbra-test-faultfs did not mount" >&2
    exit 1
}
cleanupServer() {
    [ -n "$loop" ] && { losetup -d "$loop"; loop=""; }
    if [ -n "$server" ]; then umount -l "$mnt/m" 2>/dev/null || true; kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; server=""; fi
}

median() { python3 -c "import statistics, sys; print(f'{statistics.median(float(x) for x in sys.argv[1:]):.1f}')" "$@"; }

cat "$card" > /dev/null
echo "card: $card, $size bytes; load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
states="$delays"
[ "${LUMBRA_BENCH_HEALTHY:-1}" = 0 ] || states="healthy $states"
for state in $states; do
    if [ "$state" = healthy ]; then serve; else
        extra=()
        [ "$state" -gt 0 ] && extra=(--fail-delay-ms "$state")
        serve "${bad[@]}" "${extra[@]}"
    fi
    for mode in $modes; do
        source="$mnt/m/card.img"
        if [ "$mode" = loop ]; then
            loop=$(losetup -r -f --show "$mnt/m/card.img")
            source="$loop"
        fi
        for kind in $kinds; do
            # The builds take turns run by run, so a change in the machine's
            # load falls on all of them alike.
            declare -A times=() failing=()
            for run in $(seq "$runs"); do
                for index in "${!clis[@]}"; do
                    cli="${clis[$index]}"
                    [ -n "$loop" ] && blockdev --flushbufs "$loop"
                    : > "$mnt/reads.log"
                    rm -rf "$mnt/out"
                    start=$(date +%s.%N)
                    if [ "$kind" = scan ]; then
                        "$cli" scan "$source" --json > "$mnt/scan.json" 2> "$mnt/scan.err" || true
                    else
                        "$cli" scan "$source" --out "$mnt/out" > "$mnt/scan.out" 2>&1 || true
                    fi
                    end=$(date +%s.%N)
                    times[$index]+=" $(python3 -c "print($end - $start)")"
                    failing[$index]+=" $(grep -c ' EIO$' "$mnt/reads.log" || true)"
                done
            done
            for index in "${!clis[@]}"; do
                cli="${clis[$index]}"
                read -r -a runTimes <<< "${times[$index]}"
                read -r -a runFailing <<< "${failing[$index]}"
                label="$state"
                [ "$state" = healthy ] || label="16 bad, ${state} ms"
                line="$(printf '%-16s %-4s %-8s %s: %s s median (%s)' "$label" "$mode" "$kind" "$cli" "$(median "${runTimes[@]}")" "${runTimes[*]}")"
                if [ "$state" != healthy ]; then
                    line+=", failing requests ${runFailing[*]} ($(python3 -c "print(f'{${runFailing[0]} / 16:.1f} per bad block, {${runFailing[0]} / $badSectors:.2f} per bad sector')"))"
                fi
                echo "$line"
            done
            unset times failing
        done
        [ -n "$loop" ] && { losetup -d "$loop"; loop=""; }
    done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
