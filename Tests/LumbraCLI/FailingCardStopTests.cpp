// Ctrl-C and SIGTERM on a slow failing card: lumbra-cli scans an 8 MiB card
// served by lumbra-test-faultfs (direct I/O, so every read reaches it as
// asked) whose 256 KiB stretch inside a photo fails, each failing read taking
// 100 ms as a card reader's retries do. Asked sector by sector, the stretch
// alone would take close to a minute; the signal comes once its retries have
// begun. Needs FUSE.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "LumbraCLI/CardFixtures.hpp"
#include "LumbraCLI/RunningCli.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Support/FaultFs.hpp"

namespace {

using lumbra::cli::testing::bitmap;
using lumbra::cli::testing::RunningCli;
using lumbra::cli::testing::waitFor;
using lumbra::testing::readFile;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// How many reads of the log failed.
int failedReads(const std::filesystem::path& log) {
    std::ifstream lines(log);
    std::string line;
    int failed = 0;
    while (std::getline(lines, line))
        if (line.find("EIO") != std::string::npos) ++failed;
    return failed;
}

// Each signal during `scan` and during `scan --out`: the run ends within a
// few seconds (the stretch's retries alone would take close to a minute) with
// the status the README gives, killed by the signal for a plain scan, which
// keeps its default action, and leaves nothing half-copied behind.
TEST(FailingCardStop, ASignalEndsTheScanWithinAboutOneFailingRead) {
    if (const auto reason = lumbra::testsupport::FaultFsMount::unavailableReason()) GTEST_SKIP() << *reason;
    ScratchFolder folder;
    std::string card(8 * MiB, '\0');
    const std::string photo = bitmap(static_cast<std::size_t>(MiB), 7);
    card.replace(MiB, photo.size(), photo);
    writeFile(folder.file("card.img"), card);

    struct Case {
        const char* name;
        int signal;
        bool copies;
    };
    const Case cases[] = {
        {"SIGINT during scan", SIGINT, false},
        {"SIGTERM during scan", SIGTERM, false},
        {"SIGINT during scan --out", SIGINT, true},
        {"SIGTERM during scan --out", SIGTERM, true},
    };
    int run = 0;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::filesystem::path mountpoint = folder.path() / ("mnt" + std::to_string(run));
        std::filesystem::create_directories(mountpoint);
        lumbra::testsupport::FaultFsOptions options;
        options.directIo = true;
        options.failing.emplace_back(MiB + 256 * KiB, 256 * KiB);
        options.failDelayMs = 100;
        options.log = folder.path() / ("reads" + std::to_string(run) + ".log");
        const lumbra::testsupport::FaultFsMount mount(folder.file("card.img"), mountpoint, options);
        ASSERT_TRUE(mount.ok()) << "lumbra-test-faultfs did not mount";
        const std::string out = folder.file("out" + std::to_string(run));
        std::vector<std::string> arguments{"scan", mount.file().string()};
        if (test.copies) arguments.insert(arguments.end(), {"--out", out});
        const std::string output = folder.file("run" + std::to_string(run) + ".log");
        ++run;
        RunningCli cli(arguments, output);
        // The whole window, a 64 KiB piece and a block have failed: the
        // stretch is being read again finer.
        ASSERT_TRUE(waitFor([&] { return failedReads(options.log) >= 3; })) << readFile(output);
        cli.signal(test.signal);
        ASSERT_TRUE(cli.endsWithin(std::chrono::seconds(10)))
            << "still running 10 s after the signal, " << failedReads(options.log) << " failing reads asked";
        const int status = cli.wait();
        if (test.copies) {
            EXPECT_EQ(status, 128 + test.signal) << readFile(output);
        } else {
            EXPECT_TRUE(status == -test.signal || status == 128 + test.signal) << status << "\n" << readFile(output);
        }
        EXPECT_LT(failedReads(options.log), 3 + 30) << "the retries went on after the signal";
        if (!test.copies || !std::filesystem::exists(out)) continue;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
            EXPECT_FALSE(entry.is_regular_file() && entry.path().filename().string().find(".lumbra-incomplete") == 0)
                << entry.path();
        }
    }
}

}  // namespace
