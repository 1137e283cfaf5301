#!/usr/bin/env bash
# Builds a small volume (32 to 40 MB) of one file system holding FILE as /holiday.jpg, then
# deletes it with that file system's own tools or driver:
#   make-deleted-file.sh fat32|exfat|ext4|ntfs IMAGE FILE
# FAT32 through mtools, ext4 through mke2fs -d and debugfs, NTFS through an
# ntfs-3g mount of the image, exFAT through exfat-fuse on a loop device.
# Exit code 77: a tool, root, a loop device or FUSE is missing here.
set -euo pipefail
kind="$1"
image="$2"
file="$3"

need() {
    for tool in "$@"; do command -v "$tool" > /dev/null 2>&1 || { echo "missing tool: $tool" >&2; exit 77; }; done
}
need_fuse() {
    [ -r /dev/fuse ] && [ -w /dev/fuse ] || { echo "no usable /dev/fuse" >&2; exit 77; }
}

work="$(mktemp -d "${TMPDIR:-/tmp}/lumbra-deleted-XXXXXX")"
loop=""
cleanup() {
    if mountpoint -q "$work/mnt" 2> /dev/null; then
        umount "$work/mnt" 2> /dev/null || fusermount3 -u "$work/mnt" 2> /dev/null || fusermount -u "$work/mnt" || true
    fi
    [ -n "$loop" ] && losetup -d "$loop" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/mnt"
rm -f "$image"

case "$kind" in
    fat32)
        need mkfs.fat mcopy mdel
        mkfs.fat -F 32 -C "$image" 40000 > /dev/null
        MTOOLS_SKIP_CHECK=1 mcopy -i "$image" "$file" ::/holiday.jpg
        MTOOLS_SKIP_CHECK=1 mdel -i "$image" ::/holiday.jpg
        ;;
    ext4)
        need mke2fs debugfs truncate
        mkdir "$work/tree"
        cp "$file" "$work/tree/holiday.jpg"
        truncate -s 32M "$image"
        mke2fs -q -F -t ext4 -b 4096 -d "$work/tree" "$image"
        debugfs -w -R "rm /holiday.jpg" "$image" > /dev/null 2>&1
        ;;
    ntfs)
        need mkntfs ntfs-3g truncate
        need_fuse
        truncate -s 32M "$image"
        mkntfs -F -Q -c 4096 "$image" > /dev/null 2>&1
        ntfs-3g "$image" "$work/mnt" || { echo "ntfs-3g mount failed" >&2; exit 77; }
        cp "$file" "$work/mnt/holiday.jpg"
        sync
        rm "$work/mnt/holiday.jpg"
        umount "$work/mnt"
        ;;
    exfat)
        need mkfs.exfat mount.exfat-fuse losetup truncate
        need_fuse
        [ "$(id -u)" = 0 ] && [ -e /dev/loop-control ] || { echo "needs root and loop devices" >&2; exit 77; }
        truncate -s 32M "$image"
        mkfs.exfat -c 4096 "$image" > /dev/null
        loop="$(losetup -f --show "$image")" || { echo "no free loop device" >&2; exit 77; }
        mount.exfat-fuse "$loop" "$work/mnt" > /dev/null 2>&1 || { echo "exfat-fuse mount failed" >&2; exit 77; }
        cp "$file" "$work/mnt/holiday.jpg"
        sync
        rm "$work/mnt/holiday.jpg"
        umount "$work/mnt"
        ;;
    *)
        echo "unknown file system: $kind" >&2
        exit 2
        ;;
esac
