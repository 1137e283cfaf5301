// The synthetic memory card of the demo scan: six deleted files of different
// types between stretches of zeros, each one the carver can prove whole.

#include <cstring>
#include <iterator>
#include <string_view>
#include <system_error>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "LumbraCore/Engine/Carving/DemoCardPhoto.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"

namespace lumbra {

namespace {

using Bytes = std::vector<std::uint8_t>;

void append(Bytes& out, std::initializer_list<std::uint8_t> bytes) { out.insert(out.end(), bytes); }
void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void appendRepeated(Bytes& out, std::size_t count, std::uint8_t value) { out.insert(out.end(), count, value); }
// Stands before the first sample and after each one, so no two samples touch and a walk that ran
// past its file's end would meet zeros, not the next header.
void appendGap(Bytes& out) { appendRepeated(out, 4096, 0); }

// A real photo, so that inspecting it shows a thumbnail and an Exif line;
// its marker walk runs through the scan data to the true end of the image.
Bytes jpegSample() { return Bytes(std::begin(demo_card::photoJpeg), std::end(demo_card::photoJpeg)); }

// 69 bytes, just over the 64-byte minimum of the catalog's "png" row; the last eight are that
// row's footer.
Bytes pngSample() {
    return {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
            0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90, 0x77, 0x53, 0xDE, 0x00, 0x00, 0x00,
            0x0C, 0x49, 0x44, 0x41, 0x54, 0x08, 0xD7, 0x63, 0xF8, 0xCF, 0xC0, 0x00, 0x00, 0x03, 0x01, 0x01, 0x00, 0x18,
            0xDD, 0x8D, 0xB0, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
}

// Ends on "%%EOF" with no newline after it, so the catalog's footer for PDF is also the sample's
// last bytes.
Bytes pdfSample() {
    Bytes pdf;
    append(pdf,
           "%PDF-1.4\n"
           "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
           "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
           "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 144] >> endobj\n"
           "trailer << /Root 1 0 R >>\n"
           "%%EOF");
    return pdf;
}

Bytes docxSample() {
    constexpr std::string_view name = "word/document.xml";
    Bytes docx;
    append(docx, {0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    appendRepeated(docx, 12, 0);  // CRC-32, compressed and uncompressed size
    // The lengths of the name and of the extra field, two bytes each, low byte first: 17 is
    // written as 0x11 0x00. Taking the size from `name` keeps the field right if the name changes,
    // as long as it stays under 256 characters.
    append(docx, {static_cast<std::uint8_t>(name.size()), 0x00, 0x00, 0x00});
    append(docx, name);
    append(docx, "<w:document>Lumbra Recovered Contract</w:document>");
    // The end record is 22 bytes, this signature and 18 zeros. The last two zeros are the comment
    // length, so nothing follows it.
    append(docx, {0x50, 0x4B, 0x05, 0x06});
    appendRepeated(docx, 18, 0);
    return docx;
}

// Three boxes in a row, each led by a big-endian size that counts its own eight header bytes: 20
// for "ftyp", 264 for "mdat" (8 + 256) and 72 for "moov" (8 + 64), 356 in all. Changing a payload
// means changing its size too, or a walk from box to box misses the next one.
Bytes mp4Sample() {
    Bytes mp4;
    append(mp4, {0x00, 0x00, 0x00, 0x14});
    append(mp4, "ftypisom");
    append(mp4, {0x00, 0x00, 0x02, 0x00});
    append(mp4, "isom");
    append(mp4, {0x00, 0x00, 0x01, 0x08});
    append(mp4, "mdat");
    appendRepeated(mp4, 256, 0x11);
    append(mp4, {0x00, 0x00, 0x00, 0x48});
    append(mp4, "moov");
    appendRepeated(mp4, 64, 0x22);
    return mp4;
}

Bytes sqliteSample() {
    Bytes sqlite;
    // The explicit 16 keeps the closing NUL, which belongs to the header; a view made from the
    // literal alone would stop before it.
    append(sqlite, std::string_view("SQLite format 3\0", 16));
    append(sqlite, {0x10, 0x00});
    appendRepeated(sqlite, 10, 0);
    append(sqlite, {0x00, 0x00, 0x00, 0x02});
    // The header gives a page size of 0x1000 and, at offset 28, a count of 2 pages: 2 * 4096 =
    // 8192. The zeros filling the file look like the gap behind it, so only those two fields tell
    // where it ends.
    sqlite.resize(8192, 0);
    return sqlite;
}

}  // namespace

// The first sample starts at offset 4096; each later one starts 4096 bytes after the end of the
// one before, not rounded to any block size.
std::vector<std::uint8_t> FileCarvingEngine::syntheticDemoImageBytes() {
    Bytes image;
    appendGap(image);
    for (const Bytes& sample : {jpegSample(), pngSample(), pdfSample(), docxSample(), mp4Sample(), sqliteSample()}) {
        image.insert(image.end(), sample.begin(), sample.end());
        appendGap(image);
    }
    return image;
}

std::filesystem::path FileCarvingEngine::createSyntheticDemoImage(const std::filesystem::path& at) {
    const Bytes image = syntheticDemoImageBytes();
    return ivra::writeBytesAtomically(at, image);
}

}  // namespace lumbra
