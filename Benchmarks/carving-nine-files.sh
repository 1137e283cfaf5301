#!/usr/bin/env bash
# Signature carving on what much of a disk looks like to a carver: 2 GiB of
# random bytes with nine real files (three JPEGs and three PNGs made by
# ImageMagick, three PDFs made by Ghostscript) written at scattered offsets with
# dd. `lumbra-cli scan <image> --json` must return the nine byte-exact and no
# other item. When PhotoRec is installed (Debian package testdisk, listed in
# scripts/deps/optional/carve-fixtures.txt) it scans the same image as a
# reference, and both results are printed side by side.
#
# Usage: Benchmarks/carving-nine-files.sh [lumbra-cli [other lumbra-cli ...]]   (default: build/lumbra-cli)
# Further builds (for example one of main) scan the same image and are reported
# after the first; the exit status speaks for the first.
# LUMBRA_BENCH_DIR: folder for the 2 GiB image (default: $TMPDIR or /tmp); it is removed at the end
# unless LUMBRA_BENCH_KEEP is set.
# Exit status: 0 when the nine are found byte-exact and nothing else is reported, 1 otherwise.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
clis=("$@")
[ ${#clis[@]} -gt 0 ] || clis=("$root/build/lumbra-cli")
IM=convert
[ -x /usr/bin/convert ] && IM=/usr/bin/convert
for tool in "$IM" ps2pdf openssl python3 dd sha256sum; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/deps/optional/carve-fixtures.txt)" >&2; exit 2; }
done
for cli in "${clis[@]}"; do [ -x "$cli" ] || { echo "no lumbra-cli at $cli" >&2; exit 2; }; done
work="$(mktemp -d "${LUMBRA_BENCH_DIR:-${TMPDIR:-/tmp}}/lumbra-nine-files-XXXXXX")"
[ -n "${LUMBRA_BENCH_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT
image="$work/random-2GiB.img"

# The nine files.
"$IM" -size 640x480 -seed 11 plasma:fractal -quality 90 "$work/1.jpg"
"$IM" -size 1024x768 -seed 12 plasma:fractal -quality 80 "$work/2.jpg"
"$IM" -seed 13 -size 320x200 xc: +noise Random -quality 95 "$work/3.jpg"
"$IM" -size 400x300 -seed 21 plasma:fractal "$work/4.png"
"$IM" -size 256x256 gradient:red-blue "$work/5.png"
"$IM" -seed 23 -size 300x300 xc: +noise Random "$work/6.png"
for n in 7 8 9; do
    {
        echo "%!PS"
        for page in $(seq 1 $((n - 5))); do
            echo "/Helvetica findfont 14 scalefont setfont"
            for line in $(seq 1 40); do
                echo "72 $((760 - line * 16)) moveto (Carving benchmark, document $n, page $page, line $line) show"
            done
            echo "showpage"
        done
    } > "$work/$n.ps"
    ps2pdf "$work/$n.ps" "$work/$n.pdf"
done

# 2 GiB of reproducible random bytes (AES-CTR over zeros), then the files at
# scattered sector offsets (odd sector numbers, so no 4 KiB cluster grid).
# (openssl ends on the broken pipe once head has its 2 GiB.)
{ openssl enc -aes-256-ctr -nosalt -pass pass:lumbra-nine-files -in /dev/zero 2>/dev/null || true; } |
    head -c $((2 * 1024 * 1024 * 1024)) > "$image"
[ "$(stat -c %s "$image")" -eq $((2 * 1024 * 1024 * 1024)) ] || { echo "could not write the 2 GiB image" >&2; exit 2; }
placements=(
    "1.jpg 14337" "4.png 314573" "7.pdf 651041"
    "2.jpg 1000001" "5.png 1367189" "8.pdf 1760223"
    "3.jpg 2343751" "6.png 3038195" "9.pdf 3906249"
)
: > "$work/placed.txt"
for placement in "${placements[@]}"; do
    set -- $placement
    dd if="$work/$1" of="$image" bs=512 seek="$2" conv=notrunc status=none
    echo "$1 $(($2 * 512)) $(stat -c %s "$work/$1") $(sha256sum "$work/$1" | cut -d' ' -f1)" >> "$work/placed.txt"
done

for k in "${!clis[@]}"; do
    start=$(date +%s.%N)
    "${clis[$k]}" scan "$image" --json > "$work/scan-$k.json"
    end=$(date +%s.%N)
    python3 -c "print(f'{$end - $start:.1f}')" > "$work/seconds-$k.txt"
done

photorecLine="PhotoRec: not installed (apt-get install testdisk)"
if command -v photorec >/dev/null; then
    start=$(date +%s.%N)
    (cd "$work" && photorec /log /d "$work/recup" /cmd "$image" wholespace,search > /dev/null 2>&1) || true
    end=$(date +%s.%N)
    photorecSeconds=$(python3 -c "print(f'{$end - $start:.1f}')")
    photorecLine=$(python3 - "$work" "$photorecSeconds" <<'PY'
import hashlib, os, sys
work, seconds = sys.argv[1], sys.argv[2]
placed = {line.split()[3] for line in open(os.path.join(work, "placed.txt"))}
found = other = 0
for folder in sorted(f for f in os.listdir(work) if f.startswith("recup")):
    for name in os.listdir(os.path.join(work, folder)):
        if name.endswith(".xml") or name.endswith(".log"):
            continue
        digest = hashlib.sha256(open(os.path.join(work, folder, name), "rb").read()).hexdigest()
        if digest in placed:
            found += 1
        else:
            other += 1
print(f"PhotoRec: {found} of 9 found byte-exact, {other} other file(s), {seconds} s")
PY
)
fi

status=0
for k in "${!clis[@]}"; do
    python3 - "$work" "$k" "${clis[$k]}" <<'PY' || { [ "$k" -ne 0 ] || status=1; }
import collections, json, os, sys
work, k, cli = sys.argv[1], sys.argv[2], sys.argv[3]
items = json.load(open(os.path.join(work, f"scan-{k}.json")))
seconds = open(os.path.join(work, f"seconds-{k}.txt")).read().strip()
by_offset = {item["byteOffset"]: item for item in items}
found, missing = 0, []
for line in open(os.path.join(work, "placed.txt")):
    name, offset, size, digest = line.split()
    item = by_offset.pop(int(offset), None)
    if item and item["byteLength"] == int(size) and item.get("sha256") == digest:
        found += 1
    else:
        missing.append(f"{name} at {offset}" + (f" (found as {item['byteLength']} bytes)" if item else ""))
others = collections.Counter((item["fileExtension"], item["integrity"]) for item in by_offset.values())
print(f"Lumbra ({cli}): {found} of 9 found byte-exact, {len(by_offset)} other item(s), {seconds} s")
for (extension, grade), count in sorted(others.items()):
    print(f"    other: {extension} {grade}: {count}")
for entry in missing:
    print(f"    missed: {entry}")
sys.exit(0 if found == 9 and not by_offset else 1)
PY
done
echo "$photorecLine"
exit $status
