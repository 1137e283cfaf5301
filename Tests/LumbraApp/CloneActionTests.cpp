// The forensic cloner driven headless: clone, resume from the map and verify
// the digest, on a plain image and on a device with unreadable sectors; the
// destinations it must never write; the device identity a resume checks; and
// the bounded wait at quit that lets a cancelled clone write its map.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <random>
#include <sstream>

#include "LumbraApp/StudioHarness.hpp"
#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"

namespace lumbra::app {
namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::writeFile;
using testing::StudioHarness;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::size_t MiB = 1024 * 1024;
const std::string verifiedOK = "SHA-256 Verified OK \u2014 image matches forensic chain-of-custody digest.";
const std::string mismatch = "SHA-256 mismatch or unreadable image!";

std::string randomBytes(std::size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

/// "/dev/sdz" opened as whatever path `target` names now.
StudioEnvironment::RawSourceOpener deviceOpener(std::shared_ptr<std::string> target, std::shared_ptr<int> opens) {
    return [target, opens](const std::string& path, const std::set<std::string>&, bool, const std::function<bool()>&) {
        ++*opens;
        const int fd = ::open(target->c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot open " + *target);
        return std::make_shared<OpenedRawSource>(fd, path, std::string("sdz"), false, false);
    };
}

void flipByte(const std::string& path, off_t at) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
    byte = static_cast<char>(byte ^ 0x5A);
    ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
    ::close(fd);
}

void verifyGives(StudioHarness& h, const std::string& message, bool isError) {
    h.model->verifyLastForensicImageDigest();
    EXPECT_TRUE(h.model->isVerifyingForensicDigest);
    h.settle();
    EXPECT_FALSE(h.model->isVerifyingForensicDigest);
    EXPECT_EQ(h.model->lastForensicVerifyMessage.get(), std::optional<std::string>(message));
    EXPECT_EQ(h.toast(), message);
    EXPECT_EQ(h.model->toastIsError.get(), isError);
}

TEST(StudioClone, AnImageIsClonedResumedAndVerifiedAndAFlippedByteIsCaught) {
    StudioHarness h;
    const std::string source = h.path("card.img");
    writeFile(source, randomBytes(3 * MiB + 512, 3));
    const std::string image = h.path("out/copy.img");
    EXPECT_EQ(h.model->defaultCloneDestinationName(), "ForensicBackup.img");
    h.model->cloneSourcePath = " " + source;
    h.model->cloneDestinationPath = image + "\n";
    h.model->startForensicClone();
    h.settle();

    EXPECT_FALSE(h.model->isCloning);
    EXPECT_EQ(readFile(image), readFile(source));
    ASSERT_TRUE(fs::exists(forensicMapPath(image)));
    ASSERT_TRUE(h.model->lastForensicMap->has_value());
    EXPECT_EQ((*h.model->lastForensicMap)->outputImagePath, image);
    EXPECT_EQ(h.toast(), "Forensic clone complete: 100.00% rescued.");
    EXPECT_EQ(h.model->selectedCarveSourcePath.get(), image);
    EXPECT_TRUE(h.model->sourceIsImageFile);
    ASSERT_TRUE(h.model->cloneProgress->has_value());
    EXPECT_EQ((*h.model->cloneProgress)->totalBytes, 3 * MiB + 512);
    // An image opened without elevation belongs to the clone, not to the session table.
    EXPECT_TRUE(h.model->activeRawSessions->empty());

    h.panels->answers = {forensicMapPath(image)};
    h.model->resumeForensicCloneFromMap();
    h.settle();
    EXPECT_EQ(h.toast(), "Bad-block resume complete: 100.00% rescued (0 bad blocks left).");
    verifyGives(h, verifiedOK, false);

    flipByte(image, 1'000'000);
    verifyGives(h, mismatch, true);

    // The Turkish text puts the percent sign before the number.
    h.model->language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    h.model->cloneDestinationPath = h.path("out/second.img");
    h.model->startForensicClone();
    h.settle();
    EXPECT_EQ(h.toast(), "Adli klonlama tamamlandı: %100.00 kurtarıldı.");
}

// The cloner's whole road in a child process, where the fault shim makes
// ranges of the source unreadable. The parent re-runs this binary with it.
constexpr const char* childSourceVariable = "LUMBRA_STUDIO_CLONE_SOURCE";
constexpr const char* childImageVariable = "LUMBRA_STUDIO_CLONE_IMAGE";

TEST(StudioCloneChild, DISABLED_ClonesResumesAndVerifiesWhatTheParentAsks) {
    const char* source = std::getenv(childSourceVariable);
    const char* image = std::getenv(childImageVariable);
    if (!source || !image) GTEST_SKIP() << "runs only as the child of a fault-injection test";
    StudioHarness h;
    h.model->cloneSourcePath = source;
    h.model->cloneDestinationPath = image;
    h.model->startForensicClone();
    h.settle();
    std::cout << "STUDIO clone " << h.toast() << "\n";
    if (h.model->lastForensicMap->has_value())
        std::cout << "STUDIO ranges " << (*h.model->lastForensicMap)->badRanges.size() << "\n";
    h.panels->answers = {forensicMapPath(image)};
    h.model->resumeForensicCloneFromMap();
    h.settle();
    std::cout << "STUDIO resume " << h.toast() << "\n";
    h.model->verifyLastForensicImageDigest();
    h.settle();
    std::cout << "STUDIO verify " << h.toast() << "\n";
    flipByte(image, 2'000'000);
    h.model->verifyLastForensicImageDigest();
    h.settle();
    std::cout << "STUDIO flipped " << h.toast() << (h.model->toastIsError ? " (error)" : "") << "\n";
}

std::map<std::string, std::string> childLines(const std::string& output) {
    std::map<std::string, std::string> lines;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);) {
        if (!line.starts_with("STUDIO ")) continue;
        const auto space = line.find(' ', 7);
        lines[line.substr(7, space - 7)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    return lines;
}

TEST(StudioClone, UnreadableSectorsAreMappedAndTheImageStillVerifies) {
    lumbra::testing::ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    const std::string source = folder.file("failing.img");
    writeFile(source, randomBytes(4 * MiB, 4));
    const auto result = runProgram(
        {lumbra::testing::selfExecutable(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=StudioCloneChild.*"},
        {{"LD_PRELOAD", shim},
         {"LUMBRA_EIO_PATH", source},
         {"LUMBRA_EIO_RANGES", std::to_string(MiB) + ":4096,3072000:4096"},
         {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"},
         {childSourceVariable, source},
         {childImageVariable, folder.file("out/rescued.img")}});
    const auto lines = childLines(result.out);
    EXPECT_EQ(lines.count("clone") ? lines.at("clone") : "", "Forensic clone complete: 99.80% rescued.");
    EXPECT_EQ(lines.count("ranges") ? lines.at("ranges") : "", "2");
    EXPECT_TRUE(fs::exists(forensicMapPath(folder.file("out/rescued.img"))));
    // The sectors are still unreadable: the resume keeps them as bad ranges.
    EXPECT_EQ(lines.count("resume") ? lines.at("resume") : "",
              "Bad-block resume complete: 99.80% rescued (2 bad blocks left).");
    EXPECT_EQ(lines.count("verify") ? lines.at("verify") : "", verifiedOK);
    EXPECT_EQ(lines.count("flipped") ? lines.at("flipped") : "", mismatch + " (error)");
}

TEST(StudioClone, TheSourceItselfOrABlockDeviceIsNeverADestination) {
    StudioHarness h;
    h.model->settings.mutate([](auto& settings) { settings.enforceSameVolumeGuard = false; });
    const std::string source = h.path("card.img");
    const std::string original = randomBytes(MiB, 5);
    writeFile(source, original);
    ASSERT_EQ(::link(source.c_str(), h.path("alias.img").c_str()), 0);

    std::vector<std::string> destinations = {source, h.path("alias.img"), h.path("./card.img")};
    for (const auto& entry : fs::directory_iterator("/dev")) {
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) == 0 && S_ISBLK(info.st_mode)) {
            destinations.push_back(entry.path().string());
            break;
        }
    }
    for (const auto& destination : destinations) {
        h.model->cloneSourcePath = source;
        h.model->cloneDestinationPath = destination;
        h.model->startForensicClone();
        h.settle();
        EXPECT_EQ(h.toast(), "The clone cannot be written to its own source or to a disk device.") << destination;
        EXPECT_TRUE(h.model->toastIsError);
        EXPECT_EQ(h.model->lastActionError.get(), h.model->toastMessage.get());
        EXPECT_FALSE(h.model->lastForensicMap->has_value());
    }
    EXPECT_EQ(readFile(source), original);

    h.model->cloneDestinationPath = "   ";
    h.model->startForensicClone();
    EXPECT_EQ(h.toast(), "Select both source and destination .img path.");
}

TEST(StudioClone, AResumeChecksTheDeviceIsStillTheOneTheMapDescribes) {
    auto target = std::make_shared<std::string>();
    auto opens = std::make_shared<int>(0);
    StudioHarness h([&](StudioEnvironment& environment) { environment.openRawSource = deviceOpener(target, opens); });
    *target = h.path("first.img");
    writeFile(*target, randomBytes(2 * MiB, 6));
    const std::string image = h.path("out/disk.img");
    h.model->cloneSourcePath = "/dev/sdz";
    h.model->cloneDestinationPath = image;
    h.model->startForensicClone();
    h.settle();
    ASSERT_TRUE(h.model->lastForensicMap->has_value()) << h.toast();

    // Give the map a bad range to retry, then let another disk take the name.
    ForensicImageMap map = **h.model->lastForensicMap;
    map.badRanges = {{4096, 4096}};
    writeFile(forensicMapPath(image), encodeForensicImageMap(map));
    const std::string imageBefore = readFile(image);
    h.model->releaseAllRawSessionsSync(false);
    *target = h.path("second.img");
    writeFile(*target, randomBytes(3 * MiB, 7));

    h.panels->answers = {forensicMapPath(image)};
    h.model->resumeForensicCloneFromMap();
    h.settle();
    EXPECT_EQ(h.toast(), "The disk at /dev/sdz is not the one this map was made from (its size differs). "
                         "Nothing was written.");
    EXPECT_TRUE(h.model->toastIsError);
    EXPECT_FALSE(h.model->isCloning);
    EXPECT_EQ(readFile(image), imageBefore);

    // A map that does not sit beside its image names no device to open.
    const int opensBefore = *opens;
    const std::string stray = h.path("stray.lumbra.map.json");
    writeFile(stray, encodeForensicImageMap(map));
    h.panels->answers = {stray};
    h.model->resumeForensicCloneFromMap();
    h.settle();
    EXPECT_EQ(*opens, opensBefore);
    EXPECT_TRUE(h.model->toastIsError);
    EXPECT_EQ(readFile(image), imageBefore);

    // Not a map at all: the engine's invalid-map error.
    writeFile(h.path("notes.txt"), "hello");
    h.panels->answers = {h.path("notes.txt")};
    h.model->resumeForensicCloneFromMap();
    h.settle();
    EXPECT_TRUE(h.model->toastIsError);
    EXPECT_EQ(h.model->lastActionError.get(), h.model->toastMessage.get());
}

// The engine truncates the image and replaces its map the moment it starts:
// a Start over an earlier clone asks first, and until the answer nothing of
// that clone is touched.
TEST(StudioClone, AStartOverAnExistingImageAsksAndTouchesNothingBeforeTheAnswer) {
    StudioHarness h;
    const std::string source = h.path("card.img");
    writeFile(source, randomBytes(2 * MiB, 11));
    const std::string image = h.path("out/card-copy.img");
    const std::string mapPath = forensicMapPath(image);
    h.model->cloneSourcePath = source;
    h.model->cloneDestinationPath = image;
    h.model->startForensicClone();
    h.settle();
    ASSERT_EQ(h.toast(), "Forensic clone complete: 100.00% rescued.");
    EXPECT_FALSE(h.model->pendingCloneDestination->has_value());
    // Mark the earlier clone so that any rewrite would show.
    flipByte(image, 4096);
    const std::string imageBefore = readFile(image);
    const std::string mapBefore = readFile(mapPath);

    // The path left in the field: asked, with the resume offered; Cancel leaves both files as they were.
    h.toastMessageReset();
    h.model->cloneDestinationPath = " " + image + "\n";
    bool returned = false;
    h.model->startForensicClone([&] { returned = true; });
    EXPECT_TRUE(returned);
    EXPECT_EQ(h.model->pendingCloneDestination.get(), std::optional(PendingCloneDestination{image, true}));
    EXPECT_EQ(h.executor->pendingCount(), 0u);
    EXPECT_FALSE(h.model->isCloning);
    h.model->cancelCloneDestination();
    h.settle();
    EXPECT_FALSE(h.model->pendingCloneDestination->has_value());
    EXPECT_EQ(h.toast(), "");
    EXPECT_EQ(readFile(image), imageBefore);
    EXPECT_EQ(readFile(mapPath), mapBefore);

    // "Resume from Map" continues that clone: only its bad blocks would be retried (there are none).
    h.model->startForensicClone();
    h.model->resumeCloneDestinationFromMap();
    h.settle();
    EXPECT_EQ(h.toast(), "Bad-block resume complete: 100.00% rescued (0 bad blocks left).");
    EXPECT_EQ(readFile(image), imageBefore);

    // A map that belongs to another clone is not resumed into.
    h.model->cloneSourcePath = h.path("other.img");
    writeFile(h.path("other.img"), randomBytes(MiB, 12));
    h.model->startForensicClone();
    h.model->resumeCloneDestinationFromMap();
    h.settle();
    EXPECT_EQ(h.toast(), "The map beside " + image + " belongs to another clone (from " + source +
                             "). Nothing was written.");
    EXPECT_TRUE(h.model->toastIsError);
    EXPECT_EQ(readFile(image), imageBefore);
    h.model->cloneSourcePath = source;

    // "Replace Image" clones anew.
    h.model->startForensicClone();
    h.model->replaceCloneDestination();
    h.settle();
    EXPECT_EQ(h.toast(), "Forensic clone complete: 100.00% rescued.");
    EXPECT_EQ(readFile(image), readFile(source));

    // A map left without its image is asked about too, without the resume.
    fs::remove(image);
    h.model->startForensicClone();
    EXPECT_EQ(h.model->pendingCloneDestination.get(), std::optional(PendingCloneDestination{image, false}));
    h.model->resumeCloneDestinationFromMap();  // not offered: does nothing
    EXPECT_EQ(h.executor->pendingCount(), 0u);
    h.model->cancelCloneDestination();
    EXPECT_TRUE(fs::exists(mapPath));

    // An existing image chosen with "Save As…" (whose panel does not ask) gets
    // the app's question, with "Resume from Map" while its map lies beside it.
    writeFile(image, "kept until agreed");
    const std::string mapAfterReplace = readFile(mapPath);
    h.panels->answers = {image};
    h.model->pickCloneDestination();
    h.model->startForensicClone();
    EXPECT_EQ(h.model->pendingCloneDestination.get(), std::optional(PendingCloneDestination{image, true}));
    h.settle();
    EXPECT_EQ(readFile(image), "kept until agreed");
    EXPECT_EQ(readFile(mapPath), mapAfterReplace);
    h.model->cancelCloneDestination();
    // Without a map beside it: asked, without the resume.
    fs::remove(mapPath);
    h.panels->answers = {image};
    h.model->pickCloneDestination();
    h.model->startForensicClone();
    EXPECT_EQ(h.model->pendingCloneDestination.get(), std::optional(PendingCloneDestination{image, false}));
    h.settle();
    EXPECT_EQ(readFile(image), "kept until agreed");
}

TEST(StudioClone, AFileThatIsNoMapIsReadOffTheMainThreadAndStartsNothing) {
    StudioHarness h;
    // The image beside its map, chosen by mistake: far larger than any map, and sparse here.
    const std::string image = h.path("card.img");
    {
        const int fd = ::open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(65 * MiB)), 0);
        ::close(fd);
    }
    writeFile(h.path("notes.txt"), "hello");
    const std::string fifo = h.path("pipe.lumbra.map.json");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string tooLarge = " (it is larger than 64 MiB, which no map reaches). Nothing was started.";
    const std::string notAMap = ". Nothing was started.";
    const struct {
        std::string path;
        ivra::IvraLanguage::Case language;
        std::string toast;
    } cases[] = {
        {image, ivra::IvraLanguage::en, "Could not read or decode forensic map file: " + image + tooLarge},
        {image, ivra::IvraLanguage::tr,
         "Adli imaj harita dosyası okunamadı veya geçersiz: " + image +
             " (64 MiB'tan büyük; hiçbir harita bu boyuta ulaşmaz). Hiçbir işlem başlatılmadı."},
        {h.path("notes.txt"), ivra::IvraLanguage::en,
         "Could not read or decode forensic map file: " + h.path("notes.txt") + notAMap},
        {fifo, ivra::IvraLanguage::en, "Could not read or decode forensic map file: " + fifo + notAMap},
        {h.path("gone.lumbra.map.json"), ivra::IvraLanguage::tr,
         "Adli imaj harita dosyası okunamadı veya geçersiz: " + h.path("gone.lumbra.map.json") +
             ". Hiçbir işlem başlatılmadı."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        h.model->language = ivra::IvraLanguage(c.language);
        h.toastMessageReset();
        h.panels->answers = {c.path};
        h.model->resumeForensicCloneFromMap();
        // The call only hands the read over: nothing was read, shown or started yet.
        EXPECT_EQ(h.executor->pendingCount(), 1u);
        EXPECT_EQ(h.queue->pendingCount(), 0u);
        EXPECT_EQ(h.toast(), "");
        ASSERT_TRUE(h.executor->runNext());
        h.drainMain();
        EXPECT_EQ(h.toast(), c.toast);
        EXPECT_TRUE(h.model->toastIsError);
        EXPECT_EQ(h.model->lastActionError.get(), std::optional<std::string>(c.toast));
        EXPECT_FALSE(h.model->isCloning);
        // Nothing else happens: no engine run and no device open waits.
        EXPECT_EQ(h.executor->pendingCount(), 0u);
        EXPECT_EQ(h.queue->pendingCount(), 0u);
    }
    // The refused map did not keep the cloner busy.
    h.panels->answers.clear();
    h.model->resumeForensicCloneFromMap();
    EXPECT_EQ(h.panels->askedTitles.size(), std::size(cases) + 1) << "each press asks for a file again";
}

TEST(StudioClone, TheProposedImageNameFollowsTheWholeDisk) {
    StudioHarness h;
    h.model->cloneSourcePath = "/dev/sdz1";
    h.panels->answers = {h.path("chosen.img")};
    h.model->pickCloneDestination();
    EXPECT_EQ(h.panels->askedTitles, std::vector<std::string>{"Lumbra_sdz.img"});
    EXPECT_EQ(h.model->cloneDestinationPath.get(), h.path("chosen.img"));
    h.model->cloneSourcePath = h.path("card.img");
    EXPECT_EQ(h.model->defaultCloneDestinationName(), "ForensicBackup.img");
}

TEST(StudioClone, TheUnlockingFlagStaysWhileAnyPrivilegedOpenIsPending) {
    auto target = std::make_shared<std::string>();
    auto opens = std::make_shared<int>(0);
    StudioHarness h([&](StudioEnvironment& environment) { environment.openRawSource = deviceOpener(target, opens); });
    *target = h.path("disk.img");
    writeFile(*target, randomBytes(MiB, 9));
    int completed = 0;
    h.model->ensureOpenedRawSource("/dev/sdy", {}, [&](auto, auto) { ++completed; });
    h.model->ensureOpenedRawSource("/dev/sdx", {}, [&](auto, auto) { ++completed; });
    EXPECT_TRUE(h.model->isUnlockingRawDevice);
    ASSERT_TRUE(h.executor->runNext());
    h.drainMain();
    EXPECT_EQ(completed, 1);
    EXPECT_TRUE(h.model->isUnlockingRawDevice);  // the second open still waits
    h.settle();
    EXPECT_EQ(completed, 2);
    EXPECT_FALSE(h.model->isUnlockingRawDevice);
}

TEST(StudioClone, StartOrResumeIsRefusedUntilACancelledCloneHasWrittenItsMap) {
    StudioHarness h;
    const std::string source = h.path("card.img");
    writeFile(source, randomBytes(3 * MiB, 5));
    const std::string image = h.path("out/copy.img");
    const std::string refused =
        "The previous clone is still stopping and writing its map. Start again once it has finished.";
    h.model->cloneSourcePath = source;
    h.model->cloneDestinationPath = image;

    // A second press before the source is even open is refused too.
    h.model->startForensicClone();
    h.model->startForensicClone();
    EXPECT_EQ(h.toast(), refused);
    ASSERT_TRUE(h.executor->runNext());  // the open
    h.drainMain();
    ASSERT_TRUE(h.model->isCloning);

    h.model->cancelActiveWork();
    h.toastMessageReset();
    h.model->startForensicClone();
    EXPECT_EQ(h.toast(), refused);
    EXPECT_TRUE(h.model->toastIsError);
    h.panels->answers = {forensicMapPath(image)};
    h.model->resumeForensicCloneFromMap();
    EXPECT_EQ(h.panels->answers.size(), 1u) << "no panel while the first clone still runs";
    h.settle();
    EXPECT_FALSE(h.model->isCloning);
    // Only the cancelled run wrote here: nothing truncated its image under it.
    const auto map = decodeForensicImageMap(readFile(forensicMapPath(image)));
    EXPECT_LT(map.rescuedBytes, map.totalBytes);

    // Once it has ended, Start works again (over the cancelled run's image, once that is agreed).
    h.panels->answers.clear();
    h.model->startForensicClone();
    h.settle();
    ASSERT_TRUE(h.model->pendingCloneDestination->has_value());
    h.model->replaceCloneDestination();
    h.settle();
    EXPECT_EQ(h.toast(), "Forensic clone complete: 100.00% rescued.");
    EXPECT_EQ(readFile(image), readFile(source));
}

TEST(StudioClone, AtQuitACancelledCloneIsGivenTimeToWriteItsMap) {
    StudioHarness h([](StudioEnvironment& environment) { environment.executor = std::make_shared<ThreadExecutor>(); });
    const std::string source = h.path("big.img");
    writeFile(source, randomBytes(48 * MiB, 8));
    const std::string image = h.path("out/big-copy.img");
    h.model->cloneSourcePath = source;
    h.model->cloneDestinationPath = image;
    h.model->startForensicClone();
    ASSERT_TRUE(h.queue->runUntil([&] { return h.model->isCloning.get(); }));

    EXPECT_TRUE(h.model->stopEngineTasksForQuit(20s));
    // Whatever point the engine had reached, its map is on disk now.
    ASSERT_TRUE(fs::exists(forensicMapPath(image)));
    const auto map = decodeForensicImageMap(readFile(forensicMapPath(image)));
    EXPECT_EQ(map.totalBytes, 48 * MiB);
    h.queue->drain();
    EXPECT_FALSE(h.model->isCloning);
}

}  // namespace
}  // namespace lumbra::app
