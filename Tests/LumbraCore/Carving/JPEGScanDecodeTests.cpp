// A JPEG's end marker is proven only where its scans' Huffman codes decode to
// exactly the frame's blocks: hand-made scans of a 16 x 16 greyscale frame,
// whole and corrupted, and photos made by ImageMagick, cjpeg, jpegtran,
// exiftool and ffmpeg in the codings and samplings cameras and editors write,
// each carved from a card between random bytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
#include "LumbraCore/Engine/Carving/CarvedEndRules.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/Carving/JPEGScanDecode.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;

void append(Bytes& bytes, const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

Bytes segment(std::uint8_t code, const Bytes& payload) {
    Bytes bytes{0xFF, code, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
                static_cast<std::uint8_t>(payload.size() + 2)};
    append(bytes, payload);
    return bytes;
}

// Entropy-coded bytes: codes most significant bit first, the last byte filled
// with ones, FF followed by a stuffed zero.
class Codes {
public:
    Codes& put(std::uint32_t value, int bits) {
        for (int k = bits - 1; k >= 0; --k) {
            byte_ = static_cast<std::uint8_t>(byte_ << 1 | (value >> k & 1));
            if (++count_ == 8) flushByte();
        }
        return *this;
    }
    // A block of the sequential tables below: DC of size 8 (code 1) and its
    // eight bits, then end of block (code 0).
    Codes& block(std::uint8_t value = 0xA5) { return put(1, 1).put(value, 8).put(0, 1); }
    // Ends the data, as before a marker.
    Bytes done() {
        while (count_ != 0) put(1, 1);
        return std::move(bytes_);
    }

private:
    void flushByte() {
        bytes_.push_back(byte_);
        if (byte_ == 0xFF) bytes_.push_back(0x00);
        byte_ = 0;
        count_ = 0;
    }
    Bytes bytes_;
    std::uint8_t byte_ = 0;
    int count_ = 0;
};

// Huffman tables of one-bit codes: DC 0 -> size 0, 1 -> size 8; AC 0 -> `acSymbol`.
Bytes tables(std::uint8_t acSymbol = 0x00) {
    Bytes payload{0x00, 2};
    payload.resize(payload.size() + 15, 0);
    append(payload, Bytes{0x00, 0x08});
    append(payload, Bytes{0x10, 1});
    payload.resize(payload.size() + 15, 0);
    payload.push_back(acSymbol);
    return segment(0xC4, payload);
}

Bytes restartMarker(int number) { return Bytes{0xFF, static_cast<std::uint8_t>(0xD0 + number)}; }

// A 16 x 16 (four-block) greyscale JPEG: `frameCode` its frame marker, `scans`
// the scan headers with their data.
Bytes greyJPEG(const std::vector<std::pair<Bytes, Bytes>>& scans, std::uint8_t frameCode = 0xC0,
               std::optional<int> restartInterval = std::nullopt, std::uint8_t acSymbol = 0x00) {
    Bytes jpeg{0xFF, 0xD8};
    Bytes quantization(65, 0x01);
    quantization[0] = 0x00;  // the table of slot 0, which the frame's component names
    append(jpeg, segment(0xDB, quantization));
    append(jpeg, segment(frameCode, Bytes{0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00}));
    append(jpeg, tables(acSymbol));
    if (restartInterval)
        append(jpeg, segment(0xDD, Bytes{0x00, static_cast<std::uint8_t>(*restartInterval)}));
    for (const auto& [header, data] : scans) {
        append(jpeg, segment(0xDA, header));
        append(jpeg, data);
    }
    append(jpeg, Bytes{0xFF, 0xD9});
    return jpeg;
}

const Bytes sequentialScan{0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
Bytes progressiveScan(int ss, int se, int ah, int al) {
    return Bytes{0x01, 0x01, 0x00, static_cast<std::uint8_t>(ss), static_cast<std::uint8_t>(se),
                 static_cast<std::uint8_t>(ah << 4 | al)};
}

Bytes fourBlocks() { return Codes().block().block().block().block().done(); }

// Each JPEG resolved at the start of a card with random bytes after it.
RecoverableFileItem resolved(const testsupport::ScratchFolder& folder, const Bytes& jpeg) {
    Bytes image = jpeg;
    append(image, carving_test::randomBytes(8192, 5));
    carving_test::writeFile(folder / "card.img", image);
    const int fd = open((folder / "card.img").c_str(), O_RDONLY | O_CLOEXEC);
    auto item = CarvedCandidateResolver::resolveCarvedCandidate(fd, 0, *FileSignatureCatalog::signature("jpeg"), 0,
                                                               image.size(), (folder / "card.img").string(), 1,
                                                               carving_test::everyCategory());
    close(fd);
    EXPECT_TRUE(item);
    return item ? *item : RecoverableFileItem{};
}

// Each test runs with the scan decoding built for any x86-64, with the one
// the processor may run faster (the same one where it has no BMI2), and with
// that one finding a code's landing the way it does not choose on this
// processor (by bit deposit, or by counting set bits), so that
// both ways are checked on any machine.
enum class Decoding { plain, fastest, otherLanding };

class JPEGScanDecode : public ::testing::TestWithParam<Decoding> {
protected:
    void SetUp() override {
        CarvedCandidateResolver::ends::JPEGScanCheck::usePlainDecoding(GetParam() == Decoding::plain);
        const bool deposit = !CarvedCandidateResolver::ends::JPEGScanCheck::bitDepositIsSlow();
        CarvedCandidateResolver::ends::JPEGScanCheck::useBitDeposit(GetParam() == Decoding::otherLanding ? !deposit
                                                                                                        : deposit);
    }
    void TearDown() override {
        CarvedCandidateResolver::ends::JPEGScanCheck::usePlainDecoding(false);
        CarvedCandidateResolver::ends::JPEGScanCheck::useBitDeposit(
            !CarvedCandidateResolver::ends::JPEGScanCheck::bitDepositIsSlow());
    }
};

TEST_P(JPEGScanDecode, AScanEndsWhereItsCodesHoldTheFramesBlocks) {
    struct Row {
        const char* name;
        Bytes jpeg;
        RescueIntegrity integrity;
    };
    const Bytes whole = fourBlocks();
    Bytes byteMore = whole;
    byteMore.push_back(0x5A);
    // Progressive: a DC scan of four size-0 codes, then one AC scan whose
    // end-of-band run (symbol 0x20: 4 + two bits) covers the four blocks.
    const Bytes dcScan = Codes().put(0, 4).done();
    const Bytes acScan = Codes().put(0, 1).put(0, 2).done();
    const Bytes acRunTooLong = Codes().put(0, 1).put(1, 2).done();
    const std::vector<Row> rows = {
        {"four blocks", greyJPEG({{sequentialScan, whole}}), RescueIntegrity::excellent},
        {"three blocks", greyJPEG({{sequentialScan, Codes().block().block().block().done()}}), RescueIntegrity::partial},
        {"five blocks", greyJPEG({{sequentialScan, Codes().block().block().block().block().block().done()}}),
         RescueIntegrity::partial},
        {"a byte past the last block", greyJPEG({{sequentialScan, byteMore}}), RescueIntegrity::partial},
        {"a code the table lacks",
         greyJPEG({{sequentialScan, Codes().block().block().block().put(1, 1).put(0xA5, 8).put(1, 1).done()}}),
         RescueIntegrity::partial},
        {"a restart after every block",
         greyJPEG({{sequentialScan, [] {
                        Bytes data;
                        for (int k = 0; k < 4; ++k) {
                            if (k > 0) append(data, restartMarker(k - 1));
                            append(data, Codes().block(0xFF).done());
                        }
                        return data;
                    }()}},
                  0xC0, 1),
         RescueIntegrity::excellent},
        {"restarts out of order",
         greyJPEG({{sequentialScan, [] {
                        Bytes data;
                        for (int k : {-1, 0, 2, 1}) {
                            if (k >= 0) append(data, restartMarker(k));
                            append(data, Codes().block().done());
                        }
                        return data;
                    }()}},
                  0xC0, 1),
         RescueIntegrity::partial},
        {"a restart inside an interval",
         greyJPEG({{sequentialScan, [] {
                        Bytes data = Codes().block().done();
                        append(data, restartMarker(0));
                        append(data, Codes().block().block().block().done());
                        return data;
                    }()}},
                  0xC0, 2),
         RescueIntegrity::partial},
        {"progressive, DC then AC",
         greyJPEG({{progressiveScan(0, 0, 0, 0), dcScan}, {progressiveScan(1, 63, 0, 0), acScan}}, 0xC2,
                  std::nullopt, 0x20),
         RescueIntegrity::excellent},
        {"progressive, an end-of-band run past the last block",
         greyJPEG({{progressiveScan(0, 0, 0, 0), dcScan}, {progressiveScan(1, 63, 0, 0), acRunTooLong}}, 0xC2,
                  std::nullopt, 0x20),
         RescueIntegrity::partial},
        {"progressive, AC before DC",
         greyJPEG({{progressiveScan(1, 63, 0, 0), acScan}, {progressiveScan(0, 0, 0, 0), dcScan}}, 0xC2,
                  std::nullopt, 0x20),
         RescueIntegrity::partial},
        {"progressive, a refinement of bits never sent",
         greyJPEG({{progressiveScan(0, 0, 0, 0), dcScan}, {progressiveScan(1, 63, 2, 1), acScan}}, 0xC2,
                  std::nullopt, 0x20),
         RescueIntegrity::partial},
        {"arithmetic coding: not decoded", greyJPEG({{sequentialScan, Bytes{0x12, 0x34}}}, 0xC9),
         RescueIntegrity::good},
    };
    testsupport::ScratchFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RecoverableFileItem item = resolved(folder, row.jpeg);
        EXPECT_EQ(item.integrity, row.integrity);
        // The walk still ends at the end marker: the file after it is
        // listed whole however this one is graded.
        EXPECT_EQ(item.byteLength, static_cast<std::int64_t>(row.jpeg.size()));
    }
}

// A file a tool writes, or nothing when the tool is missing.
Bytes made(const testsupport::ScratchFolder& folder, const std::string& name, std::vector<std::string> command) {
    if (!testsupport::toolExists(command.front())) return {};
    EXPECT_EQ(testsupport::runTool(command), 0) << name;
    return carving_test::readFile(folder / name);
}

// Photos made by ImageMagick and cjpeg in a scratch folder from its "source.ppm".
struct PhotoMaker {
    const testsupport::ScratchFolder& folder;
    std::string quality;

    std::string path(const std::string& name) const { return (folder / name).string(); }
    Bytes magick(const std::string& name, const std::vector<std::string>& options) const {
        std::vector<std::string> command = {"convert", path("source.ppm"), "-quality", quality};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(path(name));
        return made(folder, name, command);
    }
    Bytes cjpeg(const std::string& name, std::vector<std::string> options) const {
        options.insert(options.begin(), "cjpeg");
        options.insert(options.end(), {"-outfile", path(name), path("source.ppm")});
        return made(folder, name, options);
    }
};

TEST_P(JPEGScanDecode, PhotosThatToolsWriteDecodeWhole) {
    testsupport::ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    const Bytes source =
        made(folder, "source.ppm", {"convert", "-seed", "3", "-size", "900x675", "plasma:fractal", path("source.ppm")});
    if (source.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps)";
    const PhotoMaker maker{folder, "90"};
    auto magick = [&](const std::string& name, const std::vector<std::string>& options) {
        return maker.magick(name, options);
    };
    auto cjpeg = [&](const std::string& name, const std::vector<std::string>& options) {
        return maker.cjpeg(name, options);
    };
    struct Row {
        std::string name;
        Bytes jpeg;
        RescueIntegrity integrity = RescueIntegrity::excellent;
    };
    std::vector<Row> rows = {
        {"ImageMagick 4:2:0", magick("420.jpg", {"-sampling-factor", "2x2"})},
        {"ImageMagick 4:2:2", magick("422.jpg", {"-sampling-factor", "2x1"})},
        {"ImageMagick 4:4:4", magick("444.jpg", {"-sampling-factor", "1x1"})},
        {"ImageMagick greyscale", magick("grey.jpg", {"-colorspace", "Gray"})},
        {"ImageMagick progressive", magick("progressive.jpg", {"-interlace", "JPEG"})},
        {"ImageMagick progressive greyscale", magick("progressive-grey.jpg", {"-colorspace", "Gray", "-interlace", "JPEG"})},
        {"ImageMagick odd size", made(folder, "odd.jpg", {"convert", "-seed", "4", "-size", "333x217", "plasma:fractal",
                                                         "-quality", "85", path("odd.jpg")})},
        {"cjpeg, a restart every row", cjpeg("restart-row.jpg", {"-restart", "1"})},
        {"cjpeg, a restart every 5 MCUs, progressive", cjpeg("restart-progressive.jpg", {"-restart", "5B", "-progressive"})},
        {"cjpeg, optimised tables, 4:2:2", cjpeg("optimised.jpg", {"-optimize", "-sample", "2x1"})},
        {"cjpeg, arithmetic coding (not decoded)", cjpeg("arithmetic.jpg", {"-arithmetic"}), RescueIntegrity::good},
        {"ffmpeg", made(folder, "ffmpeg.jpg", {"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                               "testsrc=size=640x480", "-frames:v", "1", path("ffmpeg.jpg")})},
    };
    // A camera-like photo: EXIF with a thumbnail that is a JPEG of its own.
    const Bytes thumbnail = magick("thumb.jpg", {"-resize", "160x120"});
    const Bytes camera = magick("camera.jpg", {"-sampling-factor", "2x1"});
    if (!thumbnail.empty() && testsupport::toolExists("exiftool") &&
        testsupport::runTool({"exiftool", "-q", "-overwrite_original", "-Make=Lumbra", "-Model=Test",
                              "-ThumbnailImage<=" + path("thumb.jpg"), path("camera.jpg")}) == 0)
        rows.push_back({"EXIF thumbnail", carving_test::readFile(folder / "camera.jpg")});

    Bytes image = carving_test::randomBytes(64 * 1024, 11);
    std::vector<std::size_t> starts;
    for (const Row& row : rows) {
        starts.push_back(image.size() + 777);
        image.resize(starts.back(), 0x5A);
        append(image, row.jpeg);
        append(image, carving_test::randomBytes(40'000, static_cast<std::uint32_t>(starts.size())));
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(rows[k].name);
        if (rows[k].jpeg.empty()) {
            std::cout << "skipped, its tool is not installed: " << rows[k].name << "\n";
            continue;
        }
        const auto item = byOffset.find(starts[k]);
        ASSERT_NE(item, byOffset.end());
        EXPECT_EQ(item->second.integrity, rows[k].integrity);
        EXPECT_EQ(item->second.byteLength, static_cast<std::int64_t>(rows[k].jpeg.size()));
    }
}

// The scan decoding's fast paths (codes read many bits at a time, refinement
// coefficients found by bit masks) must not change what is proven: photos in
// every coding tools write, whole and cut at points spread over their scan
// data with random bytes and a false end marker after the cut. Each whole
// copy ends where its file does and is Excellent; no cut copy is.
TEST_P(JPEGScanDecode, EveryCodingIsWholeOnlyWhereItsScansEnd) {
    testsupport::ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    const Bytes source =
        made(folder, "source.ppm", {"convert", "-seed", "7", "-size", "700x525", "plasma:fractal", "-attenuate", "0.3",
                                    "+noise", "Gaussian", path("source.ppm")});
    if (source.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps)";
    const PhotoMaker maker{folder, "92"};
    auto magick = [&](const std::string& name, const std::vector<std::string>& options) {
        return maker.magick(name, options);
    };
    auto cjpeg = [&](const std::string& name, const std::vector<std::string>& options) {
        return maker.cjpeg(name, options);
    };
    const std::vector<std::pair<std::string, Bytes>> photos = {
        {"baseline 4:2:0", magick("420.jpg", {"-sampling-factor", "2x2"})},
        {"baseline 4:4:4", magick("444.jpg", {"-sampling-factor", "1x1"})},
        {"progressive 4:4:4", magick("p444.jpg", {"-sampling-factor", "1x1", "-interlace", "JPEG"})},
        {"progressive 4:2:0", magick("p420.jpg", {"-sampling-factor", "2x2", "-interlace", "JPEG"})},
        {"progressive greyscale", magick("pgrey.jpg", {"-colorspace", "Gray", "-interlace", "JPEG"})},
        {"progressive, odd size", magick("podd.jpg", {"-resize", "333x217!", "-sampling-factor", "2x1", "-interlace", "JPEG"})},
        {"baseline, a restart every row", cjpeg("restart.jpg", {"-quality", "95", "-restart", "1"})},
        {"progressive, a restart every 3 MCUs", cjpeg("prestart.jpg", {"-quality", "95", "-restart", "3B", "-progressive"})},
        {"progressive greyscale, a restart every 7 MCUs",
         cjpeg("pgrestart.jpg", {"-grayscale", "-restart", "7B", "-progressive"})},
    };
    struct Copy {
        std::string name;
        std::size_t at = 0;
        std::size_t bytes = 0;
        bool whole = false;
    };
    std::vector<Copy> copies;
    Bytes image = carving_test::randomBytes(16 * 1024, 41);
    std::uint32_t seed = 100;
    for (const auto& [name, jpeg] : photos) {
        ASSERT_FALSE(jpeg.empty()) << name;
        // Where its scans' entropy-coded data lies: cuts fall only there.
        std::vector<std::size_t> data;
        for (std::size_t at = 2; at + 3 < jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xD9;) {
            const bool scan = jpeg[at + 1] == 0xDA;
            at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
            for (; scan && at + 1 < jpeg.size(); ++at) {
                if (jpeg[at] == 0xFF && jpeg[at + 1] != 0x00 && (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7)) break;
                data.push_back(at);
            }
        }
        ASSERT_GT(data.size(), 1000u) << name;
        for (int k = 0; k <= 8; ++k) {
            Copy copy;
            copy.at = (image.size() + 4096) / 512 * 512;
            copy.whole = k == 0;
            copy.bytes = copy.whole ? jpeg.size() : data[data.size() * static_cast<std::size_t>(k * 12 - 5) / 96];
            copy.name = name + (copy.whole ? ", whole" : ", cut to " + std::to_string(copy.bytes) + " bytes");
            image.resize(copy.at, 0);
            image.insert(image.end(), jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(copy.bytes));
            // No marker in the noise before the false end marker.
            Bytes noise = carving_test::randomBytes(6000, ++seed);
            const std::size_t marker = 1000 + seed % 997;
            std::replace(noise.begin(), noise.begin() + static_cast<std::ptrdiff_t>(marker), std::uint8_t{0xFF},
                         std::uint8_t{0x00});
            noise[marker] = 0xFF;
            noise[marker + 1] = 0xD9;
            append(image, noise);
            copies.push_back(copy);
        }
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.name);
        const auto item = byOffset.find(copy.at);
        ASSERT_NE(item, byOffset.end());
        if (copy.whole) {
            EXPECT_EQ(item->second.integrity, RescueIntegrity::excellent);
            EXPECT_EQ(item->second.byteLength, static_cast<std::int64_t>(copy.bytes));
        } else {
            EXPECT_EQ(item->second.integrity, RescueIntegrity::partial) << item->second.byteLength;
        }
    }
}

// A JPEG without its DHT segments, as Motion-JPEG frames and the snapshots of
// webcams and IP cameras are written: every decoder takes the standard tables.
Bytes withoutHuffmanTables(const Bytes& jpeg) {
    Bytes kept(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
        const std::size_t next = at + 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
        if (jpeg[at + 1] != 0xC4) kept.insert(kept.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at),
                                              jpeg.begin() + static_cast<std::ptrdiff_t>(next));
        at = next;
    }
    kept.insert(kept.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
    return kept;
}

// `zeros` zero bytes before the end marker, which decoders read over.
Bytes paddedBeforeEnd(Bytes jpeg, std::size_t zeros) {
    jpeg.insert(jpeg.end() - 2, zeros, 0x00);
    return jpeg;
}

// Photos as cameras and encoders leave them that the decoders read whole:
// without Huffman tables (the scans use the standard ones) or with zero
// bytes before the end marker. Each is Excellent at its exact length.
TEST_P(JPEGScanDecode, PhotosWithoutTablesOrPaddedBeforeTheEndDecodeWhole) {
    testsupport::ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    const Bytes source =
        made(folder, "source.ppm", {"convert", "-seed", "5", "-size", "640x480", "plasma:fractal", path("source.ppm")});
    if (source.empty() || !testsupport::toolExists("cjpeg") || !testsupport::toolExists("djpeg"))
        GTEST_SKIP() << "ImageMagick's convert or libjpeg's tools are not installed (scripts/deps)";
    const PhotoMaker maker{folder, "90"};
    const Bytes baseline = maker.cjpeg("baseline.jpg", {"-sample", "2x2"});
    struct Row {
        std::string name;
        Bytes jpeg;
    };
    const std::vector<Row> rows = {
        {"no tables, 4:2:0", withoutHuffmanTables(baseline)},
        {"no tables, 4:2:2", withoutHuffmanTables(maker.cjpeg("422.jpg", {"-sample", "2x1"}))},
        {"no tables, a restart every row", withoutHuffmanTables(maker.cjpeg("restart.jpg", {"-restart", "1"}))},
        {"one zero byte before the end marker", paddedBeforeEnd(baseline, 1)},
        {"two zero bytes before the end marker", paddedBeforeEnd(baseline, 2)},
    };
    Bytes image = carving_test::randomBytes(32 * 1024, 51);
    std::vector<std::size_t> starts;
    for (const Row& row : rows) {
        // The decoders read each one.
        carving_test::writeFile(folder / "row.jpg", row.jpeg);
        EXPECT_EQ(testsupport::runTool({"djpeg", "-outfile", path("row.ppm"), path("row.jpg")}), 0) << row.name;
        starts.push_back(image.size() + 333);
        image.resize(starts.back(), 0x5A);
        append(image, row.jpeg);
        append(image, carving_test::randomBytes(30'000, static_cast<std::uint32_t>(starts.size())));
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(rows[k].name);
        const auto item = byOffset.find(starts[k]);
        ASSERT_NE(item, byOffset.end());
        EXPECT_EQ(item->second.integrity, RescueIntegrity::excellent);
        EXPECT_EQ(item->second.byteLength, static_cast<std::int64_t>(rows[k].jpeg.size()));
    }
}

// Where the EXIF thumbnail inside `jpeg` begins, or 0.
std::size_t thumbnailAt(const Bytes& jpeg) {
    static const Bytes start = {0xFF, 0xD8, 0xFF};
    const auto found = std::search(jpeg.begin() + 1, jpeg.end(), start.begin(), start.end());
    return found == jpeg.end() ? 0 : static_cast<std::size_t>(found - jpeg.begin());
}

// Photos whose scans this check does not decode (arithmetic, lossless,
// progressive arithmetic), each with an EXIF thumbnail that begins at a
// sector boundary of the card: the segments before the first scan were
// walked by their lengths, so the thumbnail is the photo's content and the
// photo is listed whole, Good.
TEST_P(JPEGScanDecode, AThumbnailNeverCutsAPhotoWhoseScansAreNotDecoded) {
    testsupport::ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    const Bytes source =
        made(folder, "source.ppm", {"convert", "-seed", "6", "-size", "480x360", "plasma:fractal", path("source.ppm")});
    if (source.empty() || !testsupport::toolExists("exiftool") || !testsupport::toolExists("cjpeg"))
        GTEST_SKIP() << "ImageMagick's convert, exiftool or cjpeg is not installed (scripts/deps)";
    const PhotoMaker maker{folder, "85"};
    const Bytes thumbnail = maker.magick("thumb.jpg", {"-resize", "160x120"});
    struct Row {
        std::string name;
        std::string file;
        Bytes jpeg;
    };
    std::vector<Row> rows = {
        {"arithmetic (cjpeg)", "arithmetic.jpg", maker.cjpeg("arithmetic.jpg", {"-arithmetic"})},
        {"progressive arithmetic (cjpeg)", "parithmetic.jpg",
         maker.cjpeg("parithmetic.jpg", {"-arithmetic", "-progressive"})},
        {"lossless (ffmpeg)", "lossless.jpg",
         made(folder, "lossless.jpg", {"ffmpeg", "-loglevel", "error", "-i", path("source.ppm"), "-c:v", "ljpeg",
                                       "-strict", "-1", "-pix_fmt", "yuvj420p", path("lossless.jpg")})},
    };
    Bytes image = carving_test::randomBytes(16 * 1024, 61);
    std::vector<std::size_t> starts;
    for (Row& row : rows) {
        ASSERT_FALSE(row.jpeg.empty()) << row.name;
        ASSERT_EQ(testsupport::runTool({"exiftool", "-q", "-overwrite_original", "-Make=Lumbra",
                                        "-ThumbnailImage<=" + path("thumb.jpg"), path(row.file)}),
                  0)
            << row.name;
        row.jpeg = carving_test::readFile(folder / row.file);
        const std::size_t inside = thumbnailAt(row.jpeg);
        ASSERT_GT(inside, 0u) << row.name;
        const std::size_t from = (image.size() + 8191) / 4096 * 4096;
        starts.push_back(from + (512 - inside % 512) % 512);
        carving_test::place(image, starts.back(), row.jpeg);
        append(image, carving_test::randomBytes(20'000, static_cast<std::uint32_t>(starts.size() + 70)));
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(rows[k].name);
        const auto item = byOffset.find(starts[k]);
        ASSERT_NE(item, byOffset.end());
        EXPECT_EQ(item->second.integrity, RescueIntegrity::good);
        EXPECT_EQ(item->second.byteLength, static_cast<std::int64_t>(rows[k].jpeg.size()));
    }
}

// Photos cut inside their scan data, then bytes whose first marker breaks
// the chain of markers and that hold an end marker further on, and another
// photo at the next 4 KiB boundary: the end marker is found by searching, and
// the cut scan's codes do not decode to the frame's blocks, so the cut photo
// is Partial and the photo after it is listed whole.
TEST_P(JPEGScanDecode, ACutPhotoIsPartialWhereverItsEndMarkerWasFound) {
    testsupport::ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    const Bytes source =
        made(folder, "source.ppm", {"convert", "-seed", "8", "-size", "640x480", "plasma:fractal", path("source.ppm")});
    if (source.empty() || !testsupport::toolExists("cjpeg") || !testsupport::toolExists("jpegtran"))
        GTEST_SKIP() << "ImageMagick's convert or libjpeg's tools are not installed (scripts/deps)";
    const PhotoMaker maker{folder, "90"};
    const Bytes next = maker.magick("next.jpg", {"-resize", "200x150"});
    maker.cjpeg("baseline.jpg", {});
    const std::vector<std::pair<std::string, Bytes>> photos = {
        {"baseline (cjpeg)", carving_test::readFile(folder / "baseline.jpg")},
        {"progressive (cjpeg)", maker.cjpeg("progressive.jpg", {"-progressive"})},
        {"a restart every row (cjpeg)", maker.cjpeg("restart.jpg", {"-restart", "1"})},
        {"progressive (jpegtran)",
         made(folder, "jpegtran.jpg",
              {"jpegtran", "-progressive", "-outfile", path("jpegtran.jpg"), path("baseline.jpg")})},
        {"progressive (ImageMagick)", maker.magick("magick.jpg", {"-interlace", "JPEG"})},
    };
    struct Cut {
        std::string name;
        std::size_t at = 0;
        std::size_t nextAt = 0;
        Bytes next;
    };
    std::vector<Cut> cuts;
    Bytes image = carving_test::randomBytes(16 * 1024, 81);
    std::uint32_t seed = 300;
    for (const auto& [name, jpeg] : photos) {
        ASSERT_FALSE(jpeg.empty()) << name;
        Cut cut{name, (image.size() + 4095) / 4096 * 4096 + 4096, 0, next};
        // Each photo after a cut carries its own comment, so none repeats another.
        const Bytes comment = {0xFF, 0xFE, 0x00, 0x03, static_cast<std::uint8_t>(cuts.size())};
        cut.next.insert(cut.next.begin() + 2, comment.begin(), comment.end());
        const std::size_t kept = jpeg.size() * 2 / 3;
        Bytes noise = carving_test::randomBytes(3000, ++seed);
        std::replace(noise.begin(), noise.end(), std::uint8_t{0xFF}, std::uint8_t{0x00});
        noise[200] = 0xFF;
        noise[201] = 0x3A;  // no marker a JPEG writes after a scan
        noise[2500] = 0xFF;
        noise[2501] = 0xD9;
        cut.nextAt = (cut.at + kept + noise.size() + 4095) / 4096 * 4096;
        carving_test::place(image, cut.at, Bytes(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(kept)));
        carving_test::place(image, cut.at + kept, noise);
        carving_test::place(image, cut.nextAt, cut.next);
        append(image, carving_test::randomBytes(5000, ++seed));
        cuts.push_back(cut);
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        carving_test::expectCutThenWhole(byOffset, cut.at, cut.nextAt, cut.next.size());
    }
}

// A camera's multi-picture photo: an MPF index in APP2 lists the first
// picture and a second one written right after it. Listed whole, as one
// file, with the second picture at a sector boundary inside it; where the
// index names a picture that is not there, the first is listed alone.
TEST_P(JPEGScanDecode, AMultiPicturePhotoIsListedWithAllItsPictures) {
    testsupport::ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    const Bytes source =
        made(folder, "source.ppm", {"convert", "-seed", "9", "-size", "480x360", "plasma:fractal", path("source.ppm")});
    if (source.empty()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps)";
    const PhotoMaker maker{folder, "90"};
    const Bytes first = maker.magick("first.jpg", {});
    const Bytes second = maker.magick("second.jpg", {"-resize", "200x150"});
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    // The MP index, little-endian: version, number of pictures, and the
    // entries (attributes, size, offset from the MP header, dependents).
    auto le = [](Bytes& bytes, std::uint32_t value, int count) {
        for (int k = 0; k < count; ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    };
    constexpr std::size_t indexBytes = 4 + 8 + 2 + 3 * 12 + 4 + 32;  // "MPF\0", header, IFD, entries
    const std::size_t firstBytes = first.size() + 4 + indexBytes;
    Bytes index = {'M', 'P', 'F', 0, 'I', 'I', 0x2A, 0x00};
    le(index, 8, 4);
    le(index, 3, 2);
    for (const auto& [tag, type, count, value] :
         std::vector<std::array<std::uint32_t, 4>>{{0xB000, 7, 4, 0x30303130}, {0xB001, 4, 1, 2}, {0xB002, 7, 32, 50}}) {
        le(index, tag, 2);
        le(index, type, 2);
        le(index, count, 4);
        le(index, value, 4);
    }
    le(index, 0, 4);
    for (const auto& [size, offset] : {std::pair<std::size_t, std::size_t>{firstBytes, 0},
                                       {second.size(), firstBytes - 2 - 4 - 4}}) {
        le(index, 0, 4);
        le(index, static_cast<std::uint32_t>(size), 4);
        le(index, static_cast<std::uint32_t>(offset), 4);
        le(index, 0, 4);
    }
    ASSERT_EQ(index.size(), indexBytes);
    Bytes photo = {0xFF, 0xD8};
    append(photo, segment(0xE2, index));
    photo.insert(photo.end(), first.begin() + 2, first.end());
    ASSERT_EQ(photo.size(), firstBytes);
    struct Row {
        std::string name;
        Bytes bytes;
        std::size_t length = 0;
    };
    Bytes whole = photo;
    append(whole, second);
    Bytes overwritten = photo;
    append(overwritten, carving_test::randomBytes(second.size(), 91));
    const std::vector<Row> rows = {
        {"two pictures", whole, whole.size()},
        {"the second picture overwritten", overwritten, photo.size()},
    };
    Bytes image = carving_test::randomBytes(16 * 1024, 92);
    std::vector<std::size_t> starts;
    for (const Row& row : rows) {
        const std::size_t from = (image.size() + 8191) / 4096 * 4096;
        starts.push_back(from + (512 - photo.size() % 512) % 512);
        carving_test::place(image, starts.back(), row.bytes);
        append(image, carving_test::randomBytes(20'000, static_cast<std::uint32_t>(starts.size() + 93)));
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        SCOPED_TRACE(rows[k].name);
        const auto item = byOffset.find(starts[k]);
        ASSERT_NE(item, byOffset.end());
        EXPECT_EQ(item->second.integrity, RescueIntegrity::excellent);
        EXPECT_EQ(item->second.byteLength, static_cast<std::int64_t>(rows[k].length));
    }
    EXPECT_FALSE(byOffset.contains(starts[0] + photo.size())) << "the second picture is listed on its own";
}

// Scans that refine different components are decoded together in the checks
// run beside the scan (in photos large enough, as these of 1600 x 1200);
// what a photo's check says, and the work it took, must be what decoding its
// scans one after the other says. Photos whose scans
// refine chroma, then luminance, one after another (ImageMagick, cjpeg), and
// a scan script that refines one component twice in a row, each whole, with
// random bytes over one of the scans decoded together or both, with an
// unreadable stretch in one, and with budgets that end in them.
TEST(JPEGScansDecodedTogether, SayWhatDecodingThemOneAfterTheOtherSays) {
    namespace ends = CarvedCandidateResolver::ends;
    testsupport::ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    const Bytes source =
        made(folder, "source.ppm", {"convert", "-seed", "9", "-size", "1600x1200", "plasma:fractal", "-attenuate", "0.3",
                                    "+noise", "Gaussian", path("source.ppm")});
    if (source.empty() || !testsupport::toolExists("cjpeg"))
        GTEST_SKIP() << "ImageMagick's convert or libjpeg's tools are not installed (scripts/deps)";
    const std::string twice = "0,1,2: 0-0, 0, 1; 0: 1-5, 0, 2; 2: 1-63, 0, 2; 1: 1-63, 0, 2; 0: 6-63, 0, 2; "
                              "2: 1-63, 2, 1; 2: 1-63, 1, 0; 1: 1-63, 2, 1; 0: 1-63, 2, 1; 0,1,2: 0-0, 1, 0; "
                              "1: 1-63, 1, 0; 0: 1-63, 1, 0;";
    carving_test::writeFile(folder / "twice.scans", Bytes(twice.begin(), twice.end()));
    const PhotoMaker maker{folder, "92"};
    const std::vector<std::pair<std::string, Bytes>> photos = {
        {"ImageMagick 4:4:4", maker.magick("444.jpg", {"-sampling-factor", "1x1", "-interlace", "JPEG"})},
        {"ImageMagick 4:2:0", maker.magick("420.jpg", {"-sampling-factor", "2x2", "-interlace", "JPEG"})},
        {"cjpeg, optimised", maker.cjpeg("optimised.jpg", {"-progressive", "-optimize"})},
        {"cjpeg, a component refined twice in a row", maker.cjpeg("twice.jpg", {"-scans", path("twice.scans")})},
    };
    for (const auto& [name, photo] : photos) {
        SCOPED_TRACE(name);
        ASSERT_FALSE(photo.empty());
        // The refinement scans' data, found from the walk's log.
        const auto logOf = [&](const Bytes& bytes, ends::JPEGScanLog& log) {
            carving_test::writeFile(folder / "photo.jpg", bytes);
            const int fd = open((folder / "photo.jpg").c_str(), O_RDONLY | O_CLOEXEC);
            ends::SourceReads in(fd, 512, std::int64_t{1} << 40);
            const bool walked = ends::walkJPEG(in, 0, static_cast<std::int64_t>(bytes.size()), &log).has_value();
            EXPECT_TRUE(walked);
            return fd;
        };
        ends::JPEGScanLog wholeLog;
        close(logOf(photo, wholeLog));
        // The scans refining a band, and the last one refining DC coefficients.
        std::vector<std::pair<std::int64_t, std::int64_t>> refinements;
        std::pair<std::int64_t, std::int64_t> dcRefinement;
        for (std::size_t k = 1; k < wholeLog.steps.size(); ++k) {
            const auto& header = wholeLog.steps[k - 1].segment;
            if (wholeLog.steps[k].dataFrom < 0 || !header || header->size() < 8) continue;
            const std::size_t tail = 3 + 2 * std::size_t{(*header)[2]};
            if (((*header)[tail + 2] >> 4) == 0) continue;
            ((*header)[tail] > 0 ? refinements.emplace_back() : dcRefinement) = {wholeLog.steps[k].dataFrom,
                                                                                 wholeLog.steps[k].dataTo};
        }
        ASSERT_GE(refinements.size(), 4u);
        ASSERT_GT(dcRefinement.second, 0);
        const RawSourceReader::UnreadableRange dcUnreadable{
            static_cast<std::uint64_t>(dcRefinement.first + 512) / 512 * 512, 512};
        ASSERT_LT(dcUnreadable.offset, static_cast<std::uint64_t>(dcRefinement.second));
        struct Variant {
            std::string name;
            Bytes bytes;
            std::vector<RawSourceReader::UnreadableRange> unreadable;
        };
        // Random bytes, with no FF among them, over the middle of a scan's data.
        const auto overwritten = [&](Bytes bytes, std::size_t scan, std::uint32_t seed) {
            const auto [from, to] = refinements[scan];
            Bytes noise = carving_test::randomBytes(1024, seed);
            std::replace(noise.begin(), noise.end(), std::uint8_t{0xFF}, std::uint8_t{0x17});
            std::copy(noise.begin(), noise.end(), bytes.begin() + (from + to) / 2);
            return bytes;
        };
        const std::size_t last = refinements.size() - 1;
        const auto [lastFrom, lastTo] = refinements[last];
        const std::vector<Variant> variants = {
            {"whole", photo, {}},
            {"the next to last refinement overwritten", overwritten(photo, last - 1, 3), {}},
            {"the last refinement overwritten", overwritten(photo, last, 4), {}},
            {"both overwritten", overwritten(overwritten(photo, last - 1, 5), last, 6), {}},
            {"the first refinement overwritten", overwritten(photo, 0, 7), {}},
            {"an unreadable stretch in the last refinement",
             photo,
             {{static_cast<std::uint64_t>((lastFrom + lastTo) / 2 / 512 * 512), 512}}},
            {"an unreadable stretch in the last, the next to last overwritten",
             overwritten(photo, last - 1, 8),
             {{static_cast<std::uint64_t>((lastFrom + lastTo) / 2 / 512 * 512), 512}}},
            // The DC coefficients' last refinement lies among the last band refinements.
            {"the DC refinement unreadable, the last refinement overwritten", overwritten(photo, last, 9), {dcUnreadable}},
            {"the DC refinement unreadable, the first refinement overwritten", overwritten(photo, 0, 10), {dcUnreadable}},
        };
        for (const Variant& variant : variants) {
            SCOPED_TRACE(variant.name);
            ends::JPEGScanLog log;
            const int fd = logOf(variant.bytes, log);
            const auto replay = [&](bool together, std::int64_t budget) {
                ends::JPEGScanCheck::decodeScansTogether(together);
                const ends::JPEGScanReplay replayed = ends::decodeLoggedScans(fd, 512, 0, log, variant.unreadable, budget);
                ends::JPEGScanCheck::decodeScansTogether(true);
                return replayed;
            };
            const ends::JPEGScanReplay apart = replay(false, std::int64_t{1} << 40);
            EXPECT_EQ(apart.decodedTogether, 0);
            const bool whole = variant.name == "whole";
            EXPECT_EQ(apart.verdict == CarvedCandidateResolver::JPEGScanVerdict::whole, whole);
            for (const std::int64_t budget :
                 {std::int64_t{1} << 40, apart.spent, apart.spent - 1, apart.spent * 3 / 4, apart.spent / 2}) {
                SCOPED_TRACE("budget " + std::to_string(budget));
                const ends::JPEGScanReplay one = replay(false, budget);
                const ends::JPEGScanReplay two = replay(true, budget);
                EXPECT_EQ(two.verdict, one.verdict);
                EXPECT_EQ(two.spent, one.spent);
                EXPECT_EQ(two.ranOut, one.ranOut);
                if (whole && budget >= apart.spent && ends::JPEGScanCheck::fasterDecodingAvailable()) {
                    EXPECT_GE(two.decodedTogether, 2);
                }
            }
            close(fd);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Decodings, JPEGScanDecode,
                         ::testing::Values(Decoding::plain, Decoding::fastest, Decoding::otherLanding),
                         [](const ::testing::TestParamInfo<Decoding>& info) {
                             return info.param == Decoding::plain     ? "plain"
                                    : info.param == Decoding::fastest ? "fastest"
                                                                      : "fastestOtherLanding";
                         });

}  // namespace
}  // namespace lumbra
