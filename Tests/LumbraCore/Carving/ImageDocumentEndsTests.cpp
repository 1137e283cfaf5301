// Where TIFFs, PSDs, JPEG 2000 images, binary property lists, compound files
// (MSI), RTF, Blender projects and PSTs end. Tool-made files (ImageMagick,
// Python's plistlib, msibuild) and small hand-made ones are placed at 4 KiB
// steps in random filler, each followed directly by another file, and the
// card is scanned: a file whose structure gives its end comes back byte-exact
// and Excellent, also past 512 KiB and past the scan's 4 MiB window; a file
// whose end its bytes cannot prove is Partial.

#include <gtest/gtest.h>

#include <map>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;
using carving_test::readFile;
using carving_test::text;

void appendLE(Bytes& out, std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}
void putLE(Bytes& out, std::size_t at, std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * k));
}
void putBE(Bytes& out, std::size_t at, std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k)
        out[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - k)));
}
std::size_t find(const Bytes& bytes, std::string_view needle, std::size_t from = 0) {
    const auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), needle.begin(), needle.end());
    return at == bytes.end() ? std::string::npos : static_cast<std::size_t>(at - bytes.begin());
}

// Nested groups, escaped braces, and binary data full of braces and control bytes.
Bytes handWrittenRTF() {
    Bytes rtf = text("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\r\n"
                     "{\\info{\\title Recovered \\{draft\\}}}\r\n"
                     "\\pard\\plain Braces in text: \\{ and \\} and a backslash \\\\.\\par\r\n"
                     "{\\*\\blipuid 0011}{\\pict\\pngblip\\bin24 ");
    const Bytes binary{'}', '}', '}', 0x00, 0x01, '{', 0x1F, 0x7F, 0xFF, '\\', '}', 0x0D,
                       0x0A, '}', 0x00, 0x00, '{', '{', 0x02, 0x03, '}', 0x04, 0x05, 0x06};
    rtf.insert(rtf.end(), binary.begin(), binary.end());
    const Bytes rest = text("}\\par Done.\\par\r\n}\r\n");
    rtf.insert(rtf.end(), rest.begin(), rest.end());
    return rtf;
}

// A little-endian .blend file with 8-byte pointers: header, blocks, ENDB.
Bytes handWrittenBlend() {
    Bytes blend = text("BLENDER-v293");
    auto block = [&](std::string_view code, std::uint32_t length, std::uint32_t seed) {
        Bytes header(code.begin(), code.end());
        header.resize(4, 0);
        appendLE(header, length, 4);
        appendLE(header, 0x7F0012340000ull + seed, 8);
        appendLE(header, seed % 40, 4);
        appendLE(header, 1, 4);
        blend.insert(blend.end(), header.begin(), header.end());
        const Bytes data = carving_test::randomBytes(length, seed);
        blend.insert(blend.end(), data.begin(), data.end());
    };
    block("REND", 72, 1);
    block("TEST", 20000, 2);
    block("GLOB", 1104, 3);
    block("SC", 6000, 4);
    block("DATA", 333, 5);
    block("DNA1", 48000, 6);
    block("ENDB", 0, 7);
    return blend;
}

// A Unicode PST header (version 23) whose root gives the file's size, with
// its header CRC, followed by the file's pages.
Bytes handWrittenPST(std::uint64_t size) {
    Bytes pst = text("!BDN");
    pst.resize(564, 0);
    pst[8] = 'S';
    pst[9] = 'M';
    putLE(pst, 10, 23, 2);
    putLE(pst, 12, 19, 2);
    pst[14] = 1;
    pst[15] = 1;
    putLE(pst, 184, size, 8);
    // The CRC is the reflected CRC-32 without its inversions.
    putLE(pst, 4, ~CarvingHeaderChecks::crc32(pst.data() + 8, 471, 0xFFFFFFFF), 4);
    const Bytes pages = carving_test::randomBytes(size - pst.size(), 23);
    pst.insert(pst.end(), pages.begin(), pages.end());
    return pst;
}

struct Row {
    std::string name;
    Bytes bytes;
    bool provable;  // the structure proves the end: byte-exact and Excellent; else Partial
};

// The offset of the tag `tag`'s entry in the first directory of a little-endian TIFF.
std::size_t tiffEntry(const Bytes& tiff, std::uint16_t tag) {
    const std::size_t directory = tiff[4] | (tiff[5] << 8) | (tiff[6] << 16) | (std::size_t{tiff[7]} << 24);
    const std::size_t entries = tiff[directory] | (tiff[directory + 1] << 8);
    for (std::size_t k = 0; k < entries; ++k) {
        const std::size_t at = directory + 2 + 12 * k;
        if ((tiff[at] | (tiff[at + 1] << 8)) == tag) return at;
    }
    ADD_FAILURE() << "no tag " << tag;
    return 0;
}

// The offset of the merged image's compression field in a PSD.
std::size_t psdCompression(const Bytes& psd) {
    std::size_t position = 26;
    for (int section = 0; section < 3; ++section)
        position += 4 + ((std::size_t{psd[position]} << 24) | (psd[position + 1] << 16) | (psd[position + 2] << 8) |
                         psd[position + 3]);
    return position;
}

class Maker {
public:
    explicit Maker(const testsupport::ScratchFolder& folder) : folder_(folder) {}
    // Runs a tool that writes `file`; its bytes, or empty when the tool is missing or fails.
    Bytes make(const std::string& file, std::vector<std::string> arguments) {
        if (!testsupport::toolExists(arguments[0])) {
            missing_.insert(arguments[0]);
            return {};
        }
        arguments.push_back((folder_ / file).string());
        EXPECT_EQ(testsupport::runTool(arguments), 0) << file;
        return readFile(folder_ / file);
    }
    Bytes plist(const std::string& file, const std::string& value) {
        return make(file, {"python3", "-c",
                           "import plistlib, sys\n"
                           "with open(sys.argv[1], 'wb') as f: plistlib.dump(" + value + ", f, fmt=plistlib.FMT_BINARY)\n"});
    }
    Bytes msi(const std::string& file, std::size_t payloadBytes) {
        if (!testsupport::toolExists("msibuild")) {
            missing_.insert("msibuild");
            return {};
        }
        const auto payload = folder_ / (file + ".bin");
        carving_test::writeFile(payload, carving_test::randomBytes(payloadBytes, 81));
        const std::string path = (folder_ / file).string();
        EXPECT_EQ(testsupport::runTool({"msibuild", path, "-s", "Recovered", "Lumbra", ";1033",
                                        "{8C5A1D2E-3B4F-4A6B-9C7D-0E1F2A3B4C5D}"}),
                  0);
        EXPECT_EQ(testsupport::runTool({"msibuild", path, "-a", "Payload", payload.string()}), 0);
        return readFile(path);
    }
    const std::set<std::string>& missing() const { return missing_; }

private:
    const testsupport::ScratchFolder& folder_;
    std::set<std::string> missing_;
};

TEST(ImageDocumentEnds, FilesEndWhereTheirStructureSaysAndGuessesArePartial) {
    testsupport::ScratchFolder folder;
    Maker maker(folder);
    const std::vector<std::string> noise{"convert", "-seed", "3", "-size", "160x120", "xc:", "+noise", "Random"};
    auto with = [](std::vector<std::string> base, std::initializer_list<std::string> more) {
        base.insert(base.end(), more.begin(), more.end());
        return base;
    };

    std::vector<Row> rows;
    rows.push_back({"TIFF, strips", maker.make("strips.tif", noise), true});
    rows.push_back({"TIFF, tiles", maker.make("tiles.tif", with(noise, {"-define", "tiff:tile-geometry=64x64"})), true});
    rows.push_back({"TIFF, two pages, LZW",
                    maker.make("pages.tif", with(noise, {"-seed", "4", "-size", "100x80", "xc:", "+noise", "Gaussian",
                                                         "-compress", "LZW"})),
                    true});
    rows.push_back({"TIFF, big-endian", maker.make("motorola.tif", with(noise, {"-define", "tiff:endian=msb"})), true});
    rows.push_back({"TIFF, larger than the scan window",
                    maker.make("large.tif", {"convert", "-seed", "5", "-size", "1300x1100", "xc:", "+noise", "Random",
                                             "-depth", "8"}),
                    true});
    const Bytes strips = rows[0].bytes;
    if (!strips.empty()) {
        // Strip offsets without their byte counts: where the image data ends is unknown.
        Bytes noCounts = strips;
        putLE(noCounts, tiffEntry(noCounts, 279), 0xFDE8, 2);
        rows.push_back({"TIFF without strip byte counts", noCounts, false});
    }

    rows.push_back({"PSD with layers",
                    maker.make("layers.psd", {"convert", "-seed", "5", "-size", "200x150", "xc:", "+noise", "Random",
                                              "(", "-size", "90x60", "xc:", "+noise", "Random", ")", "(", "-size",
                                              "50x40", "xc:red", ")"}),
                    true});
    const Bytes rlePSD = maker.make("rle.psd", {"convert", "-seed", "6", "-size", "600x400", "xc:", "+noise",
                                                "Random", "-depth", "8", "(", "-size", "70x50", "xc:blue", ")",
                                                "-compress", "RLE"});
    rows.push_back({"PSD, RLE, larger than 512 KiB", rlePSD, true});
    if (!rlePSD.empty()) {
        // ZIP-compressed image data carries no length of its own.
        Bytes zipped = rlePSD;
        putBE(zipped, psdCompression(zipped), 2, 2);
        rows.push_back({"PSD with ZIP-compressed image data", zipped, false});
    }

    const Bytes jp2 = maker.make("picture.jp2", noise);
    rows.push_back({"JPEG 2000", jp2, true});
    if (!jp2.empty()) {
        // The codestream box's length 0: it runs to the codestream's EOC marker.
        Bytes open = jp2;
        const std::size_t codestream = find(open, "jp2c") - 4;
        putBE(open, codestream, 0, 4);
        rows.push_back({"JPEG 2000, codestream box to the end", open, true});
        // Only the header boxes: no codestream, no end.
        Bytes headerOnly(jp2.begin(), jp2.begin() + static_cast<std::ptrdiff_t>(codestream));
        rows.push_back({"JPEG 2000 without its codestream", headerOnly, false});
    }

    const Bytes plist = maker.plist(
        "small.plist", "{'name': 'Recovered', 'sizes': [1, 2, 300, 70000], 'nested': {'a': True, 'b': 1.5}}");
    rows.push_back({"binary plist", plist, true});
    rows.push_back({"binary plist, larger than 512 KiB",
                    maker.plist("large.plist", "{'blob': bytes(range(256)) * 2400, 'keys': [str(i) for i in range(3000)]}"),
                    true});
    if (!plist.empty()) rows.push_back({"binary plist without its trailer", Bytes(plist.begin(), plist.end() - 32), false});

    const Bytes msi = maker.msi("small.msi", 40000);
    rows.push_back({"MSI (compound file)", msi, true});
    rows.push_back({"MSI with a DIFAT chain, larger than the scan window", maker.msi("large.msi", 7'500'000), true});
    if (!msi.empty()) {
        // The header lists as FAT a sector the FAT does not mark as its own.
        Bytes wrongFAT = msi;
        putLE(wrongFAT, 76, 0, 4);
        rows.push_back({"compound file whose FAT is not found", wrongFAT, false});
    }

    const Bytes rtf = handWrittenRTF();
    rows.push_back({"RTF with escapes and binary data", rtf, true});
    rows.push_back({"RTF cut inside a group", Bytes(rtf.begin(), rtf.begin() + 60), false});
    rows.push_back({"Blender project", handWrittenBlend(), true});
    rows.push_back({"PST", handWrittenPST(70000), true});
    Bytes figma = text("fig-kiwi");
    appendLE(figma, 15, 4);
    appendLE(figma, 3000, 4);
    const Bytes chunk = carving_test::randomBytes(3000, 31);
    figma.insert(figma.end(), chunk.begin(), chunk.end());
    rows.push_back({"Figma file (no length of its own)", figma, false});

    const Bytes follower = maker.make("next.png", {"convert", "-size", "8x8", "xc:green"});
    for (const std::string& tool : maker.missing()) std::cerr << "[  SKIPPED ] rows made by " << tool << ": not installed\n";
    std::erase_if(rows, [](const Row& row) { return row.bytes.empty(); });
    if (rows.empty()) GTEST_SKIP();

    // Each file at the next 4 KiB step, the other file right after it.
    Bytes image = carving_test::randomBytes(4096, 81);
    std::vector<std::uint64_t> offsets;
    for (const Row& row : rows) {
        const std::uint64_t offset = (image.size() + 4095) / 4096 * 4096 + 4096;
        const Bytes filler = carving_test::randomBytes(offset - image.size(), static_cast<std::uint32_t>(offset));
        image.insert(image.end(), filler.begin(), filler.end());
        offsets.push_back(offset);
        image.insert(image.end(), row.bytes.begin(), row.bytes.end());
        image.insert(image.end(), follower.begin(), follower.end());
    }
    const Bytes tail = carving_test::randomBytes(64 * 1024, 82);
    image.insert(image.end(), tail.begin(), tail.end());
    auto byOffset = carving_test::carveByOffset(folder / "card.img", image);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Row& row = rows[k];
        SCOPED_TRACE(row.name + " (" + std::to_string(row.bytes.size()) + " bytes)");
        const auto found = byOffset.find(offsets[k]);
        ASSERT_NE(found, byOffset.end()) << "not found at " << offsets[k];
        if (row.provable) {
            EXPECT_EQ(found->second.integrity, RescueIntegrity::excellent);
            EXPECT_EQ(found->second.byteLength, static_cast<std::int64_t>(row.bytes.size()));
        } else {
            EXPECT_EQ(found->second.integrity, RescueIntegrity::partial);
        }
    }
}

}  // namespace
}  // namespace lumbra
