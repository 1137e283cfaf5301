// Where audio and video files end when they are not whole: a file cut short
// with another file right after it, a header over someone else's bytes, a
// chained Ogg stream, crafted headers whose lengths and counts run wild, and
// a file with an unreadable sector inside. A cut file is Partial, so the scan
// looks inside it and lists the whole file that follows byte-exact.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Carving/CarvedChildScan.hpp"
#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
#include "LumbraCore/Engine/Carving/CarvingHeaderChecks.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;
using carving_test::readFile;

constexpr std::uint64_t alignment = 4096;
std::uint64_t aligned(std::uint64_t offset) { return (offset + alignment - 1) / alignment * alignment; }

void appendBE(Bytes& out, std::uint64_t value, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}
void appendLE(Bytes& out, std::uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// A format 1 MIDI file of two tracks, each closed by its End of Track event;
// `notes` sets its length.
Bytes handWrittenMIDI(int notes) {
    Bytes midi = carving_test::text("MThd");
    appendBE(midi, 6, 4);
    appendBE(midi, 1, 2);
    appendBE(midi, 2, 2);
    appendBE(midi, 480, 2);
    auto track = [&](const Bytes& events) {
        midi.insert(midi.end(), {'M', 'T', 'r', 'k'});
        appendBE(midi, events.size() + 4, 4);
        midi.insert(midi.end(), events.begin(), events.end());
        midi.insert(midi.end(), {0x00, 0xFF, 0x2F, 0x00});
    };
    track({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
    Bytes events;
    for (int k = 0; k < notes; ++k) {
        const auto note = static_cast<std::uint8_t>(36 + k % 60);
        for (std::uint8_t byte : {std::uint8_t{0x00}, std::uint8_t{0x90}, note, std::uint8_t{0x60}, std::uint8_t{0x83},
                                  std::uint8_t{0x60}, std::uint8_t{0x80}, note, std::uint8_t{0x00}})
            events.push_back(byte);
    }
    track(events);
    return midi;
}

// A file made by ffmpeg with `arguments` after the common ones, or empty.
Bytes ffmpegMade(const testsupport::ScratchFolder& folder, const std::string& name,
                 const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto path = folder / name;
    command.push_back(path.string());
    if (testsupport::runTool(command) != 0) return {};
    return readFile(path);
}

Bytes ffmpegPiped(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    command.push_back("-");
    std::string output;
    if (testsupport::runTool(command, &output) != 0) return {};
    return Bytes(output.begin(), output.end());
}

std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<std::string> picture(const char* size) {
    return {"-f", "lavfi", "-i", std::string("testsrc2=size=") + size + ":rate=10"};
}
std::vector<std::string> tone(int hertz) {
    return {"-f", "lavfi", "-i", "sine=f=" + std::to_string(hertz) + ":r=44100"};
}
// Noise, which no encoder squeezes to a few pages.
std::vector<std::string> noise(const char* colour, int seconds) {
    return {"-f", "lavfi", "-i",
            std::string("anoisesrc=d=") + std::to_string(seconds) + ":c=" + colour + ":r=44100:a=0.4"};
}

// One format's pair: a file that is cut, and another that stays whole.
struct Pair {
    const char* name;
    std::vector<std::string> cut;    ///< ffmpeg's arguments for the file cut short
    std::vector<std::string> whole;  ///< for the file after it
};

const std::vector<Pair> pairs = {
    // The cut file's pictures are no JPEGs: a cut JPEG frame would be a
    // file of its own, ended by the JPEG rules.
    {"mkv", picture("160x120") + std::vector<std::string>{"-t", "3", "-c:v", "mpeg4", "-q:v", "3", "-f", "matroska"},
     picture("128x96") + std::vector<std::string>{"-t", "2", "-c:v", "mjpeg", "-q:v", "4", "-f", "matroska"}},
    // Here the cut file's pictures are JPEGs: the last one, cut, must not run
    // over the file after it either.
    {"mjpeg-mkv", picture("160x120") + std::vector<std::string>{"-t", "3", "-c:v", "mjpeg", "-q:v", "3", "-f", "matroska"},
     picture("128x96") + std::vector<std::string>{"-t", "2", "-c:v", "mpeg4", "-q:v", "4", "-f", "matroska"}},
    {"webm", tone(330) + std::vector<std::string>{"-t", "6", "-c:a", "libopus", "-f", "webm"},
     tone(550) + std::vector<std::string>{"-t", "4", "-c:a", "libopus", "-f", "webm"}},
    {"wmv", picture("160x120") + tone(330) + std::vector<std::string>{"-t", "3", "-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"},
     picture("128x96") + tone(550) + std::vector<std::string>{"-t", "2", "-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"}},
    {"mp4", picture("160x120") + std::vector<std::string>{"-t", "4", "-c:v", "mpeg4", "-g", "5", "-movflags",
                                                           "frag_keyframe+empty_moov", "-f", "mp4"},
     picture("128x96") + std::vector<std::string>{"-t", "3", "-c:v", "mpeg4", "-g", "5", "-movflags",
                                                  "frag_keyframe+empty_moov", "-f", "mp4"}},
    {"flac", std::vector<std::string>{"-f", "lavfi", "-i", "anoisesrc=d=3:c=pink:r=44100:a=0.5", "-c:a", "flac", "-f", "flac"},
     std::vector<std::string>{"-f", "lavfi", "-i", "anoisesrc=d=2:c=brown:r=44100:a=0.5", "-c:a", "flac", "-f", "flac"}},
    {"ogg", noise("pink", 3) + std::vector<std::string>{"-c:a", "libvorbis", "-q:a", "8", "-f", "ogg"},
     noise("brown", 2) + std::vector<std::string>{"-c:a", "libvorbis", "-q:a", "8", "-f", "ogg"}},
    {"mp3", tone(330) + std::vector<std::string>{"-t", "10", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3"},
     tone(550) + std::vector<std::string>{"-t", "6", "-c:a", "libmp3lame", "-b:a", "96k", "-f", "mp3"}},
};

// What the scan must list at an offset: the exact length (when given) and
// grade, or nothing at all.
struct Expected {
    std::string what;
    std::uint64_t offset = 0;
    std::optional<RescueIntegrity> integrity;  ///< nullopt: nothing is listed there
    std::optional<std::int64_t> length;
};

// A 24-byte EBML header of a WebM whose segment claims `segmentBytes`.
Bytes falseEBMLHeader(std::uint64_t segmentBytes) {
    Bytes bytes = {0x1A, 0x45, 0xDF, 0xA3, 0x87, 0x42, 0x82, 0x84, 'w', 'e', 'b', 'm', 0x18, 0x53, 0x80, 0x67, 0x01};
    appendBE(bytes, segmentBytes, 7);
    return bytes;
}

TEST(MediaCutEnds, ACutFileNeverHidesTheFilesAfterIt) {
    if (!testsupport::toolExists("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/deps/repair.txt)";
    testsupport::ScratchFolder folder;
    const Bytes jpeg = ffmpegPiped({"-f", "lavfi", "-i", "testsrc2=size=64x48", "-frames:v", "1", "-f", "mjpeg"});
    const Bytes png = ffmpegPiped({"-f", "lavfi", "-i", "testsrc2=size=48x32", "-frames:v", "1", "-c:v", "png", "-f",
                                   "image2pipe"});
    const Bytes otherPNG = ffmpegPiped({"-f", "lavfi", "-i", "testsrc2=size=40x30", "-frames:v", "1", "-c:v", "png",
                                        "-f", "image2pipe"});
    ASSERT_FALSE(jpeg.empty());
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(otherPNG.empty());
    // Each JPEG carries its own comment, so none is dropped as a repeat.
    std::uint8_t followers = 0;
    auto nextJPEG = [&] {
        Bytes follower = jpeg;
        const Bytes comment = {0xFF, 0xFE, 0x00, 0x03, followers++};
        follower.insert(follower.begin() + 2, comment.begin(), comment.end());
        return follower;
    };

    std::vector<std::pair<std::uint64_t, Bytes>> placed;
    std::vector<Expected> expected;
    std::uint64_t offset = alignment;
    auto place = [&](std::uint64_t at, Bytes bytes) {
        placed.emplace_back(at, std::move(bytes));
        return at + placed.back().second.size();
    };
    // The cut file, the whole one at the next 4 KiB, a JPEG right after it.
    auto cutThenWhole = [&](const std::string& name, const Bytes& first, const Bytes& second) {
        const std::size_t kept = first.size() * 6 / 10;
        const std::uint64_t wholeAt = aligned(place(offset, Bytes(first.begin(), first.begin() + kept)));
        const std::uint64_t jpegAt = place(wholeAt, second);
        expected.push_back({name + " cut to 60 %", offset, RescueIntegrity::partial, std::nullopt});
        expected.push_back({name + " after it", wholeAt, RescueIntegrity::excellent,
                            static_cast<std::int64_t>(second.size())});
        expected.push_back({"the JPEG after the " + name, jpegAt, RescueIntegrity::excellent,
                            static_cast<std::int64_t>(jpeg.size() + 5)});
        offset = aligned(place(jpegAt, nextJPEG()) + alignment);
    };
    for (const Pair& pair : pairs) {
        const Bytes first = ffmpegMade(folder, std::string("cut.") + pair.name, pair.cut);
        const Bytes second = ffmpegMade(folder, std::string("whole.") + pair.name, pair.whole);
        ASSERT_GT(first.size(), 8 * alignment) << pair.name;
        ASSERT_FALSE(second.empty()) << pair.name;
        cutThenWhole(pair.name, first, second);
    }
    cutThenWhole("midi", handWrittenMIDI(4000), handWrittenMIDI(1500));

    // Two Ogg streams one after the other are one chained file.
    const Bytes vorbis = ffmpegMade(folder, "a.ogg", tone(440) + std::vector<std::string>{"-t", "2", "-c:a", "libvorbis",
                                                                                          "-f", "ogg"});
    const Bytes opus = ffmpegMade(folder, "b.ogg", tone(660) + std::vector<std::string>{"-t", "2", "-c:a", "libopus",
                                                                                        "-f", "ogg"});
    ASSERT_FALSE(vorbis.empty());
    ASSERT_FALSE(opus.empty());
    Bytes chained = vorbis;
    chained.insert(chained.end(), opus.begin(), opus.end());
    expected.push_back({"chained Ogg", offset, RescueIntegrity::excellent, static_cast<std::int64_t>(chained.size())});
    expected.push_back({"the chained Ogg's second stream", offset + vorbis.size(), std::nullopt, std::nullopt});
    offset = aligned(place(offset, chained) + alignment);
    expected.push_back({"the JPEG after the chained Ogg", offset, RescueIntegrity::excellent,
                        static_cast<std::int64_t>(jpeg.size() + 5)});
    offset = aligned(place(offset, nextJPEG()) + alignment);

    // Headers over someone else's bytes, claiming 6 MiB: the JPEG and the PNG
    // inside are listed.
    constexpr std::uint64_t claimed = 6 * 1024 * 1024;
    Bytes riff = carving_test::text("RIFF");
    appendLE(riff, claimed - 8, 4);
    riff.insert(riff.end(), {'W', 'A', 'V', 'E'});
    for (const auto& [name, header, picture] :
         {std::tuple{std::string("false EBML header"), falseEBMLHeader(claimed), png},
          std::tuple{std::string("false RIFF/WAVE header"), riff, otherPNG}}) {
        expected.push_back({name, offset, RescueIntegrity::partial, std::nullopt});
        place(offset, header);
        const std::uint64_t jpegAt = offset + 64 * 1024, pngAt = offset + 3 * 1024 * 1024;
        place(jpegAt, nextJPEG());
        place(pngAt, picture);
        expected.push_back({"the JPEG inside the " + name, jpegAt, RescueIntegrity::excellent,
                            static_cast<std::int64_t>(jpeg.size() + 5)});
        expected.push_back({"the PNG inside the " + name, pngAt, RescueIntegrity::excellent,
                            static_cast<std::int64_t>(picture.size())});
        offset = aligned(offset + claimed + alignment);
    }

    Bytes image = carving_test::randomBytes(offset + alignment, 87);
    for (const auto& [at, bytes] : placed) carving_test::place(image, at, bytes);
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", image);

    for (const Expected& row : expected) {
        SCOPED_TRACE(row.what);
        const auto found = byOffset.find(row.offset);
        if (!row.integrity) {
            EXPECT_EQ(found, byOffset.end()) << "listed at " << row.offset;
            continue;
        }
        if (found == byOffset.end()) {
            ADD_FAILURE() << "not listed at " << row.offset;
            continue;
        }
        EXPECT_EQ(found->second.integrity, *row.integrity);
        if (row.length) {
            EXPECT_EQ(found->second.byteLength, *row.length);
        }
    }
}

// A file of `frames` MPEG-1 layer III frames of 417 bytes after a small ID3 tag.
Bytes mp3Frames(int frames) {
    Bytes bytes = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < frames; ++k) {
        Bytes frame(417, static_cast<std::uint8_t>(k * 7 + 1));
        frame[0] = 0xFF;
        frame[1] = 0xFB;
        frame[2] = 0x90;
        frame[3] = 0x44;
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

// One Ogg page of `body` for `serial` with the given flags and its CRC.
Bytes oggPage(std::uint32_t serial, std::uint8_t flags, std::uint32_t sequence, const Bytes& body) {
    Bytes page = {'O', 'g', 'g', 'S', 0, flags};
    appendLE(page, 0, 8);
    appendLE(page, serial, 4);
    appendLE(page, sequence, 4);
    appendLE(page, 0, 4);
    Bytes lacing;
    std::size_t left = body.size();
    do {
        lacing.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(left, 255)));
        left -= lacing.back();
    } while (lacing.back() == 255);
    page.push_back(static_cast<std::uint8_t>(lacing.size()));
    page.insert(page.end(), lacing.begin(), lacing.end());
    page.insert(page.end(), body.begin(), body.end());
    const std::uint32_t crc = CarvingHeaderChecks::oggCRC(page.data(), page.size());
    for (int k = 0; k < 4; ++k) page[22 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(crc >> (8 * k));
    return page;
}

// Crafted headers whose lengths and counts a walk must not trust: each item
// stays inside the range scanned, and a chain of pages that no file writes
// ends where it stops being one.
TEST(MediaCutEnds, CraftedLengthsAndCountsStayBounded) {
    carving_test::ScratchFolder folder;

    // The frames end 20 bytes before the range does, and an APE tag header
    // there claims 256 MiB.
    {
        Bytes image = mp3Frames(12);
        const std::uint64_t rangeEnd = image.size() + 20;
        Bytes ape = carving_test::text("APETAGEX");
        image.insert(image.end(), ape.begin(), ape.end());
        appendLE(image, 2000, 4);
        appendLE(image, 256u * 1024 * 1024, 4);
        appendLE(image, 0, 4);
        appendLE(image, 0xA0000000u, 4);
        appendLE(image, 0, 8);
        image.resize(image.size() + 4096, 0x55);
        carving_test::writeFile(folder / "ape.img", image);
        const int fd = open((folder / "ape.img").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const auto item = CarvedCandidateResolver::resolveCarvedCandidate(
            fd, 0, *FileSignatureCatalog::signature("mp3_id3"), 0, rangeEnd, (folder / "ape.img").string(), 1,
            carving_test::everyCategory());
        close(fd);
        ASSERT_TRUE(item.has_value());
        EXPECT_LE(item->byteLength, static_cast<std::int64_t>(rangeEnd)) << "an MP3 past the range it was found in";
    }

    // Ogg: streams all begin before any data. Pages that begin a stream after
    // data pages, or hundreds of streams at once, are no one file.
    {
        const Bytes body(200, 0x21);
        Bytes interleaved;
        for (std::uint32_t serial = 1; serial <= 64; ++serial) {
            const Bytes begins = oggPage(serial, 0x02, 0, body), data = oggPage(serial, 0x00, 1, body);
            interleaved.insert(interleaved.end(), begins.begin(), begins.end());
            interleaved.insert(interleaved.end(), data.begin(), data.end());
        }
        Bytes beginnings;
        for (std::uint32_t serial = 1; serial <= 256; ++serial) {
            const Bytes begins = oggPage(serial, 0x02, 0, body);
            beginnings.insert(beginnings.end(), begins.begin(), begins.end());
        }
        const std::int64_t pageBytes = static_cast<std::int64_t>(oggPage(1, 0x02, 0, body).size());
        Bytes image = carving_test::randomBytes(4096, 5);
        carving_test::place(image, 4096, interleaved);
        const std::uint64_t beginningsAt = aligned(image.size() + 4096);
        carving_test::place(image, beginningsAt, beginnings);
        image.resize(image.size() + 4096, 0x33);
        const auto byOffset = carving_test::carveByOffset(folder / "ogg.img", image);
        const auto first = byOffset.find(4096);
        ASSERT_NE(first, byOffset.end());
        EXPECT_EQ(first->second.byteLength, 2 * pageBytes) << "a stream begun after data pages";
        EXPECT_EQ(first->second.integrity, RescueIntegrity::partial);
        const auto many = byOffset.find(beginningsAt);
        ASSERT_NE(many, byOffset.end());
        EXPECT_LE(many->second.byteLength, 16 * pageBytes) << "every stream a file begins taken as its own";
    }
}

// A file with one unreadable 512-byte sector a third of the way in, on a
// card of zeros: the walk resumes past the sector at the next structure that
// checks, so the file keeps its full length and is Partial.
TEST(MediaCutEnds, AnUnreadableSectorCostsOnlyItself) {
    if (!testsupport::toolExists("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/deps/repair.txt)";
    testing::ScratchFolder scratch;
    const std::string shim = testing::buildFaultShim(scratch);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    testsupport::ScratchFolder folder;
    struct Case {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"FLAC", ffmpegMade(folder, "noise.flac",
                            {"-f", "lavfi", "-i", "anoisesrc=d=8:c=pink:r=44100:a=0.5", "-ac", "2", "-c:a", "flac",
                             "-f", "flac"})},
        {"MP3", ffmpegMade(folder, "tone.mp3",
                           tone(330) + std::vector<std::string>{"-t", "40", "-c:a", "libmp3lame", "-b:a", "128k",
                                                                "-f", "mp3"})},
        {"Ogg", ffmpegMade(folder, "noise.ogg", noise("pink", 4) + std::vector<std::string>{"-c:a", "libvorbis", "-q:a", "8", "-f", "ogg"})},
    };
    constexpr std::uint64_t at = 1024 * 1024 + 1536;
    constexpr std::uint64_t sector = 512;
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ASSERT_GT(testCase.file.size(), 40 * 1024u);
        const std::uint64_t badAt = (at + testCase.file.size() * 35 / 100) / sector * sector;
        Bytes card(2 * 1024 * 1024 + testCase.file.size(), 0);
        carving_test::place(card, at, testCase.file);
        const std::string source = scratch.file("card.img");
        carving_test::writeFile(source, card);
        const auto found = carving_test::scanInChild(
            shim, source, {{"LUMBRA_EIO_PATH", source}, {"LUMBRA_EIO_RANGES", std::to_string(badAt) + ":512"}});
        const auto item = std::find_if(found.begin(), found.end(),
                                       [&](const carving_test::CarvedLine& line) { return line.offset == at; });
        if (item == found.end()) {
            ADD_FAILURE() << "not listed at " << at;
            continue;
        }
        EXPECT_EQ(item->length, testCase.file.size());
        EXPECT_EQ(item->integrity, "Partial");
    }
}

// An MJPEG MOV (frames first, its moov header after them) whose moov header
// lies in an unreadable sector, on a card of zeros: the boxes walked before
// the block are the file's, so the frames inside its mdat, one of them at a
// sector boundary, are content, and it keeps every byte up to the block.
TEST(MediaCutEnds, AMovieWhoseHeaderIsUnreadableKeepsEveryByteBeforeIt) {
    if (!testsupport::toolExists("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/deps/repair.txt)";
    testing::ScratchFolder scratch;
    const std::string shim = testing::buildFaultShim(scratch);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    testsupport::ScratchFolder folder;
    const Bytes movie = ffmpegMade(folder, "clip.mov",
                                   picture("320x240") + std::vector<std::string>{"-t", "6", "-c:v", "mjpeg", "-q:v",
                                                                                 "3", "-f", "mov"});
    const Bytes moov = carving_test::text("moov"), frame = {0xFF, 0xD8, 0xFF};
    const auto moovAt = static_cast<std::size_t>(std::search(movie.begin(), movie.end(), moov.begin(), moov.end()) -
                                                 movie.begin()) - 4;
    // A frame well inside: the first ones lie within the catalog's minimum
    // size, where the scan never looks.
    const auto frameAt = static_cast<std::size_t>(
        std::search(movie.begin() + 64 * 1024, movie.end(), frame.begin(), frame.end()) - movie.begin());
    ASSERT_LT(frameAt, moovAt);
    ASSERT_GT(moovAt, movie.size() / 2) << "the moov box follows the frames";
    constexpr std::size_t sector = 512;
    // That frame begins at a sector boundary.
    const std::size_t at = 1024 * 1024 + (sector - frameAt % sector) % sector;
    const std::size_t badAt = (at + moovAt) / sector * sector;
    Bytes card(2 * 1024 * 1024 + movie.size(), 0);
    carving_test::place(card, at, movie);
    const std::string source = scratch.file("card.img");
    carving_test::writeFile(source, card);
    const auto found = carving_test::scanInChild(
        shim, source, {{"LUMBRA_EIO_PATH", source}, {"LUMBRA_EIO_RANGES", std::to_string(badAt) + ":512"}});
    const auto item = std::find_if(found.begin(), found.end(),
                                   [&](const carving_test::CarvedLine& line) { return line.offset == at; });
    ASSERT_NE(item, found.end()) << "not listed at " << at;
    EXPECT_GE(item->length, badAt - at) << "cut before its bad block";
    EXPECT_EQ(item->integrity, "Partial");
}

}  // namespace
}  // namespace lumbra
