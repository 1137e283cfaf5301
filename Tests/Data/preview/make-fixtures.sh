#!/usr/bin/env bash
# Regenerates the documents the inspector and the full preview show in their
# tests and screenshots. Run by hand (needs groff-base and ghostscript, and
# poppler-utils for the check at the end); the outputs are committed so the
# tests need none of them.
#
# letter.pdf: a one-page A5 letter set by groff and written by Ghostscript with
# its fonts embedded, as office and print tools write PDFs, so that a preview
# draws its text from the file alone ("emb yes" in the listing of pdffonts).
set -euo pipefail
cd "$(dirname "$0")"

# Plain troff requests: groff-base ships no macro package.
groff -Tps -P-pa5 <<'TROFF' | ps2pdf -dPDFSETTINGS=/prepress -dEmbedAllFonts=true -dSubsetFonts=true \
    -sPAPERSIZE=a5 - letter.pdf
.po 0.8i
.ll 4.2i
.ps 10
.vs 13
.sp 0.6i
.ad r
Ada Lindqvist
.br
14 Mill Lane, Leeds LS1 4AP
.br
2 December 2026
.sp 2
.ad b
Dear Mr Okafor,
.sp
.ti 0.25i
Thank you for sending the photographs from the workshop so quickly. The
memory card from the second camera could not be read on my laptop, so I
have made an image of it before trying anything else.
.sp 0.5
.ti 0.25i
As agreed, I will send the recovered files and the checksum list by the end
of next week. Please keep the card as it is until then: do not format it
and do not take new pictures with it.
.sp 1.5
With best wishes,
.sp 2
.ft I
Ada Lindqvist
.ft R
TROFF

pdffonts letter.pdf
if pdffonts letter.pdf | tail -n +3 | awk '{ if ($(NF-4) != "yes") bad = 1 } END { exit !bad }'; then
    echo "letter.pdf: a font is not embedded" >&2
    exit 1
fi
ls -l letter.pdf
