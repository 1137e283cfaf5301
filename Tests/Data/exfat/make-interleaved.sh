#!/usr/bin/env bash
# Writes a 16 MiB exFAT card (mkfs.exfat, 4 KiB clusters) the way a camera
# fills one: a "video" of about 3 MiB appended in 14 pieces, each followed by
# a photo, so that the video's clusters lie in 14 fragments between the
# photos. The card is written through the kernel's exfat driver when it can
# be mounted, else through exfat-fuse, on a loop device. Then the video is
# deleted and the card is stored as <output folder>/interleaved-deleted.img;
# the video's bytes before deletion go to <output folder>/video.mp4.
# Prints the driver used ("kernel" or "fuse"). Needs root, a loop device and
# the kernel exfat driver or FUSE.
# Usage: make-interleaved.sh <output folder>
set -euo pipefail
out="$(cd "${1:?output folder}" && pwd)"
work="$(mktemp -d)"
trap 'umount "$work/mnt" 2>/dev/null || true; [ -n "${loop:-}" ] && losetup -d "$loop" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
truncate -s 16M card.img
mkfs.exfat -c 4096 -L CARD card.img > /dev/null
loop="$(losetup -f --show card.img)"
mkdir mnt
if mount -t exfat "$loop" mnt 2>/dev/null; then
  driver=kernel
else
  mount.exfat-fuse "$loop" mnt
  driver=fuse
fi
mkdir -p mnt/DCIM/100MEDIA
video=mnt/DCIM/100MEDIA/CLIP0001.MP4
# Distinct bytes in every piece, so a cluster taken from the wrong place shows.
piece() { LC_ALL=C awk -v tag="$1" -v n="$2" 'BEGIN { for (i = 0; n > 0; i++) { line = sprintf("%s %07d\n", tag, i); if (length(line) > n) line = substr(line, 1, n); printf "%s", line; n -= length(line) } }'; }
for i in $(seq -w 1 14); do
  piece "video piece $i" $((200000 + 10#$i * 4099)) >> "$video"
  sync "$video"
  piece "photo $i" $((24000 + 10#$i * 1000)) > "mnt/DCIM/100MEDIA/IMG_00$i.JPG"
  sync "mnt/DCIM/100MEDIA/IMG_00$i.JPG"
done
cp "$video" "$out/video.mp4"
sync
umount mnt
mount_again() { if [ "$driver" = kernel ]; then mount -t exfat "$loop" mnt; else mount.exfat-fuse "$loop" mnt; fi; }
mount_again
rm "$video"
sync
umount mnt
losetup -d "$loop"
loop=""
mv card.img "$out/interleaved-deleted.img"
echo "$driver"
