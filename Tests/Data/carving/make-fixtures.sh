#!/usr/bin/env bash
# Regenerates the small real files the carving tests embed in random filler.
# Run by hand (needs imagemagick, ffmpeg, qpdf, zip, sqlite3, gzip, xz-utils,
# p7zip-full, zstd); the outputs are committed so the tests need none of these tools.
set -euo pipefail
cd "$(dirname "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
IM=/usr/bin/convert

$IM -size 96x64 plasma:fractal -seed 7 -quality 85 photo.jpg
$IM -size 80x60 gradient:blue-yellow -seed 7 picture.png
$IM -size 48x32 pattern:checkerboard -colors 16 drawing.gif
$IM -size 40x30 gradient:red-green -type TrueColor BMP3:bitmap.bmp
$IM -size 40x30 gradient:green-blue -compress none scan.tif

ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -pix_fmt yuv420p -c:v libx264 -preset veryfast clip.mp4
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v mjpeg -q:v 10 -f mov clip.mov
ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.5 -c:a pcm_s16le tone.wav
ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1 -c:a libmp3lame -b:a 32k tone.mp3
ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.5 -c:a flac tone.flac
ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.5 -c:a libvorbis tone.ogg
ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.5 -c:a flac tone.mkv
ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -t 0.5 -c:a libopus -b:a 16k tone.webm

cat > "$work/page.pdf" <<'PDF'
%PDF-1.4
1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj
2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj
3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >> endobj
4 0 obj << /Length 44 >> stream
BT /F1 12 Tf 20 50 Td (Carving fixture) Tj ET
endstream endobj
trailer << /Root 1 0 R >>
%%EOF
PDF
qpdf "$work/page.pdf" document.pdf || test $? -eq 3

mkdir -p "$work/archive/notes"
printf 'alpha\n%.0s' $(seq 1 50) > "$work/archive/notes/alpha.txt"
printf 'beta %s\n' $(seq 1 40) > "$work/archive/beta.txt"
(cd "$work/archive" && zip -q -X -r "$OLDPWD/bundle.zip" .)

mkdir -p "$work/docx/_rels" "$work/docx/word"
cat > "$work/docx/[Content_Types].xml" <<'XML'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>
XML
cat > "$work/docx/_rels/.rels" <<'XML'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/></Relationships>
XML
cat > "$work/docx/word/document.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>Carving fixture contract</w:t></w:r></w:p></w:body></w:document>
XML
(cd "$work/docx" && zip -q -X -r "$OLDPWD/letter.docx" "[Content_Types].xml" _rels word)

rm -f records.sqlite
sqlite3 records.sqlite "PRAGMA page_size=1024; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<200) INSERT INTO t(v) SELECT printf('row %d', i) FROM n;"

seq 1 3000 > "$work/numbers.txt"
gzip -9 -n -c "$work/numbers.txt" > numbers.txt.gz
xz -9 -c "$work/numbers.txt" > numbers.txt.xz
zstd -q -19 -f "$work/numbers.txt" -o numbers.txt.zst
rm -f numbers.7z
(cd "$work" && 7z a -bd -bso0 -bsp0 "$OLDPWD/numbers.7z" numbers.txt)
ls -l
