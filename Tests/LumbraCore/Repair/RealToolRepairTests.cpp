// Damaged files made by real tools (ImageMagick, exiftool, qpdf, ffmpeg, zip,
// python3's zipfile), repaired, and judged by the tools that read them.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "LumbraCore/Engine/Repair/MediaRepairEngine.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::MediaRepairEngine;
using lumbra::MediaRepairKind;
using lumbra::testing::haveProgram;
using lumbra::testing::ProgramResult;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;

// The skip macro returns from the enclosing function, so this must stand directly in a TEST body
// and ahead of the fixtures that use the tools. The first missing program ends the test as
// skipped, not failed.
#define REQUIRE_TOOLS(...)                                                        \
    for (const char* tool : {__VA_ARGS__})                                        \
        if (!haveProgram(tool)) GTEST_SKIP() << tool << " is not installed (scripts/deps/repair.txt)";

// Any non-zero status counts as failure here. A tool that reports success with another status, as
// qpdf does with 3, has to go through runProgram and have its code compared by hand.
bool runs(const std::vector<std::string>& arguments) { return runProgram(arguments).exitCode == 0; }


/// Standard error of a program (standard output is dropped).
ProgramResult runWithStderr(std::vector<std::string> arguments) {
    // Single quotes keep spaces and shell characters of an argument together as one word. An
    // argument must therefore not contain a single quote itself.
    std::string command;
    for (const auto& argument : arguments) command += "'" + argument + "' ";
    // The order of the redirections matters: standard error is first pointed at the captured
    // output, and then standard output alone is sent to /dev/null. Swapped, both would be lost.
    // Callers find the error text in `.out`.
    return runProgram({"sh", "-c", command + "2>&1 >/dev/null"});
}

// A hand-written PDF whose cross-reference table qpdf rebuilds: the qpdf
// output is the healthy original.
const std::string handWrittenPDF =
    "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >> endobj\n"
    "trailer << /Root 1 0 R /Size 4 >>\n%%EOF\n";

// Runs three kinds of damage against each of three formats and demands exact bytes back, then lets
// an independent checker for the format confirm the result.
TEST(RealToolRepair, PhotosAndPDFsWithGarbageOrACutEndMarkerComeBackIdentical) {
    REQUIRE_TOOLS("convert", "qpdf", "jpeginfo", "pngcheck");
    ScratchFolder folder;
    ASSERT_TRUE(runs({"convert", "-size", "64x48", "gradient:red-blue", folder.file("original.jpg")}));
    ASSERT_TRUE(runs({"convert", "-size", "64x48", "gradient:red-blue", folder.file("original.png")}));
    writeFile(folder.file("hand.pdf"), handWrittenPDF);
    // Status 3: done, with warnings about the missing cross-reference table.
    const int rewritten = runProgram({"qpdf", folder.file("hand.pdf"), folder.file("original.pdf")}).exitCode;
    ASSERT_TRUE(rewritten == 0 || rewritten == 3) << rewritten;
    // Proves the fixture is healthy first, so that a later checker failure points at the repair
    // and not at the rewritten PDF.
    ASSERT_EQ(runProgram({"qpdf", "--check", folder.file("original.pdf")}).exitCode, 0);
    struct Format {
        std::string extension;
        std::size_t endMarkerBytes;  ///< what `truncate -s -N` cuts
        std::vector<std::string> checker;
    };
    // The cut lengths are the end markers themselves: FF D9 for JPEG, the whole IEND chunk for PNG
    // (4 length + 4 type + 0 data + 4 CRC = 12), and "%%EOF" with its line feed for PDF.
    const std::vector<Format> formats = {
        {"jpg", 2, {"jpeginfo", "-c"}}, {"png", 12, {"pngcheck"}}, {"pdf", 6, {"qpdf", "--check"}}};
    const std::string garbage = "garbage, no marker of any kind here";
    for (const Format& format : formats) {
        const std::string original = readFile(folder.file("original." + format.extension));
        // The sizes are unsigned: with a shorter file the subtraction below would wrap round and
        // substr would return the whole file, leaving nothing damaged.
        ASSERT_GT(original.size(), format.endMarkerBytes);
        const std::string cut = original.substr(0, original.size() - format.endMarkerBytes);
        struct Variant {
            std::string name;
            std::string bytes;
            std::string expected;
        };
        // Garbage on either side must be trimmed away without a trace, while a cut marker must be
        // put back. The PDF is the exception to "identical", because its repair adds a line feed
        // of its own before the marker.
        const std::vector<Variant> variants = {
            {"before", garbage + original, original},
            {"after", original + garbage, original},
            {"cut", cut, format.extension == "pdf" ? cut + "\n%%EOF\n" : original},
        };
        for (const Variant& variant : variants) {
            // Names carry variant and extension, so no run overwrites another, and the check after
            // the loops can still read cut-repaired.pdf.
            const std::string input = folder.file(variant.name + "-damaged." + format.extension);
            const std::string output = folder.file(variant.name + "-repaired." + format.extension);
            writeFile(input, variant.bytes);
            // Detection sees the damaged bytes, not the original. An unrecognised input stops the
            // test here, before the empty optional would be dereferenced.
            const auto kind = MediaRepairEngine::detectRepairKind(input);
            ASSERT_TRUE(kind.has_value());
            const MediaRepairEngine engine;
            // Everything that is neither the JPEG nor the PNG kind goes to repairPDF, so a wrong
            // detection shows up in the comparisons below.
            const auto report = *kind == MediaRepairKind::jpegHeaderHeal ? engine.repairJPEG(input, output)
                                : *kind == MediaRepairKind::pngChunkHeal ? engine.repairPNG(input, output)
                                                                         : engine.repairPDF(input, output);
            EXPECT_TRUE(report.succeeded) << input;
            EXPECT_EQ(readFile(output), variant.expected) << input;
            // The checker command is copied because the format is const and shared by its three
            // variants; the repaired file becomes the last argument.
            std::vector<std::string> check = format.checker;
            check.push_back(output);
            EXPECT_EQ(runProgram(check).exitCode, 0) << input;
        }
    }
    // The PDF cut before "%%EOF" gains one line feed in front of it.
    const std::string original = readFile(folder.file("original.pdf"));
    EXPECT_EQ(readFile(folder.file("cut-repaired.pdf")), original.substr(0, original.size() - 6) + "\n%%EOF\n");
}

// An embedded thumbnail is a complete JPEG with its own FF D9. Taking that marker for the end of
// the photo would throw the main picture away, so the repair has to keep all the bytes and append
// a new marker.
TEST(RealToolRepair, ACameraJPEGCutBehindItsThumbnailKeepsItsPicture) {
    REQUIRE_TOOLS("convert", "exiftool", "identify");
    ScratchFolder folder;
    const std::string photo = folder.file("photo.jpg");
    // A noisy picture at high quality makes the photo much larger than its thumbnail, which puts
    // the 60% cut behind the thumbnail and inside the photo's own data.
    ASSERT_TRUE(runs({"convert", "-size", "320x240", "plasma:fractal", "-seed", "7", "-quality", "92", photo}));
    ASSERT_TRUE(runs({"convert", "-size", "80x60", "gradient:white-black", folder.file("thumb.jpg")}));
    // The `<=` form makes exiftool read the tag's value from a file, and -overwrite_original stops
    // it from leaving a backup copy beside the photo.
    ASSERT_TRUE(runs({"exiftool", "-q", "-overwrite_original", "-ThumbnailImage<=" + folder.file("thumb.jpg"), photo}));
    const std::string whole = readFile(photo);
    // Multiplying before dividing keeps the integer arithmetic close: 10,001 bytes give 600,060 /
    // 100 = 6,000.
    const std::string cut = whole.substr(0, whole.size() * 60 / 100);  // truncate -s 60%
    writeFile(folder.file("cut.jpg"), cut);
    const auto report = MediaRepairEngine().repairJPEG(folder.file("cut.jpg"), folder.file("fixed.jpg"));
    // Comparing the whole list also proves that no trimming step was reported next to the appended
    // marker.
    EXPECT_EQ(report.diagnostics, std::vector<std::string>{"Appended missing JPEG End-of-Image (FF D9) trailer."});
    EXPECT_EQ(readFile(folder.file("fixed.jpg")), cut + "\xFF\xD9");
    // The size must be the photo's 320x240. An answer of 80x60 would mean that the thumbnail had
    // been taken for the picture.
    EXPECT_EQ(runProgram({"identify", "-format", "%w %h", folder.file("fixed.jpg")}).out, "320 240");
}

// Marks the limit of the PNG repair: success means that the file has an end chunk again, not that
// its picture can be decoded.
TEST(RealToolRepair, APNGCutInsideItsImageDataStaysBroken) {
    REQUIRE_TOOLS("convert", "pngcheck");
    ScratchFolder folder;
    ASSERT_TRUE(runs({"convert", "-size", "64x64", "plasma:", folder.file("noise.png")}));
    const std::string whole = readFile(folder.file("noise.png"));
    // Noise compresses badly, so image data fills most of the file and the halfway point falls
    // inside it.
    const std::string cut = whole.substr(0, whole.size() / 2);
    writeFile(folder.file("cut.png"), cut);
    const auto report = MediaRepairEngine().repairPNG(folder.file("cut.png"), folder.file("fixed.png"));
    EXPECT_TRUE(report.succeeded);
    // The explicit length 12 is needed because the literal starts with zero bytes; without it the
    // string would end before its first character. The bytes are a zero length, the type IEND and
    // its fixed CRC.
    EXPECT_EQ(readFile(folder.file("fixed.png")), cut + std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12));
    // Chunks are not rebuilt: the cut IDAT still fails its length and CRC.
    EXPECT_NE(runProgram({"pngcheck", folder.file("fixed.png")}).exitCode, 0);
}

// Builds a stand-alone RAW-like file from a TIFF followed by two JPEGs, and expects the larger one
// back byte for byte.
TEST(RealToolRepair, ARAWFileYieldsItsLargestEmbeddedJPEG) {
    REQUIRE_TOOLS("convert");
    ScratchFolder folder;
    // Without compression the TIFF part holds no JPEG stream of its own, which leaves exactly two
    // candidates in the joined file.
    ASSERT_TRUE(runs({"convert", "-size", "32x32", "xc:gray", "-compress", "none", folder.file("head.tif")}));
    ASSERT_TRUE(runs({"convert", "-size", "40x30", "gradient:", folder.file("small.jpg")}));
    ASSERT_TRUE(runs({"convert", "-size", "300x200", "plasma:", "-seed", "3", folder.file("large.jpg")}));
    // The small JPEG comes first, so returning the first match would fail. The TIFF was written
    // before the JPEGs were added and has no tag pointing to them, so they can be found only by
    // their bytes.
    writeFile(folder.file("camera.nef"),
              readFile(folder.file("head.tif")) + readFile(folder.file("small.jpg")) + readFile(folder.file("large.jpg")));
    EXPECT_EQ(MediaRepairEngine::detectRepairKind(folder.file("camera.nef")), MediaRepairKind::rawEmbeddedPreviewExtract);
    const auto report = MediaRepairEngine().extractRAWEmbeddedPreview(folder.file("camera.nef"), folder.file("preview.jpg"));
    EXPECT_TRUE(report.succeeded);
    EXPECT_EQ(readFile(folder.file("preview.jpg")), readFile(folder.file("large.jpg")));
}

/// The offset of the first top-level box of `type`.
std::uint64_t boxOffset(const std::string& path, const std::string& type) {
    // The span below points into this string, so it has to stay alive for the whole inspection.
    const std::string bytes = readFile(path);
    for (const auto& box : MediaRepairEngine::inspectMP4Boxes(
             std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())))
        if (box.type == type) return box.offset;
    // Zero is also the offset of a file's first box, so the recorded failure is what tells a
    // missing box from a real result. The calling test goes on running.
    ADD_FAILURE() << "no " << type << " box in " << path;
    return 0;
}

// Two clips share their settings but not their content. One loses its index, gets the other's, and
// must then decode to its own original frames.
TEST(RealToolRepair, AMOVWithACutIndexPlaysFromTheReferenceIndex) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed: the video repair fixtures are skipped";
    ScratchFolder folder;
    // Raw video and PCM have fixed sample sizes, so clips of equal length have matching sample
    // tables. The bitexact flags keep version-dependent text out of the files.
    auto record = [&](const std::string& video, const std::string& audio, const std::string& name) {
        return runs({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio, "-t", "1",
                     "-c:v", "rawvideo", "-pix_fmt", "uyvy422", "-c:a", "pcm_s16le", "-fflags", "+bitexact",
                     "-flags", "+bitexact", folder.file(name)});
    };
    // Different patterns and tones make sure that frames taken from the reference could not pass
    // for those of the damaged clip.
    ASSERT_TRUE(record("testsrc=size=64x48:rate=10", "sine=frequency=440:sample_rate=8000", "A.mov"));
    ASSERT_TRUE(record("testsrc2=size=64x48:rate=10", "sine=frequency=880:sample_rate=8000", "B.mov"));
    // framemd5 prints a checksum line per decoded frame, so comparing two outputs as text compares
    // the clips frame by frame.
    const auto frames = [&](const std::string& path) {
        return runProgram({"ffmpeg", "-v", "error", "-i", path, "-f", "framemd5", "-"}).out;
    };
    // This has to be taken before the next line cuts the file, while the clip still has its own
    // index.
    const std::string expected = frames(folder.file("B.mov"));
    // ffmpeg writes moov behind mdat here, so the media data stays whole. What remains of the
    // index is its 8-byte header and 32 bytes of content, far less than the size it declares.
    std::filesystem::resize_file(folder.file("B.mov"), boxOffset(folder.file("B.mov"), "moov") + 40);

    const auto report = MediaRepairEngine().repairTruncatedMP4(folder.file("B.mov"), folder.file("A.mov"),
                                                               folder.file("fixed.mov"), true);
    EXPECT_TRUE(report.succeeded);
    EXPECT_EQ(report.kind, MediaRepairKind::mp4MoovReconstruct);  // rawvideo does not go into .mp4
    // Stops the test before the fixed index 3 below could reach past the end of the list.
    ASSERT_GE(report.diagnostics.size(), 5u);
    // rfind with position 0 can match only at the very start, which makes it a "starts with" test.
    // The text between this prefix and the ending checked next is left open.
    EXPECT_EQ(report.diagnostics[3].rfind("Patched ", 0), 0u);
    EXPECT_NE(report.diagnostics[3].find(" by -8 bytes for aligned playback."), std::string::npos);
    // At this log level ffmpeg prints errors alone, and the null output discards the decoded
    // frames, so empty text means a clean decode.
    EXPECT_EQ(runWithStderr({"ffmpeg", "-v", "error", "-i", folder.file("fixed.mov"), "-f", "null", "-"}).out, "");
    EXPECT_EQ(frames(folder.file("fixed.mov")), expected);
    // No hidden file, such as a temporary one, may be left in the folder after the repair.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

TEST(RealToolRepair, AnMP4KilledWhileRecordingIsRemuxedWithItsIndexInFront) {
    REQUIRE_TOOLS("ffmpeg", "ffprobe");
    ScratchFolder folder;
    // Same camera, same scene, a different sound: the audio frames differ in
    // size, so decode errors are expected and reported, but both streams survive.
    auto record = [&](const std::string& audio, const std::string& name) {
        return runs({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-f", "lavfi", "-i",
                     audio, "-t", "2", "-c:v", "libx264", "-c:a", "aac", "-fflags", "+bitexact", folder.file(name)});
    };
    // The first recording doubles as a probe for the encoders. Once it has worked, the second uses
    // the same ones and must succeed.
    if (!record("sine=frequency=440", "reference.mp4")) GTEST_SKIP() << "this ffmpeg has no H.264/AAC encoders";
    ASSERT_TRUE(record("sine=frequency=880", "killed.mp4"));
    // A killed recording: no index, and the mdat size still 0 (dd conv=notrunc).
    const std::string killed = folder.file("killed.mp4");
    // Cutting at the start of moov removes the index completely. The mdat box before it is
    // untouched, so its offset can still be looked up on the next line.
    std::filesystem::resize_file(killed, boxOffset(killed, "moov"));
    const auto mdat = boxOffset(killed, "mdat");
    // Zeroes the four size bytes in place. bs=1 makes seek count in bytes, and conv=notrunc keeps
    // the media data behind them, which dd would otherwise cut off.
    ASSERT_TRUE(runs({"dd", "if=/dev/zero", "of=" + killed, "bs=1", "count=4", "seek=" + std::to_string(mdat),
                      "conv=notrunc", "status=none"}));

    const auto report = MediaRepairEngine().repairTruncatedMP4(killed, folder.file("reference.mp4"),
                                                               folder.file("fixed.mp4"), true);
    // A file is written and remuxed all the same: the report turns negative because of the
    // decoding errors, and the checks below show that the output is still there with both streams.
    EXPECT_FALSE(report.succeeded);
    EXPECT_EQ(report.kind, MediaRepairKind::ffmpegRemux);
    ASSERT_GE(report.diagnostics.size(), 2u);
    EXPECT_EQ(report.diagnostics[report.diagnostics.size() - 2], "Completed `ffmpeg` faststart remux pass.");
    EXPECT_EQ(report.diagnostics.back().rfind("`ffmpeg` cannot decode the rebuilt file cleanly: ", 0), 0u);
    // An index in front of the media data is the visible effect of the faststart remux, since the
    // recordings had it at the end.
    EXPECT_LT(boxOffset(folder.file("fixed.mp4"), "moov"), boxOffset(folder.file("fixed.mp4"), "mdat"));
    const auto streams = runProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                                     folder.file("fixed.mp4")});
    // The csv=p=0 option drops the section name, leaving one bare codec name per line in stream
    // order.
    EXPECT_EQ(streams.out, "h264\naac\n");
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

/// Big-endian reads over a file held as text.
std::uint64_t bigEndian(const std::string& bytes, std::size_t at, int width) {
    // There is no bounds check, so the caller must know that `at + width` lies within the file.
    // The cast to an unsigned byte prevents sign extension, which would fill the upper bits for
    // bytes from 0x80 up. Example: 00 00 01 2C gives 1 * 256 + 44 = 300.
    std::uint64_t value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// `at` counts from the start of the file, not of the parent, and `size` includes the 8-byte
// header. The content therefore runs from at + 8 to at + size.
struct ChildBox {
    std::string type;
    std::size_t at, size;
};

// Walks neighbouring boxes by adding up their sizes: boxes of 20 and 80 bytes in the range 0 to
// 100 are found at 0 and 20. The first size that cannot be followed ends the walk, and the boxes
// found so far are returned.
std::vector<ChildBox> childBoxesOf(const std::string& bytes, std::size_t begin, std::size_t end) {
    std::vector<ChildBox> boxes;
    for (std::size_t at = begin; at + 8 <= end;) {
        const std::size_t size = bigEndian(bytes, at, 4);
        // A size below 8 could not even cover the header, and 0 would loop forever. This also ends
        // the walk at the special sizes 0 (up to the end of the file) and 1 (64-bit size).
        if (size < 8 || size > end - at) break;
        boxes.push_back({bytes.substr(at + 4, 4), at, size});
        at += size;
    }
    return boxes;
}

// Returns the first match. Children are expected directly after the 8-byte header, which holds for
// moov, trak, mdia, minf and stbl, but not for boxes with version or count fields in front.
std::optional<ChildBox> childOf(const std::string& bytes, const ChildBox& parent, const std::string& type) {
    for (const auto& child : childBoxesOf(bytes, parent.at + 8, parent.at + parent.size))
        if (child.type == type) return child;
    return std::nullopt;
}

/// The byte ranges of every sample the file's index lists (stco/co64 chunk
/// offsets, stsc chunking, stsz sizes), and how many of them do not lie
/// wholly inside the payload of a top-level mdat box.
struct SampleAudit {
    // Both counts cover all tracks together. They stay 0 when there is no moov, so a caller should
    // also check that samples were found.
    std::uint64_t samples = 0;
    std::uint64_t outsideMediaData = 0;
};

// Works out each sample's place as a player would: chunk offset plus the sizes of the samples
// before it in the chunk. Each range is then held against the mdat payloads. Structural gaps are
// recorded as test failures instead of being thrown.
SampleAudit auditSampleEntries(const std::string& path) {
    const std::string bytes = readFile(path);
    SampleAudit audit;
    // Half-open ranges of payload without the box header. There may be several, because a file can
    // hold more than one mdat.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> media;
    std::optional<ChildBox> moov;
    for (const auto& top : childBoxesOf(bytes, 0, bytes.size())) {
        if (top.type == "mdat") media.emplace_back(top.at + 8, top.at + top.size);
        if (top.type == "moov") moov = top;
    }
    if (!moov) {
        ADD_FAILURE() << "no moov in " << path;
        return audit;
    }
    for (const auto& trak : childBoxesOf(bytes, moov->at + 8, moov->at + moov->size)) {
        if (trak.type != "trak") continue;
        // Goes down one level at a time. A missing level leaves the optional empty, the later
        // steps are passed over, and the track ends up at the failure below.
        auto stbl = childOf(bytes, trak, "mdia");
        if (stbl) stbl = childOf(bytes, *stbl, "minf");
        if (stbl) stbl = childOf(bytes, *stbl, "stbl");
        const auto stsz = stbl ? childOf(bytes, *stbl, "stsz") : std::nullopt;
        const auto stsc = stbl ? childOf(bytes, *stbl, "stsc") : std::nullopt;
        auto offsets = stbl ? childOf(bytes, *stbl, "stco") : std::nullopt;
        // Must be settled before the fallback on the next line: once co64 has been stored in the
        // same variable, the entry width could no longer be told from it.
        const int width = offsets ? 4 : 8;
        if (!offsets && stbl) offsets = childOf(bytes, *stbl, "co64");
        if (!stsz || !stsc || !offsets) {
            ADD_FAILURE() << "a track without stsz, stsc and chunk offsets in " << path;
            continue;
        }
        // All these tables start with 8 header bytes and 4 bytes of version and flags, so their
        // first field is at 12. In stsz that is the common size, followed by the count at 16 and
        // the table at 20; the others have their count at 12 and entries from 16.
        const std::uint64_t uniform = bigEndian(bytes, stsz->at + 12, 4);
        const std::uint64_t sampleCount = bigEndian(bytes, stsz->at + 16, 4);
        const std::uint64_t chunkCount = bigEndian(bytes, offsets->at + 12, 4);
        const std::uint64_t runCount = bigEndian(bytes, stsc->at + 12, 4);
        std::uint64_t sample = 0;
        // Chunks are numbered from 1, as in stsc. Each 12-byte stsc run applies until the first
        // chunk of the next: with runs starting at chunks 1 and 4, chunks 1 to 3 use run 0 and
        // chunk 4 moves on to run 1.
        for (std::uint64_t chunk = 1, run = 0; chunk <= chunkCount && sample < sampleCount; ++chunk) {
            while (run + 1 < runCount && bigEndian(bytes, stsc->at + 16 + (run + 1) * 12, 4) <= chunk) ++run;
            std::uint64_t position = bigEndian(bytes, offsets->at + 16 + (chunk - 1) * width, width);
            const std::uint64_t inChunk = bigEndian(bytes, stsc->at + 16 + run * 12 + 4, 4);
            // The second limit matters when the last chunk is described as fuller than it is;
            // without it, sizes would be read from behind the stsz table.
            for (std::uint64_t i = 0; i < inChunk && sample < sampleCount; ++i, ++sample) {
                // A common size other than zero applies to all samples, and then there is no table
                // to read.
                const std::uint64_t size = uniform ? uniform : bigEndian(bytes, stsz->at + 20 + sample * 4, 4);
                // Both ends must fit into the same mdat. With a payload from 48 to 1000, a sample
                // at 990 with 20 bytes ends at 1010 and counts as outside.
                const bool inside = std::any_of(media.begin(), media.end(), [&](const auto& range) {
                    return position >= range.first && position + size <= range.second;
                });
                ++audit.samples;
                if (!inside) ++audit.outsideMediaData;
                position += size;
            }
        }
        // Samples the chunks never reach have no place in the file at all.
        audit.samples += sampleCount - sample;
        // With 30 samples listed and chunks for just 24, the remaining 6 are added to both counts,
        // so an index with too few chunks cannot pass.
        audit.outsideMediaData += sampleCount - sample;
    }
    return audit;
}

// A borrowed index never fits exactly: a longer reference lists samples that the recording does
// not have, a shorter one lists too few. Whichever it is, each entry written must point into real
// media data.
TEST(RealToolRepair, ARecordingRebuiltFromALongerOrShorterReferenceIndexesOnlyItsOwnMediaData) {
    if (!haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed: the video repair fixtures are skipped";
    ScratchFolder folder;
    struct Format {
        std::string extension;
        std::vector<std::string> codecs;
        bool zeroIndex;  ///< the moov box overwritten with zeros instead of cut off
    };
    // A camera's two kinds of file: uncompressed QuickTime, and MP4 from an
    // encoder that, like a camera's, codes each frame the same whatever
    // follows it (no lookahead, fixed quantizer).
    const std::vector<Format> formats = {
        {"mov", {"-c:v", "rawvideo", "-pix_fmt", "uyvy422", "-c:a", "pcm_s16le"}, true},
        {"mp4",
         {"-c:v", "libx264", "-tune", "zerolatency", "-qp", "20", "-threads", "1", "-pix_fmt", "yuv420p", "-c:a", "aac"},
         false},
    };
    for (const Format& format : formats) {
        // Returns the path, or an empty string if ffmpeg fails. Length and extension form the
        // name, so recordings do not overwrite one another, and the 3-second reference can be used
        // again further down.
        auto record = [&](int seconds) {
            const std::string name = folder.file(std::to_string(seconds) + "s." + format.extension);
            std::vector<std::string> arguments{"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10",
                                               "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000",
                                               "-t", std::to_string(seconds)};
            arguments.insert(arguments.end(), format.codecs.begin(), format.codecs.end());
            arguments.insert(arguments.end(), {"-fflags", "+bitexact", name});
            return runs(arguments) ? name : std::string();
        };
        const std::string damaged = record(2);
        if (damaged.empty()) {
            ADD_FAILURE_AT(__FILE__, __LINE__) << "ffmpeg could not record the " << format.extension << " fixture";
            continue;
        }
        // Offsets are taken from the intact file on disk. The mdat lookup further down also reads
        // that file, which is why the damage is done in memory and written last.
        const auto moov = boxOffset(damaged, "moov");
        std::string bytes = readFile(damaged);
        if (format.zeroIndex) {
            // The file keeps its length, so here the repair meets a run of zeros behind the media
            // data instead of the end of the file.
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(moov), bytes.end(), '\0');
        } else {
            // Killed while recording: no index, and the mdat size never written.
            bytes.resize(moov);
            std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(boxOffset(damaged, "mdat")), 4, '\0');
        }
        writeFile(damaged, bytes);
        // The damaged clip lasts 2 seconds, so these are one longer and one shorter reference.
        for (const int referenceSeconds : {3, 1}) {
            const std::string reference = record(referenceSeconds);
            ASSERT_FALSE(reference.empty());
            for (const bool remux : {false, true}) {
                const std::string label = format.extension + " from a " + std::to_string(referenceSeconds) +
                                          " s reference" + (remux ? ", remuxed" : "");
                const std::string output = folder.file("fixed-" + std::to_string(referenceSeconds) +
                                                       (remux ? "-remuxed." : ".") + format.extension);
                const auto report = MediaRepairEngine().repairTruncatedMP4(damaged, reference, output, remux);
                const SampleAudit audit = auditSampleEntries(output);
                // Without this check an index with no entries at all would satisfy the next line.
                EXPECT_GT(audit.samples, 0u) << label;
                EXPECT_EQ(audit.outsideMediaData, 0u) << label;
                const std::string errors =
                    runWithStderr({"ffmpeg", "-v", "error", "-i", output, "-f", "null", "-"}).out;
                // The verdict comes with ffmpeg's run, which the switch allows.
                if (!remux) {
                    // Without the remux pass no decoding result is reported, so just the graft
                    // message is checked, not the success flag.
                    EXPECT_EQ(report.diagnostics.back().rfind("Grafted `moov` metadata atom", 0), 0u) << label;
                } else if (errors.empty()) {
                    // The test's own ffmpeg run acts as the judge: the report has to claim success
                    // exactly when that run prints no errors.
                    EXPECT_TRUE(report.succeeded) << label;
                    EXPECT_EQ(report.diagnostics.back(), "Decoded the rebuilt file with `ffmpeg` without errors.")
                        << label;
                } else {
                    EXPECT_FALSE(report.succeeded) << label << ": " << errors;
                    EXPECT_NE(report.summaryEN.find("does not decode cleanly"), std::string::npos) << label;
                }
                // Raw frames and PCM have one size throughout: the same settings
                // give a file that plays from any reference. Compressed clips
                // differ where the encoder finished, so the reference's last
                // entries miss the damaged clip's last frames.
                if (format.extension == "mov") {
                    EXPECT_EQ(errors, "") << label;
                }
            }
        }

        // Killed mid-stream, inside a frame: the frames before the cut are the
        // reference's frame for frame, and the one cut in two is left out.
        const std::string killed = record(4);
        ASSERT_FALSE(killed.empty());
        std::string recorded = readFile(killed);
        const auto mdat = boxOffset(killed, "mdat");
        // Cuts at the middle of the distance from mdat to moov, plus 3 bytes to miss an even
        // boundary. With mdat at 40 and moov at 10,040 the file ends at 40 + 5,000 + 3 = 5,043.
        recorded.resize(mdat + (boxOffset(killed, "moov") - mdat) / 2 + 3);
        std::fill_n(recorded.begin() + static_cast<std::ptrdiff_t>(mdat), 4, '\0');
        writeFile(killed, recorded);
        const std::string output = folder.file("fixed-killed." + format.extension);
        const auto report = MediaRepairEngine().repairTruncatedMP4(killed, folder.file("3s." + format.extension), output, true);
        // Unlike the full-length clips above, both formats must decode cleanly here, because the
        // recording ends before the reference does.
        EXPECT_TRUE(report.succeeded) << format.extension << ": " << report.summaryEN;
        EXPECT_EQ(auditSampleEntries(output).outsideMediaData, 0u) << format.extension;
        EXPECT_EQ(runWithStderr({"ffmpeg", "-v", "error", "-i", output, "-f", "null", "-"}).out, "") << format.extension;
    }
}

/// The names `unzip -Z1` lists, in order.
std::string zipNames(const std::string& archive) { return runProgram({"unzip", "-Z1", archive}).out; }

// Reads the little-endian offset at byte 16 of the 22-byte end record. That record must be the
// last thing in the file, so the archive needs to be uncut and without a comment.
std::uint32_t centralDirectoryOffset(const std::string& archive) {
    const std::string bytes = readFile(archive);
    const auto at = bytes.size() - 22 + 16;
    // The top byte is widened to 32 unsigned bits before the shift by 24, since a value from 0x80
    // up would not fit a signed int. Example: 10 02 00 00 gives 0x210 = 528.
    return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8 |
           static_cast<std::uint8_t>(bytes[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}

TEST(RealToolRepair, ZIPArchivesWithACutDirectoryOpenAgain) {
    REQUIRE_TOOLS("zip", "unzip");
    ScratchFolder folder;
    std::vector<std::string> members;
    for (int i = 0; i < 5; ++i) {
        const std::string name = folder.file("member" + std::to_string(i) + ".txt");
        std::string text;
        for (int line = 0; line < 200 * (i + 1); ++line) text += "line " + std::to_string(line * i) + " of member\n";
        writeFile(name, text);
        members.push_back(name);
    }
    // -j stores bare file names without the scratch folder's path, so the listings stay short and
    // the same for both archives.
    std::vector<std::string> plain{"zip", "-q", "-j", folder.file("plain.zip")};
    plain.insert(plain.end(), members.begin(), members.end());
    ASSERT_TRUE(runs(plain));
    // Writing to a pipe, zip cannot go back to fill in the sizes in the local headers, so the
    // repair has to find the end of each member in another way.
    std::vector<std::string> streamed{"zip", "-q", "-j", "-"};  // zip - … | cat: sizes in data descriptors
    streamed.insert(streamed.end(), members.begin(), members.end());
    writeFile(folder.file("streamed.zip"), runProgram(streamed).out);

    for (const std::string& archive : {std::string("plain.zip"), std::string("streamed.zip")}) {
        const std::string path = folder.file(archive);
        // The listing comes from the central directory, so it must be read before the cut.
        const std::string names = zipNames(path);
        ASSERT_FALSE(names.empty());
        // An entry takes 46 fixed bytes plus its name, here 11, so 60 bytes hold at most one
        // entry. The end record is gone too.
        std::filesystem::resize_file(path, centralDirectoryOffset(path) + 60);
        const auto report = MediaRepairEngine().repairZIPArchive(path, folder.file("fixed-" + archive));
        EXPECT_EQ(report.summaryEN, "Rebuilt ZIP/Office archive directory (5 member file(s) salvaged).") << archive;
        // Testing the archive unpacks each member and checks its CRC, which the listing on the
        // next line does not do.
        EXPECT_EQ(runProgram({"unzip", "-tq", folder.file("fixed-" + archive)}).exitCode, 0) << archive;
        EXPECT_EQ(zipNames(folder.file("fixed-" + archive)), names) << archive;
    }

    // Cut inside the last member's data: only that member fails the test.
    const std::string plainPath = folder.file("plain.zip");
    // The loop has already cut this file to 60 bytes of directory. Taking off 300 more removes
    // those and the last 240 bytes of data, which belong to member4.txt.
    std::filesystem::resize_file(plainPath, std::filesystem::file_size(plainPath) - 300);
    // Success is expected although one member is incomplete: it is kept in the new archive, where
    // unzip then reports it.
    ASSERT_TRUE(MediaRepairEngine().repairZIPArchive(plainPath, folder.file("short.zip")).succeeded);
    const std::string tested = runProgram({"unzip", "-t", folder.file("short.zip")}).out;
    int failures = 0;
    // Looks at one "testing: " line per member; moving `at` on by one keeps the search from
    // finding the same line again. A last line without a line feed also works, because substr
    // stops at the end of the text.
    for (std::size_t at = 0; (at = tested.find("testing: ", at)) != std::string::npos; ++at) {
        const std::string line = tested.substr(at, tested.find('\n', at) - at);
        if (line.find("OK") == std::string::npos) {
            ++failures;
            EXPECT_NE(line.find("member4.txt"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(failures, 1) << tested;
}

// An archive without ZIP64 counts its entries in 16 bits, so 65,535 is the most it can hold. Of
// 70,000 members, 70,000 - 65,535 = 4,465 have to be left out and reported.
TEST(RealToolRepair, SeventyThousandEntriesGiveTheEntryLimitAndTheLeftOutLine) {
    REQUIRE_TOOLS("python3", "unzip");
    ScratchFolder folder;
    const std::string archive = folder.file("many.zip");
    ASSERT_TRUE(runs({"python3", "-c",
                      "import sys, zipfile\n"
                      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                      "    for i in range(70000): z.writestr('f%05d' % i, 'x')\n",
                      archive}));
    // With this many entries the archive ends in ZIP64 records: 56 bytes for the end record, 20
    // for its locator and 22 for the classic end record, 98 in all. Cutting 100 removes them and
    // the last 2 bytes of the directory.
    std::filesystem::resize_file(archive, std::filesystem::file_size(archive) - 100);
    const auto report = MediaRepairEngine().repairZIPArchive(archive, folder.file("fixed.zip"));
    // The whole list is compared, so the order counts as well: the left-out line comes before the
    // closing summary.
    EXPECT_EQ(report.diagnostics,
              (std::vector<std::string>{"Left out 4465 member(s) beyond the ZIP 4 GiB/65,535-entry limits.",
                                        "Rebuilt Central Directory & EOCD for 65535 salvaged member file(s)."}));
    EXPECT_EQ(runProgram({"unzip", "-tq", folder.file("fixed.zip")}).exitCode, 0);
}

}  // namespace
