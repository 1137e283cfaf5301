// A camera writes a new photo into the clusters of a deleted file, whatever
// format that file was: over every format of the catalog that a tool on this
// machine makes, a small photo written at a tenth of the file, or across the
// end of the scan's window, is listed whole. The file keeps what its own
// structure proves: whole where nothing checks the bytes the photo took,
// Partial at its whole length where a check of its content fails (a
// compressed stream decoded to its own check, a member's CRC, a picture that
// no longer decodes), or ended by the photo where its end was only claimed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "CarvingTestSupport.hpp"
#include "ToolMadeFiles.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;
using carving_test::ScratchFolder;
using carving_test::madeBy;

constexpr std::size_t KiB = 1024, MiB = 1024 * KiB;
// The scan reads 4 MiB windows: a photo across a multiple of 4 MiB lies
// across a window's end.
constexpr std::size_t windowEdge = 4 * MiB;
static_assert(windowEdge % FileCarvingEngine::windowStepBytes == 0);

// What the file is listed as, by the rule "Where a carved file ends".
enum class Container {
    whole,         ///< Excellent at its length: nothing checks the bytes the photo took
    partialWhole,  ///< Partial at its length: its structure proves it, a check of its content fails
    cutAtPhoto,    ///< Partial, ending no later than the photo: its walk broke there, or its end was only claimed
};

struct Made {
    std::string name;
    std::string extension;
    Bytes bytes;
    Container container;
};

// A MIDI sequence of two tracks of notes, each ending with its End of Track
// event, as a sequencer writes one (no tool on the machine writes MIDI).
Bytes midiSequence() {
    auto be32 = [](Bytes& bytes, std::uint32_t value) {
        for (int k = 3; k >= 0; --k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    };
    Bytes midi = carving_test::text("MThd");
    be32(midi, 6);
    midi.insert(midi.end(), {0x00, 0x01, 0x00, 0x02, 0x00, 0x60});
    for (int track = 0; track < 2; ++track) {
        Bytes events;
        for (int note = 0; note < 4000; ++note) {
            const auto key = static_cast<std::uint8_t>(48 + (note * 7 + track * 5) % 36);
            events.insert(events.end(), {0x00, 0x90, key, 0x40, 0x30, 0x80, key, 0x40});
        }
        events.insert(events.end(), {0x00, 0xFF, 0x2F, 0x00});
        const Bytes head = carving_test::text("MTrk");
        midi.insert(midi.end(), head.begin(), head.end());
        be32(midi, static_cast<std::uint32_t>(events.size()));
        midi.insert(midi.end(), events.begin(), events.end());
    }
    return midi;
}

// Every catalog format a tool on this machine makes, each large enough that
// the photo lies inside it; files whose tool is missing are named and left
// out.
const std::vector<Made>& madeFiles() {
    static const ScratchFolder folder;
    static const std::vector<Made> made = [] {
        auto path = [](const std::string& name) { return (folder / name).string(); };
        auto file = [&](std::vector<std::string> command, const std::string& output) {
            command.push_back(path(output));
            return madeBy(folder, command, output);
        };
        auto picture = [&](const std::string& output, std::vector<std::string> options = {}) {
            std::vector<std::string> command = {"convert", "-seed", "5", "-size", "400x300", "plasma:fractal"};
            command.insert(command.end(), options.begin(), options.end());
            return file(command, output);
        };
        auto ffmpeg = [&](const std::string& source, std::vector<std::string> options, const std::string& output) {
            std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                                "-i", source};
            command.insert(command.end(), options.begin(), options.end());
            return file(command, output);
        };
        const std::string movie = "testsrc2=size=320x240:rate=25:duration=3";
        const std::string tone = "sine=f=440:r=44100:duration=4";
        const std::string noise = "anoisesrc=color=pink:seed=3:r=44100:duration=4";
        const std::vector<std::string> h264 = {"-c:v", "libx264", "-pix_fmt", "yuv420p"};
        auto plus = [](std::vector<std::string> first, const std::vector<std::string>& more) {
            first.insert(first.end(), more.begin(), more.end());
            return first;
        };
        // Text of its own for the compressors: compressible, and long
        // enough that a tenth of the stream lies in its data.
        std::string text;
        for (int line = 0; text.size() < 600 * KiB; ++line)
            text += "line " + std::to_string(line * 7919 % 100003) + " of the notes kept on the card\n";
        carving_test::writeFile(folder / "notes.txt", carving_test::text(text));
        carving_test::writeFile(folder / "noise.bin", carving_test::randomBytes(120 * KiB, 9));
        auto compressed = [&](std::vector<std::string> command, const std::string& output) {
            return testsupport::runTool(command) == 0 ? carving_test::readFile(folder / output) : Bytes{};
        };
        auto tool = [&](const std::string& name, std::vector<std::string> command, const std::string& output) {
            return testsupport::toolExists(name) ? compressed(std::move(command), output) : Bytes{};
        };
        const Bytes page = picture("page.jpg", {"-quality", "90"});
        std::vector<Made> files = {
            {"JPEG (ImageMagick)", "jpg", picture("big.jpg", {"-quality", "92"}), Container::cutAtPhoto},
            {"PNG (ImageMagick)", "png", picture("picture.png"), Container::cutAtPhoto},
            {"GIF (ImageMagick)", "gif", picture("picture.gif"), Container::cutAtPhoto},
            {"WebP (ImageMagick)", "webp", picture("picture.webp", {"-quality", "95"}), Container::cutAtPhoto},
            {"PSD (ImageMagick)", "psd", picture("picture.psd", {"-compress", "RLE"}), Container::whole},
            {"HEIC (ImageMagick)", "heic", picture("picture.heic", {"-quality", "95"}), Container::whole},
            {"AVIF (ImageMagick)", "avif", picture("picture.avif", {"-quality", "95"}), Container::whole},
            {"JPEG 2000 (ImageMagick)", "jp2", picture("picture.jp2"), Container::whole},
            {"BMP (ImageMagick)", "bmp", picture("picture.bmp"), Container::cutAtPhoto},
            {"TIFF (ImageMagick)", "tif", picture("picture.tif", {"-compress", "zip"}), Container::whole},
            {"big-endian TIFF (ImageMagick)", "tif",
             picture("big-endian.tif", {"-endian", "MSB", "-compress", "zip"}), Container::whole},
            {"H.264 MP4 (ffmpeg)", "mp4", ffmpeg(movie, h264, "h264.mp4"), Container::whole},
            {"H.264 MP4, mp42 brand (ffmpeg)", "mp4", ffmpeg(movie, plus(h264, {"-brand", "mp42"}), "mp42.mp4"),
             Container::whole},
            {"H.264 MOV (ffmpeg)", "mov", ffmpeg(movie, h264, "h264.mov"), Container::whole},
            {"H.264 3GP (ffmpeg)", "3gp", ffmpeg(movie, plus(h264, {"-brand", "3gp4", "-f", "3gp"}), "h264.3gp"),
             Container::whole},
            {"H.264 MKV (ffmpeg)", "mkv", ffmpeg(movie, h264, "h264.mkv"), Container::whole},
            // The photo takes a frame's chunk header: the chunks no longer fill the file.
            {"Motion JPEG AVI (ffmpeg)", "avi", ffmpeg(movie, {"-c:v", "mjpeg", "-q:v", "3"}, "mjpeg.avi"),
             Container::cutAtPhoto},
            {"WMV (ffmpeg)", "wmv", ffmpeg(movie, {"-c:v", "wmv2", "-b:v", "400k", "-f", "asf"}, "movie.wmv"),
             Container::whole},
            {"FLAC (ffmpeg)", "flac", ffmpeg(tone, {}, "tone.flac"), Container::cutAtPhoto},
            {"WAV (ffmpeg)", "wav", ffmpeg(tone, {}, "tone.wav"), Container::cutAtPhoto},
            {"MP3 (ffmpeg)", "mp3", ffmpeg(tone, {"-c:a", "libmp3lame", "-b:a", "192k"}, "tone.mp3"),
             Container::cutAtPhoto},
            {"Ogg Vorbis (ffmpeg)", "ogg", ffmpeg(noise, {"-c:a", "libvorbis", "-q:a", "8"}, "noise.ogg"),
             Container::cutAtPhoto},
            {"M4A (ffmpeg)", "m4a", ffmpeg(tone, {"-c:a", "aac", "-f", "ipod"}, "tone.m4a"), Container::whole},
            {"AIFF (ffmpeg)", "aiff", ffmpeg(tone, {}, "tone.aiff"), Container::cutAtPhoto},
            {"MIDI (written here)", "mid", midiSequence(), Container::whole},
            {"PDF of photos (img2pdf)", "pdf",
             page.empty() ? Bytes{} : file({"img2pdf", path("page.jpg"), path("big.jpg"), "-o"}, "photos.pdf"),
             Container::partialWhole},
            {"MSI compound file (msibuild)", "doc",
             tool("msibuild",
                  {"sh", "-c",
                   "msibuild " + path("package.msi") + " -s Notes && msibuild " + path("package.msi") +
                       " -a Payload " + path("noise.bin")},
                  "package.msi"),
             Container::whole},
            {"binary property list (plistlib)", "plist",
             tool("python3",
                  {"python3", "-c",
                   "import plistlib,random\n"
                   "r = random.Random(5)\n"
                   "data = {'name': 'notes', 'blobs': [r.randbytes(4000) for _ in range(24)], 'n': list(range(300))}\n"
                   "open('" + path("list.plist") + "', 'wb').write(plistlib.dumps(data, fmt=plistlib.FMT_BINARY))"},
                  "list.plist"),
             Container::whole},
            {"ZIP (zip)", "zip", tool("zip", {"zip", "-q", "-j", "-X", path("notes.zip"), path("notes.txt")}, "notes.zip"),
             Container::partialWhole},
            {"7-Zip (7z)", "7z", tool("7z", {"7z", "a", "-bd", "-bso0", path("notes.7z"), path("notes.txt")}, "notes.7z"),
             Container::partialWhole},
            {"gzip (gzip)", "gz", tool("gzip", {"sh", "-c", "gzip -c " + path("notes.txt") + " > " + path("notes.gz")},
                                     "notes.gz"),
             Container::cutAtPhoto},
            {"bzip2 (bzip2)", "bz2",
             tool("bzip2", {"sh", "-c", "bzip2 -c " + path("notes.txt") + " > " + path("notes.bz2")}, "notes.bz2"),
             Container::partialWhole},
            {"xz (xz)", "xz", tool("xz", {"sh", "-c", "xz -c " + path("notes.txt") + " > " + path("notes.xz")}, "notes.xz"),
             Container::partialWhole},
            {"xz without a check (xz)", "xz",
             tool("xz", {"sh", "-c", "xz -c --check=none " + path("noise.bin") + " > " + path("none.xz")}, "none.xz"),
             Container::whole},
            // Random bytes, whose blocks are stored: the photo lies inside one.
            {"Zstandard (zstd)", "zst",
             tool("zstd", {"sh", "-c", "zstd -q -c " + path("noise.bin") + " > " + path("noise.zst")}, "noise.zst"),
             Container::partialWhole},
            {"Zstandard without a checksum (zstd)", "zst",
             tool("zstd", {"sh", "-c", "zstd -q -c --no-check " + path("noise.bin") + " > " + path("none.zst")},
                  "none.zst"),
             Container::whole},
            {"stored cabinet (gcab)", "cab", tool("gcab", {"gcab", "-c", path("noise.cab"), path("noise.bin")}, "noise.cab"),
             Container::partialWhole},
            // Its blocks' headers every few KiB: the photo takes one.
            {"compressed cabinet (gcab)", "cab",
             tool("gcab", {"gcab", "-c", "-z", path("notes.cab"), path("notes.txt")}, "notes.cab"), Container::cutAtPhoto},
            {"SQLite (sqlite3)", "sqlite",
             tool("sqlite3",
                  {"sqlite3", path("notes.db"),
                   "create table notes (id integer primary key, body blob);"
                   "insert into notes values (1, readfile('" + path("noise.bin") + "'));"},
                  "notes.db"),
             Container::whole},
        };
        std::erase_if(files, [](const Made& made) {
            if (made.bytes.empty()) std::printf("[ SKIPPED  ] %s: its tool is missing\n", made.name.c_str());
            return made.bytes.empty();
        });
        return files;
    }();
    return made;
}

// The photo written over the files: about 6.5 KB (ImageMagick), with a
// comment of its own for each file, so that none repeats another.
Bytes photoFor(std::size_t index) {
    static const ScratchFolder folder;
    static const Bytes photo = madeBy(
        folder, {"convert", "-seed", "77", "-size", "220x165", "plasma:fractal", "-quality", "80",
                 (folder / "photo.jpg").string()},
        "photo.jpg");
    if (photo.empty()) return {};
    Bytes own = photo;
    const Bytes comment = {0xFF, 0xFE, 0x00, 0x04, static_cast<std::uint8_t>(index >> 8),
                           static_cast<std::uint8_t>(index)};
    own.insert(own.begin() + 2, comment.begin(), comment.end());
    return own;
}

// Where the photo lies in a file: the first sector boundary past a tenth of it.
std::size_t photoOffset(const Made& file) { return (file.bytes.size() / 10 + 511) / 512 * 512; }

struct Placed {
    std::size_t at = 0;       ///< where the file begins on the card
    std::size_t photoAt = 0;  ///< where the photo begins
    Bytes photo;
};

// Carves `card`, which holds every file as `placed` says with the photo
// written over it, and checks each: the photo listed whole, the file as its
// row says.
void expectPhotosListed(const std::vector<Made>& files, Bytes card, const std::vector<Placed>& placed) {
    for (std::size_t k = 0; k < files.size(); ++k) {
        carving_test::place(card, placed[k].at, files[k].bytes);
        carving_test::place(card, placed[k].photoAt, placed[k].photo);
        carving_test::place(card, placed[k].at + files[k].bytes.size(),
                            carving_test::randomBytes(8 * KiB, static_cast<std::uint32_t>(placed[k].at)));
    }
    ScratchFolder folder;
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);
    for (std::size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k].name);
        const Placed& row = placed[k];
        const auto photo = byOffset.find(row.photoAt);
        if (photo == byOffset.end()) {
            ADD_FAILURE() << "the photo is not listed at " << row.photoAt - row.at << " of "
                          << files[k].bytes.size() << " bytes";
        } else {
            EXPECT_EQ(photo->second.fileExtension, "jpg");
            EXPECT_EQ(photo->second.byteLength, static_cast<std::int64_t>(row.photo.size()));
            EXPECT_EQ(photo->second.integrity, RescueIntegrity::excellent);
        }
        const auto file = byOffset.find(row.at);
        if (file == byOffset.end()) {
            ADD_FAILURE() << "the file is not listed at " << row.at;
            continue;
        }
        EXPECT_EQ(file->second.fileExtension, files[k].extension);
        const auto whole = static_cast<std::int64_t>(files[k].bytes.size());
        switch (files[k].container) {
        case Container::whole:
            EXPECT_EQ(file->second.integrity, RescueIntegrity::excellent);
            EXPECT_EQ(file->second.byteLength, whole);
            break;
        case Container::partialWhole:
            EXPECT_EQ(file->second.integrity, RescueIntegrity::partial);
            EXPECT_EQ(file->second.byteLength, whole);
            break;
        case Container::cutAtPhoto:
            EXPECT_EQ(file->second.integrity, RescueIntegrity::partial);
            EXPECT_LE(file->second.byteLength, static_cast<std::int64_t>(row.photoAt - row.at));
            break;
        }
    }
}

TEST(OverwrittenFormats, APhotoWrittenAtATenthOfAnyFileIsListedWhole) {
    const std::vector<Made>& files = madeFiles();
    if (files.empty() || photoFor(0).empty()) GTEST_SKIP() << "ImageMagick's convert makes the photo (scripts/deps)";
    std::vector<Placed> placed;
    std::size_t end = 64 * KiB;
    for (const Made& file : files) {
        Placed row;
        row.at = (end + 8 * KiB + 4095) / 4096 * 4096;
        row.photoAt = row.at + photoOffset(file);
        row.photo = photoFor(placed.size());
        ASSERT_LT(row.photoAt + row.photo.size(), row.at + file.bytes.size()) << file.name;
        end = row.at + file.bytes.size() + 8 * KiB;
        placed.push_back(std::move(row));
    }
    expectPhotosListed(files, carving_test::randomBytes(end + 64 * KiB, 81), placed);
}

// Each file across its own window edge, the photo across that edge: the
// scan reads the photo's start in one window and its end in the next.
TEST(OverwrittenFormats, APhotoWrittenAcrossTheScansWindowEdgeIsListedWhole) {
    const std::vector<Made>& files = madeFiles();
    if (files.empty() || photoFor(0).empty()) GTEST_SKIP() << "ImageMagick's convert makes the photo (scripts/deps)";
    std::vector<Placed> placed;
    for (const Made& file : files) {
        ASSERT_LT(file.bytes.size() + 16 * KiB, windowEdge) << file.name;
        Placed row;
        row.photoAt = (placed.size() + 1) * windowEdge - 2 * KiB;
        row.at = row.photoAt - photoOffset(file);
        row.photo = photoFor(placed.size() + 100);
        ASSERT_LT(row.photoAt + row.photo.size(), row.at + file.bytes.size()) << file.name;
        placed.push_back(std::move(row));
    }
    // Zeros between the files, random bytes after each: a card of its size
    // scans quickly.
    expectPhotosListed(files, Bytes((files.size() + 1) * windowEdge, 0), placed);
}

// A file with a part its structure steps over by a length (a cover, padding,
// an attachment, a raw strip, an icon): where that part lies in the file.
struct WithPart {
    std::string name;
    std::string extension;
    Bytes bytes;
    std::size_t partAt = 0;
    std::size_t partBytes = 0;
    Container container;
};

// Where `inner` lies in `outer`, or nowhere (empty part).
std::pair<std::size_t, std::size_t> placeOf(const Bytes& outer, const Bytes& inner) {
    if (inner.empty()) return {0, 0};
    const auto at = std::search(outer.begin(), outer.end(), inner.begin(), inner.end());
    if (at == outer.end()) return {0, 0};
    return {static_cast<std::size_t>(at - outer.begin()), inner.size()};
}

// The longest run of zeros in `bytes`: a file's padding.
std::pair<std::size_t, std::size_t> longestZeros(const Bytes& bytes) {
    std::pair<std::size_t, std::size_t> longest{0, 0};
    for (std::size_t at = 0; at < bytes.size();) {
        if (bytes[at] != 0) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < bytes.size() && bytes[end] == 0) ++end;
        if (end - at > longest.second) longest = {at, end - at};
        at = end;
    }
    return longest;
}

// A camera raw layout as a little-endian TIFF of the header `magic` (IIRO,
// IIU\0, or a CR2's, whose raw directory is left unnamed), which names the
// first directory right after it: that directory names a raw strip of
// `stripBytes` noise and a JPEG preview by its interchange format fields.
// Where the strip lies is returned in `stripAt`.
Bytes cameraRaw(const Bytes& magic, const Bytes& preview, std::uint32_t stripBytes, std::size_t& stripAt) {
    auto le = [](Bytes& bytes, std::uint32_t value, int count) {
        for (int k = 0; k < count; ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    };
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    const std::uint32_t directoryAt = static_cast<std::uint32_t>(magic.size());
    constexpr std::uint32_t entryCount = 11;
    const std::uint32_t strip = (directoryAt + 2 + 12 * entryCount + 4 + 511) / 512 * 512;
    const std::uint32_t previewAt = strip + stripBytes;
    const Entry entries[entryCount] = {
        {256, 4, 1024}, {257, 4, stripBytes / 2048}, {258, 3, 16},       {259, 3, 1},
        {262, 3, 32803}, {273, 4, strip},            {277, 3, 1},        {278, 4, stripBytes / 2048},
        {279, 4, stripBytes}, {513, 4, previewAt}, {514, 4, static_cast<std::uint32_t>(preview.size())},
    };
    Bytes file = magic;
    le(file, entryCount, 2);
    for (const Entry& entry : entries) {
        le(file, entry.tag, 2);
        le(file, entry.type, 2);
        le(file, 1, 4);
        le(file, entry.value, 4);
    }
    le(file, 0, 4);
    file.resize(strip, 0);
    const Bytes noise = carving_test::randomBytes(stripBytes, 17);
    file.insert(file.end(), noise.begin(), noise.end());
    file.insert(file.end(), preview.begin(), preview.end());
    stripAt = strip;
    return file;
}

// A CR3's layout: its brand, a movie box whose one track (of Canon's raw
// sample format) places a JPEG preview and `rawBytes` of raw data in the
// media data that follows. Where the raw data lies is returned in `rawAt`.
Bytes canonCR3(const Bytes& preview, std::uint32_t rawBytes, std::size_t& rawAt) {
    auto be = [](Bytes& bytes, std::uint32_t value) {
        for (int k = 3; k >= 0; --k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
    };
    auto box = [&](const std::string& type, const Bytes& body) {
        Bytes bytes;
        be(bytes, static_cast<std::uint32_t>(body.size() + 8));
        bytes.insert(bytes.end(), type.begin(), type.end());
        bytes.insert(bytes.end(), body.begin(), body.end());
        return bytes;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes bytes;
        for (const Bytes& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
        return bytes;
    };
    const Bytes ftyp = box("ftyp", carving_test::text(std::string("crx ") + std::string("\0\0\0\1", 4) + "crx isom"));
    auto movie = [&](std::uint32_t mediaAt) {
        Bytes entry;
        be(entry, 16);
        const Bytes format = carving_test::text("CRAW");
        entry.insert(entry.end(), format.begin(), format.end());
        entry.resize(16, 0);
        Bytes stsd, stsz, stsc, stco;
        for (std::uint32_t value : {0u, 1u}) be(stsd, value);
        stsd.insert(stsd.end(), entry.begin(), entry.end());
        for (std::uint32_t value : {0u, 0u, 2u, static_cast<std::uint32_t>(preview.size()), rawBytes}) be(stsz, value);
        for (std::uint32_t value : {0u, 1u, 1u, 2u, 1u}) be(stsc, value);
        for (std::uint32_t value : {0u, 1u, mediaAt}) be(stco, value);
        const Bytes stbl = box("stbl", join({box("stsd", stsd), box("stsz", stsz), box("stsc", stsc), box("stco", stco)}));
        return box("moov", box("trak", box("mdia", box("minf", stbl))));
    };
    const std::uint32_t mediaAt = static_cast<std::uint32_t>(ftyp.size() + movie(0).size() + 8);
    const Bytes raw = carving_test::randomBytes(rawBytes, 19);
    const Bytes file = join({ftyp, movie(mediaAt), box("mdat", join({preview, raw}))});
    rawAt = mediaAt + preview.size();
    return file;
}

// `psd` with a thumbnail resource holding `thumbnail` (a JPEG after the
// resource's 28-byte header) put first among its image resources, as an
// editor saves one. Where the thumbnail lies is returned in `thumbnailAt`.
Bytes withThumbnail(const Bytes& psd, const Bytes& thumbnail, std::size_t& thumbnailAt) {
    auto be32 = [](const Bytes& bytes, std::size_t at) {
        return static_cast<std::size_t>(bytes[at]) << 24 | static_cast<std::size_t>(bytes[at + 1]) << 16 |
               static_cast<std::size_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    auto put32 = [](Bytes& bytes, std::size_t at, std::size_t value) {
        for (int k = 0; k < 4; ++k) bytes[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(value >> (24 - 8 * k));
    };
    if (psd.size() < 34) return {};
    const std::size_t resourcesAt = 26 + 4 + be32(psd, 26);
    Bytes resource = carving_test::text("8BIM");
    resource.insert(resource.end(), {0x04, 0x0C, 0x00, 0x00, 0, 0, 0, 0});
    Bytes header(28, 0);
    header[3] = 1;  // kJpegRGB
    put32(header, 20, thumbnail.size());
    resource.insert(resource.end(), header.begin(), header.end());
    resource.insert(resource.end(), thumbnail.begin(), thumbnail.end());
    put32(resource, 8, header.size() + thumbnail.size());
    if (resource.size() % 2 != 0) resource.push_back(0);
    Bytes file = psd;
    put32(file, resourcesAt, be32(psd, resourcesAt) + resource.size());
    file.insert(file.begin() + static_cast<std::ptrdiff_t>(resourcesAt + 4), resource.begin(), resource.end());
    thumbnailAt = resourcesAt + 4 + 12 + 28;
    return file;
}

// Every catalog file that steps over a part by its length, each made by its
// own tool (the camera raws by hand, as no tool writes them). Files whose
// tool is missing are named and left out.
const std::vector<WithPart>& filesWithParts() {
    static const ScratchFolder folder;
    static const std::vector<WithPart> made = [] {
        auto path = [](const std::string& name) { return (folder / name).string(); };
        auto run = [&](std::vector<std::string> command, const std::string& output) {
            return madeBy(folder, command, output);
        };
        const Bytes cover = run({"convert", "-seed", "8", "-size", "400x300", "plasma:fractal", "-quality", "90",
                                 path("cover.jpg")},
                                "cover.jpg");
        const std::string ffmpeg = "ffmpeg -hide_banner -loglevel error -y ";
        auto shell = [&](const std::string& tool, const std::string& command, const std::string& output) {
            return testsupport::toolExists(tool) && testsupport::runTool({"sh", "-c", command}) == 0
                       ? carving_test::readFile(folder / output)
                       : Bytes{};
        };
        const std::string tone = " -f lavfi -i sine=f=440:r=44100:duration=4 ";
        std::vector<WithPart> files;
        auto add = [&](std::string name, std::string extension, Bytes bytes, std::pair<std::size_t, std::size_t> part,
                       Container container) {
            files.push_back({std::move(name), std::move(extension), std::move(bytes), part.first, part.second,
                             container});
        };
        if (!cover.empty()) {
            Bytes flac = shell("ffmpeg",
                               ffmpeg + tone + "-i " + path("cover.jpg") +
                                   " -map 0 -map 1 -c:v copy -disposition:v attached_pic " + path("cover.flac"),
                               "cover.flac");
            add("FLAC with a cover (ffmpeg attached_pic)", "flac", flac, placeOf(flac, cover), Container::partialWhole);
            Bytes mp3 = shell("ffmpeg",
                              ffmpeg + tone + "-i " + path("cover.jpg") +
                                  " -map 0 -map 1 -c:a libmp3lame -b:a 128k -c:v copy -id3v2_version 3"
                                  " -metadata:s:v comment=\"Cover (front)\" " + path("cover.mp3"),
                              "cover.mp3");
            add("MP3 with an ID3v2.3 cover (ffmpeg)", "mp3", mp3, placeOf(mp3, cover), Container::partialWhole);
            Bytes lame = shell("lame",
                               ffmpeg + tone + path("tone.wav") + " && lame --quiet --ti " + path("cover.jpg") + " " +
                                   path("tone.wav") + " " + path("lame.mp3"),
                               "lame.mp3");
            add("MP3 with a cover (LAME)", "mp3", lame, placeOf(lame, cover), Container::partialWhole);
            Bytes mkv = shell("mkvmerge",
                              ffmpeg + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 "
                                       "-pix_fmt yuv420p " + path("clip.mkv") + " && mkvmerge -q -o " +
                                  path("attached.mkv") + " --attach-file " + path("cover.jpg") + " " + path("clip.mkv"),
                              "attached.mkv");
            add("H.264 MKV with a JPEG attached (mkvmerge)", "mkv", mkv, placeOf(mkv, cover), Container::partialWhole);
            Bytes m4a = shell("ffmpeg",
                              ffmpeg + tone + "-i " + path("cover.jpg") +
                                  " -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic -f ipod " +
                                  path("cover.m4a"),
                              "cover.m4a");
            add("M4A with a cover (ffmpeg)", "m4a", m4a, placeOf(m4a, cover), Container::partialWhole);
            const Bytes pngCover = run({"convert", "-seed", "8", "-size", "400x300", "plasma:fractal",
                                        path("cover.png")},
                                       "cover.png");
            Bytes pngM4A = pngCover.empty()
                               ? Bytes{}
                               : shell("ffmpeg",
                                       ffmpeg + tone + "-i " + path("cover.png") +
                                           " -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic -f ipod " +
                                           path("png-cover.m4a"),
                                       "png-cover.m4a");
            add("M4A with a PNG cover (ffmpeg)", "m4a", pngM4A, placeOf(pngM4A, pngCover), Container::partialWhole);
            const Bytes psd = run({"convert", "-seed", "5", "-size", "400x300", "plasma:fractal", "-compress", "RLE",
                                   path("picture.psd")},
                                  "picture.psd");
            std::size_t thumbnailAt = 0;
            Bytes thumbnailed = withThumbnail(psd, cover, thumbnailAt);
            add("PSD (ImageMagick) with a thumbnail resource", "psd", thumbnailed, {thumbnailAt, cover.size()},
                Container::partialWhole);
            // Written for streaming: the movie box, and the cover in it, before the media data.
            Bytes streamed = shell("ffmpeg",
                                   ffmpeg + "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -i " +
                                       path("cover.jpg") +
                                       " -map 0 -map 1 -c:v:0 libx264 -pix_fmt yuv420p -c:v:1 copy"
                                       " -disposition:v:1 attached_pic -movflags +faststart " + path("streamed.mp4"),
                                   "streamed.mp4");
            add("H.264 MP4 with a cover before its media data (ffmpeg +faststart)", "mp4", streamed,
                placeOf(streamed, cover), Container::partialWhole);
        }
        Bytes padded = shell("metaflac",
                             ffmpeg + tone + path("padded.flac") + " && metaflac --add-padding=700000 " +
                                 path("padded.flac"),
                             "padded.flac");
        add("FLAC with 700 KB of padding (metaflac)", "flac", padded, longestZeros(padded), Container::partialWhole);
        // An icon of a large PNG: png2icns writes its large icons as JPEG 2000.
        Bytes icon = shell("png2icns",
                           "convert -seed 9 -size 256x256 plasma:fractal " + path("icon.png") + " && png2icns " +
                               path("icon.icns") + " " + path("icon.png") + " >/dev/null",
                           "icon.icns");
        std::pair<std::size_t, std::size_t> element{0, 0};
        for (std::size_t at = 8; at + 8 <= icon.size();) {
            const std::size_t size = static_cast<std::size_t>(icon[at + 4]) << 24 | icon[at + 5] << 16 |
                                     icon[at + 6] << 8 | icon[at + 7];
            if (size < 8) break;
            if (size - 8 > element.second) element = {at + 8, size - 8};
            at += size;
        }
        add("icon of a JPEG 2000 icon (png2icns)", "icns", icon, element, Container::whole);
        const Bytes preview = run({"convert", "-seed", "6", "-size", "160x120", "plasma:fractal", "-quality", "85",
                                   path("preview.jpg")},
                                  "preview.jpg");
        if (!preview.empty()) {
            const std::vector<std::pair<std::string, Bytes>> raws = {
                {"orf", {'I', 'I', 'R', 'O', 8, 0, 0, 0}},
                {"rw2", {'I', 'I', 'U', 0, 8, 0, 0, 0}},
                {"cr2", {'I', 'I', 0x2A, 0, 0x10, 0, 0, 0, 'C', 'R', 2, 0, 0, 0, 0, 0}},
            };
            for (const auto& [extension, magic] : raws) {
                std::size_t stripAt = 0;
                Bytes raw = cameraRaw(magic, preview, 2 * MiB, stripAt);
                add("camera raw layout as " + extension + ", a 2 MiB raw strip", extension, raw, {stripAt, 2 * MiB},
                    Container::whole);
            }
            std::size_t rawAt = 0;
            Bytes cr3 = canonCR3(preview, 1 * MiB, rawAt);
            add("CR3 layout, a JPEG preview and 1 MiB of raw data", "cr3", cr3, {rawAt, 1 * MiB}, Container::whole);
        }
        std::erase_if(files, [](const WithPart& file) {
            if (file.bytes.empty()) std::printf("[ SKIPPED  ] %s: its tool is missing\n", file.name.c_str());
            return file.bytes.empty();
        });
        return files;
    }();
    return made;
}

// Each file as made is whole and lists nothing of its own. A photo written
// inside each file's part: at the first sector boundary past a tenth and
// past 45 % of the part, and, with the file across its own window
// edge, across that edge. The photo is listed whole; the file keeps the
// length its structure proves: Partial where the part's own check fails (a
// cover or an attachment that no longer decodes, padding that is no longer
// zeros), Excellent where nothing checks the part (a raw strip, a JPEG 2000
// icon).
TEST(OverwrittenFormats, APhotoWrittenInsideAPartAFileStepsOverIsListedWhole) {
    const std::vector<WithPart>& files = filesWithParts();
    if (files.empty() || photoFor(0).empty()) GTEST_SKIP() << "ImageMagick's convert makes the photo (scripts/deps)";
    for (const WithPart& file : files) {
        ASSERT_GT(file.partBytes, 3 * photoFor(0).size()) << file.name << ": its part is not found";
        ASSERT_LT(file.bytes.size() + 16 * KiB, windowEdge) << file.name;
    }
    std::vector<Made> made;
    for (const WithPart& file : files) made.push_back({file.name, file.extension, file.bytes, file.container});
    {
        SCOPED_TRACE("as made");
        // Each whole, and nothing of its own listed inside it: a cover, an
        // attachment, an icon or a preview is the file's.
        Bytes card = carving_test::randomBytes(64 * KiB, 84);
        std::vector<std::size_t> at;
        for (const WithPart& file : files) {
            at.push_back((card.size() + 8 * KiB + 4095) / 4096 * 4096);
            carving_test::place(card, at.back(), file.bytes);
            carving_test::place(card, at.back() + file.bytes.size(),
                                carving_test::randomBytes(8 * KiB, static_cast<std::uint32_t>(at.back())));
        }
        ScratchFolder scratch;
        const auto byOffset = carving_test::carveByOffset(scratch / "card.img", card);
        for (std::size_t k = 0; k < files.size(); ++k) {
            SCOPED_TRACE(files[k].name);
            const auto file = byOffset.find(at[k]);
            ASSERT_NE(file, byOffset.end()) << "not listed";
            EXPECT_EQ(file->second.byteLength, static_cast<std::int64_t>(files[k].bytes.size()));
            EXPECT_EQ(file->second.integrity, RescueIntegrity::excellent);
            const auto inside = byOffset.upper_bound(at[k]);
            EXPECT_TRUE(inside == byOffset.end() || inside->first >= at[k] + files[k].bytes.size())
                << "a file inside it listed at " << inside->first - at[k] << " (" << inside->second.fileExtension
                << ")";
        }
    }
    for (const int percent : {10, 45}) {
        SCOPED_TRACE("the photo at " + std::to_string(percent) + " % of the part");
        std::vector<Placed> placed;
        std::size_t end = 64 * KiB;
        for (const WithPart& file : files) {
            Placed row;
            row.at = (end + 8 * KiB + 4095) / 4096 * 4096;
            row.photoAt = (row.at + file.partAt + file.partBytes * static_cast<std::size_t>(percent) / 100 + 511) /
                          512 * 512;
            row.photo = photoFor(300 + placed.size());
            ASSERT_LE(row.photoAt + row.photo.size(), row.at + file.partAt + file.partBytes) << file.name;
            end = row.at + file.bytes.size() + 8 * KiB;
            placed.push_back(std::move(row));
        }
        expectPhotosListed(made, carving_test::randomBytes(end + 64 * KiB, 85 + static_cast<std::uint32_t>(percent)),
                           placed);
    }
    SCOPED_TRACE("the photo across the scan's window edge");
    std::vector<Placed> placed;
    for (const WithPart& file : files) {
        Placed row;
        row.photoAt = (placed.size() + 1) * windowEdge - 2 * KiB;
        row.photo = photoFor(400 + placed.size());
        // The part's middle on the edge; the file starts a sector or more before.
        const std::size_t into = (file.partAt + file.partBytes / 2 + 511) / 512 * 512;
        row.at = row.photoAt - into;
        ASSERT_LE(row.photoAt + row.photo.size(), row.at + file.partAt + file.partBytes) << file.name;
        placed.push_back(std::move(row));
    }
    expectPhotosListed(made, Bytes((files.size() + 1) * windowEdge, 0), placed);
}

// A .blend file of 300 blocks (no tool here writes one), each block's header
// at a sector boundary, with a photo written over the header at the first
// sector boundary past 45 % of it: the blocks before the photo are the
// file's, so it is listed Partial up to the photo, never shorter, and the
// photo whole.
TEST(OverwrittenFormats, ABlendFileWhoseBlockHeaderWasWrittenOverIsListedAsFarAsItsWalkVerified) {
    const Bytes photo = photoFor(950);
    if (photo.empty()) GTEST_SKIP() << "ImageMagick's convert makes the photo (scripts/deps)";
    Bytes blend = carving_test::text("BLENDER-v300");
    auto block = [&](std::string_view code, std::uint32_t length, std::uint32_t seed) {
        Bytes header(code.begin(), code.end());
        header.resize(4, 0);
        for (const auto& [value, count] :
             {std::pair<std::uint64_t, int>{length, 4}, {0x7F0012340000ull + seed, 8}, {seed % 40, 4}, {1, 4}})
            for (int k = 0; k < count; ++k) header.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
        blend.insert(blend.end(), header.begin(), header.end());
        const Bytes data = carving_test::randomBytes(length, seed);
        blend.insert(blend.end(), data.begin(), data.end());
    };
    block("REND", 512 - 12 - 24, 1);
    for (std::uint32_t k = 0; k < 300; ++k) block("DATA", 4096 - 24, 10 + k);
    block("ENDB", 0, 7);
    Bytes card = carving_test::randomBytes(64 * KiB, 93);
    const std::size_t at = 64 * KiB;
    const std::size_t photoAt = at + (blend.size() * 45 / 100 + 4095) / 4096 * 4096 + 512;
    ASSERT_EQ((photoAt - at - 512) % 4096, 0u) << "the photo lies over a block's header";
    carving_test::place(card, at, blend);
    carving_test::place(card, photoAt, photo);
    carving_test::place(card, at + blend.size(), carving_test::randomBytes(16 * KiB, 94));
    ScratchFolder folder;
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);
    const auto file = byOffset.find(at);
    ASSERT_NE(file, byOffset.end()) << "the .blend file is not listed";
    EXPECT_EQ(file->second.fileExtension, "blend");
    EXPECT_EQ(file->second.integrity, RescueIntegrity::partial);
    EXPECT_EQ(file->second.byteLength, static_cast<std::int64_t>(photoAt - at));
    const auto listed = byOffset.find(photoAt);
    ASSERT_NE(listed, byOffset.end()) << "the photo is not listed";
    EXPECT_EQ(listed->second.byteLength, static_cast<std::int64_t>(photo.size()));
    EXPECT_EQ(listed->second.integrity, RescueIntegrity::excellent);
}

// An icon (no tool here writes one) whose elements tile it and whose last
// element is a PNG that ends it: the photo written over an RLE icon's bytes
// is listed and the icon stays whole; written over a PNG icon, whose CRCs
// then fail, it is listed and the icon is Partial at its length.
TEST(OverwrittenFormats, AnIconsPNGIconsAreCheckedAndItsOtherIconsLookedInside) {
    ScratchFolder folder;
    auto png = [&](const std::string& name, const std::string& size) {
        return madeBy(folder, {"convert", "-seed", "4", "-size", size, "plasma:fractal", (folder / name).string()},
                      name);
    };
    const Bytes large = png("large.png", "160x160"), small = png("small.png", "16x16");
    if (large.empty() || small.empty() || photoFor(0).empty())
        GTEST_SKIP() << "ImageMagick's convert makes the pictures (scripts/deps)";
    auto icon = [](const std::vector<std::pair<std::string, Bytes>>& elements) {
        Bytes bytes = carving_test::text("icns....");
        for (const auto& [type, body] : elements) {
            const Bytes head = carving_test::text(type);
            bytes.insert(bytes.end(), head.begin(), head.end());
            const auto size = static_cast<std::uint32_t>(body.size() + 8);
            for (int k = 3; k >= 0; --k) bytes.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
            bytes.insert(bytes.end(), body.begin(), body.end());
        }
        for (int k = 0; k < 4; ++k) bytes[4 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(bytes.size() >> (8 * (3 - k)));
        return bytes;
    };
    ASSERT_GT(large.size(), 40 * KiB);
    const std::vector<Made> files = {
        {"RLE icon, then a PNG icon", "icns", icon({{"it32", carving_test::randomBytes(60 * KiB, 5)}, {"ic07", small}}),
         Container::whole},
        {"PNG icon, then another", "icns", icon({{"ic08", large}, {"ic07", small}}), Container::partialWhole},
    };
    std::vector<Placed> placed;
    std::size_t end = 64 * KiB;
    for (const Made& file : files) {
        Placed row;
        row.at = (end + 8 * KiB + 4095) / 4096 * 4096;
        row.photoAt = row.at + photoOffset(file);
        row.photo = photoFor(200 + placed.size());
        end = row.at + file.bytes.size() + 8 * KiB;
        placed.push_back(std::move(row));
    }
    expectPhotosListed(files, carving_test::randomBytes(end + 64 * KiB, 83), placed);
}

// A ZIP of stored files (a photo, two documents, another photo) with a photo
// written over the first document's local header, at a sector boundary: the
// end records of the documents it stores come before its own, whose
// directory still leads back to its start. It is listed at that length,
// Partial, and the photo whole beside it.
TEST(OverwrittenFormats, AZipStoringArchivesWhoseMemberHeaderWasWrittenOverKeepsItsLength) {
    ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    const Bytes photo = photoFor(900);
    if (photo.empty() || !testsupport::toolExists("zip"))
        GTEST_SKIP() << "ImageMagick's convert and zip make the files (scripts/deps)";
    for (const std::string name : {"first.jpg", "last.jpg"})
        ASSERT_FALSE(madeBy(folder,
                            {"convert", "-seed", std::to_string(name.size()), "-size", "500x400", "plasma:fractal",
                             "-quality", "90", path(name)},
                            name)
                         .empty());
    std::filesystem::create_directories(folder / "word");
    for (const std::string document : {"one", "two"}) {
        carving_test::writeFile(folder / "word" / "document.xml",
                                carving_test::text("<w:document>" +
                                                   carving_test::noise(30000, static_cast<unsigned>(document.size())) +
                                                   "</w:document>"));
        ASSERT_EQ(testsupport::runTool({"sh", "-c", "cd " + folder.path().string() + " && zip -q -X -r " + document +
                                                        ".docx word"}),
                  0);
    }
    const Bytes archive = madeBy(folder,
                                 {"zip", "-q", "-0", "-X", "-j", path("stored.zip"), path("first.jpg"), path("one.docx"),
                                  path("two.docx"), path("last.jpg")},
                                 "stored.zip");
    ASSERT_FALSE(archive.empty());
    // The second member's local header: the first document's.
    static const Bytes localHeader = {'P', 'K', 0x03, 0x04};
    const auto second = std::search(archive.begin() + 4, archive.end(), localHeader.begin(), localHeader.end());
    ASSERT_NE(second, archive.end());
    const auto secondAt = static_cast<std::size_t>(second - archive.begin());

    Bytes card = carving_test::randomBytes(64 * KiB, 91);
    const std::size_t at = 64 * KiB + 4096;
    const std::size_t photoAt = (at + secondAt) / 512 * 512;
    ASSERT_GT(photoAt + photo.size(), at + secondAt + 30);
    carving_test::place(card, at, archive);
    carving_test::place(card, photoAt, photo);
    carving_test::place(card, at + archive.size(), carving_test::randomBytes(16 * KiB, 92));
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);

    const auto zip = byOffset.find(at);
    ASSERT_NE(zip, byOffset.end()) << "the archive is not listed";
    EXPECT_EQ(zip->second.fileExtension, "zip");
    EXPECT_EQ(zip->second.byteLength, static_cast<std::int64_t>(archive.size()));
    EXPECT_EQ(zip->second.integrity, RescueIntegrity::partial);
    const auto listed = byOffset.find(photoAt);
    ASSERT_NE(listed, byOffset.end()) << "the photo is not listed";
    EXPECT_EQ(listed->second.byteLength, static_cast<std::int64_t>(photo.size()));
    EXPECT_EQ(listed->second.integrity, RescueIntegrity::excellent);
}

}  // namespace
}  // namespace lumbra
