#!/usr/bin/env bash
# Writes a 4 MiB exFAT volume (mkfs.exfat, 4 KiB clusters) filled through
# exfat-fuse on a loop device with two files written a cluster at a time in
# turns, so that both are fragmented, as <output folder>/fragmented-live.img;
# then deletes interleaved.bin and writes the result as fragmented-deleted.img.
# Needs root, a loop device and FUSE.
# Usage: make-fragmented.sh <output folder>
set -euo pipefail
out="$(cd "${1:?output folder}" && pwd)"
work="$(mktemp -d)"
trap 'umount "$work/mnt" 2>/dev/null || true; [ -n "${loop:-}" ] && losetup -d "$loop" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
truncate -s 4M e.img
mkfs.exfat -c 4096 e.img > /dev/null
loop="$(losetup -f --show e.img)"
mkdir mnt
mount.exfat-fuse "$loop" mnt
for i in $(seq 1 12); do
  head -c 4096 /dev/urandom >> mnt/interleaved.bin
  sync mnt/interleaved.bin
  head -c 4096 /dev/urandom >> mnt/neighbour.bin
  sync mnt/neighbour.bin
done
printf 'last partial cluster\n' >> mnt/interleaved.bin
sync
umount mnt
cp e.img "$out/fragmented-live.img"
mount.exfat-fuse "$loop" mnt
rm mnt/interleaved.bin
sync
umount mnt
losetup -d "$loop"
loop=""
mv e.img "$out/fragmented-deleted.img"
