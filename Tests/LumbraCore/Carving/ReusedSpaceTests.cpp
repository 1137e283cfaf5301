// A camera writes new photos into the clusters of deleted files: a photo
// written over a file whose content nothing checks (a clip's media data, a
// TIFF's strips, a codestream, a database's pages) is listed, and the file
// keeps the length its structure proves. Files whose content does check (a
// clip of JPEG frames, a PDF's pictures) list nothing of their own, and a
// PDF whose streams are ciphered is whole by its structure.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
using carving_test::Made;
using carving_test::madeBy;
using carving_test::dropMissing;

std::vector<std::string> clip(const std::string& codec, const std::string& format, const std::string& output) {
    std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "testsrc2=size=320x240:rate=25", "-t", "3", "-c:v", codec};
    if (codec == "mjpeg") command.insert(command.end(), {"-q:v", "3"});
    if (codec == "libx264") command.insert(command.end(), {"-pix_fmt", "yuv420p"});
    command.insert(command.end(), {"-f", format, output});
    return command;
}

// A photo of its own `mark`, so no two repeat each other.
Bytes markedPhoto(const Bytes& photo, std::uint8_t mark) {
    Bytes own = photo;
    const Bytes comment = {0xFF, 0xFE, 0x00, 0x03, mark};
    own.insert(own.begin() + 2, comment.begin(), comment.end());
    return own;
}

// The small photo written over the files: about 5 KB, made by ImageMagick
// (empty when it cannot be made).
Bytes smallPhoto(const ScratchFolder& folder) {
    const std::string path = (folder / "photo.jpg").string();
    return madeBy(folder, {"convert", "-seed", "77", "-size", "160x120", "plasma:fractal", "-quality", "80", path},
                  "photo.jpg");
}

// Each file placed at a 4 KiB boundary of a card of random bytes, with a
// small photo written over it at the first sector boundary past 45 % of it:
// the photo is listed whole, and the file at the length its structure proves.
TEST(ReusedSpace, APhotoWrittenOverAFileWhoseContentNothingChecksIsListed) {
    ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    const Bytes photo = smallPhoto(folder);
    if (photo.empty()) GTEST_SKIP() << "ImageMagick's convert makes the files (scripts/deps)";
    madeBy(folder, {"convert", "-seed", "3", "-size", "400x300", "plasma:fractal", path("picture.ppm")}, "picture.ppm");
    std::vector<std::string> blobs;
    for (int k = 0; k < 6; ++k) {
        const std::string name = "blob" + std::to_string(k) + ".png";
        madeBy(folder, {"convert", "-seed", std::to_string(10 + k), "-size", "200x150", "plasma:fractal", path(name)},
               name);
        blobs.push_back("insert into pictures values (" + std::to_string(k) + ", readfile('" + path(name) + "'));");
    }
    std::string database = "create table pictures (id integer primary key, picture blob);";
    for (const std::string& insert : blobs) database += insert;
    const Bytes jp2 = madeBy(folder, {"convert", path("picture.ppm"), path("picture.jp2")}, "picture.jp2");

    std::vector<Made> made = {
        {"H.264 MP4 (ffmpeg)", "mp4", madeBy(folder, clip("libx264", "mp4", path("h264.mp4")), "h264.mp4")},
        {"Motion JPEG MOV (ffmpeg)", "mov", madeBy(folder, clip("mjpeg", "mov", path("mjpeg.mov")), "mjpeg.mov")},
        {"H.264 MKV (ffmpeg)", "mkv", madeBy(folder, clip("libx264", "matroska", path("h264.mkv")), "h264.mkv")},
        {"zip TIFF (ImageMagick)", "tif",
         madeBy(folder, {"convert", path("picture.ppm"), "-compress", "zip", path("zip.tif")}, "zip.tif")},
        {"JPEG 2000 (ImageMagick)", "jp2", jp2},
        {"PDF of a JPEG 2000 picture (img2pdf)", "pdf",
         jp2.empty() ? Bytes{} : madeBy(folder, {"img2pdf", path("picture.jp2"), "-o", path("jpx.pdf")}, "jpx.pdf")},
        {"SQLite of pictures (sqlite3)", "sqlite",
         madeBy(folder, {"sqlite3", path("pictures.db"), database}, "pictures.db")},
    };
    dropMissing(made);

    Bytes card = carving_test::randomBytes(64 * 1024, 51);
    struct Placed {
        std::size_t at = 0, photoAt = 0;
        Bytes photo;
    };
    std::vector<Placed> placed;
    for (const Made& file : made) {
        Placed row;
        row.at = (card.size() + 8191) / 4096 * 4096;
        row.photoAt = (row.at + file.bytes.size() * 45 / 100 + 511) / 512 * 512;
        row.photo = markedPhoto(photo, static_cast<std::uint8_t>(placed.size()));
        ASSERT_LT(row.photoAt + row.photo.size(), row.at + file.bytes.size()) << file.name;
        carving_test::place(card, row.at, file.bytes);
        carving_test::place(card, row.photoAt, row.photo);
        carving_test::place(card, row.at + file.bytes.size(),
                            carving_test::randomBytes(8192, static_cast<std::uint32_t>(row.at)));
        placed.push_back(std::move(row));
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);
    for (std::size_t k = 0; k < made.size(); ++k) {
        SCOPED_TRACE(made[k].name);
        const auto file = byOffset.find(placed[k].at);
        if (file == byOffset.end()) {
            ADD_FAILURE() << "the file is not listed at " << placed[k].at;
        } else {
            EXPECT_EQ(file->second.fileExtension, made[k].extension);
            EXPECT_EQ(file->second.byteLength, static_cast<std::int64_t>(made[k].bytes.size()));
            // A picture written over a frame is a frame that does not decode.
            if (made[k].extension == "mov") {
                EXPECT_EQ(file->second.integrity, RescueIntegrity::partial);
            }
        }
        const auto listed = byOffset.find(placed[k].photoAt);
        if (listed == byOffset.end()) {
            ADD_FAILURE() << "the photo is not listed";
            continue;
        }
        EXPECT_EQ(listed->second.fileExtension, "jpg");
        EXPECT_EQ(listed->second.byteLength, static_cast<std::int64_t>(placed[k].photo.size()));
        EXPECT_EQ(listed->second.integrity, RescueIntegrity::excellent);
    }
}

// Files whose content the scan checks or cannot check, whole on a card: each
// Excellent at its length, and nothing inside it listed on its own. Clips of
// JPEG frames in a sample table; PDFs whose streams are ciphered, with a
// user password or an owner password only; a PDF whose pictures' streams
// end in a second end marker, as Ghostscript writes them.
TEST(ReusedSpace, WholeFilesListNothingOfTheirOwn) {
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
    const bool scanned = !madeBy(folder, pages, "scan.pdf").empty();
    auto fromScan = [&](std::vector<std::string> command, const std::string& output) {
        return scanned ? madeBy(folder, command, output) : Bytes{};
    };
    auto ghostscript = [&](std::vector<std::string> options, const std::string& output) {
        std::vector<std::string> command = {"gs", "-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pdfwrite"};
        command.insert(command.end(), options.begin(), options.end());
        command.insert(command.end(), {"-sOutputFile=" + path(output), path("scan.pdf")});
        return fromScan(command, output);
    };
    std::vector<Made> made = {
        {"Motion JPEG MOV (ffmpeg)", "mov", madeBy(folder, clip("mjpeg", "mov", path("clip.mov")), "clip.mov")},
        {"Motion JPEG MP4 (ffmpeg)", "mp4", madeBy(folder, clip("mjpeg", "mp4", path("clip.mp4")), "clip.mp4")},
        {"AES-256 PDF, user password (qpdf)", "pdf",
         fromScan({"qpdf", "--encrypt", "user", "owner", "256", "--", path("scan.pdf"), path("aes256.pdf")},
                  "aes256.pdf")},
        {"AES-128 PDF, owner password (qpdf)", "pdf",
         fromScan({"qpdf", "--encrypt", "", "owner", "128", "--use-aes=y", "--", path("scan.pdf"), path("aes128.pdf")},
                  "aes128.pdf")},
        {"RC4-128 PDF, owner password (qpdf)", "pdf",
         fromScan({"qpdf", "--allow-weak-crypto", "--encrypt", "", "owner", "128", "--use-aes=n", "--",
                   path("scan.pdf"), path("rc4.pdf")},
                  "rc4.pdf")},
        {"PDF, owner password (Ghostscript)", "pdf", ghostscript({"-sOwnerPassword=owner"}, "owner.pdf")},
        {"PDF of JPEG pictures (Ghostscript)", "pdf", ghostscript({}, "pictures.pdf")},
    };
    dropMissing(made);
    if (made.empty()) GTEST_SKIP() << "ffmpeg, qpdf and Ghostscript make the files (scripts/deps)";
    Bytes card = carving_test::randomBytes(64 * 1024, 61);
    std::vector<std::size_t> offsets;
    for (const Made& file : made) {
        offsets.push_back((card.size() + 8191) / 4096 * 4096);
        carving_test::place(card, offsets.back(), file.bytes);
        carving_test::place(card, offsets.back() + file.bytes.size(),
                            carving_test::randomBytes(8192, static_cast<std::uint32_t>(offsets.back())));
    }
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);
    for (std::size_t k = 0; k < made.size(); ++k) {
        SCOPED_TRACE(made[k].name);
        const auto file = byOffset.find(offsets[k]);
        ASSERT_NE(file, byOffset.end()) << "not listed at " << offsets[k];
        EXPECT_EQ(file->second.fileExtension, made[k].extension);
        EXPECT_EQ(file->second.byteLength, static_cast<std::int64_t>(made[k].bytes.size()));
        EXPECT_EQ(file->second.integrity, RescueIntegrity::excellent);
        const auto inside = byOffset.upper_bound(offsets[k]);
        EXPECT_TRUE(inside == byOffset.end() || inside->first >= offsets[k] + made[k].bytes.size())
            << "a file inside it listed at " << inside->first << " (" << inside->second.fileExtension << ")";
    }
}

// A ZIP of stored files with a photo written over a member's local header,
// at a sector boundary: its directory and end record still lead back to its
// start, so it keeps that length, Partial, and the photo is listed whole. The
// members after it are the archive's, not archives of their own.
TEST(ReusedSpace, AZipWhoseMemberHeaderWasWrittenOverKeepsItsLength) {
    ScratchFolder folder;
    auto path = [&](const std::string& name) { return (folder / name).string(); };
    const Bytes photo = smallPhoto(folder);
    if (photo.empty() || !testsupport::toolExists("zip"))
        GTEST_SKIP() << "ImageMagick's convert and zip make the files (scripts/deps)";
    std::vector<std::string> command = {"zip", "-q", "-0", "-X", "-j", path("notes.zip")};
    for (int k = 0; k < 4; ++k) {
        const std::string name = "note" + std::to_string(k) + ".txt";
        carving_test::writeFile(folder / name, carving_test::text(carving_test::noise(12000, 20 + k)));
        command.push_back(path(name));
    }
    const Bytes archive = madeBy(folder, command, "notes.zip");
    ASSERT_FALSE(archive.empty());
    // The second member's local header.
    static const Bytes localHeader = {'P', 'K', 0x03, 0x04};
    const auto second = std::search(archive.begin() + 4, archive.end(), localHeader.begin(), localHeader.end());
    ASSERT_NE(second, archive.end());
    const auto secondAt = static_cast<std::size_t>(second - archive.begin());

    Bytes card = carving_test::randomBytes(64 * 1024, 71);
    const std::size_t at = 64 * 1024 + 4096;
    // The sector that holds the header, when the photo reaches past it.
    const std::size_t photoAt = (at + secondAt) / 512 * 512;
    ASSERT_GT(photoAt + photo.size(), at + secondAt + 30);
    carving_test::place(card, at, archive);
    carving_test::place(card, photoAt, photo);
    carving_test::place(card, at + archive.size(), carving_test::randomBytes(16384, 72));
    const auto byOffset = carving_test::carveByOffset(folder / "card.img", card);

    const auto zip = byOffset.find(at);
    ASSERT_NE(zip, byOffset.end()) << "the archive is not listed";
    EXPECT_EQ(zip->second.byteLength, static_cast<std::int64_t>(archive.size()));
    EXPECT_EQ(zip->second.integrity, RescueIntegrity::partial);
    const auto listed = byOffset.find(photoAt);
    ASSERT_NE(listed, byOffset.end()) << "the photo is not listed";
    EXPECT_EQ(listed->second.byteLength, static_cast<std::int64_t>(photo.size()));
    EXPECT_EQ(listed->second.integrity, RescueIntegrity::excellent);
    for (const auto& [offset, item] : byOffset)
        EXPECT_FALSE(offset > at && offset < at + archive.size() && item.fileExtension == "zip")
            << "a ZIP listed from a member's header at " << offset;
}

}  // namespace
}  // namespace lumbra
