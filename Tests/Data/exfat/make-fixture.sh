#!/usr/bin/env bash
# Rebuilds exfat-deleted.img.xz and its Sleuth Kit reference: an 8 MiB exFAT
# volume (mkfs.exfat, 4 KiB clusters) filled through exfat-fuse on a loop
# device, then partly deleted. Needs root, a loop device and FUSE.
# Usage: make-fixture.sh <output folder>
set -euo pipefail
out="$(cd "${1:?output folder}" && pwd)"
work="$(mktemp -d)"
trap 'umount "$work/mnt" 2>/dev/null || true; [ -n "${loop:-}" ] && losetup -d "$loop" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
truncate -s 8M e.img
mkfs.exfat -c 4096 e.img > /dev/null
loop="$(losetup -f --show e.img)"
mkdir mnt
mount.exfat-fuse "$loop" mnt
# Distinct, compressible contents: numbered lines naming the file.
fill() {
  mkdir -p "$(dirname "mnt/$1")"
  LC_ALL=C awk -v name="$1" -v n="$2" 'BEGIN { for (i = 1; n > 0; i++) { line = sprintf("%s line %06d\n", name, i); if (length(line) > n) line = substr(line, 1, n); printf "%s", line; n -= length(line) } }' > "mnt/$1"
}
fill "DCIM/100MEDIA/DJI_0042_Sunset.mp4" 150000
fill "DCIM/100MEDIA/keep.jpg" 20000
fill "Belgeler/Özgeçmiş – İstanbul 2026.pdf" 33333
fill "Belgeler/notes.txt" 17
fill "Trip Photos/Deep/Nested Folder/IMG 0001.HEIC" 9000
fill "Trip Photos/readme.md" 4097
fill "top level file with a rather long name that needs several name entries.bin" 5000
for i in $(seq -w 0 59); do fill "Big Folder/file number $i with padding name.dat" $((100 + 10#$i)); done
sync
rm "mnt/DCIM/100MEDIA/DJI_0042_Sunset.mp4" "mnt/Belgeler/Özgeçmiş – İstanbul 2026.pdf" \
   "mnt/top level file with a rather long name that needs several name entries.bin" \
   "mnt/Big Folder/file number 07 with padding name.dat" "mnt/Big Folder/file number 55 with padding name.dat"
rm -r "mnt/Trip Photos"
sync
umount mnt
losetup -d "$loop"
loop=""
fls -r -d -p e.img > "$out/exfat-deleted.fls.txt"
# path <TAB> size <TAB> sha256 of what icat recovers, for each deleted regular file
while IFS=$'\t' read -r head path; do
  case "$head" in
    r/r\ \**)
      inode="$(sed -E 's/.*\* ([0-9]+).*/\1/' <<< "$head")"
      printf '%s\t%s\t%s\n' "$path" "$(icat e.img "$inode" | wc -c)" "$(icat e.img "$inode" | sha256sum | cut -d' ' -f1)";;
  esac
done < "$out/exfat-deleted.fls.txt" > "$out/exfat-deleted.reference.tsv"
xz -9 -c e.img > "$out/exfat-deleted.img.xz"
