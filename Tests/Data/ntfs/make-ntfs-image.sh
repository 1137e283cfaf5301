#!/usr/bin/env bash
# Builds a small NTFS image with mkntfs, fills it through an ntfs-3g (FUSE)
# mount, deletes some of the files and writes what The Sleuth Kit recovers of
# them as the reference:
#   make-ntfs-image.sh OUTPUT_IMAGE REFERENCE_TSV [extra mkntfs arguments...]
# Reference lines: MFT entry, size, SHA-256 of icat's bytes, path (tab-separated),
# for every deleted regular file that `fls -rdp` lists under a real folder.
# Exit code 77: the machine cannot mount FUSE file systems or lacks a tool.
set -euo pipefail

image="$1"
reference="$2"
shift 2

for tool in mkntfs ntfs-3g fls icat python3 sha256sum; do
    command -v "$tool" > /dev/null 2>&1 || { echo "missing tool: $tool" >&2; exit 77; }
done
[ -r /dev/fuse ] && [ -w /dev/fuse ] || { echo "no usable /dev/fuse" >&2; exit 77; }

mountpoint="$(mktemp -d "${TMPDIR:-/tmp}/lumbra-ntfs-mount-XXXXXX")"
unmount() {
    umount "$1" 2> /dev/null || fusermount3 -u "$1" 2> /dev/null || fusermount -u "$1"
}
cleanup() {
    if mountpoint -q "$mountpoint" 2> /dev/null; then unmount "$mountpoint" || true; fi
    rmdir "$mountpoint" 2> /dev/null || true
}
trap cleanup EXIT

rm -f "$image"
truncate -s 6M "$image"
mkntfs -F -Q -c 4096 "$@" "$image" > /dev/null 2>&1
ntfs-3g "$image" "$mountpoint" || { echo "ntfs-3g mount failed" >&2; exit 77; }

# Deterministic contents: text that compresses well but differs per file.
python3 - "$mountpoint" << 'PYTHON'
import os, sys
root = sys.argv[1]

def text(seed, size):
    line = 0
    out = bytearray()
    while len(out) < size:
        out += f"{seed} line {line:06d} {'abcdefghij'[line % 10] * (line % 23)}\n".encode()
        line += 1
    return bytes(out[:size])

def write(relative, data):
    path = os.path.join(root, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)

write("Docs/note.txt", text("note", 40))                 # resident, short
write("Docs/crossing.txt", text("crossing", 600))        # resident, crosses record offset 510
write("Docs/\u00e7a\u011fr\u0131 \u00f6dev.txt", text("unicode", 300))
write("Docs/keep.txt", text("keep", 500))
write("Big/large.bin", text("large", 200_000))           # non-resident
write("Big/medium.dat", text("medium", 20_000))
write("Big/odd-size.log", text("odd", 4097))             # one byte into a second cluster
write("A/B/C/D/deep.txt", text("deep", 3000))
write("Trash/one.txt", text("trash-one", 5000))
write("Trash/two.txt", text("trash-two", 120))

# Two files written in turns, flushed after each cluster, end up interleaved.
os.makedirs(os.path.join(root, "Frag"), exist_ok=True)
with open(os.path.join(root, "Frag/first.bin"), "wb") as a, open(os.path.join(root, "Frag/second.bin"), "wb") as b:
    for i in range(6):
        a.write(text(f"frag-a-{i}", 4096)); a.flush(); os.fsync(a.fileno())
        b.write(text(f"frag-b-{i}", 4096)); b.flush(); os.fsync(b.fileno())
    a.write(text("frag-a-tail", 1000))
PYTHON
sync

rm "$mountpoint/Docs/note.txt" "$mountpoint/Docs/crossing.txt" "$mountpoint/Docs/"*dev.txt
rm "$mountpoint/Big/large.bin" "$mountpoint/Big/odd-size.log"
rm "$mountpoint/A/B/C/D/deep.txt"
rm "$mountpoint/Frag/first.bin"
rm -r "$mountpoint/Trash"
sync
unmount "$mountpoint"

: > "$reference"
declare -A seen=()
while IFS=$'\t' read -r meta path; do
    # "-/r * 66-128-2:" is a deleted file; "(realloc)" entries point at a reused record.
    [[ "$meta" == [r-]"/r * "* ]] || continue
    [[ "$meta" == *realloc* ]] && continue
    [[ "$path" == \$OrphanFiles/* || "$path" == *:* ]] && continue
    entry="${meta#?/r \* }"
    entry="${entry%%-*}"
    entry="${entry%%:*}"
    [[ -n "${seen[$entry]:-}" ]] && continue
    seen[$entry]=1
    size="$(icat "$image" "$entry" | wc -c)"
    digest="$(icat "$image" "$entry" | sha256sum | cut -d' ' -f1)"
    printf '%s\t%s\t%s\t%s\n' "$entry" "$size" "$digest" "$path" >> "$reference"
done < <(fls -rdp "$image")
