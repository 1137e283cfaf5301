// A JPEG's end marker is proven only where its scans' Huffman codes decode to
// exactly the frame's blocks: hand-made scans of a 16 x 16 greyscale frame,
// whole and corrupted, and photos made by ImageMagick, cjpeg, jpegtran,
// exiftool and ffmpeg in the codings and samplings cameras and editors write,
// each carved from a card between random bytes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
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
    append(jpeg, segment(0xDB, Bytes(65, 0x01)));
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

// Each test runs with the scan decoding built for any x86-64 and with the one
// the processor may run faster (the same one where it has no BMI2).
class JPEGScanDecode : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { CarvedCandidateResolver::ends::JPEGScanCheck::usePlainDecoding(GetParam()); }
    void TearDown() override { CarvedCandidateResolver::ends::JPEGScanCheck::usePlainDecoding(false); }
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

INSTANTIATE_TEST_SUITE_P(Decodings, JPEGScanDecode, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "plain" : "fastest"; });

}  // namespace
}  // namespace lumbra
