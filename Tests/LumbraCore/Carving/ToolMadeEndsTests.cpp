// Where PDFs and GIFs made by real tools end: a linearized PDF and one with an
// incremental update carry several %%EOF markers, and GIF image data holds the
// 00 3B footer bytes long before the trailer.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lumbra
