#!/usr/bin/env bash
# The carver on the cards a user brings most: cards of camera photos, whose
# scans are decoded, and a card of DOCX files, whose members are checked.
# Times `lumbra-cli scan <card> --json` for each build given, side by side in
# one run, with the machine's load, and PhotoRec on the camera cards where it
# is installed (Debian package testdisk, scripts/deps/optional/carve-fixtures.txt).
#
#   camera-1GiB:   1 GiB, 143 photos of 4000 x 3000 (ImageMagick, quality 92,
#                  noise over gradients), 60 % progressive, at sector
#                  boundaries with a little slack between them, then old data
#   camera-200MB:  200 MB, 64 photos of 4000 x 3000 at quality 75, half progressive
#   docx-512MiB:   512 MiB, 10,309 DOCX files of about 50 KB (Python's zipfile,
#                  deflated), one after another at sector boundaries
#   progressive-400: 400 progressive 4:4:4 photos of 1200 x 900 (cjpeg), 4-6 KiB
#                  of random bytes between them
#   small-7KB:     1,500 photos of about 7 KB (ImageMagick), back to back
#   small-18KB:    3,000 photos of about 18.5 KB (ImageMagick), back to back
#                  (every photo of these three at a sector boundary)
#   smooth-8:      the eight progressive photos of 4000 x 3000 of a flat or
#                  smooth picture (black, grey, a sky's gradient, a blurred
#                  plasma; ImageMagick and cjpeg), about 620 KB, whose checks
#                  visit many blocks for few bytes
#   smooth-3-then-1000: three of them, then 1,000 baseline photos of about
#                  125 KB (cjpeg), 127 MB
#   smooth-8-then-camera: the eight, then camera-1GiB
#   smooth-pdfs:   five PDFs of smooth photos (img2pdf), then 60 ordinary ones
#
# The cards of small photos repeat 25 looks, each copy with a comment of its
# own, so that every photo is a file of its own.
#
# Usage: Benchmarks/photo-and-docx-cards.sh [lumbra-cli [other lumbra-cli ...]]   (default: build/lumbra-cli)
# LUMBRA_BENCH_DIR: folder for the cards (default: $TMPDIR or /tmp); they are kept there and
# made again only when missing. LUMBRA_BENCH_CARDS: which cards (default: all ten).
# LUMBRA_BENCH_MAKE_ONLY=1: make the cards and scan nothing (failing-card.sh uses two of them).
# Each scan runs twice, the card in the page cache; the faster is printed with its
# user and system seconds and its largest resident size.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
clis=("$@")
[ ${#clis[@]} -gt 0 ] || clis=("$root/build/lumbra-cli")
IM=convert
[ -x /usr/bin/convert ] && IM=/usr/bin/convert
for tool in "$IM" python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/deps/optional/carve-fixtures.txt)" >&2; exit 2; }
done
for cli in "${clis[@]}"; do [ -x "$cli" ] || { echo "no lumbra-cli at $cli" >&2; exit 2; }; done
work="${LUMBRA_BENCH_DIR:-${TMPDIR:-/tmp}}/lumbra-photo-docx-cards"
mkdir -p "$work"
cards="${LUMBRA_BENCH_CARDS:-camera-1GiB camera-200MB docx-512MiB progressive-400 small-7KB small-18KB smooth-8 smooth-3-then-1000 smooth-8-then-camera smooth-pdfs}"

# Six looks at a quality, three of them progressive; the cards repeat them,
# each copy with a comment of its own.
photos() {
    local quality=$1
    [ -s "$work/photo$quality-5.jpg" ] && return
    local k=0 pids=()
    for look in "navy-orange 1" "darkgreen-khaki 2 -interlace JPEG" "black-skyblue 3 -sampling-factor 2x1" \
                "maroon-white 4 -interlace JPEG" "gray20-gold 5 -sampling-factor 2x2" "purple-beige 6 -interlace JPEG"; do
        set -- $look
        local colours=$1 seed=$2
        shift 2
        "$IM" -size 4000x3000 "gradient:$colours" -seed "$seed" -attenuate 0.35 +noise Gaussian -quality "$quality" "$@" \
            "$work/photo$quality-$k.jpg" &
        pids+=($!)
        k=$((k + 1))
    done
    wait "${pids[@]}"
}

# card name, photo count, pixel size, quality, gap (min max, bytes), encoder
# arguments: photos of 25 looks, each copy with a comment of its own
smallCard() {
    [ -s "$work/$1.img" ] && return
    local name=$1 count=$2 size=$3 quality=$4 gapLow=$5 gapHigh=$6
    shift 6
    local k pids=()
    for k in $(seq 0 24); do
        if [ "${1:-}" = cjpeg ]; then
            "$IM" -seed "$((k + 1))" -size "$size" plasma:fractal "$work/$name-$k.ppm"
            cjpeg -progressive -quality "$quality" -sample 1x1 -outfile "$work/$name-$k.jpg" "$work/$name-$k.ppm" &
        elif [ "${1:-}" = cjpeg-baseline ]; then
            "$IM" -seed "$((k + 1))" -size "$size" plasma:fractal "$work/$name-$k.ppm"
            cjpeg -quality "$quality" -outfile "$work/$name-$k.jpg" "$work/$name-$k.ppm" &
        else
            "$IM" -seed "$((k + 1))" -size "$size" plasma:fractal -quality "$quality" "$@" "$work/$name-$k.jpg" &
        fi
        pids+=($!)
    done
    wait "${pids[@]}"
    python3 - "$work" "$name" "$count" "$gapLow" "$gapHigh" <<'PY'
import os, random, sys
work, name, count, low, high = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
looks = [open(os.path.join(work, f"{name}-{k}.jpg"), "rb").read() for k in range(25)]
rng = random.Random(5)
with open(os.path.join(work, name + ".img.part"), "wb") as card:
    for copy in range(count):
        photo = looks[copy % 25]
        card.write(photo[:2] + b"\xff\xfe\x00\x06" + copy.to_bytes(2, "little") + b"LB" + photo[2:])
        # Each photo starts a sector, as a file system writes it.
        gap = (512 - card.tell() % 512) % 512 + (512 * rng.randrange(low // 512, high // 512 + 1) if high else 0)
        card.write(rng.randbytes(gap))
    card.write(rng.randbytes(65536))
os.rename(os.path.join(work, name + ".img.part"), os.path.join(work, name + ".img"))
PY
}

# card name, size in bytes, photo count, progressive share in percent, quality
cameraCard() {
    [ -s "$work/$1.img" ] && return
    photos "$5"
    python3 - "$work" "$1" "$2" "$3" "$4" "$5" <<'PY'
import os, random, sys
work, name, size, count, progressive = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
looks = [open(os.path.join(work, f"photo{sys.argv[6]}-{k}.jpg"), "rb").read() for k in range(6)]
sequential, interlaced = [looks[0], looks[2], looks[4]], [looks[1], looks[3], looks[5]]
rng = random.Random(7)
with open(os.path.join(work, name + ".img.part"), "wb") as card:
    for copy in range(count):
        pool = interlaced if (copy * 100) // count < progressive else sequential
        photo = pool[copy % 3]
        photo = photo[:2] + b"\xff\xfe\x00\x06" + copy.to_bytes(2, "little") + b"LB" + photo[2:]
        card.write(photo)
        gap = (512 - card.tell() % 512) % 512 + 512 * rng.randrange(8)
        card.write(rng.randbytes(gap))
    if card.tell() > size:
        sys.exit(f"{count} photos take {card.tell()} bytes, more than {size}")
    while card.tell() < size:
        card.write(rng.randbytes(min(1 << 20, size - card.tell())))
os.rename(os.path.join(work, name + ".img.part"), os.path.join(work, name + ".img"))
PY
}

docxCard() {
    [ -s "$work/docx-512MiB.img" ] && return
    python3 - "$work" <<'PY'
import io, os, random, sys, zipfile
work = sys.argv[1]
size, count = 512 << 20, 10309
rng = random.Random(11)
words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randrange(2, 10))).decode() for _ in range(4000)]
types = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Types xmlns="http://schemas.openxmlformats.org/'
         'package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/></Types>')
with open(os.path.join(work, "docx-512MiB.img.part"), "wb") as card:
    for n in range(count):
        text = " ".join(rng.choice(words) for _ in range(rng.randrange(3000, 9000)))
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as docx:
            docx.writestr("[Content_Types].xml", types)
            docx.writestr("word/document.xml", f"<w:document><w:body><w:p><w:r><w:t>{text}</w:t></w:r></w:p></w:body></w:document>")
            docx.writestr("word/media/image1.bin", rng.randbytes(rng.randrange(8000, 30000)), zipfile.ZIP_STORED)
            docx.writestr("docProps/core.xml", f"<cp:coreProperties><dc:title>Document {n}</dc:title></cp:coreProperties>")
        card.write(buffer.getvalue())
        card.write(b"\0" * ((512 - card.tell() % 512) % 512))
        if card.tell() > size:
            sys.exit(f"{n + 1} documents take more than {size} bytes")
    card.write(b"\0" * (size - card.tell()))
os.rename(os.path.join(work, "docx-512MiB.img.part"), os.path.join(work, "docx-512MiB.img"))
PY
}

# The eight smooth progressive photos, smooth-0.jpg ... smooth-7.jpg.
smoothPhotos() {
    [ -s "$work/smooth-7.jpg" ] && return
    "$IM" -size 4000x3000 xc:black "$work/black.ppm"
    "$IM" -size 4000x3000 xc:gray50 "$work/grey.ppm"
    "$IM" -size 4000x3000 gradient:skyblue-white "$work/sky.ppm"
    "$IM" -seed 3 -size 400x300 plasma:fractal -blur 0x4 -resize '4000x3000!' "$work/blur.ppm"
    local k=0 look
    for look in "black 92" "grey 75" "sky 85" "blur 30"; do
        set -- $look
        "$IM" "$work/$1.ppm" -interlace JPEG -quality "$2" "$work/smooth-$k.jpg"
        k=$((k + 1))
    done
    for look in "black 50" "grey 75" "sky 85" "blur 30"; do
        set -- $look
        cjpeg -progressive -quality "$2" -outfile "$work/smooth-$k.jpg" "$work/$1.ppm"
        k=$((k + 1))
    done
    rm -f "$work"/{black,grey,sky,blur}.ppm
}

# card name, then the files or cards laid one after another at sector
# boundaries, 1 KiB of random bytes before each file
layCard() {
    local name=$1
    shift
    python3 - "$work" "$name" "$@" <<'PY'
import os, random, sys
work, name, parts = sys.argv[1], sys.argv[2], sys.argv[3:]
rng = random.Random(13)
with open(os.path.join(work, name + ".img.part"), "wb") as card:
    for part in parts:
        card.write(rng.randbytes(1024))
        card.write(b"\0" * ((512 - card.tell() % 512) % 512))
        with open(part, "rb") as source:
            while chunk := source.read(1 << 24):
                card.write(chunk)
    card.write(rng.randbytes(65536))
os.rename(os.path.join(work, name + ".img.part"), os.path.join(work, name + ".img"))
PY
}

smoothCards() {
    local card=$1
    [ -s "$work/$card.img" ] && return
    smoothPhotos
    case "$card" in
        smooth-8) layCard smooth-8 "$work"/smooth-{0..7}.jpg ;;
        smooth-3-then-1000)
            smallCard ordinary-1000 1000 1000x750 90 0 0 cjpeg-baseline
            layCard smooth-3-then-1000 "$work"/smooth-{0..2}.jpg "$work/ordinary-1000.img" ;;
        smooth-8-then-camera)
            cameraCard camera-1GiB $((1 << 30)) 143 60 92
            layCard smooth-8-then-camera "$work"/smooth-{0..7}.jpg "$work/camera-1GiB.img" ;;
        smooth-pdfs)
            local k pdfs=()
            for k in 0 1 2 6 7; do
                img2pdf "$work/smooth-$k.jpg" -o "$work/smooth-$k.pdf"
                pdfs+=("$work/smooth-$k.pdf")
            done
            for k in $(seq 0 24); do
                [ -s "$work/pdfpage-$k.jpg" ] ||
                    "$IM" -seed "$((k + 100))" -size 800x600 plasma:fractal -quality 85 "$work/pdfpage-$k.jpg"
            done
            for k in $(seq 0 59); do
                python3 -c "import sys; p = open(sys.argv[1], 'rb').read(); open(sys.argv[2], 'wb').write(p[:2] + b'\xff\xfe\x00\x06' + int(sys.argv[3]).to_bytes(2, 'little') + b'LB' + p[2:])" \
                    "$work/pdfpage-$((k % 25)).jpg" "$work/page.jpg" "$k"
                img2pdf "$work/page.jpg" -o "$work/ordinary-$k.pdf"
                pdfs+=("$work/ordinary-$k.pdf")
            done
            layCard smooth-pdfs "${pdfs[@]}" ;;
    esac
}

for card in $cards; do
    case "$card" in
        camera-1GiB) cameraCard camera-1GiB $((1 << 30)) 143 60 92 ;;
        camera-200MB) cameraCard camera-200MB 200000000 64 50 75 ;;
        docx-512MiB) docxCard ;;
        progressive-400) smallCard progressive-400 400 1200x900 90 4096 6144 cjpeg ;;
        small-7KB) smallCard small-7KB 1500 200x150 85 0 0 ;;
        small-18KB) smallCard small-18KB 3000 360x270 85 0 0 ;;
        smooth-*) smoothCards "$card" ;;
        *) echo "no card $card" >&2; exit 2 ;;
    esac
done

[ "${LUMBRA_BENCH_MAKE_ONLY:-}" = 1 ] && exit 0
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
for card in $cards; do
    image="$work/$card.img"
    cat "$image" > /dev/null
    for cli in "${clis[@]}"; do
        best=""
        for run in 1 2; do
            /usr/bin/time -f "%e %U %S %M" -o "$work/time.txt" "$cli" scan "$image" --json > "$work/scan.json"
            read -r wall user system rss < "$work/time.txt"
            if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $wall < ${best%% *} else 1)"; then
                best="$wall $user $system $rss"
            fi
        done
        items=$(python3 -c "
import collections, json, sys
items = json.load(open('$work/scan.json'))
grades = collections.Counter(item['integrity'] for item in items)
print(len(items), 'items', dict(sorted(grades.items())))")
        set -- $best
        echo "$card  $cli: $1 s wall, $2 s user, $3 s system, $(($4 / 1024)) MiB; $items"
    done
    if command -v photorec >/dev/null && [ "${card#docx}" = "$card" ]; then
        rm -rf "$work/recup"*
        start=$(date +%s.%N)
        (cd "$work" && photorec /log /d "$work/recup" /cmd "$image" wholespace,search > /dev/null 2>&1) || true
        end=$(date +%s.%N)
        echo "$card  PhotoRec: $(python3 -c "print(f'{$end - $start:.1f}')") s wall, $(find "$work" -path "$work/recup*" -name '*.jpg' | wc -l) photos, $(find "$work" -path "$work/recup*" -name '*.pdf' | wc -l) PDFs"
        rm -rf "$work/recup"*
    fi
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
