#!/usr/bin/env bash
# Signature carving of files that hold pictures, whose content the carver
# checks before it passes over them: MJPEG AVI clips (each frame decoded),
# scanned PDFs (img2pdf: each page's JPEG decoded; qpdf: its streams inflated)
# and stored cabinets (gcab: each data block's checksum), written one after
# another into a card of zeros. Each build given scans the same card; the
# time and the items it lists are printed side by side, so a build of main
# shows what the checks cost.
#
# Usage: Benchmarks/carving-held-pictures.sh [lumbra-cli [other lumbra-cli ...]]   (default: build/lumbra-cli)
# LUMBRA_BENCH_DIR: folder for the card (default: $TMPDIR or /tmp); removed at the end.
# LUMBRA_BENCH_CLIPS: how many clips of 20 s each (default 8, about 40 MB each).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
clis=("$@")
[ ${#clis[@]} -gt 0 ] || clis=("$root/build/lumbra-cli")
for tool in ffmpeg convert img2pdf qpdf gcab python3; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/deps/test.txt)" >&2; exit 2; }
done
for cli in "${clis[@]}"; do [ -x "$cli" ] || { echo "no lumbra-cli at $cli" >&2; exit 2; }; done
work="$(mktemp -d "${LUMBRA_BENCH_DIR:-${TMPDIR:-/tmp}}/lumbra-held-pictures-XXXXXX")"
trap 'rm -rf "$work"' EXIT
clips=${LUMBRA_BENCH_CLIPS:-8}

files=()
for k in $(seq 1 "$clips"); do
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "testsrc2=size=1280x720:rate=25" -t 20 \
        -vf "hue=H=$k" -c:v mjpeg -q:v 3 -f avi "$work/clip$k.avi"
    files+=("$work/clip$k.avi")
done
pages=()
for page in $(seq 1 24); do
    convert -seed "$page" -size 1600x1200 plasma:fractal -quality 90 "$work/page$page.jpg"
    pages+=("$work/page$page.jpg")
done
img2pdf "${pages[@]}" -o "$work/scan.pdf"
qpdf --object-streams=generate "$work/scan.pdf" "$work/streams.pdf"
gcab -c "$work/pages.cab" "${pages[@]}"
files+=("$work/scan.pdf" "$work/streams.pdf" "$work/pages.cab")

python3 - "$work/card.img" "${files[@]}" <<'PY'
import sys
card, files = sys.argv[1], sys.argv[2:]
with open(card, "wb") as out:
    out.write(bytes(1 << 20))
    for name in files:
        data = open(name, "rb").read()
        out.write(data)
        out.write(bytes((-len(data)) % 4096 + 65536))
    out.write(bytes(1 << 20))
PY
echo "card: $(($(stat -c %s "$work/card.img") / 1048576)) MiB, ${#files[@]} files holding pictures"

for cli in "${clis[@]}"; do
    start=$(date +%s.%N)
    "$cli" scan "$work/card.img" --json > "$work/scan.json"
    end=$(date +%s.%N)
    python3 - "$work/scan.json" "$cli" "$start" "$end" <<'PY'
import collections, json, sys
items = json.load(open(sys.argv[1]))
kinds = collections.Counter(f"{item['fileExtension']} {item['integrity']}" for item in items)
print(f"{sys.argv[2]}: {float(sys.argv[4]) - float(sys.argv[3]):.2f} s, {len(items)} items: "
      + ", ".join(f"{count} {kind}" for kind, count in sorted(kinds.items())))
PY
done
