// Where audio and video files made by ffmpeg end, and a MIDI file written
// here: each placed at a 4 KiB-aligned offset in random filler, directly
// followed by a small JPEG, and scanned whole. A file whose structure ends it
// comes back byte-exact and Excellent, the follower is found where it starts
// and nothing is listed inside the file; one whose end nothing records
// (written to a pipe, or cut short) is Partial.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;
using carving_test::readFile;

// whole: byte-exact and Excellent. open: nothing records the end, so the
// item is Partial and reaches at least to the file's end (the follower may
// end it there). cut: Partial, and shorter than the file was before it was
// cut (a frame without a checksum may still run into the follower).
enum class End { whole, open, cut };

struct Made {
    const char* name;
    std::vector<std::string> arguments;  ///< ffmpeg's, after the common ones; "-" writes to the pipe
    End end;
    std::int64_t atLeast = 0;  ///< a size the fault needs the file to reach
};

const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=10"};
const std::vector<std::string> tone = {"-f", "lavfi", "-i", "sine=f=330:r=44100"};

std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const std::vector<Made> made = {
    // 20 s of detailed video in moof/mdat fragments: over 300 top-level boxes
    // and beyond the scan's 4 MiB window.
    {"fragmented.mp4",
     std::vector<std::string>{"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "20", "-c:v", "mpeg4",
                              "-q:v", "2", "-g", "2", "-movflags", "frag_keyframe+empty_moov"},
     End::whole, 4 * 1024 * 1024 + 1},
    {"prft.mp4",
     picture + std::vector<std::string>{"-t", "3", "-c:v", "mpeg4", "-g", "5", "-movflags", "frag_keyframe+empty_moov",
                                        "-write_prft", "pts"},
     End::whole},
    {"wmv.wmv", picture + tone + std::vector<std::string>{"-t", "3", "-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"},
     End::whole},
    {"mjpeg.mkv", picture + std::vector<std::string>{"-t", "2", "-c:v", "mjpeg", "-q:v", "3", "-f", "matroska"},
     End::whole},
    {"opus.webm", tone + std::vector<std::string>{"-t", "3", "-c:a", "libopus", "-f", "webm"}, End::whole},
    {"vorbis.ogg", tone + std::vector<std::string>{"-t", "4", "-c:a", "libvorbis", "-f", "ogg"}, End::whole},
    {"opus.ogg", tone + std::vector<std::string>{"-t", "4", "-c:a", "libopus", "-f", "ogg"}, End::whole},
    {"noise.flac",
     std::vector<std::string>{"-f", "lavfi", "-i", "anoisesrc=d=8:c=pink:r=44100:a=0.5", "-ac", "2", "-c:a", "flac",
                              "-f", "flac"},
     End::whole, 512 * 1024 + 1},
    // Written to a pipe, STREAMINFO holds no sample count; the short last
    // frame still shows where the stream stops.
    {"piped.flac", tone + std::vector<std::string>{"-t", "3", "-c:a", "flac", "-f", "flac", "-"}, End::whole},
    {"tagged.mp3",
     tone + std::vector<std::string>{"-t", "40", "-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "3",
                                     "-write_id3v1", "1", "-metadata", "title=Tone", "-f", "mp3"},
     End::whole, 512 * 1024 + 1},
    {"piped.wav", tone + std::vector<std::string>{"-t", "2", "-f", "wav", "-"}, End::open},
    {"live.mkv", picture + std::vector<std::string>{"-t", "2", "-c:v", "mjpeg", "-f", "matroska", "-"}, End::open},
};

void appendBE(Bytes& out, std::uint32_t value, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// A format 1 MIDI file: the header chunk, a tempo track, an unknown chunk a
// reader skips, and a track of notes.
Bytes handWrittenMIDI() {
    Bytes midi = carving_test::text("MThd");
    appendBE(midi, 6, 4);
    appendBE(midi, 1, 2);    // format 1
    appendBE(midi, 2, 2);    // two tracks
    appendBE(midi, 480, 2);  // ticks per quarter note
    auto chunk = [&](const char* type, const Bytes& body) {
        midi.insert(midi.end(), type, type + 4);
        appendBE(midi, static_cast<std::uint32_t>(body.size()), 4);
        midi.insert(midi.end(), body.begin(), body.end());
    };
    chunk("MTrk", {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00});
    chunk("XFIH", Bytes(40, 0x11));
    Bytes notes;
    for (std::uint8_t note = 60; note < 100; ++note)
        for (std::uint8_t byte : {std::uint8_t{0x00}, std::uint8_t{0x90}, note, std::uint8_t{0x60}, std::uint8_t{0x83},
                                  std::uint8_t{0x60}, std::uint8_t{0x80}, note, std::uint8_t{0x00}})
            notes.push_back(byte);
    notes.insert(notes.end(), {0x00, 0xFF, 0x2F, 0x00});
    chunk("MTrk", notes);
    return midi;
}

struct Placed {
    std::string name;
    std::uint64_t offset = 0;
    Bytes bytes;
    End end = End::whole;
    std::size_t uncutBytes = 0;  ///< for a file cut short, its size before
};

constexpr std::uint64_t alignment = 4096;

std::uint64_t aligned(std::uint64_t offset) { return (offset + alignment - 1) / alignment * alignment; }

TEST(MediaEnds, ToolMadeFilesEndWhereTheirStructureSays) {
    if (!testsupport::toolExists("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/deps/repair.txt)";
    testsupport::ScratchFolder folder;
    std::string follower;
    ASSERT_EQ(testsupport::runTool({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                    "testsrc2=size=64x48", "-frames:v", "1", "-f", "mjpeg", "-"},
                                   &follower),
              0);
    const Bytes jpeg(follower.begin(), follower.end());

    std::vector<Placed> files;
    std::uint64_t offset = alignment;
    auto add = [&](std::string name, Bytes bytes, End end, std::size_t uncutBytes = 0) {
        files.push_back({std::move(name), offset, std::move(bytes), end, uncutBytes});
        offset = aligned(offset + files.back().bytes.size() + jpeg.size() + 5);
    };
    for (const Made& file : made) {
        std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
        command.insert(command.end(), file.arguments.begin(), file.arguments.end());
        const bool piped = file.arguments.back() == "-";
        const auto path = folder / file.name;
        if (!piped) command.push_back(path.string());
        std::string output;
        ASSERT_EQ(testsupport::runTool(command, &output), 0) << file.name;
        Bytes bytes = piped ? Bytes(output.begin(), output.end()) : readFile(path);
        ASSERT_GE(static_cast<std::int64_t>(bytes.size()), file.atLeast) << file.name;
        add(file.name, std::move(bytes), file.end);
    }
    add("hand-written.mid", handWrittenMIDI(), End::whole);
    auto bytesOf = [&](std::string_view name) {
        const auto file =
            std::find_if(files.begin(), files.end(), [&](const Placed& placed) { return placed.name == name; });
        return file == files.end() ? Bytes{} : file->bytes;
    };
    // A broadcast file's properties give no size: the header, the data
    // object and the index after it, walked by their sizes, still do.
    Bytes broadcast = bytesOf("wmv.wmv");
    ASSERT_FALSE(broadcast.empty());
    const Bytes fileProperties = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                  0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const auto properties =
        std::search(broadcast.begin(), broadcast.end(), fileProperties.begin(), fileProperties.end());
    ASSERT_NE(properties, broadcast.end());
    properties[88] |= 1;  // the broadcast flag
    std::fill(properties + 40, properties + 48, 0);  // the file size it voids
    add("wmv.wmv with the broadcast flag", broadcast, End::whole);
    // The end-of-stream page lost: the stream never says it is over.
    Bytes cutOgg = bytesOf("vorbis.ogg");
    ASSERT_GT(cutOgg.size(), 200u);
    cutOgg.resize(cutOgg.size() - 200);
    add("vorbis.ogg without its last page", cutOgg, End::cut, cutOgg.size() + 200);
    // Frames missing: fewer bytes than the encoder's Info tag counts.
    Bytes cutMP3 = bytesOf("tagged.mp3");
    ASSERT_GT(cutMP3.size(), 3000u);
    cutMP3.resize(cutMP3.size() - 3000);
    add("tagged.mp3 without its last frames", cutMP3, End::cut, cutMP3.size() + 3000);
    // Frames missing: fewer samples than STREAMINFO counts.
    Bytes cutFLAC = bytesOf("noise.flac");
    ASSERT_GT(cutFLAC.size(), 20000u);
    cutFLAC.resize(cutFLAC.size() - 20000);
    add("noise.flac without its last frames", cutFLAC, End::cut, cutFLAC.size() + 20000);

    Bytes image = carving_test::randomBytes(offset + alignment, 81);
    for (std::size_t k = 0; k < files.size(); ++k) {
        carving_test::place(image, files[k].offset, files[k].bytes);
        // Each follower carries its own comment, so none repeats another.
        Bytes follower = jpeg;
        const Bytes comment = {0xFF, 0xFE, 0x00, 0x03, static_cast<std::uint8_t>(k)};
        follower.insert(follower.begin() + 2, comment.begin(), comment.end());
        carving_test::place(image, files[k].offset + files[k].bytes.size(), follower);
    }
    auto byOffset = carving_test::carveByOffset(folder / "card.img", image);

    for (const Placed& file : files) {
        SCOPED_TRACE(file.name);
        const auto found = byOffset.find(file.offset);
        if (found == byOffset.end()) {
            ADD_FAILURE() << "not found at " << file.offset;
            continue;
        }
        const RecoverableFileItem& item = found->second;
        const auto end = file.offset + file.bytes.size();
        EXPECT_NE(byOffset.find(end), byOffset.end()) << "the JPEG after it is not listed";
        if (file.end != End::whole) {
            EXPECT_EQ(item.integrity, RescueIntegrity::partial);
            if (file.end == End::open) EXPECT_GE(item.byteLength, static_cast<std::int64_t>(file.bytes.size()));
            else EXPECT_LT(item.byteLength, static_cast<std::int64_t>(file.uncutBytes));
            continue;
        }
        EXPECT_EQ(item.integrity, RescueIntegrity::excellent);
        EXPECT_EQ(item.byteLength, static_cast<std::int64_t>(file.bytes.size()));
        for (auto inside = byOffset.upper_bound(file.offset); inside != byOffset.end() && inside->first < end; ++inside)
            ADD_FAILURE() << inside->second.fileExtension << " listed inside it at " << inside->first;
    }
}

}  // namespace
}  // namespace lumbra
