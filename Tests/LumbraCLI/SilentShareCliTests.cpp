// `scan --out` into a destination where a share is mounted on a category
// folder: a share that stops answering never keeps Ctrl-C or SIGTERM from
// ending the run, which names the folder and keeps what it wrote before; a
// share that answers is named as another file system.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "LumbraCLI/CardFixtures.hpp"
#include "LumbraCLI/RunningCli.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Support/FaultFs.hpp"

namespace {

using lumbra::testing::readFile;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t MiB = 1'048'576;

std::string le32(std::uint32_t value) {
    std::string bytes(4, '\0');
    lumbra::cli::testing::putLE32(bytes, 0, value);
    return bytes;
}

// A WAV whose header states its size: an item of the Audio folder.
std::string sound(std::size_t size) {
    std::string wav = "RIFF" + le32(static_cast<std::uint32_t>(size - 8)) + "WAVE" + "fmt " + le32(16) +
                      std::string("\x01\x00\x02\x00\x44\xAC\x00\x00\x10\xB1\x02\x00\x04\x00\x10\x00", 16) + "data" +
                      le32(static_cast<std::uint32_t>(size - 44));
    return wav + lumbra::cli::testing::bitmap(size - wav.size() + 54, 99).substr(54);
}

using lumbra::cli::testing::RunningCli;
using lumbra::cli::testing::waitFor;

class SilentShareCli : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to mount the test's FUSE file system";
        if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *reason;
        // A sound, then two photos: the run writes into Audio before it comes to Photos.
        std::string bytes(6 * MiB, '\0');
        bytes.replace(MiB, wav.size(), wav);
        bytes.replace(3 * MiB, photo.size(), photo);
        bytes.replace(4 * MiB, otherPhoto.size(), otherPhoto);
        card = folder.file("card.img");
        writeFile(card, bytes);
        out = folder.file("out");
        share = out + "/Photos";
        fs::create_directories(share);
        writeFile(folder.file("served.bin"), "a file on the share");
    }

    ScratchFolder folder;
    const std::string wav = sound(700'000);
    const std::string photo = lumbra::cli::testing::bitmap(300'000, 7);
    const std::string otherPhoto = lumbra::cli::testing::bitmap(300'000, 8);
    std::string card;
    std::string out;
    std::string share;
};

TEST_F(SilentShareCli, AStopEndsARunThatAShareOnACategoryFolderHolds) {
    for (const int stop : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(stop));
        fs::remove_all(out + "/Audio");
        fs::remove(out + "/Lumbra-Manifest.csv");
        fs::remove(out + "/Lumbra-Report.html");
        const lumbra::testsupport::FaultFsMount mount(folder.file("served.bin"), share, {});
        ASSERT_TRUE(mount.ok()) << "cannot mount lumbra-test-faultfs at " << share;
        mount.hold();

        const std::string log = folder.file("run.log");
        RunningCli run({"scan", card, "--out", out}, log);
        ASSERT_TRUE(waitFor([&] { return fs::exists(out + "/Audio/Carved_0001.wav"); })) << readFile(log);
        EXPECT_FALSE(run.endsWithin(500ms)) << "the run did not come to the silent share: " << readFile(log);
        run.signal(stop);
        const bool ended = run.endsWithin(20s);
        // Whatever the run did, the share answers again before the test waits for it.
        mount.release();
        const int status = run.wait();
        const std::string said = readFile(log);
        ASSERT_TRUE(ended) << "the run went on waiting for the share after the stop: " << said;

        EXPECT_EQ(status, 128 + stop) << said;
        EXPECT_NE(said.find(share + " did not answer"), std::string::npos) << said;
        EXPECT_NE(said.find("2 not copied (the run was stopped)"), std::string::npos) << said;
        // What was written before the share is whole and listed.
        EXPECT_EQ(readFile(out + "/Audio/Carved_0001.wav"), wav);
        const std::string manifest = readFile(out + "/Lumbra-Manifest.csv");
        EXPECT_NE(manifest.find("\"" + out + "/Audio/Carved_0001.wav\""), std::string::npos) << manifest;
        EXPECT_EQ(manifest.find("/Photos/"), std::string::npos) << manifest;
        EXPECT_NE(readFile(out + "/Lumbra-Report.html").find("did not answer"), std::string::npos);
    }
}

TEST_F(SilentShareCli, AShareThatAnswersIsNamedAsAnotherFileSystem) {
    const lumbra::testsupport::FaultFsMount mount(folder.file("served.bin"), share, {});
    ASSERT_TRUE(mount.ok()) << "cannot mount lumbra-test-faultfs at " << share;
    const std::string log = folder.file("run.log");
    RunningCli run({"scan", card, "--out", out}, log);
    ASSERT_TRUE(run.endsWithin(60s)) << readFile(log);
    const int status = run.wait();
    const std::string said = readFile(log);
    // The share is read-only: the photos cannot be written there, and the run says where they were to go.
    EXPECT_EQ(status, 1) << said;
    EXPECT_NE(said.find(share + " is another file system mounted inside the destination"), std::string::npos)
        << said;
    EXPECT_EQ(readFile(out + "/Audio/Carved_0001.wav"), wav);
}

}  // namespace
