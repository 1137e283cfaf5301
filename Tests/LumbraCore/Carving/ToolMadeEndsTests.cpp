// Where PDFs and GIFs made by real tools end: a linearized PDF and one with an
// incremental update carry several %%EOF markers, and GIF image data holds the
// 00 3B footer bytes long before the trailer. And files that hold other files
// (a clip of JPEG frames, a scanned PDF, a PSD's thumbnail, a cabinet, a WAV's
// cover picture, an AIFF's ID3 cover) stay whole with a JPEG inside at a
// sector boundary, while the same files cut short end at the file written
// after them, and a photo written over the pictures some of them hold is
// listed beside them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;
using carving_test::readFile;
using carving_test::text;

// A one-page PDF with a content stream of incompressible text, offsets exact.
std::string handWrittenPDF(std::uint32_t seed) {
    const Bytes noise = carving_test::randomBytes(3000, seed);
    std::string content = "BT /F1 12 Tf 72 720 Td (Recovered) Tj ET\n%";
    static const char hex[] = "0123456789abcdef";
    for (std::uint8_t byte : noise) content += {hex[byte >> 4], hex[byte & 15]};
    content += "\n";
    const std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> "
        ">> >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char row[32];
        std::snprintf(row, sizeof row, "%010zu 00000 n \n", offset);
        pdf += row;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// Appends a second revision (a new Info object, its xref section and trailer)
// the way an editor saves an incremental update; `lineEnd` follows its %%EOF.
std::string withIncrementalUpdate(const std::string& pdf, const std::string& lineEnd) {
    std::smatch match;
    std::string startXref, size, root;
    const std::regex startXrefLine("startxref\\s+(\\d+)");
    for (auto it = std::sregex_iterator(pdf.begin(), pdf.end(), startXrefLine);
         it != std::sregex_iterator(); ++it)
        startXref = (*it)[1];
    if (std::regex_search(pdf, match, std::regex("/Size (\\d+)"))) size = match[1];
    if (std::regex_search(pdf, match, std::regex("/Root (\\d+ \\d+ R)"))) root = match[1];
    if (startXref.empty() || size.empty() || root.empty()) return {};
    const std::string object = size + " 0 obj\n<< /Producer (second revision) >>\nendobj\n";
    char row[32];
    std::snprintf(row, sizeof row, "%010zu 00000 n \n", pdf.size());
    const std::size_t xref = pdf.size() + object.size();
    return pdf + object + "xref\n0 1\n0000000000 65535 f \n" + size + " 1\n" + row + "trailer\n<< /Size " +
           std::to_string(std::stoi(size) + 1) + " /Root " + root + " /Info " + size + " 0 R /Prev " + startXref +
           " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF" + lineEnd;
}

std::size_t occurrences(const Bytes& bytes, const Bytes& needle) {
    std::size_t count = 0;
    for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), needle.begin(), needle.end())) != bytes.end(); ++it)
        ++count;
    return count;
}

struct Placed {
    std::string name;
    std::uint64_t offset;
    Bytes bytes;
};

std::map<std::uint64_t, RecoverableFileItem> carve(const testsupport::ScratchFolder& folder,
                                                    const std::vector<Placed>& files) {
    Bytes image = carving_test::randomBytes(3 * 1024 * 1024, 14);
    for (const Placed& file : files) carving_test::place(image, file.offset, file.bytes);
    return carving_test::carveByOffset(folder / "card.img", image);
}

void expectExact(const std::map<std::uint64_t, RecoverableFileItem>& byOffset, const Placed& file,
                 const std::filesystem::path& imagePath) {
    SCOPED_TRACE(file.name);
    const auto found = byOffset.find(file.offset);
    ASSERT_NE(found, byOffset.end()) << "not found at " << file.offset;
    EXPECT_EQ(found->second.integrity, RescueIntegrity::excellent);
    ASSERT_EQ(found->second.byteLength, static_cast<std::int64_t>(file.bytes.size()));
    const Bytes image = readFile(imagePath);
    EXPECT_TRUE(std::equal(file.bytes.begin(), file.bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(file.offset)));
}

TEST(ToolMadeEnds, PDFsEndAtTheirLastEOFWithItsLineEnd) {
    if (!testsupport::toolExists("qpdf")) GTEST_SKIP() << "qpdf is not installed (scripts/deps/audit.txt)";
    testsupport::ScratchFolder folder;
    carving_test::writeFile(folder / "page.pdf", text(handWrittenPDF(1)));
    ASSERT_EQ(testsupport::runTool({"qpdf", "--empty", "--pages", (folder / "page.pdf").string(),
                                    (folder / "page.pdf").string(), "--", (folder / "plain.pdf").string()}),
              0);
    ASSERT_EQ(testsupport::runTool(
                  {"qpdf", "--linearize", (folder / "plain.pdf").string(), (folder / "linearized.pdf").string()}),
              0);
    const Bytes plain = readFile(folder / "plain.pdf");
    carving_test::writeFile(folder / "other.pdf", text(handWrittenPDF(2)));
    ASSERT_EQ(testsupport::runTool({"qpdf", (folder / "other.pdf").string(), (folder / "other-plain.pdf").string()}), 0);
    const std::string plainText(plain.begin(), plain.end());
    const std::string updatedCRLF = withIncrementalUpdate(plainText, "\r\n");
    ASSERT_FALSE(updatedCRLF.empty());
    carving_test::writeFile(folder / "updated.pdf", text(updatedCRLF));
    // qpdf must accept the second revision as a valid PDF.
    ASSERT_EQ(testsupport::runTool({"qpdf", "--check", (folder / "updated.pdf").string()}), 0);

    const std::vector<Placed> files = {
        {"plain, LF", 4096, plain},
        {"linearized", 200000, readFile(folder / "linearized.pdf")},
        {"incremental update, CRLF", 400000, text(updatedCRLF)},
        // Directly followed by the next PDF: its %%EOF markers are not ours.
        {"incremental update, CR", 600000, text(withIncrementalUpdate(plainText, "\r"))},
        {"plain right after", 600000 + withIncrementalUpdate(plainText, "\r").size(),
         readFile(folder / "other-plain.pdf")},
    };
    EXPECT_EQ(occurrences(files[1].bytes, text("%%EOF")), 2u);
    EXPECT_EQ(occurrences(files[2].bytes, text("%%EOF")), 2u);
    const auto byOffset = carve(folder, files);
    for (const Placed& file : files) expectExact(byOffset, file, folder / "card.img");
}

TEST(ToolMadeEnds, GIFsEndAtTheTrailerFoundByWalkingTheirBlocks) {
    if (!testsupport::toolExists("convert")) GTEST_SKIP() << "ImageMagick is not installed (scripts/deps/audit.txt)";
    testsupport::ScratchFolder folder;
    const auto still = folder / "noise.gif";
    const auto animated = folder / "animated.gif";
    ASSERT_EQ(testsupport::runTool({"convert", "-seed", "7", "-size", "200x200", "xc:", "+noise", "Random",
                                    still.string()}),
              0);
    ASSERT_EQ(testsupport::runTool({"convert", "-seed", "9", "-delay", "10", "-loop", "0", "-size", "160x120", "xc:",
                                    "+noise", "Random", "-size", "160x120", "xc:", "+noise", "Gaussian", "-comment",
                                    "made for the carving test", animated.string()}),
              0);
    const std::vector<Placed> files = {
        {"still", 8192, readFile(still)},
        {"animated with extensions", 300000, readFile(animated)},
    };
    for (const Placed& file : files) {
        // The fault only shows when the footer bytes occur before the trailer.
        const Bytes footer{0x00, 0x3B};
        const auto early = std::search(file.bytes.begin(), file.bytes.end(), footer.begin(), footer.end());
        ASSERT_LT(early - file.bytes.begin(), static_cast<std::ptrdiff_t>(file.bytes.size()) - 2) << file.name;
    }
    const auto byOffset = carve(folder, files);
    for (const Placed& file : files) expectExact(byOffset, file, folder / "card.img");
}

TEST(ToolMadeEnds, AGIFWhoseBlocksBreakIsNotGradedExcellent) {
    // Header, screen descriptor without a colour table, then a byte that
    // starts no block, and the footer bytes further on.
    Bytes gif = text("GIF89a");
    for (std::uint8_t byte : {0x10, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00}) gif.push_back(byte);
    const Bytes body = carving_test::randomBytes(500, 3);
    gif.push_back(0x77);
    gif.insert(gif.end(), body.begin(), body.end());
    gif.push_back(0x00);
    gif.push_back(0x3B);
    testsupport::ScratchFolder folder;
    const auto byOffset = carve(folder, {{"broken", 4096, gif}});
    const auto found = byOffset.find(4096);
    ASSERT_NE(found, byOffset.end());
    EXPECT_NE(found->second.integrity, RescueIntegrity::excellent);
}

// A file that holds other files, as its own tool writes it.
struct Holder {
    std::string name;
    std::string extension;
    Bytes bytes;
    /// Its structure checks it whole, so the files inside it (frames,
    /// pages, stored files) are not listed on their own.
    bool wholeChecked = true;
};

// `command` run with `output` as its last argument: the file it wrote, or
// empty when the tool is missing or fails.
Bytes madeBy(std::vector<std::string> command, const std::filesystem::path& output) {
    if (!testsupport::toolExists(command.front())) return {};
    command.push_back(output.string());
    if (testsupport::runTool(command) != 0) return {};
    return readFile(output);
}

void putLE32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
}
void appendBE32(Bytes& bytes, std::uint32_t value) {
    for (int k = 3; k >= 0; --k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// ffmpeg's WAV with a cover picture in a chunk of its own, in a list after
// the samples, where tag editors append theirs.
Bytes wavWithPicture(const Bytes& wav, const Bytes& picture) {
    if (wav.size() < 44) return {};
    Bytes list = text("LIST....INFOIPIC....");
    putLE32(list, 16, static_cast<std::uint32_t>(picture.size()));
    list.insert(list.end(), picture.begin(), picture.end());
    if (picture.size() % 2) list.push_back(0);
    putLE32(list, 4, static_cast<std::uint32_t>(list.size() - 8));
    Bytes out = wav;
    out.insert(out.end(), list.begin(), list.end());
    putLE32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
    return out;
}

// The files that hold other files, each made by its own tool; a file whose
// tool is missing is left out (scripts/deps/test.txt lists them).
std::vector<Holder> holders(const testsupport::ScratchFolder& folder) {
    auto path = [&](const std::string& name) { return folder / name; };
    const std::vector<std::string> clip = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                           "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v", "mjpeg",
                                           "-q:v", "3"};
    auto plus = [](std::vector<std::string> first, const std::vector<std::string>& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    std::vector<std::string> pages;
    for (int page = 1; page <= 4; ++page) {
        const std::string name = "page" + std::to_string(page) + ".jpg";
        if (madeBy({"convert", "-seed", std::to_string(page), "-size", "300x200", "plasma:fractal", "-quality", "90"},
                   path(name))
                .empty())
            return {};
        pages.push_back(path(name).string());
    }
    // Photoshop resources: a caption (IPTC), then a thumbnail, its 28-byte
    // header and a JFIF.
    const Bytes thumbnail = madeBy({"convert", "-seed", "9", "-size", "160x120", "plasma:fractal", "-quality", "85"},
                                   path("thumbnail.jpg"));
    const std::string caption(300, 'c');
    Bytes resource = text("8BIM");
    resource.insert(resource.end(), {0x04, 0x04, 0x00, 0x00});
    appendBE32(resource, static_cast<std::uint32_t>(5 + caption.size()));
    resource.insert(resource.end(), {0x1C, 0x02, 0x78, static_cast<std::uint8_t>(caption.size() >> 8),
                                     static_cast<std::uint8_t>(caption.size())});
    resource.insert(resource.end(), caption.begin(), caption.end());
    if (resource.size() % 2) resource.push_back(0);
    resource.insert(resource.end(), {'8', 'B', 'I', 'M'});
    resource.insert(resource.end(), {0x04, 0x0C, 0x00, 0x00});
    const std::uint32_t rowBytes = (160 * 24 + 31) / 32 * 4;
    appendBE32(resource, static_cast<std::uint32_t>(28 + thumbnail.size()));
    for (std::uint32_t field : {1u, 160u, 120u, rowBytes, rowBytes * 120, static_cast<std::uint32_t>(thumbnail.size())})
        appendBE32(resource, field);
    resource.insert(resource.end(), {0x00, 0x18, 0x00, 0x01});
    resource.insert(resource.end(), thumbnail.begin(), thumbnail.end());
    if (resource.size() % 2) resource.push_back(0);
    carving_test::writeFile(path("thumbnail.8bim"), resource);
    const Bytes wav = madeBy({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                              "sine=f=440:r=44100", "-t", "2", "-f", "wav"},
                             path("tone.wav"));
    // gcab takes the cabinet before the files it stores; without -z it
    // stores them as they are.
    Bytes cabinet;
    if (testsupport::toolExists("gcab")) {
        std::vector<std::string> command = {"gcab", "-c", path("stored.cab").string()};
        command.insert(command.end(), pages.begin(), pages.end());
        if (testsupport::runTool(command) == 0) cabinet = readFile(path("stored.cab"));
    }

    std::vector<Holder> made = {
        {"MJPEG AVI (ffmpeg)", "avi", madeBy(plus(clip, {"-f", "avi"}), path("clip.avi"))},
        {"MJPEG MOV (ffmpeg)", "mov", madeBy(plus(clip, {"-f", "mov"}), path("clip.mov"))},
        {"MJPEG MKV (ffmpeg)", "mkv", madeBy(plus(clip, {"-f", "matroska"}), path("clip.mkv"))},
        {"scanned PDF (img2pdf)", "pdf", madeBy(plus({"img2pdf"}, plus(pages, {"-o"})), path("scan.pdf"))},
        // The same pages with a cross-reference stream and object streams.
        {"scanned PDF, cross-reference stream (qpdf)", "pdf",
         madeBy({"qpdf", "--object-streams=generate", path("scan.pdf").string()}, path("streams.pdf"))},
        {"raw PSD with its thumbnail (ImageMagick)", "psd",
         madeBy({"convert", "-seed", "3", "-size", "400x300", "plasma:fractal", "-profile",
                 "8BIM:" + path("thumbnail.8bim").string(), "-compress", "None"},
                path("raw.psd")),
         false},
        {"stored cabinet (gcab)", "cab", cabinet},
        {"WAV with a picture (ffmpeg)", "wav", wavWithPicture(wav, thumbnail), false},
        // The tags end the file in a chunk of their own, the cover last; the
        // samples before it carry no check of their content.
        {"AIFF with an ID3 cover (ffmpeg)", "aiff",
         thumbnail.empty() ? Bytes{}
                           : madeBy({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=f=440:r=44100:d=2", "-i", path("thumbnail.jpg").string(), "-map",
                                     "0", "-map", "1", "-c:v", "copy", "-disposition:v", "attached_pic",
                                     "-write_id3v2", "1", "-metadata", "title=Tone", "-f", "aiff"},
                                    path("cover.aiff")),
         false},
    };
    std::erase_if(made, [](const Holder& holder) {
        if (holder.bytes.empty()) std::printf("[ SKIPPED  ] %s: its tool is missing\n", holder.name.c_str());
        return holder.bytes.empty();
    });
    return made;
}

// Where a JPEG inside `bytes` begins (after its own start), or 0.
std::size_t innerJPEG(const Bytes& bytes) {
    static const Bytes start = {0xFF, 0xD8, 0xFF};
    const auto found = std::search(bytes.begin() + 1, bytes.end(), start.begin(), start.end());
    return found == bytes.end() ? 0 : static_cast<std::size_t>(found - bytes.begin());
}

// Where to place `bytes` at or after `from` so that the first JPEG inside it
// begins at a sector boundary.
std::size_t placedWithJPEGOnASector(const Bytes& bytes, std::size_t from) {
    return from + (512 - innerJPEG(bytes) % 512) % 512;
}

TEST(ToolMadeEnds, AFileHoldingAnotherAtASectorBoundaryIsListedWhole) {
    testsupport::ScratchFolder folder;
    const std::vector<Holder> made = holders(folder);
    if (made.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps/audit.txt)";
    Bytes image = carving_test::randomBytes(64 * 1024, 41);
    std::vector<std::size_t> offsets;
    for (const Holder& holder : made) {
        ASSERT_GT(innerJPEG(holder.bytes), 0u) << holder.name;
        const std::size_t at = placedWithJPEGOnASector(holder.bytes, (image.size() + 8191) / 4096 * 4096);
        carving_test::place(image, at, holder.bytes);
        carving_test::place(image, at + holder.bytes.size(), carving_test::randomBytes(8192, static_cast<std::uint32_t>(at)));
        offsets.push_back(at);
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);
    for (std::size_t k = 0; k < made.size(); ++k) {
        SCOPED_TRACE(made[k].name);
        const auto found = byOffset.find(offsets[k]);
        ASSERT_NE(found, byOffset.end()) << "not listed at " << offsets[k];
        EXPECT_EQ(found->second.fileExtension, made[k].extension);
        EXPECT_EQ(found->second.integrity, RescueIntegrity::excellent);
        EXPECT_EQ(found->second.byteLength, static_cast<std::int64_t>(made[k].bytes.size()));
        if (made[k].wholeChecked) {
            const auto inside = byOffset.upper_bound(offsets[k]);
            EXPECT_TRUE(inside == byOffset.end() || inside->first >= offsets[k] + made[k].bytes.size())
                << "a file inside it listed at " << inside->first;
        }
    }
}

// The same files cut to 60 %, noise up to the next 4 KiB boundary and a whole
// JPEG there: the cut file is Partial and ends no later than the JPEG, which
// is listed whole.
TEST(ToolMadeEnds, TheSameFilesCutShortEndAtTheFileAfterThem) {
    testsupport::ScratchFolder folder;
    const std::vector<Holder> made = holders(folder);
    if (made.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps/audit.txt)";
    const Bytes jpeg = readFile(folder / "thumbnail.jpg");
    Bytes image = carving_test::randomBytes(64 * 1024, 42);
    struct Row {
        std::size_t cutAt, nextAt;
        Bytes next;
    };
    std::vector<Row> rows;
    for (const Holder& holder : made) {
        Row row;
        row.cutAt = placedWithJPEGOnASector(holder.bytes, (image.size() + 8191) / 4096 * 4096);
        const std::size_t kept = holder.bytes.size() * 6 / 10;
        row.nextAt = (row.cutAt + kept + 4095) / 4096 * 4096;
        // Each JPEG carries its own comment, so none repeats another.
        row.next = jpeg;
        const Bytes comment = {0xFF, 0xFE, 0x00, 0x03, static_cast<std::uint8_t>(rows.size())};
        row.next.insert(row.next.begin() + 2, comment.begin(), comment.end());
        carving_test::place(image, row.cutAt, carving_test::randomBytes(row.nextAt - row.cutAt, static_cast<std::uint32_t>(row.cutAt)));
        carving_test::place(image, row.cutAt, Bytes(holder.bytes.begin(), holder.bytes.begin() + static_cast<std::ptrdiff_t>(kept)));
        carving_test::place(image, row.nextAt, row.next);
        carving_test::place(image, row.nextAt + row.next.size(), carving_test::randomBytes(8192, static_cast<std::uint32_t>(row.nextAt)));
        rows.push_back(std::move(row));
    }
    // Room after the last one for all that its header claims.
    const Bytes tail = carving_test::randomBytes(2 * 1024 * 1024, 43);
    image.insert(image.end(), tail.begin(), tail.end());
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);
    for (std::size_t k = 0; k < made.size(); ++k) {
        SCOPED_TRACE(made[k].name);
        carving_test::expectCutThenWhole(byOffset, rows[k].cutAt, rows[k].nextAt, rows[k].next.size());
    }
}

// Where a cabinet's data blocks begin and end: from its first folder's data
// on, 8 header bytes and the packed bytes each (gcab writes no reserve).
std::vector<std::pair<std::size_t, std::size_t>> cabinetBlocks(const Bytes& cabinet) {
    auto le = [&](std::size_t at, int count) {
        std::size_t value = 0;
        for (int k = count - 1; k >= 0; --k) value = value << 8 | cabinet[at + static_cast<std::size_t>(k)];
        return value;
    };
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (std::size_t at = le(36, 4); at + 8 <= cabinet.size(); at += 8 + le(at + 4, 2))
        blocks.emplace_back(at, at + 8 + le(at + 4, 2));
    return blocks;
}

// The files above that check what they hold (a PDF's streams, a clip's
// frames, a cabinet's data blocks), each with a small photo written at a
// sector boundary over the middle of one of the pictures it holds, as a
// camera writes into a deleted file's reused cluster: every header and index
// is where it was, so the file's structure still proves its length. The
// file is listed at that length, Partial, and the photo whole beside it.
TEST(ToolMadeEnds, APhotoWrittenOverWhatAFileHoldsIsListedBesideIt) {
    testsupport::ScratchFolder folder;
    std::vector<Holder> made = holders(folder);
    if (made.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps/audit.txt)";
    std::erase_if(made, [](const Holder& holder) { return !holder.wholeChecked; });
    const Bytes photo = madeBy({"convert", "-seed", "77", "-size", "64x48", "plasma:fractal", "-quality", "80"},
                               folder / "small.jpg");
    ASSERT_FALSE(photo.empty());
    Bytes image = carving_test::randomBytes(64 * 1024, 44);
    struct Row {
        std::size_t at = 0, photoAt = 0;
    };
    std::vector<Row> rows;
    for (const Holder& holder : made) {
        SCOPED_TRACE(holder.name);
        Row row;
        row.at = (image.size() + 8191) / 4096 * 4096;
        // A sector inside a picture the file holds, from its middle on, that
        // leaves the picture's last bytes and (in a cabinet) every block
        // header as they were.
        const auto blocks = holder.extension == "cab" ? cabinetBlocks(holder.bytes)
                                                      : std::vector<std::pair<std::size_t, std::size_t>>{};
        auto insideOneBlock = [&](std::size_t from, std::size_t to) {
            return blocks.empty() || std::any_of(blocks.begin(), blocks.end(), [&](const auto& block) {
                       return block.first + 8 <= from && to <= block.second;
                   });
        };
        static const Bytes start = {0xFF, 0xD8, 0xFF}, end = {0xFF, 0xD9};
        for (auto picture = std::search(holder.bytes.begin() + static_cast<std::ptrdiff_t>(holder.bytes.size() / 2),
                                        holder.bytes.end(), start.begin(), start.end());
             picture != holder.bytes.end() && row.photoAt == 0;
             picture = std::search(picture + 1, holder.bytes.end(), start.begin(), start.end())) {
            const auto pictureEnd = std::search(picture + 1, holder.bytes.end(), end.begin(), end.end());
            const auto from = static_cast<std::size_t>(picture - holder.bytes.begin()) + 1024;
            const auto to = static_cast<std::size_t>(pictureEnd - holder.bytes.begin()) - 64;
            for (std::size_t sector = (row.at + from + 511) / 512 * 512; sector + photo.size() + 5 <= row.at + to;
                 sector += 512)
                if (insideOneBlock(sector - row.at, sector - row.at + photo.size() + 5)) {
                    row.photoAt = sector;
                    break;
                }
        }
        ASSERT_NE(row.photoAt, 0u) << "no picture inside it holds the photo";
        // Each photo carries its own comment, so none repeats another.
        Bytes own = photo;
        const Bytes comment = {0xFF, 0xFE, 0x00, 0x03, static_cast<std::uint8_t>(rows.size())};
        own.insert(own.begin() + 2, comment.begin(), comment.end());
        carving_test::place(image, row.at, holder.bytes);
        carving_test::place(image, row.photoAt, own);
        carving_test::place(image, row.at + holder.bytes.size(),
                            carving_test::randomBytes(8192, static_cast<std::uint32_t>(row.at)));
        rows.push_back(row);
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);
    for (std::size_t k = 0; k < made.size(); ++k) {
        SCOPED_TRACE(made[k].name);
        const auto holder = byOffset.find(rows[k].at);
        ASSERT_NE(holder, byOffset.end()) << "not listed at " << rows[k].at;
        EXPECT_EQ(holder->second.byteLength, static_cast<std::int64_t>(made[k].bytes.size()));
        EXPECT_EQ(holder->second.integrity, RescueIntegrity::partial);
        const auto listed = byOffset.find(rows[k].photoAt);
        ASSERT_NE(listed, byOffset.end()) << "the photo is not listed";
        EXPECT_EQ(listed->second.byteLength, static_cast<std::int64_t>(photo.size() + 5));
        EXPECT_EQ(listed->second.integrity, RescueIntegrity::excellent);
    }
}

// An MJPEG clip (ffmpeg) whose frames leave out their Huffman tables, as
// some cameras write them for the standard tables their decoders assume:
// every DHT segment made a comment of its length. Its frames cannot be
// decoded here, which says nothing against them: the clip is Excellent at
// its length.
// A webcam's Motion JPEG frames leave out the standard Huffman tables they
// are coded with: the frames decode with those, the clip is whole and no
// frame inside it is listed on its own.
TEST(ToolMadeEnds, AClipWhoseFramesLeaveOutTheirTablesStaysWhole) {
    testsupport::ScratchFolder folder;
    Bytes clip = madeBy({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "mjpeg", "-huffman", "default",
                         "-q:v", "3", "-f", "avi"},
                        folder / "clip.avi");
    if (clip.empty()) GTEST_SKIP() << "ffmpeg is not installed (scripts/deps/test.txt)";
    // FF C4 stands only for a table's segment: entropy-coded data stuffs every FF.
    std::size_t tables = 0;
    for (std::size_t at = 0; at + 1 < clip.size(); ++at)
        if (clip[at] == 0xFF && clip[at + 1] == 0xC4) {
            clip[at + 1] = 0xFE;
            ++tables;
        }
    ASSERT_GT(tables, 0u);
    Bytes image = carving_test::randomBytes(64 * 1024, 45);
    carving_test::place(image, 64 * 1024, clip);
    carving_test::place(image, 64 * 1024 + clip.size(), carving_test::randomBytes(8192, 46));
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);
    const auto found = byOffset.find(64 * 1024);
    ASSERT_NE(found, byOffset.end());
    EXPECT_EQ(found->second.byteLength, static_cast<std::int64_t>(clip.size()));
    EXPECT_EQ(found->second.integrity, RescueIntegrity::excellent);
    for (const auto& [offset, item] : byOffset)
        EXPECT_FALSE(offset > found->first && offset < found->first + clip.size())
            << "a frame at " << offset << " listed on its own as " << item.fileExtension;
}

}  // namespace
}  // namespace lumbra
