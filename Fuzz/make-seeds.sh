#!/usr/bin/env bash
# Regenerates the seed corpora of the fuzz targets (Fuzz/<target>_seeds) from
# small files made by the same tools the tests use. Needs root for the
# 4096-byte-sector GPT (a loop device), and a built lumbra-cli:
#   bash Fuzz/make-seeds.sh build/lumbra-cli
# The seeds are committed; run this only to refresh them.
set -euo pipefail
fuzz="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$fuzz")"
cli="$(realpath "${1:?usage: make-seeds.sh <path to lumbra-cli>}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
seeds() { rm -rf "$fuzz/$1_seeds"; mkdir -p "$fuzz/$1_seeds"; echo "$fuzz/$1_seeds"; }

# Partition tables: MBR, GPT with 512-byte sectors, GPT with 4096-byte sectors, backup GPT only.
out="$(seeds fuzz_partition_table)"
truncate -s 64K "$work/mbr.img"
printf 'label: dos\nstart=8, size=40, type=c\nstart=48, size=64, type=83\n' | sfdisk -q "$work/mbr.img"
cp "$work/mbr.img" "$out/mbr"
truncate -s 128K "$work/gpt.img"
sgdisk -q -a 1 -n 1:34:100 -t 1:0700 -c 1:Data -n 2:101:200 -t 2:8300 -c 2:Linux "$work/gpt.img" >/dev/null
cp "$work/gpt.img" "$out/gpt512"
dd if=/dev/zero of="$work/gpt.img" bs=512 count=34 conv=notrunc status=none
cp "$work/gpt.img" "$out/backup_gpt_only"
truncate -s 128K "$work/gpt4k.img"
loop="$(losetup -b 4096 -f --show "$work/gpt4k.img")"
sgdisk -a 1 -n 1:6:20 -t 1:8300 -c 1:Four "$loop" >/dev/null 2>&1 || true
losetup -d "$loop"
cp "$work/gpt4k.img" "$out/gpt4096"

# Volume headers: the first blocks of real file systems, and hand-made APFS and HFS+ headers
# (no Debian tool writes those). Each is a whole source for the hunter.
out="$(seeds fuzz_volume_probes)"
truncate -s 40M "$work/fat32.img" && mkfs.vfat -F 32 "$work/fat32.img" >/dev/null
head -c 64K "$work/fat32.img" > "$out/fat32"
truncate -s 2M "$work/ntfs.img" && mkntfs -q -F -f "$work/ntfs.img" >/dev/null 2>&1
head -c 16K "$work/ntfs.img" > "$out/ntfs"
truncate -s 4M "$work/exfat.img" && mkfs.exfat -b 4K "$work/exfat.img" >/dev/null
head -c 32K "$work/exfat.img" > "$out/exfat"
truncate -s 1M "$work/ext4.img" && mke2fs -q -t ext4 -F "$work/ext4.img" >/dev/null
head -c 8K "$work/ext4.img" > "$out/ext4"
truncate -s 64K "$work/mbr-fat.img"
printf 'label: dos\nstart=64, size=64, type=c\n' | sfdisk -q "$work/mbr-fat.img"
dd if="$out/fat32" of="$work/mbr-fat.img" bs=512 seek=64 count=64 conv=notrunc status=none
cp "$work/mbr-fat.img" "$out/mbr_then_fat32"
python3 - "$out" <<'EOF'
import struct, sys
out = sys.argv[1]
apfs = bytearray(4096)
apfs[32:36] = b"NXSB"
struct.pack_into("<I", apfs, 36, 4096)        # block size
struct.pack_into("<Q", apfs, 40, 256)         # block count
open(out + "/apfs", "wb").write(apfs)
hfs = bytearray(4096)
hfs[1024:1026] = b"H+"
struct.pack_into(">H", hfs, 1026, 4)          # version
struct.pack_into(">I", hfs, 1024 + 40, 4096)  # block size
struct.pack_into(">I", hfs, 1024 + 44, 256)   # total blocks
open(out + "/hfsplus", "wb").write(hfs)
EOF

# Carving: each fixture behind the index of its catalog row (the target's first byte).
out="$(seeds fuzz_carving)"
row() { grep -o 'row("[a-z0-9_]*"' "$root/Sources/LumbraCore/Engine/Carving/FileSignatureCatalog.cpp" | sed 's/row("//;s/"//' | grep -n -x "$1" | cut -d: -f1; }
for pair in jpeg:photo.jpg png:picture.png gif89a:drawing.gif bmp:bitmap.bmp tiff_le:scan.tif mp4_isom:clip.mp4 \
            mov_qt:clip.mov flac:tone.flac wav:tone.wav mp3_id3:tone.mp3 pdf:document.pdf zip_ooxml:letter.docx \
            7z:numbers.7z gzip:numbers.txt.gz xz:numbers.txt.xz sqlite:records.sqlite; do
  id="${pair%%:*}" file="${pair#*:}"
  index=$(( $(row "$id") - 1 ))
  { printf "\\x$(printf %02x "$index")"; cat "$root/Tests/Data/carving/$file"; } > "$out/$id"
done
{ printf '\x00'; cat "$root/Tests/Data/carving/photo.jpg" "$root/Tests/Data/carving/document.pdf" \
  "$root/Tests/Data/carving/picture.png"; } > "$out/three_files"
# The same fixtures starting 200 bytes before the end of the first of the fuzz
# build's 4 KiB windows: the end rules read on past the window.
for pair in jpeg:photo.jpg png:picture.png gif89a:drawing.gif bmp:bitmap.bmp tiff_le:scan.tif mp4_isom:clip.mp4 \
            mov_qt:clip.mov flac:tone.flac wav:tone.wav mp3_id3:tone.mp3 pdf:document.pdf zip_ooxml:letter.docx \
            7z:numbers.7z gzip:numbers.txt.gz xz:numbers.txt.xz sqlite:records.sqlite; do
  id="${pair%%:*}" file="${pair#*:}"
  { printf '\x00'; head -c $((4096 - 200)) /dev/zero; cat "$root/Tests/Data/carving/$file"; } > "$out/edge_$id"
done
# Archives of one member longer than the window holds from the archive's start, stored and deflated.
(cd "$root/Tests/Data/carving" && zip -q -X -0 "$work/stored_member.zip" photo.jpg && zip -q -X -9 "$work/deflated_member.zip" photo.jpg)
for kind in stored deflated; do
  { printf '\x00'; head -c $((4096 - 200)) /dev/zero; cat "$work/${kind}_member.zip"; } > "$out/edge_zip_${kind}_member"
done

# Candidate resolution: every carving fixture as it is (each row is resolved at
# the input's start), a small compressed file of each kind made here, and
# headers that once led an end walk astray: a compound file naming a FAT
# sector past its FAT, a DIFAT chain that loops, a TIFF whose SubIFDs fields
# share one large array, a 7-Zip start header naming a next header far
# past the input, and a 7-Zip header of huge counts.
out="$(seeds fuzz_resolver)"
for file in "$root"/Tests/Data/carving/*.*; do
  case "$file" in *.sh) continue ;; esac
  cp "$file" "$out/$(basename "$file")"
done
cp "$work/stored_member.zip" "$work/deflated_member.zip" "$out/"
# A small progressive JPEG with a restart marker after every MCU row, whose scans the JPEG walk decodes.
convert -seed 9 -size 48x40 plasma:fractal "$work/seed.ppm"
cjpeg -progressive -restart 1 -sample 2x1 -quality 80 -outfile "$out/progressive-restarts.jpg" "$work/seed.ppm"
printf 'carved card!' > "$work/short.txt"
zstd -q -c --no-check "$work/short.txt" > "$out/short.zst"
gzip -n -c "$work/short.txt" > "$out/short.gz"
bzip2 -c "$work/short.txt" > "$out/short.bz2"
python3 - "$out" <<'EOF'
import struct, sys, zlib
out = sys.argv[1]
def compound(fat_sectors, first_fat, difat_start):
    h = bytearray(b"\xff" * 512)
    h[0:8] = bytes.fromhex("d0cf11e0a1b11ae1")
    h[8:76] = bytes(68)
    struct.pack_into("<HHHHH", h, 24, 0x3E, 3, 0xFFFE, 9, 6)
    struct.pack_into("<I", h, 44, fat_sectors)
    struct.pack_into("<I", h, 68, difat_start)
    struct.pack_into("<I", h, 76, first_fat)
    return bytes(h)
open(out + "/compound_fat_past_entries", "wb").write(compound(1, 6000, 0xFFFFFFFE) + bytes(8 * 512))
open(out + "/compound_difat_loop", "wb").write(compound(40, 1, 0) + bytes(40 * 512))
entries, values = 64, 1024
tiff = bytearray(b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", entries))
array_at = 8 + 2 + 12 * entries + 4
for k in range(entries):
    tiff += struct.pack("<HHII", 330, 4, values, array_at)
tiff += bytes(4)
tiff += b"".join(struct.pack("<I", 8 + 2 * k) for k in range(values))
open(out + "/tiff_fan_out", "wb").write(bytes(tiff))
start = struct.pack("<QQI", 1 << 40, 100, 0)
open(out + "/7z_next_header_far", "wb").write(
    b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + bytes(64))
# A 7-Zip archive whose header, its CRC holding, names one LZMA folder that
# unpacks to 2^62 bytes from 64 packed bytes, split into 2^62 files.
def number(value):
    for extra in range(8):
        if value < 1 << (7 * extra + 7):
            return bytes([((0xFF00 >> extra) & 0xFF) | (value >> (8 * extra))]) + value.to_bytes(8, "little")[:extra]
    return b"\xff" + value.to_bytes(8, "little")
huge = 1 << 62
header = (b"\x01\x04\x06\x00\x01\x09" + number(64) + b"\x00\x07\x0b\x01\x00\x01\x23\x03\x01\x01\x05\x5d"
          + struct.pack("<I", 1 << 20) + b"\x0c" + number(huge) + b"\x0a\x01" + bytes(4) + b"\x00"
          + b"\x08\x0d" + number(huge) + b"\x00\x00\x00")
packed = bytes(64)
start = struct.pack("<QQI", len(packed), len(header), zlib.crc32(header))
open(out + "/7z_header_huge_counts", "wb").write(
    b"7z\xbc\xaf\x27\x1c\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + packed + header)
# A PDF whose cross-reference stream names two subsections whose counts add
# up to 2^64 + 1.
head = b"%PDF-1.5\n"
open(out + "/pdf_index_wraps", "wb").write(
    head + b"1 0 obj\n<< /Type /XRef /Size 1 /W [0 1 0] /Index [0 9999999999999999999 0 8446744073709551618] "
    b"/Length 1 >>\nstream\nX\nendstream\nendobj\nstartxref\n" + str(len(head)).encode() + b"\n%%EOF\n")
EOF

# Raw search queries.
out="$(seeds fuzz_hex_pattern)"
printf 'FF D8 FF E0' > "$out/spaced"
printf '0xFF,0xD8:ff-e0' > "$out/separators"
printf '%%PDF-1.7' > "$out/text"
printf '  caf\xc3\xa9 \xc4\xb0stanbul\n' > "$out/unicode"

# Stored records: a map from a real clone, a session holding what a real scan found, a settings record.
out="$(seeds fuzz_stored_records)"
(cd "$work" && cat "$root/Tests/Data/carving/photo.jpg" "$root/Tests/Data/carving/document.pdf" > card.img \
  && truncate -s 64K card.img && "$cli" clone card.img card-copy.img >/dev/null \
  && "$cli" scan card.img --json > scan.json)
{ printf '\x00'; cat "$work/card-copy.img.lumbra.map.json"; } > "$out/map"
python3 - "$work/scan.json" "$out" <<'EOF'
import json, sys
items = json.load(open(sys.argv[1]))
category = {"Photos": "photo", "Documents": "document"}
for item in items:
    item["category"] = category[item["category"]]
    item["integrity"] = item["integrity"].lower()
session = {"id": "6B1C4B52-3F3B-4D8E-9A57-2D1D3C1C9E10", "savedAt": "2026-12-13T10:00:00Z",
           "sourcePath": "card.img", "sourceIsImageFile": True, "items": items, "sectorCells": [0, 1, 2, 3, 4, 0]}
open(sys.argv[2] + "/session", "wb").write(b"\x01" + json.dumps(session, indent=2).encode())
settings = {"hideDockIcon": False, "startInMenuBarOnly": False, "deduplicateBySHA256": True,
            "enforceSameVolumeGuard": True, "enabledCategories": ["photo", "video", "document"],
            "defaultOutputDirectory": "/home/user/Recovered"}
open(sys.argv[2] + "/settings", "wb").write(b"\x02" + json.dumps(settings, indent=2).encode())
EOF

# URL commands of both grammars.
out="$(seeds fuzz_url_commands)"
printf 'lumbra://scan?path=/tmp/card%%20one.img' > "$out/scan"
printf 'lumbra://carve?target=/t&path=/p' > "$out/carve"
printf 'lumbra://repair?file=%%2Fhome%%2Fa.mp4' > "$out/repair"
printf 'tessul://flash?path=/home/a/ubuntu%%20one.iso' > "$out/mount"
printf 'tessul://locks?path=/media/user/CARD' > "$out/eject"

# lsblk listings recorded from real machines, and the release log we ship.
out="$(seeds fuzz_lsblk)"
cp "$root"/Tests/Data/lsblk/*.json "$out/"
out="$(seeds fuzz_release_log)"
cp "$root/Resources/release-log.jsonl" "$out/release-log"

# Language catalogs: a pack with strings and templates, a flat map, and a template split at NUL.
out="$(seeds fuzz_language_catalog)"
printf '{"code":"xx","nativeName":"Xx","englishName":"Xx","isRTL":false,"strings":{"Scan":"Tara","scan.title":"Tarama"},"templates":{"Deleted {0} files":"{0} dosya silindi"}}' > "$out/pack"
printf '{"Scan":"Tara","Recover":"Kurtar"}' > "$out/flat"
printf 'Deleted {0} files\0{0} dosya silindi\0Deleted 3 files' > "$out/template"
echo "seeds written under $fuzz"
