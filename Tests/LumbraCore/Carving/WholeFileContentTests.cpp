// What a file's own structure places inside it (a TIFF's strips, a raw
// layout's preview, a clip's cover and frames, a database's pictures) is the
// file's content: a whole file lists nothing of its own, while a photo
// written over it is still listed. A PDF whose trailer names its cipher
// after the section before it is whole by its structure, and a JPEG that
// lacks a quantization table of a component it codes is no whole photo.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "CarvingTestSupport.hpp"
#include "ToolMadeFiles.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;
using carving_test::ScratchFolder;
using carving_test::Made;
using carving_test::madeBy;
using carving_test::dropMissing;

void appendLE(Bytes& bytes, std::uint32_t value, int count) {
    for (int k = 0; k < count; ++k) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
}

// A raw camera file's layout: a little-endian TIFF whose first directory
// holds a small grey strip and names a JPEG preview by its interchange
// format fields, as NEF and ARW files do.
Bytes rawLayout(const Bytes& preview) {
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t value;
    };
    constexpr std::uint32_t directoryAt = 8;
    constexpr std::uint32_t entryCount = 11;
    constexpr std::uint32_t stripAt = directoryAt + 2 + 12 * entryCount + 4;
    constexpr std::uint32_t stripBytes = 16 * 16;
    const std::uint32_t previewAt = stripAt + stripBytes + 6;
    const Entry entries[entryCount] = {
        {256, 3, 16},        {257, 3, 16},        {258, 3, 8},         {259, 3, 1},
        {262, 3, 1},         {273, 4, stripAt},   {277, 3, 1},         {278, 3, 16},
        {279, 4, stripBytes}, {513, 4, previewAt}, {514, 4, static_cast<std::uint32_t>(preview.size())},
    };
    Bytes file = {'I', 'I', 42, 0};
    appendLE(file, directoryAt, 4);
    appendLE(file, entryCount, 2);
    for (const Entry& entry : entries) {
        appendLE(file, entry.tag, 2);
        appendLE(file, entry.type, 2);
        appendLE(file, 1, 4);
        appendLE(file, entry.value, 4);
    }
    appendLE(file, 0, 4);
    for (std::uint32_t k = 0; k < stripBytes; ++k) file.push_back(static_cast<std::uint8_t>(k * 7));
    file.resize(previewAt, 0);
    file.insert(file.end(), preview.begin(), preview.end());
    return file;
}

// Each file on a card of random bytes at a 4 KiB boundary, random bytes after
// it: where each begins.
std::vector<std::size_t> placeOnCard(Bytes& card, const std::vector<Made>& made) {
    std::vector<std::size_t> offsets;
    for (const Made& file : made) {
        offsets.push_back((card.size() + 8191) / 4096 * 4096);
        carving_test::place(card, offsets.back(), file.bytes);
        carving_test::place(card, offsets.back() + file.bytes.size(),
                            carving_test::randomBytes(8192, static_cast<std::uint32_t>(offsets.back())));
    }
    return offsets;
}

// Each file listed Excellent at its whole length, and nothing inside it.
void expectWholeAndAlone(const std::vector<Made>& made, const std::vector<std::size_t>& offsets,
                         const std::map<std::uint64_t, RecoverableFileItem>& byOffset) {
    for (std::size_t k = 0; k < made.size(); ++k) {
        SCOPED_TRACE(made[k].name);
        const auto file = byOffset.find(offsets[k]);
        ASSERT_NE(file, byOffset.end()) << "not listed at " << offsets[k];
        EXPECT_EQ(file->second.fileExtension, made[k].extension);
        EXPECT_EQ(file->second.byteLength, static_cast<std::int64_t>(made[k].bytes.size()));
        EXPECT_EQ(file->second.integrity, RescueIntegrity::excellent);
        const auto inside = byOffset.upper_bound(offsets[k]);
        EXPECT_TRUE(inside == byOffset.end() || inside->first >= offsets[k] + made[k].bytes.size())
            << "a file inside it listed at " << inside->first << " (" << inside->second.fileExtension << ", "
            << inside->second.byteLength << " bytes)";
    }
}

// A photo of its own (a comment holding `k`) written over each copy at the
// first sector boundary from 45 % of it: where each photo lies.
std::vector<std::size_t> writePhotosOver(Bytes& card, const std::vector<std::size_t>& copies,
                                         const std::vector<Made>& files, const Bytes& photo) {
    std::vector<std::size_t> photoAt;
    for (std::size_t k = 0; k < files.size(); ++k) {
        Bytes own = photo;
        own.insert(own.begin() + 2, {0xFF, 0xFE, 0x00, 0x03, static_cast<std::uint8_t>(k)});
        photoAt.push_back((copies[k] + files[k].bytes.size() * 45 / 100 + 511) / 512 * 512);
        carving_test::place(card, photoAt.back(), own);
    }
    return photoAt;
}

// The card lists the same with the checks of content run in line.
void expectTheSameListInLine(const std::filesystem::path& image,
                             const std::map<std::uint64_t, RecoverableFileItem>& byOffset) {
    FileCarvingEngine inLine;
    inLine.contentChecksInLine = true;
    std::vector<std::tuple<std::uint64_t, std::int64_t, RescueIntegrity>> listed, listedInLine;
    for (const auto& [offset, item] : byOffset) listed.emplace_back(offset, item.byteLength, item.integrity);
    for (const RecoverableFileItem& item :
         inLine.scan(image.string(), std::nullopt, 0, std::nullopt, carving_test::everyCategory(), true, 64, false))
        listedInLine.emplace_back(item.byteOffset, item.byteLength, item.integrity);
    EXPECT_EQ(listed, listedInLine);
}

// The files whose structure places pictures inside them, made by their own
// tools (the raw layout by hand around a photo ImageMagick makes).
std::vector<Made> filesPlacingPictures(const ScratchFolder& folder) {
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    madeBy(folder, {"convert", "-seed", "3", "-size", "400x300", "plasma:fractal", path("picture.ppm")}, "picture.ppm");
    madeBy(folder, {"convert", "-seed", "4", "-size", "256x256", "plasma:fractal", path("icon.png")}, "icon.png");
    const Bytes cover = madeBy(
        folder, {"convert", "-seed", "5", "-size", "200x200", "plasma:fractal", "-quality", "85", path("cover.jpg")},
        "cover.jpg");
    const Bytes preview = madeBy(
        folder, {"convert", "-seed", "6", "-size", "160x120", "plasma:fractal", "-quality", "85", path("preview.jpg")},
        "preview.jpg");
    const bool clip = !madeBy(folder,
                              {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                               "testsrc2=size=320x240:rate=25", "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                               path("h264.mp4")},
                              "h264.mp4")
                           .empty();
    const bool sounded = !madeBy(folder,
                                 {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                  "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i",
                                  "sine=frequency=440:sample_rate=48000", "-t", "3", "-c:v", "mjpeg", "-q:v", "3",
                                  "-c:a", "pcm_s16le", path("sounded.mkv")},
                                 "sounded.mkv")
                              .empty();
    // Photos of a few sizes as a table's blobs: the small ones kept in their
    // leaf pages, the larger running on into overflow pages.
    std::string database = "create table pictures (id integer primary key, name text, picture blob);";
    for (int k = 0; k < 4; ++k) {
        const std::string name = "blob" + std::to_string(k) + ".jpg";
        const std::string size = std::to_string(40 + 60 * k) + "x" + std::to_string(30 + 45 * k);
        if (madeBy(folder, {"convert", "-seed", std::to_string(20 + k), "-size", size, "plasma:fractal", "-quality",
                            "80", path(name)},
                   name)
                .empty())
            continue;
        database += "insert into pictures values (" + std::to_string(k) + ", '" + name + "', readfile('" +
                    path(name) + "'));";
    }
    std::vector<Made> made = {
        {"SQLite of JPEG pictures (sqlite3)", "sqlite",
         madeBy(folder, {"sqlite3", path("pictures.db"), database}, "pictures.db")},
        {"JPEG-compressed TIFF, four strips (ImageMagick)", "tif",
         madeBy(folder,
                {"convert", path("picture.ppm"), "-compress", "jpeg", "-define", "tiff:rows-per-strip=80",
                 path("jpeg.tif")},
                "jpeg.tif")},
        {"raw layout with a JPEG preview", "tif", preview.empty() ? Bytes{} : rawLayout(preview)},
        {"H.264 MP4 with a cover picture (ffmpeg)", "mp4",
         clip && !cover.empty()
             ? madeBy(folder,
                      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", path("h264.mp4"), "-i",
                       path("cover.jpg"), "-map", "0", "-map", "1", "-c", "copy", "-disposition:v:1", "attached_pic",
                       path("cover.mp4")},
                      "cover.mp4")
             : Bytes{}},
        // Its 256-pixel icon as a JPEG 2000 codestream.
        {"icon of a large picture (png2icns)", "icns",
         madeBy(folder, {"sh", "-c", "png2icns " + path("icon.icns") + " " + path("icon.png") + " > /dev/null"},
                "icon.icns")},
        {"Motion JPEG MKV with PCM sound, remuxed (mkvmerge)", "mkv",
         sounded ? madeBy(folder, {"mkvmerge", "-q", "-o", path("remux.mkv"), path("sounded.mkv")}, "remux.mkv")
                 : Bytes{}},
    };
    dropMissing(made);
    return made;
}

// Each file whole on a card lists nothing of its own. A second copy of each
// has a photo written over it at the first sector boundary past 45 % of it:
// the photo is listed whole beside it, and nothing else inside it.
TEST(WholeFileContent, WholeFilesListNothingOfTheirOwn) {
    ScratchFolder folder;
    std::vector<Made> made = filesPlacingPictures(folder);
    const Bytes photo = madeBy(folder,
                               {"convert", "-seed", "77", "-size", "160x120", "plasma:fractal", "-quality", "80",
                                (folder / "photo.jpg").string()},
                               "photo.jpg");
    if (made.empty() || photo.empty())
        GTEST_SKIP() << "ImageMagick, ffmpeg, sqlite3 and mkvmerge make the files (scripts/deps)";
    Bytes card = carving_test::randomBytes(64 * 1024, 71);
    const std::vector<std::size_t> offsets = placeOnCard(card, made);
    // The raw layout is smaller than the photo: it has no copy written over.
    std::vector<Made> overwritten = made;
    std::erase_if(overwritten, [&](const Made& file) { return file.bytes.size() < 4 * photo.size(); });
    const std::vector<std::size_t> copies = placeOnCard(card, overwritten);
    const std::vector<std::size_t> photoAt = writePhotosOver(card, copies, overwritten, photo);
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);
    expectWholeAndAlone(made, offsets, byOffset);
    expectTheSameListInLine(folder / "card.img", byOffset);
    for (std::size_t k = 0; k < overwritten.size(); ++k) {
        SCOPED_TRACE(overwritten[k].name + ", a photo written over it");
        const auto file = byOffset.find(copies[k]);
        ASSERT_NE(file, byOffset.end()) << "not listed at " << copies[k];
        EXPECT_EQ(file->second.byteLength, static_cast<std::int64_t>(overwritten[k].bytes.size()));
        const auto listed = byOffset.find(photoAt[k]);
        ASSERT_NE(listed, byOffset.end()) << "the photo is not listed at " << photoAt[k];
        EXPECT_EQ(listed->second.fileExtension, "jpg");
        EXPECT_EQ(listed->second.byteLength, static_cast<std::int64_t>(photo.size() + 5));
        EXPECT_EQ(listed->second.integrity, RescueIntegrity::excellent);
        for (auto inside = byOffset.upper_bound(copies[k]); inside != byOffset.end() &&
                                                            inside->first < copies[k] + overwritten[k].bytes.size();
             ++inside)
            EXPECT_EQ(inside->first, photoAt[k]) << "a file inside it listed at " << inside->first << " ("
                                                 << inside->second.fileExtension << ")";
    }
}

// `clip` with its `index`-th picture (from its start marker to its end
// marker) replaced by `picture`, padded with a comment to the same length;
// empty where the clip holds too few pictures or the picture does not fit.
Bytes withPictureReplaced(Bytes clip, std::size_t index, const Bytes& picture) {
    const Bytes start = {0xFF, 0xD8, 0xFF};
    const Bytes end = {0xFF, 0xD9};
    auto at = clip.begin();
    for (std::size_t k = 0; k <= index; ++k) {
        if (k > 0) at += 3;
        at = std::search(at, clip.end(), start.begin(), start.end());
        if (at == clip.end()) return {};
    }
    const auto endAt = std::search(at, clip.end(), end.begin(), end.end());
    if (endAt == clip.end()) return {};
    const auto frameBytes = static_cast<std::size_t>(endAt - at) + 2;
    if (picture.size() < 4 || frameBytes < picture.size() + 4 || frameBytes - picture.size() > 65'000) return {};
    const std::size_t comment = frameBytes - picture.size() - 2;
    Bytes replaced = {0xFF, 0xD8, 0xFF, 0xFE, static_cast<std::uint8_t>(comment >> 8),
                      static_cast<std::uint8_t>(comment & 0xFF)};
    replaced.resize(comment + 4, 0x20);
    replaced.insert(replaced.end(), picture.begin() + 2, picture.end());
    std::copy(replaced.begin(), replaced.end(), at);
    return clip;
}

// A Motion JPEG clip (or a PDF of pictures) whose check stops at a frame it
// cannot verify (an arithmetic-coded picture, which is not decoded here) is
// listed whole, and none of its later frames is listed as a photo of its
// own: they are the clip's, placed by its sample table, chunks, blocks or
// objects. The file as made is whole and alone, and a photo written over a
// copy of it at a sector boundary is still listed; the list is the same
// with the checks in line.
TEST(WholeFileContent, AClipsFramesPastWhereItsCheckStopsAreNotListed) {
    ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    madeBy(folder, {"convert", "-seed", "4", "-size", "48x32", "plasma:fractal", path("small.ppm")}, "small.ppm");
    const Bytes arithmetic = madeBy(
        folder, {"cjpeg", "-arithmetic", "-quality", "80", "-outfile", path("arithmetic.jpg"), path("small.ppm")},
        "arithmetic.jpg");
    const Bytes photo = madeBy(folder,
                               {"convert", "-seed", "78", "-size", "160x120", "plasma:fractal", "-quality", "80",
                                path("photo.jpg")},
                               "photo.jpg");
    if (arithmetic.empty() || photo.empty()) GTEST_SKIP() << "ImageMagick and cjpeg make the pictures (scripts/deps)";
    std::vector<Made> clips;
    for (const std::string extension : {"mov", "avi", "mkv"}) {
        const std::string name = "clip." + extension;
        clips.push_back({"Motion JPEG " + extension + " (ffmpeg)", extension,
                         madeBy(folder,
                                {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "mjpeg", "-q:v", "3",
                                 path(name)},
                                name)});
    }
    std::vector<std::string> pictures = {"img2pdf"};
    for (int k = 0; k < 6; ++k) {
        const std::string name = "page" + std::to_string(k) + ".jpg";
        madeBy(folder, {"convert", "-seed", std::to_string(30 + k), "-size", "320x240", "plasma:fractal", "-quality",
                        "85", path(name)},
               name);
        pictures.push_back(path(name));
    }
    std::vector<std::string> stoppedPictures = pictures;
    stoppedPictures.insert(stoppedPictures.begin() + 3, path("arithmetic.jpg"));
    pictures.insert(pictures.end(), {"-o", path("pictures.pdf")});
    stoppedPictures.insert(stoppedPictures.end(), {"-o", path("stopped.pdf")});
    clips.push_back({"PDF of pictures (img2pdf)", "pdf", madeBy(folder, pictures, "pictures.pdf")});
    const Bytes stoppedPDF = madeBy(folder, stoppedPictures, "stopped.pdf");
    if (stoppedPDF.empty()) clips.back().bytes.clear();
    dropMissing(clips);
    if (clips.empty()) GTEST_SKIP() << "ffmpeg and img2pdf make the files (scripts/deps)";
    std::vector<Made> stopped;
    for (const Made& clip : clips) {
        stopped.push_back({clip.name + ", its third picture arithmetic-coded", clip.extension,
                           clip.extension == "pdf" ? stoppedPDF : withPictureReplaced(clip.bytes, 2, arithmetic)});
        ASSERT_FALSE(stopped.back().bytes.empty()) << stopped.back().name;
    }
    Bytes card = carving_test::randomBytes(64 * 1024, 72);
    const std::vector<std::size_t> offsets = placeOnCard(card, clips);
    const std::vector<std::size_t> stoppedAt = placeOnCard(card, stopped);
    const std::vector<std::size_t> copies = placeOnCard(card, clips);
    const std::vector<std::size_t> photoAt = writePhotosOver(card, copies, clips, photo);
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);
    expectWholeAndAlone(clips, offsets, byOffset);
    expectWholeAndAlone(stopped, stoppedAt, byOffset);
    expectTheSameListInLine(folder / "card.img", byOffset);
    for (std::size_t k = 0; k < clips.size(); ++k) {
        SCOPED_TRACE(clips[k].name + ", a photo written over it");
        const auto listed = byOffset.find(photoAt[k]);
        ASSERT_NE(listed, byOffset.end()) << "the photo is not listed at " << photoAt[k];
        EXPECT_EQ(listed->second.byteLength, static_cast<std::int64_t>(photo.size() + 5));
        EXPECT_EQ(listed->second.integrity, RescueIntegrity::excellent);
    }
}

// Linearized PDFs whose streams are ciphered: the trailer of the first
// page's section names its cipher after the section before it. Each is
// whole by its structure.
TEST(WholeFileContent, LinearizedEncryptedPDFsAreWhole) {
    ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    std::vector<std::string> pages = {"img2pdf"};
    for (int page = 1; page <= 3; ++page) {
        const std::string name = "page" + std::to_string(page) + ".jpg";
        if (madeBy(folder,
                   {"convert", "-seed", std::to_string(page), "-size", "300x200", "plasma:fractal", "-quality", "90",
                    path(name)},
                   name)
                .empty())
            GTEST_SKIP() << "ImageMagick's convert makes the pages (scripts/deps)";
        pages.push_back(path(name));
    }
    pages.insert(pages.end(), {"-o", path("scan.pdf")});
    if (madeBy(folder, pages, "scan.pdf").empty()) GTEST_SKIP() << "img2pdf makes the PDF (scripts/deps)";
    struct Cipher {
        std::string name;
        std::vector<std::string> options;
    };
    const std::vector<Cipher> ciphers = {
        {"AES-256, user password", {"--encrypt", "user", "owner", "256"}},
        {"AES-256, empty user password", {"--encrypt", "", "owner", "256"}},
        {"AES-128, user password", {"--encrypt", "user", "owner", "128", "--use-aes=y"}},
        {"RC4-128, user password", {"--allow-weak-crypto", "--encrypt", "user", "owner", "128", "--use-aes=n"}},
        {"RC4-128, empty user password", {"--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n"}},
    };
    std::vector<Made> made;
    for (std::size_t k = 0; k < ciphers.size(); ++k) {
        const std::string output = "linearized" + std::to_string(k) + ".pdf";
        std::vector<std::string> command = {"qpdf", "--linearize"};
        command.insert(command.end(), ciphers[k].options.begin(), ciphers[k].options.end());
        command.insert(command.end(), {"--", path("scan.pdf"), path(output)});
        made.push_back({"linearized " + ciphers[k].name + " (qpdf)", "pdf", madeBy(folder, command, output)});
    }
    dropMissing(made);
    if (made.empty()) GTEST_SKIP() << "qpdf makes the files (scripts/deps)";
    Bytes card = carving_test::randomBytes(64 * 1024, 79);
    const std::vector<std::size_t> offsets = placeOnCard(card, made);
    expectWholeAndAlone(made, offsets, carving_test::carveByOffset(folder / "card.img", card));
}

// The photo without the segments `drop` picks among its DQT segments (one
// table each, as libjpeg writes them).
Bytes withoutQuantization(const Bytes& photo, const std::function<bool(std::uint8_t slot)>& drop) {
    Bytes out(photo.begin(), photo.begin() + 2);
    std::size_t at = 2;
    while (at + 4 <= photo.size() && photo[at] == 0xFF && photo[at + 1] != 0xDA) {
        const std::size_t length = static_cast<std::size_t>(photo[at + 2] << 8 | photo[at + 3]);
        const bool dropped = photo[at + 1] == 0xDB && drop(photo[at + 4] & 0x0F);
        if (!dropped) out.insert(out.end(), photo.begin() + static_cast<std::ptrdiff_t>(at),
                                 photo.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        at += 2 + length;
    }
    out.insert(out.end(), photo.begin() + static_cast<std::ptrdiff_t>(at), photo.end());
    return out;
}

// A colour photo whose scans still decode, but without the quantization
// table of every component, or of its colour components only: no program
// shows it, so it is not Excellent. The photo as made is.
TEST(WholeFileContent, APhotoWithoutAQuantizationTableIsNotExcellent) {
    ScratchFolder folder;
    const Bytes photo = madeBy(folder,
                               {"convert", "-seed", "9", "-size", "240x160", "plasma:fractal", "-quality", "85",
                                "-sampling-factor", "2x2", (folder / "photo.jpg").string()},
                               "photo.jpg");
    if (photo.empty()) GTEST_SKIP() << "ImageMagick's convert makes the photo (scripts/deps)";
    struct Case {
        std::string name;
        Bytes bytes;
        bool excellent;
    };
    const std::vector<Case> cases = {
        {"as made", photo, true},
        {"no quantization table", withoutQuantization(photo, [](std::uint8_t) { return true; }), false},
        {"no colour table", withoutQuantization(photo, [](std::uint8_t slot) { return slot == 1; }), false},
    };
    ASSERT_LT(cases[1].bytes.size(), cases[2].bytes.size());
    ASSERT_LT(cases[2].bytes.size(), photo.size());
    Bytes card = carving_test::randomBytes(64 * 1024, 83);
    std::vector<std::size_t> offsets;
    for (const Case& row : cases) {
        offsets.push_back((card.size() + 8191) / 4096 * 4096);
        carving_test::place(card, offsets.back(), row.bytes);
        carving_test::place(card, offsets.back() + row.bytes.size(),
                            carving_test::randomBytes(8192, static_cast<std::uint32_t>(offsets.back())));
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        const auto listed = byOffset.find(offsets[k]);
        ASSERT_NE(listed, byOffset.end());
        EXPECT_EQ(listed->second.fileExtension, "jpg");
        EXPECT_EQ(listed->second.integrity == RescueIntegrity::excellent, cases[k].excellent);
    }
}

}  // namespace
}  // namespace lumbra
