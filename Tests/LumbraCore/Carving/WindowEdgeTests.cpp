// Files made by their own tools, placed so that they start shortly before the
// end of a scan window on a card of several windows: the end rule reads the
// rest of the file past the window's bytes, from the source. Each copy is
// listed as the same file placed mid-window is: whole, at the same length and
// with the same grade.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using carving_test::Bytes;
using carving_test::readFile;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;
constexpr std::uint64_t step = FileCarvingEngine::windowStepBytes;

// How far before a window's end a copy starts: inside the window's overlap,
// a sector in, past a ZIP member's first read, and a whole read before it.
constexpr std::uint64_t beforeTheEnd[] = {1, 8 * KiB, 100 * KiB, 256 * KiB};
// The copy every placed copy is compared with starts here, mid-window.
constexpr std::uint64_t midWindow = 512 * KiB;

struct Made {
    std::string name;
    std::string extension;
    Bytes bytes;
};

// `command` run with `output` as its last argument: the file it wrote, or
// empty when the tool is missing or fails.
Bytes madeBy(std::vector<std::string> command, const std::filesystem::path& output) {
    if (!testsupport::toolExists(command.front())) return {};
    command.push_back(output.string());
    if (testsupport::runTool(command) != 0) return {};
    return readFile(output);
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    carving_test::writeFile(path, carving_test::text(text));
}

// Text that deflates to about half its size: a deflated member still runs
// past the largest distance from a window's end.
std::string hexNoise(std::size_t bytes, std::uint32_t seed) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : carving_test::randomBytes(bytes / 2, seed)) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The archives: Info-ZIP's, of the members an office suite, an e-book tool
// or a JDK writes, each stored and deflated.
std::vector<Made> archives(const testsupport::ScratchFolder& folder) {
    if (!testsupport::toolExists("zip")) return {};
    struct Kind {
        std::string name, extension;
        std::vector<std::pair<std::string, std::string>> members;
    };
    const std::string large = hexNoise(600 * KiB, 5);
    const std::vector<Kind> kinds = {
        {"ZIP", "zip", {{"notes.txt", "a short member first\n"}, {"large.txt", large}}},
        {"DOCX",
         "docx",
         {{"[Content_Types].xml", "<Types/>"},
          {"_rels/.rels", "<Relationships/>"},
          {"word/document.xml", "<w:document>" + large + "</w:document>"}}},
        {"XLSX",
         "xlsx",
         {{"[Content_Types].xml", "<Types/>"},
          {"_rels/.rels", "<Relationships/>"},
          {"xl/workbook.xml", "<workbook/>"},
          {"xl/sharedStrings.xml", "<sst>" + large + "</sst>"}}},
        {"EPUB",
         "epub",
         {{"mimetype", "application/epub+zip"},
          {"META-INF/container.xml", "<container/>"},
          {"OEBPS/chapter.xhtml", "<html>" + large + "</html>"}}},
        {"JAR", "zip", {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"}, {"data/large.bin", large}}},
    };
    std::vector<Made> made;
    for (const Kind& kind : kinds) {
        for (const bool stored : {true, false}) {
            const std::string label = kind.name + (stored ? ", stored" : ", deflated");
            const auto members = folder / (label + " members");
            std::vector<std::string> command = {"sh", "-c", "cd \"$0\" && exec zip -q -X \"$@\"",
                                                members.string()};
            if (stored) command.push_back("-0");
            const auto archive = folder / (label + "." + kind.extension);
            command.push_back(archive.string());
            for (const auto& [name, content] : kind.members) {
                writeText(members / name, content);
                command.push_back(name);
            }
            if (testsupport::runTool(command) != 0) return {};
            made.push_back({"Info-ZIP " + label, kind.extension, readFile(archive)});
        }
    }
    return made;
}

// The other files whose end rules read through the window, each from its own
// tool; a file whose tool is missing is left out (scripts/deps/test.txt).
std::vector<Made> others(const testsupport::ScratchFolder& folder) {
    auto path = [&](const std::string& name) { return folder / name; };
    const std::vector<std::string> ffmpeg = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
    auto plus = [](std::vector<std::string> first, const std::vector<std::string>& more) {
        first.insert(first.end(), more.begin(), more.end());
        return first;
    };
    const std::vector<std::string> clip =
        plus(ffmpeg, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "3"});
    auto noise = [&](const char* seconds) {
        return plus(ffmpeg, {"-f", "lavfi", "-i", "anoisesrc=r=44100:a=0.5:seed=7", "-ac", "2", "-t", seconds});
    };
    const Bytes photo = madeBy({"convert", "-seed", "4", "-size", "640x480", "xc:", "+noise", "Random", "-quality",
                                "90"},
                               path("photo.jpg"));
    Bytes cabinet;
    if (!photo.empty() && testsupport::toolExists("gcab")) {
        carving_test::writeFile(path("more.bin"), carving_test::randomBytes(300 * KiB, 8));
        if (testsupport::runTool({"gcab", "-c", "-n", path("stored.cab").string(), path("photo.jpg").string(),
                                  path("more.bin").string()}) == 0)
            cabinet = readFile(path("stored.cab"));
    }
    std::vector<Made> made = {
        {"PDF (img2pdf)", "pdf", photo.empty() ? Bytes{} : madeBy({"img2pdf", path("photo.jpg").string(), "-o"},
                                                                  path("photo.pdf"))},
        {"MJPEG AVI (ffmpeg)", "avi", madeBy(plus(clip, {"-c:v", "mjpeg", "-q:v", "3", "-f", "avi"}), path("clip.avi"))},
        {"stored cabinet (gcab)", "cab", cabinet},
        {"raw PSD (ImageMagick)", "psd",
         madeBy({"convert", "-seed", "3", "-size", "500x400", "xc:", "+noise", "Random", "-compress", "None"},
                path("raw.psd"))},
        {"TIFF (ImageMagick)", "tif",
         madeBy({"convert", "-seed", "6", "-size", "420x320", "xc:", "+noise", "Random", "-compress", "None"},
                path("noise.tif"))},
        {"JPEG (ImageMagick)", "jpg", photo},
        {"MP4 (ffmpeg)", "mp4", madeBy(plus(clip, {"-c:v", "mpeg4", "-q:v", "2", "-f", "mp4"}), path("clip.mp4"))},
        {"Matroska (ffmpeg)", "mkv",
         madeBy(plus(clip, {"-c:v", "mpeg4", "-q:v", "2", "-f", "matroska"}), path("clip.mkv"))},
        {"Ogg Vorbis (ffmpeg)", "ogg", madeBy(plus(noise("12"), {"-c:a", "libvorbis", "-q:a", "8", "-f", "ogg"}),
                                              path("noise.ogg"))},
        {"FLAC (ffmpeg)", "flac", madeBy(plus(noise("4"), {"-c:a", "flac", "-f", "flac"}), path("noise.flac"))},
        {"WAV (ffmpeg)", "wav", madeBy(plus(noise("4"), {"-c:a", "pcm_s16le", "-f", "wav"}), path("noise.wav"))},
    };
    std::erase_if(made, [](const Made& file) {
        if (file.bytes.empty()) std::printf("[ SKIPPED  ] %s: its tool is missing\n", file.name.c_str());
        return file.bytes.empty();
    });
    return made;
}

// A card of `size` bytes holding `bytes` at each of `offsets`, zeros (holes)
// between them; the items its scan lists, by where they start. Copies of one
// file are all listed.
std::map<std::uint64_t, RecoverableFileItem> carveCopies(const std::filesystem::path& path, const Bytes& bytes,
                                                        const std::vector<std::uint64_t>& offsets, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    for (const std::uint64_t offset : offsets)
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    std::map<std::uint64_t, RecoverableFileItem> byOffset;
    for (RecoverableFileItem& item : FileCarvingEngine().scan(path.string(), std::nullopt, 0, std::nullopt,
                                                              carving_test::everyCategory(), false, 64, false))
        byOffset.emplace(item.byteOffset, std::move(item));
    return byOffset;
}

TEST(WindowEdge, AFileStartingBeforeAWindowsEndIsListedAsItIsMidWindow) {
    testsupport::ScratchFolder folder;
    std::vector<Made> files = archives(folder);
    if (files.empty()) GTEST_SKIP() << "Info-ZIP's zip is not installed (scripts/deps/test.txt)";
    for (Made& file : others(folder)) files.push_back(std::move(file));
    for (const Made& file : files) {
        SCOPED_TRACE(file.name);
        // Each copy reaches past the window it starts in, and no copy reaches
        // the next one.
        ASSERT_GT(file.bytes.size(), 260 * KiB + FileCarvingEngine::windowOverlapBytes);
        ASSERT_LT(file.bytes.size(), step - midWindow - beforeTheEnd[3]);
        std::vector<std::uint64_t> offsets = {midWindow};
        for (std::size_t k = 0; k < std::size(beforeTheEnd); ++k) offsets.push_back((k + 1) * step - beforeTheEnd[k]);
        const auto byOffset =
            carveCopies(folder / "card.img", file.bytes, offsets, (std::size(beforeTheEnd) + 1) * step + 2 * MiB);
        const auto mid = byOffset.find(midWindow);
        ASSERT_NE(mid, byOffset.end()) << "not listed mid-window";
        EXPECT_EQ(mid->second.fileExtension, file.extension);
        EXPECT_EQ(mid->second.byteLength, static_cast<std::int64_t>(file.bytes.size()));
        EXPECT_EQ(mid->second.integrity, RescueIntegrity::excellent);
        for (std::size_t k = 0; k < std::size(beforeTheEnd); ++k) {
            SCOPED_TRACE(std::to_string(beforeTheEnd[k]) + " bytes before a window's end");
            const auto copy = byOffset.find(offsets[k + 1]);
            ASSERT_NE(copy, byOffset.end()) << "not listed";
            EXPECT_EQ(copy->second.fileExtension, mid->second.fileExtension);
            EXPECT_EQ(copy->second.byteLength, mid->second.byteLength);
            EXPECT_EQ(copy->second.integrity, mid->second.integrity);
        }
    }
}

}  // namespace
}  // namespace lumbra
