// The quick damage test on hand-made byte cases and on files made by
// ImageMagick and ffmpeg, whole and cut short with head -c.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "LumbraCore/FileRescue/FileRescueTestSupport.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Engine/FileRescue/FolderRescueScanner.hpp"

namespace {

using lumbra::FolderRescueScanner;
using lumbra::testing::FixtureHome;
using lumbra::testing::plant;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;

// These are the English texts, compared whole with what the detector returns, so a change of
// wording there needs the same change here.
const std::string jpegMessage = "Corrupted JPEG (missing SOI/EOI — repairable in Media Repair Lab)";
const std::string pngMessage = "Corrupted PNG (missing signature/IEND — repairable in Media Repair Lab)";
const std::string movieMessage = "Truncated MP4/MOV missing `moov` atom — repairable in Media Repair Lab";

// The list holds int because 0xFF in a braced list of char is a narrowing error where char is
// signed. push_back also keeps zero bytes, at which a C string would end.
std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int value : values) text.push_back(static_cast<char>(value));
    return text;
}

// Most significant byte first, as PNG lengths and MP4 box sizes are stored: 24 becomes 00 00 00
// 18.
std::string bigEndian32(std::uint32_t value) {
    return bytes({static_cast<int>(value >> 24), static_cast<int>((value >> 16) & 0xFF),
                  static_cast<int>((value >> 8) & 0xFF), static_cast<int>(value & 0xFF)});
}

// The size counts the 8-byte header, so box("ftyp", 24) is header plus 16 zero bytes. It must be
// at least 8: a smaller value would wrap in the unsigned subtraction and ask for a string of about
// 4 GB. Boxes with a false size are therefore put together by hand in the cases.
std::string box(const std::string& type, std::uint32_t size) {
    return bigEndian32(size) + type + std::string(size - 8, '\0');
}

// A 32-bit size of 1 says that the real size follows the type as 64 bits. The result is 32 bytes
// long whatever claimedSize says, which lets a case claim more than the file holds.
std::string largeBox(const std::string& type, std::uint64_t claimedSize) {
    return bigEndian32(1) + type + bigEndian32(static_cast<std::uint32_t>(claimedSize >> 32)) +
           bigEndian32(static_cast<std::uint32_t>(claimedSize)) + std::string(16, '\0');
}

std::string boxes(int count, const std::string& type) {
    std::string text;
    for (int i = 0; i < count; ++i) text += box(type, 8);
    return text;
}

// Passes the true size and the lowercased extension, so "c.JPG" is judged like "c.jpg". file_size
// throws for a missing path, so the test of special files calls the detector directly.
std::optional<std::string> check(const std::string& path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    return FolderRescueScanner::detectMediaCorruption(path, lumbra::lowercasedExtension(name),
                                                      static_cast<std::int64_t>(std::filesystem::file_size(path)));
}

TEST(MediaCorruption, HandMadeByteCases) {
    const std::string soi = bytes({0xFF, 0xD8, 0xFF, 0xE0});
    const std::string eoi = bytes({0xFF, 0xD9});
    const std::string pngSignature = bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    const std::string iend = bigEndian32(0) + "IEND" + bytes({0xAE, 0x42, 0x60, 0x82});
    // Data and checksum are all filled with 1, which is no valid header. The whole PNG still
    // passes, so only the signature and IEND are being judged.
    const std::string ihdr = bigEndian32(13) + "IHDR" + std::string(13 + 4, '\1');
    struct Case {
        const char* what;
        std::string name;
        std::string contents;
        std::optional<std::string> message;
    };
    // The neighbouring cases pin the limits. The JPEG end marker must lie in the last 16 bytes: 2
    // + 14 passes, 2 + 15 does not. The movie walk covers 96 boxes: after mdat and 94 free boxes
    // moov is the 96th and is seen, after 95 it is the 97th and is not. The wrapping size is 2^64
    // - 8; added to offset 16 it would give 8, a place inside the file. A bad size ends the walk,
    // so a later moov does not count. Text named .mov shows no mdat, hence no message.
    const std::vector<Case> cases = {
        {"15 bytes are never judged", "a.jpg", std::string(15, '\0'), std::nullopt},
        {"16 zero bytes lack both markers", "a.jpg", std::string(16, '\0'), jpegMessage},
        {"FF D8 FE is not a start marker", "b.jpeg", bytes({0xFF, 0xD8, 0xFE}) + std::string(20, 'x') + eoi, jpegMessage},
        {"whole JPEG", "c.JPG", soi + std::string(30, 'x') + eoi, std::nullopt},
        {"14 bytes after the end marker", "d.jpg", soi + std::string(30, 'x') + eoi + std::string(14, 'z'), std::nullopt},
        {"15 bytes after the end marker", "e.jpg", soi + std::string(30, 'x') + eoi + std::string(15, 'z'), jpegMessage},
        {"whole PNG", "a.png", pngSignature + ihdr + iend, std::nullopt},
        {"PNG cut before IEND", "b.png", pngSignature + ihdr, pngMessage},
        {"other bytes named .png", "c.png", std::string(40, 'T'), pngMessage},
        {"ftyp, mdat, moov ending at the end", "a.mp4", box("ftyp", 24) + box("mdat", 64) + box("moov", 40), std::nullopt},
        {"ftyp and mdat only", "b.mp4", box("ftyp", 24) + box("mdat", 64), movieMessage},
        {"mdat claims more than the file", "c.mov",
         box("ftyp", 24) + bigEndian32(1'000'000) + "mdat" + std::string(100, '\0'), movieMessage},
        {"text named .mov", "d.mov", std::string(200, 'a'), std::nullopt},
        {"moov after 95 boxes is seen", "e.m4v", box("mdat", 8) + boxes(94, "free") + box("moov", 16), std::nullopt},
        {"moov after 96 boxes is not", "f.m4v", box("mdat", 8) + boxes(95, "free") + box("moov", 16), movieMessage},
        {"64-bit size past the end", "g.mp4", box("mdat", 16) + largeBox("skip", 1ull << 40) + box("moov", 16),
         movieMessage},
        {"64-bit size that wraps", "h.mp4", box("mdat", 16) + largeBox("skip", ~0ull - 7) + box("moov", 16),
         movieMessage},
        {"size below 8", "i.mp4", box("mdat", 16) + bigEndian32(4) + "free" + box("moov", 16), movieMessage},
        {"other extensions are not tested", "a.gif", std::string(64, '\0'), std::nullopt},
    };
    FixtureHome fixture;
    for (const Case& c : cases) {
        const std::string path = fixture.root() + "/" + c.name;
        // Each case is judged right after it is written, because the first two share the name
        // a.jpg.
        plant(path, c.contents);
        EXPECT_EQ(check(path), c.message) << c.what;
    }
}

TEST(MediaCorruption, MessagesFollowTheLanguage) {
    FixtureHome fixture;  // the language choice is stored in the fixture's configuration folder
    plant(fixture.root() + "/a.jpg", std::string(16, '\0'));
    plant(fixture.root() + "/a.png", std::string(16, '\0'));
    // A complete 16-byte media box, then four bytes, too few for another box header: mdat is seen
    // and moov is not.
    plant(fixture.root() + "/a.mp4", box("mdat", 16) + std::string(4, '\0'));
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::tr);
    EXPECT_EQ(check(fixture.root() + "/a.jpg"), "Hasarlı JPEG (eksik SOI/EOI — Medya Onarım Lab ile onarılabilir)");
    EXPECT_EQ(check(fixture.root() + "/a.png"), "Hasarlı PNG (eksik başlık/IEND — Medya Onarım Lab ile onarılabilir)");
    EXPECT_EQ(check(fixture.root() + "/a.mp4"), "`moov` atomu eksik yarım MP4/MOV — Medya Onarım Lab ile onarılabilir");
    // The choice is static and outlives this test's objects, and the other tests expect English.
    // The checks above are EXPECT, not ASSERT, so a failed one still reaches this line.
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::en);
    EXPECT_EQ(check(fixture.root() + "/a.jpg"), jpegMessage);
}

TEST(MediaCorruption, OnlyARegularFileIsReadNeverAFifoOrALink) {
    FixtureHome fixture;
    const std::string fifo = fixture.root() + "/stream.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A FIFO opened for reading would block until a writer came; the test must return at once.
    const auto started = std::chrono::steady_clock::now();
    // The claimed 4096 bytes are well above the 16-byte minimum, so the empty result cannot come
    // from the size.
    EXPECT_EQ(FolderRescueScanner::detectMediaCorruption(fifo, "jpg", 4096), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    // 64 zero bytes would give the JPEG message if the link were followed, so an empty result
    // shows that it was not.
    plant(fixture.root() + "/zeros.bin", std::string(64, '\0'));
    std::filesystem::create_symlink(fixture.root() + "/zeros.bin", fixture.root() + "/link.jpg");
    EXPECT_EQ(FolderRescueScanner::detectMediaCorruption(fixture.root() + "/link.jpg", "jpg", 64), std::nullopt);
    EXPECT_EQ(FolderRescueScanner::detectMediaCorruption(fixture.root() + "/missing.jpg", "jpg", 64), std::nullopt);
}

// `head -c count file` into `cut`.
void cutShort(const std::string& file, std::int64_t count, const std::string& cut) {
    const auto result = runProgram({"head", "-c", std::to_string(count), file});
    // ASSERT_EQ needs a function returning void, and it leaves only this helper: the calling test
    // goes on.
    ASSERT_EQ(result.exitCode, 0);
    lumbra::testing::writeFile(cut, result.out);
}

TEST(MediaCorruption, ImageMagickPicturesWholeAndCut) {
    if (!std::filesystem::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick is not installed (scripts/deps/rescue.txt)";
    FixtureHome fixture;
    for (const std::string extension : {"jpg", "png"}) {
        const std::string whole = fixture.root() + "/whole." + extension;
        ASSERT_EQ(runProgram({"convert", "-size", "64x48", "plasma:fractal", "-seed", "7", whole}).exitCode, 0);
        EXPECT_EQ(check(whole), std::nullopt) << extension;
        const std::string cut = fixture.root() + "/cut." + extension;
        // Half the file keeps the start marker or signature and loses the end, so one missing end
        // is enough for the message.
        cutShort(whole, static_cast<std::int64_t>(std::filesystem::file_size(whole)) / 2, cut);
        EXPECT_EQ(check(cut), extension == "jpg" ? jpegMessage : pngMessage);
    }
}

TEST(MediaCorruption, FfmpegMoviesDefaultAndFastStart) {
    if (!lumbra::testing::haveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed (scripts/deps/rescue.txt)";
    FixtureHome fixture;
    const std::string plain = fixture.root() + "/plain.mp4";
    const std::string fastStart = fixture.root() + "/faststart.mp4";
    for (const auto& [output, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {plain, {}}, {fastStart, {"-movflags", "+faststart"}}}) {
        std::vector<std::string> command = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi",
                                            "-i", "testsrc=size=64x48:rate=10", "-t", "1", "-c:v", "mpeg4"};
        // ffmpeg applies options to the output named after them, so the extra ones must go in
        // before the path.
        command.insert(command.end(), extra.begin(), extra.end());
        command.push_back(output);
        ASSERT_EQ(runProgram(command).exitCode, 0);
        EXPECT_EQ(check(output), std::nullopt) << output;
    }
    // The default layout writes the movie box last: a cut file has media data and no movie box.
    cutShort(plain, static_cast<std::int64_t>(std::filesystem::file_size(plain)) / 2, fixture.root() + "/plain-cut.mp4");
    EXPECT_EQ(check(fixture.root() + "/plain-cut.mp4"), movieMessage);
    // +faststart puts the movie box first, so a cut file still shows it: only positive evidence counts.
    cutShort(fastStart, static_cast<std::int64_t>(std::filesystem::file_size(fastStart)) / 2,
             fixture.root() + "/faststart-cut.mp4");
    EXPECT_EQ(check(fixture.root() + "/faststart-cut.mp4"), std::nullopt);
}

}  // namespace
