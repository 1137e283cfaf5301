#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every target once over each input it
# keeps: its seed corpus (Fuzz/<target>_seeds), the inputs that once crashed it
# (Fuzz/crashes/<target>) and, for the deleted-entry scanners, small volumes
# made here by the file-system tools. A crash, a leak or a sanitizer report on
# any known input fails the run. This replays; it does not fuzz.
# With --build-only it builds the targets and stops (test.sh builds them beside the suite).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${LUMBRA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only" \
  -DLUMBRA_FUZZ=ON -DLUMBRA_TESTS=OFF -DLUMBRA_BENCHMARKS=OFF > /dev/null
targets=()
for source in "$root"/Fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}"
if [ "${1:-}" = "--build-only" ]; then exit 0; fi

made="$(mktemp -d)"
trap 'rm -rf "$made"' EXIT
# Volumes for the scanners, each with a file deleted from it.
mkdir -p "$made/fuzz_fat32" "$made/fuzz_exfat" "$made/fuzz_ext4" "$made/fuzz_ntfs_volume"
printf 'deleted report\n' > "$made/report.txt"
mkfs.vfat -F 32 -C "$made/fuzz_fat32/volume" 34000 > /dev/null
MTOOLS_SKIP_CHECK=1 mcopy -i "$made/fuzz_fat32/volume" "$made/report.txt" ::REPORT.TXT
MTOOLS_SKIP_CHECK=1 mdel -i "$made/fuzz_fat32/volume" ::REPORT.TXT
xz -dc "$root/Tests/Data/exfat/exfat-deleted.img.xz" > "$made/fuzz_exfat/volume"
mkdir -p "$made/tree" && cp "$made/report.txt" "$made/tree/"
mke2fs -q -t ext4 -d "$made/tree" "$made/fuzz_ext4/volume" 2M > /dev/null
debugfs -w -R "rm report.txt" "$made/fuzz_ext4/volume" > /dev/null 2>&1
cat "$root"/Fuzz/fuzz_ntfs_record_seeds/* > "$made/fuzz_ntfs_volume/mft"
# The metadata inspector's fixtures, made by the same script its tests use.
bash "$root/Tests/Data/metadata/make-fixtures.sh" "$made/fuzz_metadata" photos pdfs zips databases > /dev/null
cp "$root/Tests/Data/metadata/fuzz-exiv2-quicktime-loop.bin" "$made/fuzz_metadata/"

status=0
for source in "$root"/Fuzz/fuzz_*.cpp; do
  target="$(basename "$source" .cpp)"
  inputs=()
  for folder in "$root/Fuzz/${target}_seeds" "$root/Fuzz/crashes/$target" "$made/$target"; do
    [ -d "$folder" ] && inputs+=("$folder")
  done
  if [ ${#inputs[@]} -eq 0 ]; then
    echo "fuzz replay: $target has no inputs to replay" >&2
    status=1
    continue
  fi
  if "$build/$target" -runs=0 -rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=30 -artifact_prefix="$build/$target-" "${inputs[@]}" \
       > "$build/$target.replay.log" 2>&1; then
    echo "fuzz replay: $target passed ($(grep -c . < <(find "${inputs[@]}" -type f)) inputs)"
  else
    echo "fuzz replay: $target FAILED" >&2
    tail -n 40 "$build/$target.replay.log" >&2
    status=1
  fi
done
exit $status
