// Fields and thumbnails of files made by real tools, against the answers of
// exiftool, pdfinfo, unzip, sqlite3 and ImageMagick's identify.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <set>
#include <thread>

#include "LumbraCore/Engine/Metadata/CarvedFileMetadataReader.hpp"
#include "MetadataTestSupport.hpp"

namespace lumbra {
namespace {

using metadata_test::Bytes;
using metadata_test::MetadataFixtures;
using metadata_test::outputLines;
using Inspector = CarvedFileMetadataInspector;

// An index past the end and an empty line both count as absent, so a tool that printed less than
// expected gives nullopt instead of a read out of bounds.
std::optional<std::string> optionalLine(const std::vector<std::string>& lines, std::size_t index) {
    if (index >= lines.size() || lines[index].empty()) return std::nullopt;
    return lines[index];
}

std::optional<int> optionalNumber(const std::vector<std::string>& lines, std::size_t index) {
    const auto line = optionalLine(lines, index);
    if (!line) return std::nullopt;
    // std::stoi throws on text that does not start with a number, such as exiftool's "-", which
    // ends the test as failed.
    return std::stoi(*line);
}

// "Key: value" of pdfinfo, the value as pdfinfo prints it.
std::optional<std::string> pdfinfoValue(const std::string& file, const std::string& key) {
    for (const auto& line : outputLines({"pdfinfo", "-enc", "UTF-8", file})) {
        // The key must stand at the start of the line with its colon, so a longer key or a value
        // containing the word does not match.
        if (line.rfind(key + ":", 0) != 0) continue;
        // Skips the padding after the colon: for "Pages:   3" the search starts at index 6 and the
        // value is "3".
        const auto value = line.find_first_not_of(' ', key.size() + 1);
        // A key without a value gives an empty string, while a missing key gives nullopt below;
        // the title comparison depends on this difference.
        return value == std::string::npos ? std::string() : line.substr(value);
    }
    return std::nullopt;
}

// 1 when the pixel is pure white, as ImageMagick computes it.
std::string cornerWhiteness(const std::filesystem::path& file, int x, int y) {
    // The colour channels run from 0 to 1 in this expression, so their product is 1 only where
    // red, green and blue are all full. One multiplication thus replaces three comparisons.
    const std::string p = "p{" + std::to_string(x) + "," + std::to_string(y) + "}";
    const auto lines = outputLines({"identify", "-format", "%[fx:" + p + ".r*" + p + ".g*" + p + ".b]", file.string()});
    return lines.empty() ? std::string() : lines.front();
}

TEST(CarvedFileMetadataPhotos, FieldsMatchExiftoolAndThumbnailsAreOriented) {
    MetadataFixtures fixtures({"photos"}, {"convert", "exiftool", "identify"});
    LUMBRA_REQUIRE_FIXTURES(fixtures);
    for (const char* name :
         {"photo.jpg", "rotated.jpg", "small.png", "picture.gif", "picture.tif", "picture.webp", "picture.heic"}) {
        // -s3 prints bare values without tag names and -f prints "-" for a tag that is missing.
        // Together they keep one line per tag, so a value can be found by its position.
        const auto reference = outputLines(
            {"exiftool", "-s3", "-f", "-ImageWidth", "-ImageHeight", "-Model", "-DateTimeOriginal", fixtures.path(name)});
        ASSERT_EQ(reference.size(), 4U) << name;
        // Turns exiftool's "-" into nullopt, as the inspector reports a missing field. It is used
        // for the two text fields only, as each picture here must have a size.
        auto dashIsAbsent = [&](std::size_t index) {
            return reference[index] == "-" ? std::nullopt : optionalLine(reference, index);
        };
        // The extension of a path includes its dot, which the inspector is not given.
        const std::string extension = std::filesystem::path(name).extension().string().substr(1);
        const auto metadata = Inspector::inspect(fixtures.bytes(name), extension);
        EXPECT_EQ(metadata.pixelWidth, optionalNumber(reference, 0)) << name;
        EXPECT_EQ(metadata.pixelHeight, optionalNumber(reference, 1)) << name;
        EXPECT_EQ(metadata.cameraModel, dashIsAbsent(2)) << name;
        EXPECT_EQ(metadata.captureDate, dashIsAbsent(3)) << name;
    }
    EXPECT_EQ(Inspector::inspect(fixtures.bytes("photo.jpg"), "JPG").summaryLine(),
              "4032\u00D73024 px \u00B7 Test Camera X100 \u00B7 2024:03:01 12:34:56");

    struct Thumbnail {
        const char* name;
        const char* extension;
        const char* size;
    };
    // The longer side is brought down to 520: 4032x3024 becomes 520 wide and 3024 x 520 / 4032 =
    // 390 high. The rotated photo comes out upright with the sides exchanged. Pictures already
    // within the limit, such as 100x50, keep their size and are not enlarged.
    for (const Thumbnail& expected : {Thumbnail{"photo.jpg", "jpg", "520x390"}, Thumbnail{"rotated.jpg", "jpg", "390x520"},
                                      Thumbnail{"small.png", "png", "100x50"}, Thumbnail{"picture.gif", "gif", "64x48"},
                                      Thumbnail{"picture.tif", "tif", "80x60"}, Thumbnail{"picture.webp", "webp", "120x80"},
                                      Thumbnail{"picture.heic", "heic", "120x80"}}) {
        const auto png = Inspector::renderThumbnailPNGData(fixtures.bytes(expected.name), expected.extension, 520);
        ASSERT_TRUE(png) << expected.name;
        // The size is read back by identify from the PNG itself, which also shows that another
        // program can open it. The thumbnail gets its own name, so it does not overwrite the
        // fixture.
        EXPECT_EQ(metadata_test::identifiedSize(fixtures.folder(), std::string(expected.name) + ".thumb.png", *png),
                  expected.size)
            << expected.name;
    }
    // The larger side of the turned photo is the limit, after orientation.
    const auto small = Inspector::renderThumbnailPNGData(fixtures.bytes("rotated.jpg"), "jpg", 64);
    ASSERT_TRUE(small);
    // Here 64 limits the height, and 3024 x 64 / 4032 gives the width of 48. Applying the limit to
    // the width instead would give 64x85.
    EXPECT_EQ(metadata_test::identifiedSize(fixtures.folder(), "rotated-64.png", *small), "48x64");
}

TEST(CarvedFileMetadataPhotos, CutPhotoKeepsItsExifAndAPdfNamedImageItsSize) {
    MetadataFixtures fixtures({"photos"}, {"convert", "exiftool"});
    LUMBRA_REQUIRE_FIXTURES(fixtures);
    const Bytes photo = fixtures.bytes("photo.jpg");
    // Walk the segments to the end of the APP1 segment that holds the Exif block.
    std::size_t at = 2;
    std::size_t exifEnd = 0;
    while (at + 4 <= photo.size() && photo[at] == 0xFF) {
        // The segment length is big-endian and counts its own two bytes but not the marker. With a
        // length of 16 at offset 2, the next marker is at 2 + 2 + 16 = 20.
        const std::size_t length = static_cast<std::size_t>(photo[at + 2] << 8 | photo[at + 3]);
        if (photo[at + 1] == 0xE1) {
            exifEnd = at + 2 + length;
            break;
        }
        at += 2 + length;
    }
    // Without an APP1 segment the cut below would be empty and the test would no longer be about
    // Exif.
    ASSERT_GT(exifEnd, 0U);
    // The picture data after the Exif segment is gone. The camera and date must still be found,
    // while the thumbnail has nothing to decode and must be nullopt.
    const Bytes cut(photo.begin(), photo.begin() + static_cast<std::ptrdiff_t>(exifEnd));
    const auto metadata = Inspector::inspect(cut, "jpg");
    EXPECT_EQ(metadata.cameraModel, "Test Camera X100");
    EXPECT_EQ(metadata.captureDate, "2024:03:01 12:34:56");
    EXPECT_EQ(Inspector::renderThumbnailPNGData(cut, "jpg", 520), std::nullopt);

    // The content decides here, not the name: PNG bytes called "pdf" give a pixel size and no page
    // count.
    const auto pdfNamedImage = Inspector::inspect(fixtures.bytes("small.png"), "pdf");
    EXPECT_EQ(pdfNamedImage.pixelWidth, 100);
    EXPECT_EQ(pdfNamedImage.pixelHeight, 50);
    EXPECT_EQ(pdfNamedImage.pdfPageCount, std::nullopt);
}

TEST(CarvedFileMetadataPDF, PagesAndTitleMatchPdfinfoAndPagesDrawAtTheirBoxSize) {
    MetadataFixtures fixtures({"pdfs"}, {"ps2pdf", "exiftool", "pdfinfo", "identify"});
    LUMBRA_REQUIRE_FIXTURES(fixtures);
    struct Case {
        const char* name;
        const char* thumbnailSize;
    };
    // The turned page carries /Rotate 90; its media box is drawn as stored.
    for (const Case& testCase : {Case{"letter.pdf", "402x520"}, Case{"banner.pdf", "200x100"},
                                 Case{"tiny.pdf", "16x16"}, Case{"turned.pdf", "200x100"},
                                 Case{"retitled.pdf", "402x520"}}) {
        const std::string file = fixtures.path(testCase.name);
        const auto metadata = Inspector::inspect(fixtures.bytes(testCase.name), "PDF");
        const auto pages = pdfinfoValue(file, "Pages");
        ASSERT_TRUE(pages) << testCase.name;
        EXPECT_EQ(metadata.pdfPageCount, std::stoi(*pages)) << testCase.name;
        // Both sides are optional, so a file for which pdfinfo prints no title must have none here
        // either.
        EXPECT_EQ(metadata.pdfTitle, pdfinfoValue(file, "Title")) << testCase.name;
        // Pixel fields belong to pictures; a page's size in points must not appear in them.
        EXPECT_EQ(metadata.pixelWidth, std::nullopt) << testCase.name;

        const auto png = Inspector::renderThumbnailPNGData(fixtures.bytes(testCase.name), "pdf", 520);
        ASSERT_TRUE(png) << testCase.name;
        const std::string thumbnail = std::string(testCase.name) + ".png";
        EXPECT_EQ(metadata_test::identifiedSize(fixtures.folder(), thumbnail, *png), testCase.thumbnailSize)
            << testCase.name;
        const std::string size = testCase.thumbnailSize;
        // Splits the expected size at the "x": "402x520" gives 402 and 520. The last pixel of each
        // side is therefore at 401 and 519.
        const int width = std::stoi(size.substr(0, size.find('x')));
        const int height = std::stoi(size.substr(size.find('x') + 1));
        // The corners show whether the white background reaches each edge. A page drawn smaller
        // than its canvas, or on a transparent black one, would fail here even with the right
        // size.
        for (const auto& [x, y] : {std::pair{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}})
            EXPECT_EQ(cornerWhiteness(fixtures.folder() / thumbnail, x, y), "1") << testCase.name << " " << x << "," << y;
    }
    // The turned page draws as the unturned one with the same box and content.
    EXPECT_TRUE(Inspector::renderThumbnailPNGData(fixtures.bytes("turned.pdf"), "pdf", 520) ==
                Inspector::renderThumbnailPNGData(fixtures.bytes("banner.pdf"), "pdf", 520));
    EXPECT_EQ(Inspector::inspect(fixtures.bytes("banner.pdf"), "pdf").summaryLine(),
              "3 pages \u00B7 R\u00E9sum\u00E9 \u2013 \u00DCn\u00EFcode");
    EXPECT_EQ(Inspector::inspect(fixtures.bytes("tiny.pdf"), "pdf").summaryLine(), "1 pages \u00B7 Tiny");
}

TEST(CarvedFileMetadataZIP, NamesMatchUnzipEvenWithoutTheCentralDirectory) {
    MetadataFixtures fixtures({"zips"}, {"zip", "unzip", "python3"});
    LUMBRA_REQUIRE_FIXTURES(fixtures);
    auto reference = outputLines({"unzip", "-Z1", fixtures.path("document.docx")});
    // The document must hold more entries than the inspector lists, or the limit of 24 would not
    // be tested.
    ASSERT_GT(reference.size(), 24U);
    ASSERT_EQ(reference[0], "[Content_Types].xml");
    ASSERT_EQ(reference[1], "_rels/.rels");
    // The comparison is ordered, so the inspector must give the first 24 names in the order unzip
    // prints them.
    reference.resize(24);
    const Bytes document = fixtures.bytes("document.docx");
    EXPECT_EQ(Inspector::inspect(document, "docx").archiveEntries, reference);
    EXPECT_EQ(Inspector::inspect(document, "docx").summaryLine(), "24 entries");
    // Cut just before the first central-directory header.
    const Bytes signature = {0x50, 0x4B, 0x01, 0x02};
    const auto directory = std::search(document.begin(), document.end(), signature.begin(), signature.end());
    // If no directory were found, the cut would be the whole file and would prove nothing about
    // reading without one.
    ASSERT_NE(directory, document.end());
    // unzip took its names from the central directory. With that cut off, the same names can come
    // only from the local headers.
    EXPECT_EQ(Inspector::extractZIPFileNames(Bytes(document.begin(), directory), 24), reference);

    // unzip confirms that the archive really holds first.txt twice; otherwise the shorter list
    // below would not show that repeats are dropped.
    EXPECT_EQ(outputLines({"unzip", "-Z1", fixtures.path("repeated.zip")}),
              (std::vector<std::string>{"first.txt", "second.txt", "first.txt"}));
    EXPECT_EQ(Inspector::inspect(fixtures.bytes("repeated.zip"), "zip").archiveEntries,
              (std::vector<std::string>{"first.txt", "second.txt"}));
}

TEST(CarvedFileMetadataSQLite, TablesMatchSqlite3AsASet) {
    MetadataFixtures fixtures({"databases"}, {"sqlite3"});
    LUMBRA_REQUIRE_FIXTURES(fixtures);
    // The scan finds tables where their statements lie in the file, which need not be the order of
    // sqlite3's answer, so the names are compared as sets.
    std::set<std::string> reference;
    for (const auto& line : outputLines({"sqlite3", fixtures.path("tables.db"), "SELECT name FROM sqlite_master "
                                                                               "WHERE type = 'table'"}))
        reference.insert(line);
    ASSERT_EQ(reference.size(), 5U);
    for (const char* extension : {"db", "sqlite", "SQLITE3"}) {
        const auto metadata = Inspector::inspect(fixtures.bytes("tables.db"), extension);
        EXPECT_EQ(std::set<std::string>(metadata.sqliteTables.begin(), metadata.sqliteTables.end()), reference);
        // A set hides repeats, so the count is checked by itself. It also has to hold before the
        // first four tables are indexed below.
        ASSERT_EQ(metadata.sqliteTables.size(), 5U);
        const auto& tables = metadata.sqliteTables;
        // The expected line uses the order the scan gave, and leaves out the fifth table.
        EXPECT_EQ(metadata.summaryLine(),
                  "Tables: " + tables[0] + ", " + tables[1] + ", " + tables[2] + ", " + tables[3]);
    }
}

// On Linux ru_maxrss is in KiB and is the highest use so far, not the present one: it does not
// fall when memory is freed. A difference of two calls therefore also catches a buffer that was
// freed in between.
long maxResidentKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(CarvedFileMetadataImages, HugePngReportsItsSizeButIsNotDecoded) {
    MetadataFixtures fixtures({"huge"}, {"python3"});
    LUMBRA_REQUIRE_FIXTURES(fixtures);
    const Bytes huge = fixtures.bytes("huge.png");
    // The file itself stays below 4 MiB (4 << 20 bytes), so its 400 million pixels are a matter of
    // decoding and not of reading.
    ASSERT_LT(huge.size(), 4U << 20);
    // Taken after the file is loaded, so that its own bytes do not count towards the growth
    // allowed below.
    const long before = maxResidentKiB();
    const auto metadata = Inspector::inspect(huge, "png");
    EXPECT_EQ(metadata.pixelWidth, 20'000);
    EXPECT_EQ(metadata.pixelHeight, 20'000);
    EXPECT_EQ(Inspector::renderThumbnailPNGData(huge, "png", 520), std::nullopt);
    // Decoding would have needed 400 MB at the least.
    EXPECT_LT(maxResidentKiB() - before, 64L * 1024);
}

TEST(CarvedFileMetadataConcurrency, ParallelInspectionsAgreeWithSerialOnes) {
    MetadataFixtures fixtures({"pdfs", "photos"}, {"ps2pdf", "exiftool", "convert"});
    LUMBRA_REQUIRE_FIXTURES(fixtures);
    const std::vector<std::string> names = {"letter.pdf", "banner.pdf", "retitled.pdf", "rotated.jpg", "picture.tif"};
    std::vector<Bytes> files;
    std::vector<std::string> extensions;
    std::vector<CarvedFileMetadata> serial;
    std::vector<std::optional<Bytes>> serialThumbnails;
    for (const auto& name : names) {
        files.push_back(fixtures.bytes(name));
        extensions.push_back(std::filesystem::path(name).extension().string().substr(1));
        serial.push_back(Inspector::inspect(files.back(), extensions.back()));
        serialThumbnails.push_back(Inspector::renderThumbnailPNGData(files.back(), extensions.back(), 96));
        // Two missing thumbnails would compare as equal in the threads, so each one must exist
        // first.
        ASSERT_TRUE(serialThumbnails.back()) << name;
    }
    std::vector<std::thread> threads;
    // One counter per thread: no two threads write the same element, so no lock is needed.
    std::vector<int> mismatches(8, 0);
    for (std::size_t thread = 0; thread < mismatches.size(); ++thread) {
        // The thread number is captured by value because the loop changes it while the threads
        // run. The rest is captured by reference and lives until after the joins; the files and
        // serial answers are only read from here on.
        threads.emplace_back([&, thread] {
            for (int round = 0; round < 4; ++round) {
                // Neighbouring threads start on different files, and thread 5 starts on the same
                // one as thread 0 (5 % 5 = 0), so both different and equal inputs are likely to be
                // read at the same time.
                const std::size_t index = (thread + static_cast<std::size_t>(round)) % files.size();
                if (Inspector::inspect(files[index], extensions[index]) != serial[index]) ++mismatches[thread];
                if (Inspector::renderThumbnailPNGData(files[index], extensions[index], 96) != serialThumbnails[index])
                    ++mismatches[thread];
            }
        });
    }
    // The counters may be read only once every thread has ended.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace lumbra
