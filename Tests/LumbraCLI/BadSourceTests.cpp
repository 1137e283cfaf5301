// Sources and destinations a new user may hand the tool by mistake, run
// through the binary: each ends promptly with the product's error line and
// status 1, writes nothing, and never shows a library's raw text.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "LumbraCLI/Output.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::ProgramResult;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;

std::string cliBinary() { return std::string(LUMBRA_BINARY_DIR) + "/lumbra-cli"; }

// Runs the binary with standard error joined to standard output; a run that
// blocks is ended after 20 s (status 124).
ProgramResult runCli(const std::vector<std::string>& arguments, const std::string& folder,
                     const std::map<std::string, std::string>& environment = {}) {
    std::vector<std::string> command{"sh", "-c", "cd \"$1\" && shift 2 && exec timeout 20 \"$0\" \"$@\" 2>&1",
                                     cliBinary(), folder, "--"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runProgram(command, environment);
}

TEST(BadSources, AreRefusedWithTheCannotOpenLineAndWriteNothing) {
    if (!haveProgram("timeout")) GTEST_SKIP() << "coreutils' timeout is missing";
    ScratchFolder folder;
    ASSERT_EQ(mkfifo(folder.file("pipe").c_str(), 0600), 0);
    std::filesystem::create_directory(folder.file("folder"));
    struct Source {
        std::string path, reason;
    };
    const Source sources[] = {
        {"pipe", "Block device required"},
        {"folder", "Is a directory"},
        {"/dev/null", "Block device required"},
        {"/dev/zero", "Block device required"},
        {"missing.img", "No such file or directory"},
    };
    for (const Source& source : sources) {
        const std::vector<std::vector<std::string>> commands = {
            {"scan", source.path},          {"partitions", source.path}, {"partitions", source.path, "--deep"},
            {"grep", source.path, "needle"}, {"clone", source.path, "copy.img"},
        };
        for (const auto& command : commands) {
            if (command[0] == "scan" && source.path == "folder") continue;  // a folder scan is its own command
            SCOPED_TRACE(command[0] + " " + source.path + (command.size() > 2 ? " " + command[2] : ""));
            const ProgramResult result = runCli(command, folder.path().string());
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.out,
                      "Error: Cannot open source for read-only scan (" + source.path + "): " + source.reason + ".\n");
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder.file("copy.img")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("copy.img.lumbra.map.json")));
}

// A small limit of open files, as `ulimit -n` sets it: a limit the tool can
// work under lists and scans a card image and a block device as ever; one too
// low to work at all is told as such, with status 1. The block device (a loop
// over the card) needs root; its cases are left out without it.
TEST(OpenFileLimit, ASmallLimitWorksAndOneTooLowIsToldAsSuch) {
    if (!haveProgram("timeout") || !haveProgram("mkfs.vfat")) GTEST_SKIP() << "coreutils' timeout or mkfs.vfat is missing";
    ScratchFolder folder;
    ASSERT_EQ(runProgram({"mkfs.vfat", "-C", "-n", "LIMITED", folder.file("card.img"), "4096"}).exitCode, 0);
    std::string device;
    if (geteuid() == 0 && haveProgram("losetup")) {
        const ProgramResult attached = runProgram({"losetup", "--find", "--show", folder.file("card.img")});
        if (attached.exitCode == 0 && attached.out.starts_with("/dev/loop")) device = attached.out.substr(0, attached.out.find('\n'));
    }
    constexpr const char* tooLow = "the limit of open files is too low to work under; raise it (ulimit -n).";
    const struct {
        int limit;
        bool onDevice;
        std::vector<std::string> command;  ///< the source comes second
        int status;
        const char* said;  ///< a part of what the tool says
    } cases[] = {
        {64, false, {"partitions", "card.img"}, 0, "Superfloppy"},
        {64, false, {"scan", "card.img", "--out", "found"}, 0, "Recovered 0 file(s)"},
        {64, true, {"partitions", "card.img"}, 0, "Superfloppy"},
        {64, true, {"scan", "card.img", "--out", "found-on-device"}, 0, "Recovered 0 file(s)"},
        {5, true, {"partitions", "card.img"}, 1, tooLow},
        {5, true, {"scan", "card.img", "--out", "not-found"}, 1, tooLow},
    };
    for (auto c : cases) {
        if (c.onDevice && device.empty()) continue;
        if (c.onDevice) c.command[1] = device;
        SCOPED_TRACE(std::to_string(c.limit) + " open files, " + c.command[0] + " " + c.command[1]);
        // The shell's own redirection needs a descriptor: it comes before the limit.
        std::vector<std::string> command{"timeout", "20", "sh", "-c",
                                         "exec 2>&1 && cd \"$1\" && shift 2 && ulimit -n " + std::to_string(c.limit) +
                                             " && exec \"$0\" \"$@\"",
                                         cliBinary(), folder.path().string(), "--"};
        command.insert(command.end(), c.command.begin(), c.command.end());
        const ProgramResult result = runProgram(command);
        EXPECT_EQ(result.exitCode, c.status) << result.out;
        EXPECT_NE(result.out.find(c.said), std::string::npos) << result.out;
    }
    if (!device.empty()) runProgram({"losetup", "-d", device});
}

TEST(BadSources, AnEmptyFileClonesCompletely) {
    ScratchFolder folder;
    lumbra::testing::writeFile(folder.file("empty.img"), "");
    const ProgramResult result = runCli({"clone", "empty.img", "copy.img"}, folder.path().string());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "Cloned 100.00% (0 / 0 bytes, 0 bad blocks) "
              "SHA-256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855\n");
    EXPECT_TRUE(std::filesystem::exists(folder.file("copy.img.lumbra.map.json")));
}

TEST(ErrorLines, LibraryFailuresAreToldInTheProductsWords) {
    if (!haveProgram("sh")) GTEST_SKIP() << "no sh";
    ScratchFolder folder;
    const std::filesystem::path photo = std::filesystem::path(LUMBRA_TEST_DATA_DIR) / "carving" / "photo.jpg";
    std::string image(64 * 1024, '\0');
    image += lumbra::testing::readFile(photo.string());
    image.resize(image.size() + 64 * 1024, '\0');
    lumbra::testing::writeFile(folder.file("card.img"), image);
    lumbra::testing::writeFile(folder.file("plain-file"), "not a folder");

    // A destination below a file cannot be created.
    const ProgramResult blocked =
        runCli({"scan", "card.img", "--out", folder.file("plain-file") + "/recovered"}, folder.path().string());
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_EQ(blocked.out, "Error: Destination folder is not writable: " + folder.file("plain-file") + "/recovered\n");
    // /proc looks writable to root, yet no folder can be made in it.
    if (geteuid() == 0) {
        const ProgramResult procOut = runCli({"scan", "card.img", "--out", "/proc/lumbra-absent/recovered"},
                                             folder.path().string());
        EXPECT_EQ(procOut.exitCode, 1);
        EXPECT_EQ(procOut.out, "Error: Destination folder is not writable: /proc/lumbra-absent/recovered\n");
        const ProgramResult procClone =
            runCli({"clone", "card.img", "/proc/lumbra-absent/copy.img"}, folder.path().string());
        EXPECT_EQ(procClone.exitCode, 1);
        EXPECT_EQ(procClone.out, "Error: Destination folder is not writable: /proc/lumbra-absent\n");
    }
    const ProgramResult cloneBlocked =
        runCli({"clone", "card.img", folder.file("plain-file") + "/sub/copy.img"}, folder.path().string());
    EXPECT_EQ(cloneBlocked.exitCode, 1);
    EXPECT_EQ(cloneBlocked.out.rfind("Error: Destination folder is not writable: ", 0), 0u) << cloneBlocked.out;

    // A file-size limit makes the demo's image writers fail with EFBIG.
    const ProgramResult tooLarge = runProgram(
        {"sh", "-c", "trap '' XFSZ; ulimit -f 128; exec \"$0\" demo 2>&1", cliBinary()},
        {{"XDG_RUNTIME_DIR", folder.path().string()}});
    EXPECT_EQ(tooLarge.exitCode, 1);
    EXPECT_EQ(tooLarge.out.rfind("Error: Could not write ", 0), 0u) << tooLarge.out;
    EXPECT_NE(tooLarge.out.find(": File too large.\n"), std::string::npos) << tooLarge.out;
    EXPECT_EQ(tooLarge.out.find("filesystem error"), std::string::npos) << tooLarge.out;
    EXPECT_EQ(tooLarge.out.find('['), std::string::npos) << tooLarge.out;

    // Linux paths are bytes: a name that is not UTF-8 is shown with U+FFFD.
    const std::string badName = "card\xFF.img";
    std::filesystem::copy_file(folder.file("card.img"), folder.file(badName));
    const ProgramResult json = runCli({"scan", badName, "--json"}, folder.path().string());
    ASSERT_EQ(json.exitCode, 0) << json.out;
    const auto items = nlohmann::json::parse(json.out);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(items[0]["sourcePath"], "card\xEF\xBF\xBD.img");
}

TEST(ErrorLines, SystemErrorsKeepWhatOurOwnCodeSaidFailed) {
    struct Case {
        std::exception_ptr failure;
        std::string line;
    };
    const auto thrown = [](auto error) { return std::make_exception_ptr(error); };
    const Case cases[] = {
        // The library's own wording is replaced by the product's.
        {thrown(std::filesystem::filesystem_error("cannot create directories", "/x/y",
                                                  std::make_error_code(std::errc::file_too_large))),
         "Could not write /x/y: File too large."},
        {thrown(std::system_error(std::make_error_code(std::errc::no_space_on_device))),
         "A system operation failed: No space left on device."},
        // Our own throws name the file: that stays.
        {thrown(std::system_error(ENOENT, std::generic_category(), "cannot read /x/missing.jpg")),
         "cannot read /x/missing.jpg: No such file or directory"},
    };
    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.failure);
        } catch (const std::exception& failure) {
            EXPECT_EQ(lumbra::cli::productMessage(failure), c.line);
        }
    }
}

}  // namespace
