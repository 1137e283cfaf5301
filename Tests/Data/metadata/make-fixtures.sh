#!/usr/bin/env bash
# Makes the carved-file metadata fixtures with real tools into the folder given,
# all groups or the ones named (photos pdfs zips databases huge). The tests run
# it into a private temporary folder; the metadata fuzz target takes the same
# folder as its seeds. Tools: scripts/deps/metadata.txt.
set -euo pipefail
out="${1:?usage: make-fixtures.sh <folder> [group...]}"
shift
groups=("$@")
[ ${#groups[@]} -gt 0 ] || groups=(photos pdfs zips databases huge)
mkdir -p "$out"
cd "$out"

# 4032x3024 JPEGs whose camera fields exiftool writes, one turned by its Exif
# orientation; small images of the other decoded formats.
photos() {
  convert -size 4032x3024 gradient:navy-orange -quality 80 photo.jpg
  exiftool -q -overwrite_original -Model="Test Camera X100" -DateTimeOriginal="2024:03:01 12:34:56" photo.jpg
  cp photo.jpg rotated.jpg
  exiftool -q -overwrite_original -n -Orientation=6 rotated.jpg
  convert -size 100x50 gradient:green-white small.png
  convert -size 64x48 xc:blue picture.gif
  convert -size 80x60 gradient:yellow-red -compress lzw picture.tif
  convert -size 120x80 gradient:purple-white picture.webp
  convert -size 120x80 gradient:teal-white picture.heic
}

pdf() {  # name width height pages title-token [PostScript before each page]
  local name=$1 width=$2 height=$3 pages=$4 title=$5 extra=${6:-}
  {
    echo "%!PS"
    echo "<< /PageSize [$width $height] >> setpagedevice"
    echo "[ /Title $title /DOCINFO pdfmark"
    for ((page = 1; page <= pages; page++)); do
      echo "$extra 0 0 1 setrgbcolor $((width / 4)) $((height / 4)) $((width / 2)) $((height / 2)) rectstroke showpage"
    done
  } >"$name.ps"
  ps2pdf "-dDEVICEWIDTHPOINTS=$width" "-dDEVICEHEIGHTPOINTS=$height" "$name.ps" "$name.pdf"
  rm "$name.ps"
}

# Page sizes, page counts and titles as the PostScript states them.
pdfs() {
  pdf letter 612 792 1 "(Quarterly Report)"
  # "Résumé – Ünïcode" in UTF-16 with its byte-order mark.
  pdf banner 100 50 3 "<FEFF005200E900730075006D00E900202013002000DC006E00EF0063006F00640065>"
  pdf tiny 5 5 1 "(Tiny)"
  pdf turned 100 50 1 "(Turned)" "[ /Rotate 90 /PAGE pdfmark"
  cp letter.pdf retitled.pdf
  exiftool -q -overwrite_original -Title="Retitled by exiftool" retitled.pdf
}

# An office document's usual first entries, then more than the scan keeps;
# and an archive that holds one name twice.
zips() {
  mkdir -p docx/_rels docx/word/media
  printf '<?xml version="1.0"?><Types/>' >docx/'[Content_Types].xml'
  printf '<?xml version="1.0"?><Relationships/>' >docx/_rels/.rels
  printf '<w:document>Body</w:document>' >docx/word/document.xml
  local entries=('[Content_Types].xml' _rels/.rels word/document.xml) index
  for index in $(seq -w 1 30); do
    printf 'media %s' "$index" >"docx/word/media/image$index.txt"
    entries+=("word/media/image$index.txt")
  done
  (cd docx && zip -q -X -nw ../document.docx "${entries[@]}")
  rm -r docx
  python3 -c '
import warnings, zipfile
warnings.simplefilter("ignore")
with zipfile.ZipFile("repeated.zip", "w", zipfile.ZIP_DEFLATED) as archive:
    archive.writestr("first.txt", "one")
    archive.writestr("second.txt", "two")
    archive.writestr("first.txt", "again")
'
}

# Quoted, bracketed and plain table names.
databases() {
  sqlite3 tables.db '
CREATE TABLE IF NOT EXISTS "notes" (id INTEGER PRIMARY KEY, body TEXT);
create table [users] (id integer primary key, name text);
CREATE TABLE albums (id INTEGER PRIMARY KEY, title TEXT);
CREATE TABLE `photo_tags` (photo INTEGER, tag TEXT);
CREATE TABLE events (id INTEGER, at TEXT);'
}

# A 20000x20000 grey PNG of well under 1 MB that announces 400 megapixels.
huge() {
  python3 -c '
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
side = 20000
row = bytes(side + 1)
compressor = zlib.compressobj(9)
body = b"".join(compressor.compress(row) for _ in range(side)) + compressor.flush()
with open("huge.png", "wb") as png:
    png.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)))
    png.write(chunk(b"IDAT", body) + chunk(b"IEND", b""))
'
}

for group in "${groups[@]}"; do
  case "$group" in
    photos | pdfs | zips | databases | huge) "$group" ;;
    *) echo "make-fixtures: unknown group $group" >&2; exit 2 ;;
  esac
done
