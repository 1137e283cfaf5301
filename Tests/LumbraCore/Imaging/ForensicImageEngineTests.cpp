#include <gtest/gtest.h>

#include "IvraKit/Localization/IvraLanguage.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "LumbraCore/Engine/FileCarvingError.hpp"
#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Support/FaultFs.hpp"

namespace {

using lumbra::FileCarvingError;
using lumbra::ForensicBadBlockRange;
using lumbra::ForensicCloneError;
using lumbra::ForensicCloneProgress;
using lumbra::ForensicImageEngine;
using lumbra::ForensicImageMap;
using lumbra::RecoverySafetyError;
using lumbra::testing::ScratchFolder;
using Ranges = std::vector<ForensicBadBlockRange>;

constexpr int fastBlock = 1'048'576;
constexpr int retryBlock = 4096;
constexpr std::uint64_t MiB = 1'048'576;

std::string randomBytes(std::size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

std::string makeSource(const ScratchFolder& folder, std::size_t count, const std::string& name = "source.img") {
    const std::string path = folder.file(name);
    lumbra::testing::writeFile(path, randomBytes(count, static_cast<unsigned>(count)));
    return path;
}

ForensicImageMap readMap(const std::string& imagePath) {
    return lumbra::decodeForensicImageMap(lumbra::testing::readFile(lumbra::forensicMapPath(imagePath)));
}

/// Image equals source outside `bad`, and holds zeros inside it.
void expectImageMatches(const std::string& source, const std::string& image, const Ranges& bad) {
    const std::string expected = lumbra::testing::readFile(source);
    std::string actual = lumbra::testing::readFile(image);
    ASSERT_EQ(actual.size(), expected.size());
    std::string patched = expected;
    for (const auto& range : bad) {
        EXPECT_EQ(actual.substr(range.offset, range.length), std::string(range.length, '\0'))
            << "bad range at " << range.offset;
        patched.replace(range.offset, range.length, std::string(range.length, '\0'));
    }
    EXPECT_TRUE(actual == patched) << "image differs from the source outside the bad ranges";
}

std::string shaOf(const std::string& path) { return lumbra::testing::referenceSha256(path).value_or("?"); }

// ---------------------------------------------------------------------------
// A clone in a child process, where LD_PRELOAD can put the read/write fault
// shim under it. The parent re-runs this test binary with the test below.

constexpr const char* childSourceVariable = "LUMBRA_CLONE_CHILD_SOURCE";
constexpr const char* childOutputVariable = "LUMBRA_CLONE_CHILD_OUTPUT";
constexpr const char* childResumeVariable = "LUMBRA_CLONE_CHILD_RESUME";  ///< set: resume the output's map instead

TEST(ForensicCloneChild, DISABLED_ClonesWhatTheParentAsks) {
    const char* source = std::getenv(childSourceVariable);
    const char* output = std::getenv(childOutputVariable);
    if (!source || !output) GTEST_SKIP() << "runs only as the child of a fault-injection test";
    std::string outcome = "ok";
    try {
        if (std::getenv(childResumeVariable))
            ForensicImageEngine().resumeBadBlocks(lumbra::forensicMapPath(output), std::nullopt, retryBlock);
        else
            ForensicImageEngine().cloneImage(source, std::nullopt, output, fastBlock, retryBlock, true);
    } catch (const ForensicCloneError& error) {
        outcome = "writeFailed:" + std::to_string(error.errnoValue()) + ":" + error.path();
    } catch (const std::exception& error) {
        outcome = std::string("error:") + error.what();
    }
    std::cout << "CLONE-OUTCOME " << outcome << "\n";
}

struct FaultShim {
    std::string library;  ///< empty when no C compiler could build it
};

FaultShim buildShim(const ScratchFolder& folder) { return {lumbra::testing::buildFaultShim(folder)}; }

using lumbra::testing::selfExecutable;

std::string cloneInChild(const std::string& source, const std::string& output,
                         std::map<std::string, std::string> environment) {
    environment[childSourceVariable] = source;
    environment[childOutputVariable] = output;
    // In a sanitizer build the shim is preloaded ahead of the ASan runtime, which it tolerates.
    environment["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    const auto result = lumbra::testing::runProgram(
        {selfExecutable(), "--gtest_also_run_disabled_tests", "--gtest_filter=ForensicCloneChild.*"}, environment);
    const auto at = result.out.find("CLONE-OUTCOME ");
    if (at == std::string::npos) return "no outcome";
    const auto end = result.out.find('\n', at);
    return result.out.substr(at + 14, end - at - 14);
}

std::string rangesText(const Ranges& ranges) {
    std::string text;
    for (const auto& range : ranges)
        text += (text.empty() ? "" : ",") + std::to_string(range.offset) + ":" + std::to_string(range.length);
    return text;
}

/// ddrescue's map: the bytes in finished ("+") blocks.
std::uint64_t ddrescueRescuedBytes(const std::string& mapText) {
    std::istringstream lines(mapText);
    std::string line;
    std::uint64_t rescued = 0;
    int dataLine = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (dataLine++ == 0) continue;  // the current-position line
        std::istringstream fields(line);
        std::string position, size, status;
        fields >> position >> size >> status;
        if (status == "+") rescued += std::stoull(size, nullptr, 0);
    }
    return rescued;
}

TEST(ForensicImaging, UnreadableRangesAreMappedAtRetryGranularityAndResumeCompletesTheImage) {
    ScratchFolder folder;
    const FaultShim shim = buildShim(folder);
    if (shim.library.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    const std::uint64_t total = 8 * MiB + 3000;
    const std::string source = makeSource(folder, total);
    const Ranges faults = {{MiB + 8192, 4096}, {3 * MiB, 12288}, {8 * MiB - 4096, 4096}, {8 * MiB, 3000}};
    const std::map<std::string, std::string> environment = {
        {"LD_PRELOAD", shim.library}, {"LUMBRA_EIO_PATH", source}, {"LUMBRA_EIO_RANGES", rangesText(faults)}};

    const std::string image = folder.file("out/clone.img");
    ASSERT_EQ(cloneInChild(source, image, environment), "ok");
    const ForensicImageMap map = readMap(image);
    // Adjacent unreadable retry blocks are one range of the map.
    const Ranges expected = {{MiB + 8192, 4096}, {3 * MiB, 12288}, {8 * MiB - 4096, 7096}};
    EXPECT_EQ(map.badRanges, expected);
    EXPECT_EQ(map.badBytes, 4096u * 5 + 3000);
    EXPECT_EQ(map.rescuedBytes + map.badBytes, total);
    EXPECT_EQ(map.totalBytes, total);
    EXPECT_EQ(map.sha256, lumbra::testing::referenceSha256(image));
    expectImageMatches(source, image, expected);

    // Resume with the disk healed: every bad range reads now.
    const ForensicImageMap resumed =
        ForensicImageEngine().resumeBadBlocks(lumbra::forensicMapPath(image), std::nullopt, retryBlock);
    EXPECT_TRUE(resumed.badRanges.empty());
    EXPECT_EQ(resumed.rescuedBytes, total);
    EXPECT_EQ(resumed.startedAt, map.startedAt);
    EXPECT_EQ(resumed.sha256, lumbra::testing::referenceSha256(source));
    EXPECT_EQ(readMap(image), resumed);

    // GNU ddrescue under the same faults rescues as many bytes.
    if (!lumbra::testing::haveProgram("ddrescue")) GTEST_SKIP() << "GNU ddrescue is not installed";
    const std::string rescueImage = folder.file("ddrescue.img");
    const std::string rescueMap = folder.file("ddrescue.map");
    lumbra::testing::runProgram({"ddrescue", "-q", source, rescueImage, rescueMap}, environment);
    EXPECT_EQ(ddrescueRescuedBytes(lumbra::testing::readFile(rescueMap)), map.rescuedBytes);
}

TEST(ForensicImaging, AnUnreadableSourceGivesAnAllZeroImageWithOneRangeForAllOfIt) {
    ScratchFolder folder;
    const FaultShim shim = buildShim(folder);
    if (shim.library.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    const std::uint64_t total = 64 * 1024 + 100;
    const std::string source = makeSource(folder, total);
    const std::string image = folder.file("dead.img");
    ASSERT_EQ(cloneInChild(source, image,
                           {{"LD_PRELOAD", shim.library},
                            {"LUMBRA_EIO_PATH", source},
                            {"LUMBRA_EIO_RANGES", "0:" + std::to_string(total)}}),
              "ok");
    const ForensicImageMap map = readMap(image);
    EXPECT_EQ(map.rescuedBytes, 0u);
    EXPECT_EQ(map.badRanges, (Ranges{{0, total}}));
    EXPECT_EQ(lumbra::testing::readFile(image), std::string(total, '\0'));
    EXPECT_EQ(map.sha256, lumbra::testing::referenceSha256(image));
}

TEST(ForensicImaging, AWriteFailureLeavesAMapThatResumeCanFinish) {
    ScratchFolder folder;
    const FaultShim shim = buildShim(folder);
    if (shim.library.empty()) GTEST_SKIP() << "no C compiler to build the write-fault shim";
    const std::uint64_t total = 5 * MiB;
    const std::string source = makeSource(folder, total);
    const std::string image = folder.file("full.img");
    const std::string outcome = cloneInChild(
        source, image, {{"LD_PRELOAD", shim.library}, {"LUMBRA_ENOSPC_PATH", image}, {"LUMBRA_ENOSPC_AFTER", "2097152"}});
    EXPECT_EQ(outcome, "writeFailed:" + std::to_string(ENOSPC) + ":" + image);
    const ForensicImageMap map = readMap(image);
    EXPECT_EQ(map.rescuedBytes, 2 * MiB);
    // The block whose write failed was read, but is not in the image: it is to be read again.
    EXPECT_TRUE(map.badRanges.empty());
    EXPECT_EQ(map.pendingRanges, (Ranges{{2 * MiB, 3 * MiB}}));
    EXPECT_FALSE(map.sha256);
    EXPECT_EQ(std::filesystem::file_size(image), total);

    const ForensicImageMap resumed =
        ForensicImageEngine().resumeBadBlocks(lumbra::forensicMapPath(image), std::nullopt, retryBlock);
    EXPECT_TRUE(resumed.badRanges.empty());
    EXPECT_EQ(resumed.rescuedBytes, total);
    EXPECT_EQ(resumed.sha256, lumbra::testing::referenceSha256(source));
}

// A map counts as read only what the image holds on the disk: when the
// image cannot be flushed, the map stays the one stored before, and the
// failure is a write failure of the image.
TEST(ForensicImaging, AFailedFlushIsAWriteFailureAndLeavesTheMapOfWhatWasFlushed) {
    ScratchFolder folder;
    const FaultShim shim = buildShim(folder);
    if (shim.library.empty()) GTEST_SKIP() << "no C compiler to build the flush-fault shim";
    const std::uint64_t total = 3 * MiB + 500;
    const std::string source = makeSource(folder, total);
    const std::string image = folder.file("unflushed.img");
    const std::string failedFlush = "writeFailed:" + std::to_string(EIO) + ":" + image;
    const auto expectNothingCounted = [&] {
        const ForensicImageMap map = readMap(image);
        EXPECT_FALSE(map.sha256);
        EXPECT_EQ(map.rescuedBytes, 0u);
        EXPECT_TRUE(map.badRanges.empty());
        EXPECT_EQ(map.pendingRanges, (Ranges{{0, total}}));
    };

    // A clone whose every block reads, then one with a bad block: the map
    // stays the one written as each started.
    EXPECT_EQ(cloneInChild(source, image, {{"LD_PRELOAD", shim.library}, {"LUMBRA_FSYNC_EIO_PATH", image}}),
              failedFlush);
    expectNothingCounted();
    EXPECT_EQ(cloneInChild(source, image,
                           {{"LD_PRELOAD", shim.library},
                            {"LUMBRA_EIO_PATH", source},
                            {"LUMBRA_EIO_RANGES", "1048576:4096"},
                            {"LUMBRA_FSYNC_EIO_PATH", image}}),
              failedFlush);
    expectNothingCounted();
    // A resume whose flushes fail leaves the map it found.
    EXPECT_EQ(cloneInChild(source, image,
                           {{"LD_PRELOAD", shim.library}, {"LUMBRA_FSYNC_EIO_PATH", image}, {childResumeVariable, "1"}}),
              failedFlush);
    expectNothingCounted();

    const ForensicImageMap done =
        ForensicImageEngine().resumeBadBlocks(lumbra::forensicMapPath(image), std::nullopt, retryBlock);
    EXPECT_EQ(done.rescuedBytes, total);
    EXPECT_EQ(done.sha256, lumbra::testing::referenceSha256(source));
    EXPECT_EQ(lumbra::testing::readFile(image), lumbra::testing::readFile(source));
}

TEST(ForensicImaging, AReadableSourceIsCopiedAndHashedInOnePass) {
    ScratchFolder folder;
    const std::uint64_t total = 3 * MiB + 1234;
    const std::string source = makeSource(folder, total);
    const std::string image = folder.file("nested/deeper/copy.img");
    std::vector<ForensicCloneProgress> reports;
    const ForensicImageMap map = ForensicImageEngine().cloneImage(
        source, std::nullopt, image, 1000, 100, true, {}, [&](const ForensicCloneProgress& p) { reports.push_back(p); });
    EXPECT_TRUE(map.badRanges.empty());
    EXPECT_EQ(map.badBytes, 0u);
    EXPECT_EQ(map.rescuedBytes, total);
    EXPECT_EQ(map.sha256, lumbra::testing::referenceSha256(source));
    EXPECT_EQ(lumbra::testing::readFile(image), lumbra::testing::readFile(source));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().bytesProcessed, total);
    EXPECT_EQ(reports.back().passLabel, "Pass 1: Fast Sector Copy");
    EXPECT_DOUBLE_EQ(reports.back().fractionCompleted(), 1.0);

    // The map file: sorted keys, escaped slashes, beside the image.
    const std::string text = lumbra::testing::readFile(image + ".lumbra.map.json");
    std::vector<std::size_t> positions;
    for (const char* key : {"\"badBytes\"", "\"badRanges\"", "\"outputImagePath\"", "\"rescuedBytes\"", "\"sha256\"",
                            "\"sourcePath\"", "\"startedAt\"", "\"totalBytes\"", "\"updatedAt\""})
        positions.push_back(text.find(key));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()) && positions.back() != std::string::npos) << text;
    EXPECT_NE(text.find("\\/nested\\/deeper\\/copy.img"), std::string::npos);
    EXPECT_EQ(readMap(image), map);

    // Cloning again over an existing regular image replaces it.
    lumbra::testing::writeFile(image, std::string(10 * MiB, 'x'));
    ForensicImageEngine().cloneImage(source, std::nullopt, image, fastBlock, retryBlock, false);
    EXPECT_EQ(std::filesystem::file_size(image), total);
}

TEST(ForensicImaging, AMapThatCannotBeWrittenIsReported) {
    ScratchFolder folder;
    const std::string source = makeSource(folder, 64 * 1024);
    const std::string image = folder.file("blocked.img");
    lumbra::testing::writeFile(image, "an earlier image");
    // A folder where the map belongs: the rename that would put it there fails.
    std::filesystem::create_directory(lumbra::forensicMapPath(image));
    try {
        ForensicImageEngine().cloneImage(source, std::nullopt, image, fastBlock, retryBlock, true);
        ADD_FAILURE() << "the lost map was not reported";
    } catch (const ForensicCloneError& error) {
        EXPECT_EQ(error.kind(), ForensicCloneError::Kind::writeFailed);
        EXPECT_EQ(error.path(), lumbra::forensicMapPath(image));
    }
    // Refused as the clone starts: a clone that could not keep its map is not begun.
    EXPECT_EQ(lumbra::testing::readFile(image), "an earlier image");
}

// A full destination is the common write failure: its reason reads in the message's language.
TEST(ForensicImaging, AWriteFailureWordsItsReasonInTheInterfaceLanguage) {
    for (const auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
        ivra::IvraLanguage::setCurrent(language);
        const std::string message = ForensicCloneError::writeFailed("/media/u/BACKUP/card.img", ENOSPC).what();
        ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::en);
        EXPECT_EQ(message, language == ivra::IvraLanguage::tr
                               ? "Adli disk imajı yazılırken hata oluştu (/media/u/BACKUP/card.img): Aygıtta yer "
                                 "kalmadı. Hedef diskteki boş alanı kontrol edin."
                               : "Failed writing forensic image (/media/u/BACKUP/card.img): No space left on device. "
                                 "Check free disk space on the destination volume.");
    }
}

TEST(ForensicImaging, OutputsThatCouldHarmTheSourceAreRefusedWhateverTheGuardSetting) {
    ScratchFolder folder;
    const std::string source = makeSource(folder, 256 * 1024, "card.img");
    const std::string sourceDigest = shaOf(source);
    const std::string other = folder.file("other.bin");
    lumbra::testing::writeFile(other, "keep me");
    const std::string sourceMap = source + ".lumbra.map.json";
    lumbra::testing::writeFile(sourceMap, "{\"keep\" : true}");
    ASSERT_EQ(symlink(source.c_str(), folder.file("link-to-source.img").c_str()), 0);
    ASSERT_EQ(link(source.c_str(), folder.file("hard-link.img").c_str()), 0);
    ASSERT_EQ(symlink(other.c_str(), folder.file("link-to-other.img").c_str()), 0);
    ASSERT_EQ(mkfifo(folder.file("pipe.img").c_str(), 0600), 0);
    std::filesystem::create_directory(folder.file("folder.img"));
    // A source whose name is another image's map: cloning to that image would
    // replace the source with the new map.
    const std::string mapNamedSource = makeSource(folder, 8192, "victim.img.lumbra.map.json");
    const std::string mapNamedDigest = shaOf(mapNamedSource);

    struct Case {
        const char* name;
        std::string source, output;
        RecoverySafetyError::Kind kind;
    };
    using Kind = RecoverySafetyError::Kind;
    const Case cases[] = {
        {"the source itself", source, source, Kind::destinationInsideSourceDirectory},
        {"a symbolic link to the source", source, folder.file("link-to-source.img"), Kind::destinationInsideSourceDirectory},
        {"a hard link to the source", source, folder.file("hard-link.img"), Kind::destinationInsideSourceDirectory},
        {"the source's map", source, sourceMap, Kind::destinationInsideSourceDirectory},
        {"an image whose map is the source", mapNamedSource, folder.file("victim.img"), Kind::destinationInsideSourceDirectory},
        {"a symbolic link elsewhere", source, folder.file("link-to-other.img"), Kind::destinationNotWritable},
        {"a named pipe", source, folder.file("pipe.img"), Kind::destinationNotWritable},
        {"a folder", source, folder.file("folder.img"), Kind::destinationNotWritable},
    };
    for (const Case& c : cases) {
        for (bool guard : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (guard ? " (guard on)" : " (guard off)"));
            try {
                ForensicImageEngine().cloneImage(c.source, std::nullopt, c.output, fastBlock, retryBlock, guard);
                ADD_FAILURE() << "not refused";
            } catch (const RecoverySafetyError& error) {
                if (guard) continue;  // the guard may refuse first, with its own case
                EXPECT_EQ(error.kind(), c.kind) << error.what();
            }
        }
    }
    EXPECT_EQ(shaOf(source), sourceDigest);
    EXPECT_EQ(shaOf(mapNamedSource), mapNamedDigest);
    EXPECT_EQ(lumbra::testing::readFile(other), "keep me");
    EXPECT_EQ(lumbra::testing::readFile(sourceMap), "{\"keep\" : true}");
    EXPECT_TRUE(std::filesystem::is_symlink(folder.file("link-to-other.img")));
}

/// A clone cancelled after `blocks` fast blocks.
ForensicImageMap cancelledClone(const std::string& source, const std::string& image, int blocks) {
    int asked = 0;
    try {
        ForensicImageEngine().cloneImage(source, std::nullopt, image, fastBlock, retryBlock, true,
                                         [&] { return ++asked > blocks; });
        ADD_FAILURE() << "the clone was not cancelled";
    } catch (const FileCarvingError& error) {
        EXPECT_EQ(error.kind(), FileCarvingError::Kind::cancelled);
    }
    return readMap(image);
}

TEST(ForensicImaging, ACancelledCloneOrResumeLeavesAMapOfWhatIsMissing) {
    ScratchFolder folder;
    const std::uint64_t total = 4 * MiB + 512;
    const std::string source = makeSource(folder, total);
    const std::string image = folder.file("cancel.img");
    const ForensicImageMap map = cancelledClone(source, image, 2);
    EXPECT_EQ(map.rescuedBytes, 2 * MiB);
    // What was not read yet is neither rescued nor bad.
    EXPECT_TRUE(map.badRanges.empty());
    EXPECT_EQ(map.badBytes, 0u);
    EXPECT_EQ(map.pendingRanges, (Ranges{{2 * MiB, 2 * MiB + 512}}));
    EXPECT_FALSE(map.sha256);
    EXPECT_EQ(std::filesystem::file_size(image), total);
    expectImageMatches(source, image, map.pendingRanges);

    // A resume cancelled after one block lists the rest as still to be read.
    int asked = 0;
    const std::string mapPath = lumbra::forensicMapPath(image);
    EXPECT_THROW(ForensicImageEngine().resumeBadBlocks(mapPath, std::nullopt, retryBlock, [&] { return ++asked > 1; }),
                 FileCarvingError);
    const ForensicImageMap partly = readMap(image);
    EXPECT_EQ(partly.rescuedBytes, 3 * MiB);
    EXPECT_TRUE(partly.badRanges.empty());
    EXPECT_EQ(partly.pendingRanges, (Ranges{{3 * MiB, MiB + 512}}));
    EXPECT_EQ(partly.startedAt, map.startedAt);

    std::vector<ForensicCloneProgress> reports;
    const ForensicImageMap done = ForensicImageEngine().resumeBadBlocks(
        mapPath, std::nullopt, retryBlock, {}, [&](const ForensicCloneProgress& p) { reports.push_back(p); });
    EXPECT_TRUE(done.badRanges.empty());
    EXPECT_TRUE(done.pendingRanges.empty());
    EXPECT_EQ(done.sha256, lumbra::testing::referenceSha256(source));
    ASSERT_FALSE(reports.empty());
    // Bytes not read before are read in fast blocks, as the clone reads them.
    EXPECT_EQ(reports.back().passLabel, "Pass 1: Fast Sector Copy");
    EXPECT_EQ(reports.back().bytesProcessed, total);

    // A finished map is returned as it is, without touching any file.
    std::filesystem::remove(image);
    EXPECT_EQ(ForensicImageEngine().resumeBadBlocks(mapPath, std::nullopt, retryBlock), done);
    EXPECT_FALSE(std::filesystem::exists(image));
}

TEST(ForensicImaging, ResumeRefusesMapsThatDoNotDescribeTheirImageAndSource) {
    ScratchFolder folder;
    const std::uint64_t total = 2 * MiB + 4096;
    const std::string source = makeSource(folder, total);
    const std::string image = folder.file("resume.img");
    const ForensicImageMap good = cancelledClone(source, image, 1);
    const std::string mapPath = lumbra::forensicMapPath(image);
    const std::string goodText = lumbra::testing::readFile(mapPath);
    const std::string imageDigest = shaOf(image);
    const std::string otherImage = folder.file("other.img");
    lumbra::testing::writeFile(otherImage, std::string(total, 'o'));

    auto edited = [&](auto change) {
        ForensicImageMap map = good;
        change(map);
        return lumbra::encodeForensicImageMap(map);
    };
    auto withoutKey = [&](const std::string& key) {
        auto value = ivra::json::parse(goodText);
        value.erase(key);
        return ivra::json::write(value);
    };
    std::string withFraction = goodText;
    withFraction.insert(withFraction.find('Z', withFraction.find("startedAt")), ".5");
    const auto resized = [](const std::string& path, std::uint64_t size) {
        return [path, size] { std::filesystem::resize_file(path, size); };
    };
    const std::string bareMapPath = folder.file("resume-copy.json");
    struct Case {
        const char* name;
        std::string text;
        std::string path;  ///< where the map is put; the image's own map path when empty
        std::string reason;  ///< what the refusal says after the map's path
        std::function<void()> change = {};  ///< done to the source or the image first, undone after
        std::function<void()> undo = {};
    };
    const Case cases[] = {
        {"not JSON", "{not json", "", ": it is not a map: "},
        {"no updatedAt", withoutKey("updatedAt"), "", ": it is not a map: missing key 'updatedAt'"},
        {"a date with fractions", withFraction, "", "'startedAt': not an ISO-8601 date with whole seconds"},
        {"a copy in another folder", goodText, folder.file("elsewhere/resume.img.lumbra.map.json"),
         "its image was looked for at " + image + ", and what is there is not " + folder.file("elsewhere/resume.img")},
        {"a copy under another name", goodText, bareMapPath,
         bareMapPath + ": a map is read from beside its image, under the image's name followed by .lumbra.map.json"},
        {"another image", edited([&](auto& m) { m.outputImagePath = otherImage; }), "",
         "its image was looked for at " + otherImage + ", and what is there is not " + image},
        {"the source as image", edited([&](auto& m) { m.outputImagePath = source; }), source + ".lumbra.map.json",
         ": its image or the image's map is its source " + source},
        {"a range past the end", edited([&](auto& m) { m.badRanges = {{total - 10, 11}}; }), "",
         ": its bad or pending ranges overlap, are out of order or reach past its totalBytes (" +
             std::to_string(total) + ")"},
        {"a range that overflows", edited([](auto& m) { m.badRanges = {{10, UINT64_MAX - 5}}; }), "",
         ": its bad or pending ranges overlap"},
        {"overlapping ranges", edited([](auto& m) { m.badRanges = {{MiB, 8192}, {MiB + 4096, 4096}}; }), "",
         ": its bad or pending ranges overlap"},
        {"a bad range inside a pending one", edited([](auto& m) { m.badRanges = {{MiB + 4096, 4096}}; }), "",
         ": its bad or pending ranges overlap"},
        {"a pending range past the end", edited([&](auto& m) { m.pendingRanges = {{total - 10, 11}}; }), "",
         ": its bad or pending ranges overlap"},
        // Edited by hand to look finished: nothing pending any more.
        {"pending bytes dropped", edited([](auto& m) { m.pendingRanges.clear(); }), "",
         ": its rescued (1048576), bad (0) and pending (0) bytes do not add up to its totalBytes (" +
             std::to_string(total) + ")"},
        {"more rescued than read", edited([](auto& m) { m.rescuedBytes += 4096; }), "",
         ": its rescued (1052672), bad (0) and pending (" + std::to_string(total - MiB) +
             ") bytes do not add up to its totalBytes"},
        {"a rescued count that wraps", edited([](auto& m) { m.rescuedBytes = UINT64_MAX - 4096; }), "",
         "bytes do not add up to its totalBytes"},
        {"bad bytes that are not its ranges", edited([](auto& m) { m.badBytes = 4096; }), "",
         ": its badBytes (4096) is not the length of its bad ranges (0)"},
        {"a retry position past the end",
         edited([&](auto& m) {
             m.pendingRanges.clear();
             m.badRanges = {{MiB, total - MiB}};
             m.badBytes = total - MiB;
             m.retriedBefore = total + 1;
         }),
         "", ": its retriedBefore lies past its totalBytes"},
        {"a sector retry without a retry position",
         edited([&](auto& m) {
             m.pendingRanges.clear();
             m.badRanges = {{MiB, total - MiB}};
             m.badBytes = total - MiB;
             m.sectorRetriesBefore = MiB + 4096;
         }),
         "", ": its sectorRetriesBefore does not lie after its retriedBefore"},
        {"a source that changed size", goodText, "",
         ": the source " + source + " now measures " + std::to_string(total + 512) + " bytes; the map was made of " +
             std::to_string(total),
         resized(source, total + 512), resized(source, total)},
        {"an image that changed size", goodText, "",
         ": the image is " + std::to_string(total - 1) + " bytes, not the source's " + std::to_string(total),
         resized(image, total - 1), resized(image, total)},
        {"no map there", "", folder.file("absent/resume.img.lumbra.map.json"), ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.path.empty() ? mapPath : c.path;
        if (!c.text.empty()) {
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            lumbra::testing::writeFile(path, c.text);
        }
        if (c.change) c.change();
        try {
            ForensicImageEngine().resumeBadBlocks(path, std::nullopt, retryBlock);
            ADD_FAILURE() << "accepted";
        } catch (const ForensicCloneError& error) {
            EXPECT_EQ(error.kind(), ForensicCloneError::Kind::invalidMapFile);
            EXPECT_EQ(error.path(), path);
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
        if (c.undo) c.undo();
        if (!c.path.empty() && !c.text.empty()) std::filesystem::remove(path);
    }
    // Nothing was written anywhere.
    EXPECT_EQ(shaOf(image), imageDigest);
    EXPECT_EQ(lumbra::testing::readFile(otherImage), std::string(total, 'o'));
    EXPECT_EQ(lumbra::testing::readFile(source), randomBytes(total, static_cast<unsigned>(total)));
    lumbra::testing::writeFile(mapPath, goodText);

    // A map without a digest is valid.
    lumbra::testing::writeFile(mapPath, withoutKey("sha256"));
    EXPECT_TRUE(ForensicImageEngine().resumeBadBlocks(mapPath, std::nullopt, retryBlock).badRanges.empty());
}

TEST(ForensicImaging, DigestsAreComparedIgnoringCase) {
    ScratchFolder folder;
    const std::string path = folder.file("digest.img");
    lumbra::testing::writeFile(path, "abc");
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = digest;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto same = ForensicImageEngine::verifyImageDigest(path, upper);
    EXPECT_TRUE(same.matches);
    EXPECT_EQ(same.actualSHA256, digest);
    const auto empty = ForensicImageEngine::verifyImageDigest(path, "");
    EXPECT_FALSE(empty.matches);
    EXPECT_EQ(empty.actualSHA256, digest);
    const auto missing = ForensicImageEngine::verifyImageDigest(folder.file("none.img"), digest);
    EXPECT_FALSE(missing.matches || missing.actualSHA256);
}

TEST(ForensicImaging, ProgressEstimatesOnlyWhatItCanTrust) {
    ForensicCloneProgress progress;
    progress.totalBytes = 10 * MiB;
    progress.bytesProcessed = 2 * MiB;
    progress.throughputBytesPerSec = 1024;
    EXPECT_FALSE(progress.estimatedRemainingSeconds());
    progress.throughputBytesPerSec = 2 * MiB;
    EXPECT_DOUBLE_EQ(progress.estimatedRemainingSeconds().value_or(-1), 4.0);
    EXPECT_DOUBLE_EQ(progress.fractionCompleted(), 0.2);
    progress.totalBytes = 1'209'600ull * 2048 + 2 * MiB;
    progress.throughputBytesPerSec = 2048;
    EXPECT_FALSE(progress.estimatedRemainingSeconds());
    progress.totalBytes = 0;
    EXPECT_EQ(progress.fractionCompleted(), 0.0);
}

TEST(ForensicImaging, UnopenableAndEmptySourcesAreReported) {
    ScratchFolder folder;
    const std::string empty = folder.file("empty.img");
    lumbra::testing::writeFile(empty, "");
    // An empty file is fully rescued into an empty image.
    const ForensicImageMap map =
        ForensicImageEngine().cloneImage(empty, std::nullopt, folder.file("empty-copy.img"), fastBlock, retryBlock, true);
    EXPECT_EQ(map.totalBytes, 0u);
    EXPECT_EQ(map.rescuePercentage(), 100.0);
    EXPECT_EQ(map.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(std::filesystem::file_size(folder.file("empty-copy.img")), 0u);
    // A folder or a FIFO is no source, and opening the FIFO does not wait for a writer.
    ASSERT_EQ(mkfifo(folder.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(folder.file("folder"));
    for (const auto& [source, reason] : {std::pair{folder.file("folder"), EISDIR}, std::pair{folder.file("pipe"), ENOTBLK}}) {
        try {
            ForensicImageEngine().cloneImage(source, std::nullopt, folder.file("out.img"), fastBlock, retryBlock, true);
            ADD_FAILURE() << "accepted " << source;
        } catch (const FileCarvingError& error) {
            EXPECT_EQ(error.kind(), FileCarvingError::Kind::cannotOpenSource);
            EXPECT_EQ(error.errnoValue(), reason);
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("out.img")));
    try {
        ForensicImageEngine().cloneImage(folder.file("missing.img"), std::nullopt, folder.file("out.img"), fastBlock,
                                         retryBlock, true);
        ADD_FAILURE() << "accepted";
    } catch (const FileCarvingError& error) {
        EXPECT_EQ(error.kind(), FileCarvingError::Kind::cannotOpenSource);
        EXPECT_EQ(error.errnoValue(), ENOENT);
    }
}

// The reads a faultfs log lists, in order: offset, length and whether it failed.
struct LoggedRead {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool failed = false;
};

std::vector<LoggedRead> loggedReads(const std::string& log) {
    std::ifstream lines(log);
    std::vector<LoggedRead> reads;
    LoggedRead read;
    std::string outcome;
    while (lines >> read.offset >> read.length >> outcome) {
        read.failed = outcome == "EIO";
        reads.push_back(read);
    }
    return reads;
}

// An 8 MiB card whose 256 KiB stretch inside its fourth MiB fails, served by
// lumbra-test-faultfs with direct I/O (every read reaches it as asked, and
// is logged). A clone is stopped at a chosen read, then resumed: no read is
// made once the stop was asked, the stopped map tells what was read, what
// failed and what was not read yet, and the resume ends with the image and
// the bad ranges of a clone that was never stopped.
TEST(ForensicImaging, AStoppedCloneStopsAtTheReadUnderWayAndResumesToTheUninterruptedImage) {
    if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *reason;
    ScratchFolder folder;
    const std::uint64_t total = 8 * MiB;
    const std::string card = makeSource(folder, total, "card.img");
    const ForensicBadBlockRange stretch{3 * MiB + 64 * 1024, 256 * 1024};
    const ForensicBadBlockRange failingFastBlock{3 * MiB, MiB};
    const std::string log = folder.file("reads.log");
    std::filesystem::create_directories(folder.file("mnt"));
    lumbra::testsupport::FaultFsOptions options;
    options.directIo = true;
    options.failing = {{stretch.offset, stretch.length}};
    options.log = log;
    const lumbra::testsupport::FaultFsMount mount(card, folder.file("mnt"), options);
    ASSERT_TRUE(mount.ok()) << "lumbra-test-faultfs did not mount";
    const std::string source = mount.file().string();

    const std::string uninterrupted = folder.file("uninterrupted.img");
    const ForensicImageMap expected =
        ForensicImageEngine().cloneImage(source, std::nullopt, uninterrupted, fastBlock, retryBlock, true);
    ASSERT_EQ(expected.badRanges, Ranges{stretch});
    expectImageMatches(card, uninterrupted, {stretch});

    // How many reads were made up to the first one that `isTrigger` picks, or nothing.
    const auto readsUpTo = [](const std::vector<LoggedRead>& reads, const std::function<bool(const LoggedRead&)>& isTrigger) {
        const auto at = std::find_if(reads.begin(), reads.end(), isTrigger);
        return at == reads.end() ? std::optional<std::size_t>() : std::size_t(at - reads.begin()) + 1;
    };
    struct Case {
        const char* name;
        /// The read after which the stop is asked.
        std::function<bool(const LoggedRead&)> trigger;
        Ranges pending;  ///< the pending ranges of the stopped map
    };
    const Case cases[] = {
        {"after the fast block that failed", [](const LoggedRead& r) { return r.failed; }, {{4 * MiB, 4 * MiB}}},
        {"between the sector reads of a retry block that failed",
         [](const LoggedRead& r) { return r.failed && r.length == 512; }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(log, std::ios::trunc);  // the server appends to the file it opened
        const std::string image = folder.file("stopped.img");
        std::optional<std::size_t> readsWhenStopped;
        try {
            ForensicImageEngine().cloneImage(source, std::nullopt, image, fastBlock, retryBlock, true, [&] {
                if (!readsWhenStopped) readsWhenStopped = readsUpTo(loggedReads(log), c.trigger);
                return readsWhenStopped.has_value();
            });
            ADD_FAILURE() << "the clone was not stopped";
        } catch (const FileCarvingError& error) {
            EXPECT_EQ(error.kind(), FileCarvingError::Kind::cancelled);
        }
        ASSERT_TRUE(readsWhenStopped);
        EXPECT_EQ(loggedReads(log).size(), *readsWhenStopped) << "reads were made after the stop was asked";

        const ForensicImageMap stopped = readMap(image);
        EXPECT_EQ(stopped.pendingRanges, c.pending);
        std::uint64_t pendingBytes = 0;
        for (const auto& range : stopped.pendingRanges) pendingBytes += range.length;
        EXPECT_EQ(stopped.rescuedBytes + stopped.badBytes + pendingBytes, total);
        // Only what a failed read covered is bad: the stretch, and the readable
        // bytes of its fast block that were not retried yet.
        for (const auto& range : stopped.badRanges) {
            EXPECT_GE(range.offset, failingFastBlock.offset);
            EXPECT_LE(range.offset + range.length, failingFastBlock.offset + failingFastBlock.length);
        }
        Ranges notRead = stopped.badRanges;
        notRead.insert(notRead.end(), stopped.pendingRanges.begin(), stopped.pendingRanges.end());
        expectImageMatches(card, image, notRead);

        const ForensicImageMap resumed =
            ForensicImageEngine().resumeBadBlocks(lumbra::forensicMapPath(image), std::nullopt, retryBlock);
        EXPECT_EQ(resumed.badRanges, expected.badRanges);
        EXPECT_TRUE(resumed.pendingRanges.empty());
        EXPECT_EQ(resumed.rescuedBytes, expected.rescuedBytes);
        EXPECT_EQ(resumed.sha256, expected.sha256);
        EXPECT_TRUE(lumbra::testing::readFile(image) == lumbra::testing::readFile(uninterrupted))
            << "the resumed image differs from the uninterrupted one";
        EXPECT_EQ(readMap(image), resumed);
    }
}

// The same failing card, a clone stopped three times in its retry pass and
// once while it hashes the finished image: each resume goes on where the run
// before it stopped, the sector reads of a block whose whole read failed
// included, so all the runs together ask the card no failing read more than
// one clone never stopped, and the last run, with nothing left to read,
// computes the digest.
TEST(ForensicImaging, StopsInTheRetryPassAskNoFailingReadTwice) {
    if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *reason;
    ScratchFolder folder;
    const std::uint64_t total = 8 * MiB;
    const std::string card = makeSource(folder, total, "card.img");
    const ForensicBadBlockRange stretch{3 * MiB + 64 * 1024, 256 * 1024};
    const std::string log = folder.file("reads.log");
    std::filesystem::create_directories(folder.file("mnt"));
    lumbra::testsupport::FaultFsOptions options;
    options.directIo = true;
    options.failing = {{stretch.offset, stretch.length}};
    options.log = log;
    const lumbra::testsupport::FaultFsMount mount(card, folder.file("mnt"), options);
    ASSERT_TRUE(mount.ok()) << "lumbra-test-faultfs did not mount";
    const std::string source = mount.file().string();
    const auto failedReads = [](const std::vector<LoggedRead>& reads) {
        return std::count_if(reads.begin(), reads.end(), [](const LoggedRead& r) { return r.failed; });
    };

    const std::string uninterrupted = folder.file("uninterrupted.img");
    const ForensicImageMap expected =
        ForensicImageEngine().cloneImage(source, std::nullopt, uninterrupted, fastBlock, retryBlock, true);
    ASSERT_EQ(expected.badRanges, Ranges{stretch});
    const auto uninterruptedFailures = failedReads(loggedReads(log));
    std::ofstream(log, std::ios::trunc);

    const std::string image = folder.file("stopped.img");
    const std::string mapPath = lumbra::forensicMapPath(image);
    struct Stop {
        const char* name;
        /// Whether the run stops after this read of its own.
        std::function<bool(const LoggedRead&)> after;
        int nth;  ///< ... the nth such read; 0: when the run asks twice without reading (it hashes)
    };
    const Stop stops[] = {
        {"clone: among the sector reads of a failed retry block", [](const LoggedRead& r) { return r.failed && r.length == 512; }, 3},
        {"resume: right after a retry block's whole read failed", [](const LoggedRead& r) { return r.failed && r.length == 4096; }, 1},
        {"resume: between retry blocks that read", [](const LoggedRead& r) { return !r.failed; }, 2},
        {"resume: while the finished image is hashed", {}, 0},
    };
    bool first = true;
    for (const Stop& stop : stops) {
        SCOPED_TRACE(stop.name);
        const std::size_t readsBefore = loggedReads(log).size();
        std::size_t asksWithoutRead = 0, readsAtLastAsk = readsBefore;
        const auto stopAsked = [&] {
            const std::vector<LoggedRead> reads = loggedReads(log);
            if (!stop.after) {
                asksWithoutRead = reads.size() == readsAtLastAsk ? asksWithoutRead + 1 : 0;
                readsAtLastAsk = reads.size();
                return asksWithoutRead >= 2;
            }
            return std::count_if(reads.begin() + static_cast<std::ptrdiff_t>(readsBefore), reads.end(), stop.after) >= stop.nth;
        };
        try {
            if (first)
                ForensicImageEngine().cloneImage(source, std::nullopt, image, fastBlock, retryBlock, true, stopAsked);
            else
                ForensicImageEngine().resumeBadBlocks(mapPath, std::nullopt, retryBlock, stopAsked);
            ADD_FAILURE() << "the run was not stopped";
        } catch (const FileCarvingError& error) {
            EXPECT_EQ(error.kind(), FileCarvingError::Kind::cancelled);
        }
        first = false;
        const ForensicImageMap stopped = readMap(image);
        EXPECT_TRUE(stopped.pendingRanges.empty());
        EXPECT_FALSE(stopped.sha256);
        EXPECT_TRUE(stopped.retriedBefore) << "the map does not say where the retries stopped";
    }
    const std::size_t readsBefore = loggedReads(log).size();
    const ForensicImageMap done = ForensicImageEngine().resumeBadBlocks(mapPath, std::nullopt, retryBlock);
    EXPECT_EQ(loggedReads(log).size(), readsBefore) << "the source was read again for the digest alone";
    EXPECT_LE(failedReads(loggedReads(log)), uninterruptedFailures);
    EXPECT_EQ(done.badRanges, expected.badRanges);
    EXPECT_EQ(done.rescuedBytes, expected.rescuedBytes);
    EXPECT_EQ(done.sha256, expected.sha256);
    EXPECT_FALSE(done.retriedBefore);
    EXPECT_EQ(readMap(image), done);
    EXPECT_TRUE(lumbra::testing::readFile(image) == lumbra::testing::readFile(uninterrupted))
        << "the resumed image differs from the uninterrupted one";
}

// A clone into an image that an earlier clone left with its map: from its
// start, the new clone's own map is there, counting nothing it has not read
// as read, so a run killed at any point leaves a map a resume continues.
TEST(ForensicImaging, ANewCloneWritesItsOwnMapAsItStarts) {
    ScratchFolder folder;
    const std::string first = makeSource(folder, 3 * MiB, "first.img");
    const std::uint64_t total = 2 * MiB + 4096;
    const std::string second = makeSource(folder, total, "second.img");
    const std::string image = folder.file("card-copy.img");
    ForensicImageEngine().cloneImage(first, std::nullopt, image, fastBlock, retryBlock, true);
    ASSERT_TRUE(std::filesystem::exists(lumbra::forensicMapPath(image)));

    std::optional<ForensicImageMap> mapWhileRunning;
    std::optional<std::uint64_t> imageBytesWhileRunning;
    const ForensicImageMap map = ForensicImageEngine().cloneImage(
        second, std::nullopt, image, fastBlock, retryBlock, true, [&] {
            if (!mapWhileRunning) {
                mapWhileRunning = readMap(image);
                imageBytesWhileRunning = std::filesystem::file_size(image);
            }
            return false;
        });
    ASSERT_TRUE(mapWhileRunning);
    EXPECT_EQ(mapWhileRunning->sourcePath, second);
    EXPECT_EQ(mapWhileRunning->totalBytes, total);
    EXPECT_EQ(mapWhileRunning->rescuedBytes, 0u);
    EXPECT_TRUE(mapWhileRunning->badRanges.empty());
    EXPECT_EQ(mapWhileRunning->pendingRanges, (Ranges{{0, total}}));
    EXPECT_FALSE(mapWhileRunning->sha256);
    // The image has the source's length from the start: a resume takes it.
    EXPECT_EQ(imageBytesWhileRunning, total);
    EXPECT_EQ(readMap(image), map);
    EXPECT_EQ(map.sha256, lumbra::testing::referenceSha256(second));
}

// Hashing a finished image reads all of it back: a stop then leaves the map
// of everything settled, without a digest.
TEST(ForensicImaging, AStopWhileTheImageIsHashedLeavesTheSettledMapWithoutADigest) {
    ScratchFolder folder;
    const std::uint64_t total = 3 * MiB;
    const std::string source = makeSource(folder, total);
    const std::string image = folder.file("hashed.img");
    cancelledClone(source, image, 1);
    // The two pending blocks are read, then the stop comes as the image is hashed.
    int asked = 0;
    EXPECT_THROW(ForensicImageEngine().resumeBadBlocks(lumbra::forensicMapPath(image), std::nullopt, retryBlock,
                                                       [&] { return ++asked > 2; }),
                 FileCarvingError);
    const ForensicImageMap map = readMap(image);
    EXPECT_EQ(map.rescuedBytes, total);
    EXPECT_TRUE(map.badRanges.empty());
    EXPECT_TRUE(map.pendingRanges.empty());
    EXPECT_FALSE(map.sha256);
    EXPECT_EQ(lumbra::testing::readFile(image), lumbra::testing::readFile(source));

    // A resume of the finished image computes the digest it lacks.
    const ForensicImageMap hashed =
        ForensicImageEngine().resumeBadBlocks(lumbra::forensicMapPath(image), std::nullopt, retryBlock);
    EXPECT_EQ(hashed.sha256, lumbra::testing::referenceSha256(source));
    EXPECT_EQ(hashed.rescuedBytes, total);
    EXPECT_EQ(readMap(image), hashed);
}

// ---------------------------------------------------------------------------
// Root's clone and resume meet files and folders of other users: a map says
// which bytes are missing, never whose rights read them, and a link of a user
// leads wherever he likes. Users without accounts: ownership is all that counts.

constexpr uid_t someUser = 4242;
constexpr uid_t otherUser = 4343;

/// A loop device over `file` for as long as it lives; no device when
/// losetup is missing or fails.
struct TestLoop {
    std::string device;
    explicit TestLoop(const std::string& file) {
        const auto attached = lumbra::testing::runProgram({"losetup", "--find", "--show", file});
        if (attached.exitCode == 0) device = attached.out.substr(0, attached.out.find('\n'));
    }
    ~TestLoop() {
        if (!device.empty()) lumbra::testing::runProgram({"losetup", "--detach", device});
    }
    TestLoop(const TestLoop&) = delete;
    TestLoop& operator=(const TestLoop&) = delete;
};

/// Whether the file at `path` still holds `bytes`.
bool holds(const std::string& path, const std::string& bytes) { return lumbra::testing::readFile(path) == bytes; }

// Root resumes a stopped clone of his own after someone changed what it
// rests on: a map or an image of another user (renamed over root's, since
// the folder is his), a folder another user may change, a source swapped
// for another file or another loop node of the same size (root's 0600
// file, ranges pending), or a map of an earlier version that names a source
// without telling which one it was. Each is refused before anything is read
// into the image, and says why and how to go on; the map and the image stay
// as they were. A folder that everyone may write but whose sticky bit keeps
// each name to its owner, and the untouched clone, resume as before.
TEST(ForensicImagingAsRoot, AResumeRefusesWhatAnotherUserCouldHaveShaped) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files to other users";
    const std::uint64_t total = 3 * MiB;
    struct Case {
        const char* name;
        std::function<void(const std::string& folder, const std::string& map)> change;
        const char* said;     ///< in the refusal; nullptr: the resume completes
        bool loops = false;   ///< the source is a link to a loop node
    };
    std::string secretBytes = randomBytes(total, 99);
    const Case cases[] = {
        {"untouched", [](auto&, auto&) {}, nullptr},
        {"a map of another user", [](auto&, auto& map) { ASSERT_EQ(chown(map.c_str(), someUser, someUser), 0); },
         "belongs to uid 4242, not to root"},
        {"an image of another user",
         [](auto& folder, auto&) { ASSERT_EQ(chown((folder + "/card.img").c_str(), someUser, someUser), 0); },
         "card.img belongs to uid 4242"},
        {"a folder of another user", [](auto& folder, auto&) { ASSERT_EQ(chown(folder.c_str(), someUser, 0), 0); },
         "can be changed by another user (owner uid 4242, mode 0700)"},
        {"a folder everyone may write", [](auto& folder, auto&) { ASSERT_EQ(chmod(folder.c_str(), 0777), 0); },
         "can be changed by another user"},
        {"a folder its group may write", [](auto& folder, auto&) { ASSERT_EQ(chmod(folder.c_str(), 0770), 0); },
         "can be changed by another user"},
        {"a sticky folder everyone may write", [](auto& folder, auto&) { ASSERT_EQ(chmod(folder.c_str(), 01777), 0); },
         nullptr},
        {"a source file swapped for root's own of the same size",
         [&](auto& folder, auto&) {
             const std::string secret = folder + "/../secret";
             lumbra::testing::writeFile(secret, secretBytes);
             ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
             ASSERT_EQ(rename(secret.c_str(), (folder + "/../source").c_str()), 0);
         },
         "is not the source the clone read (the clone read the file of inode"},
        {"a source link turned to another loop node of the same size",
         [](auto& folder, auto&) {
             const std::string link = folder + "/../source";
             ASSERT_EQ(unlink(link.c_str()), 0);
             ASSERT_EQ(symlink(lumbra::testing::readFile(folder + "/../other-loop").c_str(), link.c_str()), 0);
         },
         "is not the source the clone read (the clone read the device 7:", true},
        {"a map of an earlier version, without its source's identity",
         [](auto&, auto& map) {
             auto value = ivra::json::parse(lumbra::testing::readFile(map));
             value.erase("sourceIdentity");
             lumbra::testing::writeFile(map, ivra::json::write(value));
         },
         "as root: the map was written by an earlier version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        const std::string clones = scratch.file("clones");
        std::filesystem::create_directory(clones);
        ASSERT_EQ(chmod(clones.c_str(), 0700), 0);
        const std::string source = scratch.file("source");
        std::optional<TestLoop> loop, otherLoop;
        if (c.loops) {
            const std::string card = makeSource(scratch, total, "card-file");
            lumbra::testing::writeFile(scratch.file("secret-file"), secretBytes);
            loop.emplace(card);
            otherLoop.emplace(scratch.file("secret-file"));
            if (loop->device.empty() || otherLoop->device.empty()) {
                std::cout << "[ SKIPPED  ] " << c.name << ": losetup cannot attach a loop here\n";
                continue;
            }
            lumbra::testing::writeFile(scratch.file("other-loop"), otherLoop->device);
            ASSERT_EQ(symlink(loop->device.c_str(), source.c_str()), 0);
        } else {
            makeSource(scratch, total, "source");
        }
        const std::string image = clones + "/card.img";
        ForensicImageMap stopped;
        int asked = 0;
        try {
            ForensicImageEngine().cloneImage(source, std::nullopt, image, fastBlock, retryBlock, false,
                                             [&] { return ++asked > 1; });
            ADD_FAILURE() << "the clone was not stopped";
        } catch (const FileCarvingError&) {
        }
        const std::string mapPath = lumbra::forensicMapPath(image);
        ASSERT_FALSE(readMap(image).pendingRanges.empty());
        c.change(clones, mapPath);
        if (HasFatalFailure()) return;
        const std::string mapBefore = lumbra::testing::readFile(mapPath);
        const std::string imageBefore = lumbra::testing::readFile(image);
        try {
            const ForensicImageMap done = ForensicImageEngine().resumeBadBlocks(mapPath, std::nullopt, retryBlock,
                                                                                {}, {}, false);
            EXPECT_EQ(c.said, nullptr) << "resumed";
            EXPECT_TRUE(done.pendingRanges.empty());
        } catch (const ForensicCloneError& error) {
            ASSERT_NE(c.said, nullptr) << error.what();
            EXPECT_EQ(error.kind(), ForensicCloneError::Kind::refused) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
            EXPECT_TRUE(holds(mapPath, mapBefore));
            EXPECT_TRUE(holds(image, imageBefore)) << "the resume wrote into the image";
        }
        EXPECT_EQ(lumbra::testing::readFile(image).find(secretBytes.substr(MiB, 4096)), std::string::npos)
            << "root's file was read into the image";
    }
}

// A map of an earlier version names its source without telling which one it
// was: its owner, who reads the source with his own rights, resumes it (and
// the map learns its source), where root refuses it (above).
TEST(ForensicImagingAsRoot, AMapOfAnEarlierVersionIsResumedByItsOwner) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    ScratchFolder scratch;
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const std::string folder = scratch.file("own");
    std::filesystem::create_directory(folder);
    const std::string source = makeSource(scratch, 3 * MiB, "own/card");
    const std::string image = folder + "/card.img";
    cancelledClone(source, image, 1);
    const std::string mapPath = lumbra::forensicMapPath(image);
    auto value = ivra::json::parse(lumbra::testing::readFile(mapPath));
    value.erase("sourceIdentity");
    lumbra::testing::writeFile(mapPath, ivra::json::write(value));
    for (const std::string& path : {folder, source, image, mapPath}) ASSERT_EQ(chown(path.c_str(), someUser, someUser), 0);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(someUser, someUser, someUser) != 0 ||
            setresuid(someUser, someUser, someUser) != 0)
            _exit(3);
        try {
            const ForensicImageMap done = ForensicImageEngine().resumeBadBlocks(mapPath, std::nullopt, retryBlock,
                                                                                {}, {}, false);
            _exit(done.pendingRanges.empty() && done.sourceIdentity ? 0 : 1);
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            _exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(lumbra::testing::readFile(image), lumbra::testing::readFile(source));
    EXPECT_TRUE(readMap(image).sourceIdentity);
}

// A user's link leads wherever he turns it, another user's folder included.
// Root's clone into a folder reached through one is refused, and so is a
// resume of a map reached through one, or of a map whose image path goes
// through one (turned to the other user's folder while the resume runs):
// the other user's image and map stay as they were. A link of root's own is
// followed.
TEST(ForensicImagingAsRoot, NothingIsReadOrWrittenThroughAnotherUsersFolderLink) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to give files to other users";
    ScratchFolder scratch;
    const std::string source = makeSource(scratch, 3 * MiB, "source");
    const std::string victim = scratch.file("victim");
    std::filesystem::create_directory(victim);
    lumbra::testing::writeFile(victim + "/card.img", "the other user's image");
    lumbra::testing::writeFile(victim + "/card.img.lumbra.map.json", "the other user's map");
    for (const std::string& path : {victim, victim + "/card.img", victim + "/card.img.lumbra.map.json"})
        ASSERT_EQ(chown(path.c_str(), otherUser, otherUser), 0);
    ASSERT_EQ(chmod(victim.c_str(), 0700), 0);
    const std::string users = scratch.file("user");
    std::filesystem::create_directory(users);
    ASSERT_EQ(chown(users.c_str(), someUser, someUser), 0);
    const auto userLink = [&](const std::string& name, const std::string& target) {
        const std::string link = users + "/" + name;
        std::filesystem::remove(link);
        EXPECT_EQ(symlink(target.c_str(), link.c_str()), 0);
        EXPECT_EQ(lchown(link.c_str(), someUser, someUser), 0);
        return link;
    };
    const auto victimUntouched = [&] {
        EXPECT_TRUE(holds(victim + "/card.img", "the other user's image"));
        EXPECT_TRUE(holds(victim + "/card.img.lumbra.map.json", "the other user's map"));
        const auto names = std::distance(std::filesystem::directory_iterator(victim), {});
        EXPECT_EQ(names, 2) << "a file was added to the other user's folder";
    };
    const auto expectRefused = [](const std::function<void()>& run, const std::string& link) {
        try {
            run();
            ADD_FAILURE() << "not refused";
        } catch (const ForensicCloneError& error) {
            EXPECT_EQ(error.kind(), ForensicCloneError::Kind::refused) << error.what();
            EXPECT_NE(std::string(error.what()).find("goes through " + link + ", a symbolic link of uid 4242"),
                      std::string::npos)
                << error.what();
        }
    };

    // A clone through the user's link to the other user's folder.
    const std::string toVictim = userLink("out", victim);
    expectRefused([&] { ForensicImageEngine().cloneImage(source, std::nullopt, toVictim + "/card.img", fastBlock,
                                                          retryBlock, false); },
                  toVictim);
    victimUntouched();

    // Root's own stopped clone, in a folder of his own.
    const std::string clones = scratch.file("clones");
    std::filesystem::create_directory(clones);
    const std::string image = clones + "/card.img";
    cancelledClone(source, image, 1);
    const std::string mapPath = lumbra::forensicMapPath(image);
    const std::string mapText = lumbra::testing::readFile(mapPath);

    // Its map reached through the user's link.
    const std::string toClones = userLink("clones", clones);
    expectRefused([&] { ForensicImageEngine().resumeBadBlocks(toClones + "/card.img.lumbra.map.json", std::nullopt,
                                                               retryBlock, {}, {}, false); },
                  toClones);
    EXPECT_TRUE(holds(mapPath, mapText));

    // Its image path through the user's link, turned to the other user's
    // folder once the resume runs.
    const std::string turning = userLink("turning", clones);
    ForensicImageMap redirected = readMap(image);
    redirected.outputImagePath = turning + "/card.img";
    lumbra::testing::writeFile(mapPath, lumbra::encodeForensicImageMap(redirected));
    try {
        bool turned = false;
        ForensicImageEngine().resumeBadBlocks(mapPath, std::nullopt, retryBlock, [&] {
            if (!turned) userLink("turning", victim);
            turned = true;
            return false;
        }, {}, false);
        EXPECT_EQ(readMap(image).outputImagePath, turning + "/card.img") << "the map is written where it was read";
    } catch (const ForensicCloneError& error) {
        EXPECT_EQ(error.kind(), ForensicCloneError::Kind::refused) << error.what();
    }
    victimUntouched();

    // A link of root's own is followed.
    const std::string rootsLink = scratch.file("roots-link");
    ASSERT_EQ(symlink(clones.c_str(), rootsLink.c_str()), 0);
    const ForensicImageMap cloned =
        ForensicImageEngine().cloneImage(source, std::nullopt, rootsLink + "/again.img", fastBlock, retryBlock, false);
    EXPECT_EQ(cloned.sha256, lumbra::testing::referenceSha256(source));
    EXPECT_TRUE(std::filesystem::exists(clones + "/again.img.lumbra.map.json"));
}

}  // namespace

// A clone into a name that an earlier clone's image still has, that image
// also known under a second name, on a file system with room for one more
// file only (the start map and the new image cannot both be made, whichever
// comes first), or under a limit on the size of files (the new image cannot
// be given the source's length). Whatever the clone makes of it, the image
// under the name and the map beside it agree: a clone that fails as it
// starts leaves the earlier image with its map and nothing of its own, never
// a map that counts bytes the image does not hold nor one beside an image a
// resume cannot take; a clone that runs makes its own pair. The second name
// keeps the earlier image's bytes.
TEST(ForensicImagingAsRoot, ACloneThatCannotStartLeavesTheEarlierImageWithItsMap) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a file system with few files";
    ScratchFolder scratch;
    const std::string first = makeSource(scratch, MiB, "first");
    const std::string second = makeSource(scratch, MiB + 4096, "second");
    struct Case {
        const char* name;
        bool fillFiles;                  ///< leave room for one more file only
        std::uint64_t fileSizeLimit;     ///< RLIMIT_FSIZE while the clone runs; 0: none
        bool mustFail;                   ///< the failure names the image
    };
    const Case cases[] = {
        {"room for one more file", true, 0, false},
        {"no room for the image's length", false, 64 * 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string small = scratch.file(std::string("small-") + (c.fillFiles ? "files" : "size"));
        std::filesystem::create_directory(small);
        if (lumbra::testing::runProgram({"mount", "-t", "tmpfs", "-o", "size=16m,nr_inodes=64", "tmpfs", small})
                .exitCode != 0)
            GTEST_SKIP() << "tmpfs cannot be mounted here";
        struct Unmount {
            std::string path;
            ~Unmount() { lumbra::testing::runProgram({"umount", "-l", path}); }
        } unmount{small};

        const std::string image = small + "/card.img";
        const ForensicImageMap earlier =
            ForensicImageEngine().cloneImage(first, std::nullopt, image, fastBlock, retryBlock, false);
        ASSERT_EQ(link(image.c_str(), (small + "/kept.img").c_str()), 0);
        int filled = 0;
        if (c.fillFiles) {
            for (;; ++filled) {
                const std::string name = small + "/fill-" + std::to_string(filled);
                const int fd = open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
                if (fd < 0) {
                    ASSERT_EQ(errno, ENOSPC) << name;
                    break;
                }
                close(fd);
                ASSERT_LT(filled, 1000);
            }
            ASSERT_GT(filled, 0);
            ASSERT_EQ(unlink((small + "/fill-" + std::to_string(--filled)).c_str()), 0);
        }

        rlimit before {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
        if (c.fileSizeLimit != 0) {
            rlimit limited = before;
            limited.rlim_cur = c.fileSizeLimit;
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        }
        std::string failure;
        try {
            ForensicImageEngine().cloneImage(second, std::nullopt, image, fastBlock, retryBlock, false);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, previousHandler);
        if (c.mustFail) {
            ASSERT_FALSE(failure.empty()) << "the clone went on";
            EXPECT_NE(failure.find(image), std::string::npos) << failure;
        }
        if (failure.empty()) {
            EXPECT_EQ(readMap(image).sha256, lumbra::testing::referenceSha256(second));
            EXPECT_TRUE(holds(image, lumbra::testing::readFile(second)));
        } else {
            EXPECT_EQ(readMap(image), earlier) << failure;
            EXPECT_TRUE(holds(image, lumbra::testing::readFile(first))) << failure;
        }
        EXPECT_TRUE(holds(small + "/kept.img", lumbra::testing::readFile(first)));
        const auto names = std::distance(std::filesystem::directory_iterator(small), {});
        EXPECT_EQ(names, 3 + filled) << "the clone left a file behind";
    }
}
