/*
 * Exercises ImageFlashEngine from reading an image to writing it onto a disk: format detection,
 * SHA-256, the checks on a target, and the shell line that does the write. The FlashCommand tests
 * run on FakeMachine, whose sysfs tree, mount table and recording runner let the exact command be
 * compared without starting it. LoopFlash runs that same line for real on a loop device, which
 * needs root. An image is inspected first, the resulting record goes to flashImage together with a
 * disk record, and a dry run may come before the real one. The engine remembers the disk's
 * sequence number from that dry run, so the order of the two calls matters.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "IvraKit/System/ProcessError.hpp"
#include "IvraKit/TestSupport.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/FakeSysfs.hpp"
#include "TessulCore/Flash/ImageFlashEngine.hpp"

namespace {

using tessul::ChecksumMatchStatus;
using tessul::DiskImageFormatKind;
using tessul::DiskOperationError;
using tessul::FlashImageInfo;
using tessul::ImageFlashEngine;
using tessul::PhysicalDiskInfo;

// A disk record that passes validateFlashTarget as it stands; tests start from it and change
// single fields, so a refusal can be traced to the changed field.
PhysicalDiskInfo usbStick(const std::string& id, std::int64_t size) {
    return PhysicalDiskInfo(id, "Stick", "Stick", size, false, true, true, false, false, false,
                            tessul::DiskBusProtocol::usb, "gpt", "", {});
}

/// Makes an ISO 9660 image of `folder` with xorriso; what xorriso said when it fails
/// (exit 1 is its word for an abort on a signal from outside).
::testing::AssertionResult makeIso(const std::filesystem::path& folder, const std::string& iso) {
    // The two paths travel as $0 and $1 instead of being pasted into the script, so blanks and
    // quotes in a name such as "it's image.iso" need no escaping. Folding stderr into stdout puts
    // xorriso's own words into the failure message.
    const auto made = lumbra::testing::runProgram(
        {"sh", "-c", "exec xorriso -as mkisofs -quiet -o \"$0\" \"$1\" 2>&1", iso, folder.string()});
    if (made.exitCode == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "xorriso exited " << made.exitCode << ": " << made.out;
}

TEST(FlashImageDetection, RealFilesAndExtensions) {
    lumbra::testing::ScratchFolder folder;
    const ImageFlashEngine engine;
    const auto write = [&](const std::string& name, const std::string& bytes) {
        lumbra::testing::writeFile(folder.file(name), bytes);
        return folder.file(name);
    };
    std::filesystem::create_directories(folder.path() / "content");
    write("content/readme.txt", "hello");
    if (lumbra::testing::haveProgram("xorriso")) {
        const std::string iso = folder.file("boot.iso");
        ASSERT_TRUE(makeIso(folder.path() / "content", iso));
        EXPECT_EQ(engine.inspectImage(iso, std::nullopt).format, DiskImageFormatKind::iso9660);
        // The same bytes under an upper-case extension must give the same format.
        std::filesystem::copy_file(iso, folder.file("IMAGE.ISO"));
        EXPECT_EQ(engine.inspectImage(folder.file("IMAGE.ISO"), std::nullopt).format, DiskImageFormatKind::iso9660);
        // The -k switch keeps boot.iso in place, which the xz step and the size check further down
        // still need.
        ASSERT_EQ(lumbra::testing::runProgram({"gzip", "-k", iso}).exitCode, 0);
        std::filesystem::rename(iso + ".gz", folder.file("gzipped.iso"));
        EXPECT_EQ(engine.inspectImage(folder.file("gzipped.iso"), std::nullopt).format,
                  DiskImageFormatKind::compressedArchive) << "the magic wins over the extension";
        ASSERT_EQ(lumbra::testing::runProgram({"xz", "-k", iso}).exitCode, 0);
        std::filesystem::rename(iso + ".xz", folder.file("packed.img"));
        EXPECT_EQ(engine.inspectImage(folder.file("packed.img"), std::nullopt).format,
                  DiskImageFormatKind::compressedArchive);
        // Inspecting records the expected checksum as given but does not hash the image, so
        // sha256Hex stays empty until computeSHA256 is called separately.
        const auto info = engine.inspectImage(iso, std::string("ABC"));
        EXPECT_EQ(info.sizeBytes, static_cast<std::int64_t>(std::filesystem::file_size(iso)));
        EXPECT_EQ(info.fileName, "boot.iso");
        EXPECT_EQ(info.expectedSHA256, "ABC");
        EXPECT_FALSE(info.sha256Hex);
    }
    // Neither the four bytes nor the .tar ending is recognised, so the answer is unknown rather
    // than a guess at a raw image.
    EXPECT_EQ(engine.inspectImage(write("x.tar", "data"), std::nullopt).format, DiskImageFormatKind::unknown);
    // These are the first bytes of a gzip header, yet the result follows the .img ending: a head
    // this short is not enough for the content to decide.
    EXPECT_EQ(engine.inspectImage(write("short.img", "\x1F\x8B\x08"), std::nullopt).format,
              DiskImageFormatKind::rawImage) << "three bytes fall back to the extension";
    EXPECT_EQ(engine.inspectImage(write("empty.dmg", ""), std::nullopt).format, DiskImageFormatKind::appleDMG);
    // With an empty head the name alone decides. "a.BIN" shows that case is ignored here too, and
    // a name without a dot ends as unknown.
    for (const auto& [name, kind] : std::vector<std::pair<std::string, DiskImageFormatKind>>{
             {"a.cdr", DiskImageFormatKind::iso9660}, {"a.raw", DiskImageFormatKind::rawImage},
             {"a.BIN", DiskImageFormatKind::rawImage}, {"a.zst", DiskImageFormatKind::compressedArchive},
             {"a.bz2", DiskImageFormatKind::compressedArchive}, {"noextension", DiskImageFormatKind::unknown}})
        EXPECT_EQ(tessul::detectDiskImageFormat(name, ""), kind) << name;
    // A path that does not exist surfaces as std::system_error, unlike the FIFO and folder in the
    // next test, which raise DiskOperationError. Callers that catch just one of the two will miss
    // the other.
    EXPECT_THROW(engine.inspectImage(folder.file("missing.iso"), std::nullopt), std::system_error);
}

TEST(FlashImageDetection, AFifoOrFolderIsRefusedAtOnce) {
    lumbra::testing::ScratchFolder folder;
    const std::string fifo = folder.file("pipe.iso");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // If the engine opened it that way before checking the file type, this test would hang instead
    // of failing.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const ImageFlashEngine engine;
    for (const std::string& path : {fifo, folder.path().string()}) {
        try {
            engine.inspectImage(path, std::nullopt);
            FAIL() << path;
        } catch (const DiskOperationError& error) {
            EXPECT_EQ(error.kind(), DiskOperationError::Kind::vaultOperationFailed);
        }
        // Hashing has to make the same check by itself, because it can be called on a path that
        // was never inspected.
        EXPECT_THROW(engine.computeSHA256(path), DiskOperationError);
    }
}

TEST(FlashImageDigest, MatchesSha256sumWithProgressAndCancellation) {
    lumbra::testing::ScratchFolder folder;
    const std::string image = folder.file("image.img");
    // Just over 9 MiB makes the digest span several reads with a short last one. Pieces of 4 MiB,
    // for example, give 4, 4 and a little over 1, which fits the three progress calls expected
    // below.
    std::string bytes(9 * 1024 * 1024 + 123, '\0');
    // The bytes vary along the file, so a piece that is dropped, repeated or hashed out of order
    // would change the digest; a file of zeros would hide a swap.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
    lumbra::testing::writeFile(image, bytes);
    std::vector<double> progress;
    const ImageFlashEngine engine;
    const auto digest = engine.computeSHA256(image, nullptr, [&](double f) { progress.push_back(f); });
    // The reference is optional: where no outside digest can be had, the length and progress
    // checks still run.
    if (const auto reference = lumbra::testing::referenceSha256(image)) {
        EXPECT_EQ(digest, *reference);
    }
    EXPECT_EQ(digest.size(), 64u);
    ASSERT_EQ(progress.size(), 3u);
    // The last call must report exactly 1.0, without rounding error, so a caller may compare
    // against it to see the end.
    EXPECT_EQ(progress.back(), 1.0);

    auto token = std::make_shared<ivra::IvraProcessCancellation>();
    try {
        // Cancelling from inside the progress callback makes the request arrive while the hash is
        // under way, not before it starts. It must end as a cancelled process error, not as a
        // digest of part of the file.
        engine.computeSHA256(image, token, [&](double) { token->cancel(); });
        FAIL();
    } catch (const ivra::IvraProcessError& error) {
        EXPECT_EQ(error.kind(), ivra::IvraProcessError::Kind::cancelled);
    }
}

TEST(FlashImageRecords, ChecksumStatusAndJson) {
    // A negative size is raised to 0 by the constructor, so later comparisons with a disk's
    // capacity never see a value below zero.
    FlashImageInfo info("/tmp/a b.iso", "a b.iso", -5, DiskImageFormatKind::iso9660, std::nullopt, std::nullopt);
    EXPECT_EQ(info.sizeBytes, 0);
    EXPECT_EQ(info.checksumStatus(), ChecksumMatchStatus::notComputed);
    // A digest made of blanks counts as no digest at all.
    info.sha256Hex = " \n";
    EXPECT_EQ(info.checksumStatus(), ChecksumMatchStatus::notComputed);
    info.sha256Hex = "ABCD";
    // A blank expected value means there is nothing to compare with, so the status is computedOnly
    // and not a mismatch.
    info.expectedSHA256 = "   ";
    EXPECT_EQ(info.checksumStatus(), ChecksumMatchStatus::computedOnly);
    // Blanks around the value and the case of the letters are ignored: "  abcd\n" matches "ABCD",
    // while "abce" differs in its last digit and does not.
    info.expectedSHA256 = "  abcd\n";
    EXPECT_EQ(info.checksumStatus(), ChecksumMatchStatus::matched);
    info.expectedSHA256 = "abce";
    EXPECT_EQ(info.checksumStatus(), ChecksumMatchStatus::mismatch);

    const auto json = tessul::toJson(info);
    // The path is stored as a file URL with the blank written as %20, and reading it back must
    // restore the plain path for the records to compare equal.
    EXPECT_EQ(json["url"], "file:///tmp/a%20b.iso");
    EXPECT_EQ(json["format"], "ISO 9660 / Bootable");
    EXPECT_EQ(tessul::flashImageInfoFromJson(json), info);
    // An empty optional leaves its key out of the JSON instead of writing a null.
    info.sha256Hex.reset();
    EXPECT_FALSE(tessul::toJson(info).contains("sha256Hex"));
}

TEST(FlashSafety, ReasonsInOrderInBothLanguages) {
    const std::set<std::string> systemDisks{"nvme0n1"};
    const auto reasonsFor = [&](const PhysicalDiskInfo& disk, std::optional<FlashImageInfo> image = std::nullopt) {
        // The set of system disks is handed in, so the result does not depend on the machine the
        // test runs on.
        return ImageFlashEngine::validateFlashTarget(disk, image, systemDisks);
    };
    EXPECT_TRUE(reasonsFor(usbStick("sdb", 1000)).isSafeToFlash);

    // The id carries the /dev/ prefix while the set holds the bare name; the first reason must
    // still be given.
    auto boot = usbStick("/dev/nvme0n1", 1000);
    boot.isInternal = true;
    boot.containsBootVolume = true;
    boot.isRemovable = boot.isEjectable = false;
    boot.busProtocol = tessul::DiskBusProtocol::appleFabric;
    const auto blocked = reasonsFor(boot);
    EXPECT_FALSE(blocked.isSafeToFlash);
    // Comparing whole vectors fixes the order as well as the wording, and shows that checking goes
    // on after the first reason instead of stopping there.
    EXPECT_EQ(blocked.blockingReasonsEN,
              (std::vector<std::string>{"Primary internal controller is permanently blocked.",
                                        "Internal disks are hard-blocked from raw flashing.",
                                        "Disk hosts the active boot volume.",
                                        "Target is not detected as removable external media (USB / SD)."}));
    EXPECT_EQ(blocked.localizedReasons(ivra::IvraLanguage::tr)[0],
              "Birincil dahili disk denetleyicisi kalıcı olarak korumalıdır.");
    EXPECT_EQ(blocked.localizedReasons(ivra::IvraLanguage::tr)[2], "Disk aktif başlangıç birimini barındırıyor.");
    // German has no texts of its own here, so the English reasons are returned.
    EXPECT_EQ(blocked.localizedReasons(ivra::IvraLanguage::de), blocked.blockingReasonsEN);

    EXPECT_EQ(reasonsFor(usbStick("sdb;rm", 1000)).blockingReasonsEN.size(), 1u) << "a bad name is row 1";
    auto thunderbolt = usbStick("sdc", 1000);
    // Neither removable nor ejectable, yet accepted because the bus is usb. Changing just the bus
    // to thunderbolt below then turns the same record into a refusal.
    thunderbolt.isRemovable = thunderbolt.isEjectable = false;
    EXPECT_TRUE(reasonsFor(thunderbolt).isSafeToFlash) << "bus usb passes row 5";
    thunderbolt.busProtocol = tessul::DiskBusProtocol::thunderbolt;
    EXPECT_FALSE(reasonsFor(thunderbolt).isSafeToFlash);

    // The last two arguments are the computed and expected digests, and they differ on purpose.
    // Sizes are shown in decimal units: 4'000'000'000 bytes reads as 4.00 GB, not 3.73.
    const FlashImageInfo big("/x.iso", "x.iso", 4'000'000'000, DiskImageFormatKind::iso9660, "aa", "bb");
    const auto tooSmall = reasonsFor(usbStick("sdb", 2'000'000'000), big);
    EXPECT_EQ(tooSmall.blockingReasonsEN,
              (std::vector<std::string>{"Image (4.00 GB) exceeds target capacity (2.00 GB).",
                                        "SHA-256 checksum mismatch — do not flash a corrupted image."}));
    // A disk size of 0 means unknown, so the capacity check is left out and the checksum mismatch
    // is the one reason that remains.
    EXPECT_EQ(reasonsFor(usbStick("sdb", 0), big).blockingReasonsEN.size(), 1u) << "unknown size: no row 7";
    const FlashImageInfo empty("/x.iso", "x.iso", 0, DiskImageFormatKind::iso9660, std::nullopt, std::nullopt);
    EXPECT_EQ(reasonsFor(usbStick("sdb", 0), empty).blockingReasonsEN,
              (std::vector<std::string>{"Source image is empty (0 bytes)."}));
}

// A machine with one disk, sdb, holding two mounted partitions. The engine it hands out keeps a
// pointer to this object, so the machine must outlive the engine and must not be moved or copied
// in between.
struct FakeMachine {
    testsupport::FakeSysfs sysfs;
    std::string mountInfo;
    std::set<std::string> protectedDisks;
    std::vector<std::vector<std::string>> calls;
    // What the runner returns next. The blanks around the word let a test see that flashImage
    // trims the output, and a test can replace the answer after the engine has been built.
    platform::CommandResult answer{0, " written \n", ""};

    FakeMachine() {
        sysfs.addDisk("sdb", "8:16");
        // sysfs counts 512-byte sectors, so 2048 means 1 MiB. That is why the tests describe the
        // disk as 2048 * 512 bytes.
        sysfs.write("sdb", "size", "2048");
        sysfs.write("sdb", "diskseq", "17");
        sysfs.addPartition("sdb", "sdb1", "8:17");
        sysfs.addPartition("sdb", "sdb2", "8:18");
        // The device numbers 8:17 and 8:18 tie these lines to the partitions added above. The
        // second mount lies inside the first, so it has to be unmounted first, and \040 is how the
        // kernel writes a blank in this table.
        mountInfo =
            "40 30 8:17 / /media/me/STICK rw,relatime shared:1 - vfat /dev/sdb1 rw\n"
            "41 40 8:18 / /media/me/STICK/inner\\040part rw,relatime shared:2 - ext4 /dev/sdb2 rw\n";
    }

    ImageFlashEngine engine() {
        tessul::FlashToolSetup setup;
        setup.disks.runner = [this](const std::string& executable, const std::vector<std::string>& arguments) {
            std::vector<std::string> call{executable};
            call.insert(call.end(), arguments.begin(), arguments.end());
            calls.push_back(call);
            return answer;
        };
        // The root path and the mount text are copied, so changing mountInfo later has no effect
        // on an engine already made. The sysfs files are different: a new BlockTopology is built
        // on each call, so a rewritten size or diskseq is seen.
        const auto root = sysfs.root();
        const auto mounts = mountInfo;
        setup.disks.environment = [root, mounts] {
            return platform::DeviceEnvironment{platform::BlockTopology(root), platform::parseMountInfo(mounts), nullptr};
        };
        // Read through the machine at each call, which lets a test turn sdb into a system disk
        // after the engine exists.
        setup.protectedDisks = [this] { return protectedDisks; };
        return ImageFlashEngine(setup);
    }
};

TEST(FlashCommand, DryRunLineWithAwkwardPath) {
    FakeMachine machine;
    lumbra::testing::ScratchFolder folder;
    // A single quote, double quotes, a backslash and blanks together cover the characters that
    // could split or end a quoted shell word.
    const std::string image = folder.file("it's \"my\" \\ image.iso");
    lumbra::testing::writeFile(image, std::string(1024, 'x'));
    const auto engine = machine.engine();
    const auto info = engine.inspectImage(image, std::nullopt);
    const std::string sequenceFile = (machine.sysfs.root() / "class/block/sdb/diskseq").string();
    // The order in this line matters. The sequence number is tested first and a difference leaves
    // with exit 3 before anything is touched; then come the inner mount, the outer mount, the
    // write, the sync and the eject. Each && stops the chain when a step fails, so dd cannot start
    // on a disk that is still mounted.
    const std::string expected =
        "[DRY-RUN OK] { test \"$(/usr/bin/cat '" + sequenceFile +
        "')\" = 17 || { echo 'The target disk changed since it was checked; nothing was written.' >&2; exit 3; }; }"
        " && /usr/bin/umount -- '/media/me/STICK/inner part' && /usr/bin/umount -- '/media/me/STICK'"
        " && /usr/bin/dd if='" + folder.path().string() + "/it'\\''s \"my\" \\ image.iso' of=/dev/sdb bs=4M status=none"
        " && /usr/bin/sync && /usr/bin/eject /dev/sdb";
    // The expected line contains an English message, so this object is created before the call and
    // lives until the test ends.
    ivra::testing::ScopedEnglishInterface english;
    EXPECT_EQ(engine.flashImage(info, usbStick("/dev/sdb", 2048 * 512), true), expected);
    EXPECT_TRUE(machine.calls.empty()) << "a dry run starts nothing";
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote is added and the word is opened again.
    EXPECT_EQ(ImageFlashEngine::shellQuote("a'b"), "'a'\\''b'");
    // The shell reads the quoted path back as one word.
    const auto echoed = lumbra::testing::runProgram({"sh", "-c", "printf %s " + ImageFlashEngine::shellQuote(image)});
    EXPECT_EQ(echoed.out, image);
}

TEST(FlashCommand, RunsPkexecWithAnArgumentVectorAndReportsItsFailures) {
    FakeMachine machine;
    lumbra::testing::ScratchFolder folder;
    lumbra::testing::writeFile(folder.file("a.img"), std::string(1024, 'x'));
    const auto engine = machine.engine();
    const auto info = engine.inspectImage(folder.file("a.img"), std::nullopt);
    const auto stick = usbStick("sdb", 2048 * 512);
    EXPECT_EQ(engine.flashImage(info, stick, false), "written");
    ASSERT_EQ(machine.calls.size(), 1u);
    // Exactly four words: the whole line is one argument to sh -c, so the privileged shell is the
    // single place where it gets split.
    ASSERT_EQ(machine.calls[0].size(), 4u);
    EXPECT_EQ(machine.calls[0][0], "/usr/bin/pkexec");
    EXPECT_EQ(machine.calls[0][1], "/bin/sh");
    EXPECT_EQ(machine.calls[0][2], "-c");
    EXPECT_EQ(machine.calls[0][3], engine.buildFlashShellCommand(info.url, stick));

    // With a non-zero exit the trimmed stderr becomes the error text. When stderr is empty, as
    // with the 127 below, a text naming the exit code takes its place.
    machine.answer = {126, "", "Error executing command as another user: Request dismissed\n"};
    try {
        engine.flashImage(info, stick, false);
        FAIL();
    } catch (const DiskOperationError& error) {
        EXPECT_EQ(error.kind(), DiskOperationError::Kind::vaultOperationFailed);
        EXPECT_STREQ(error.what(), "Error executing command as another user: Request dismissed");
    }
    machine.answer = {127, "", ""};
    try {
        engine.flashImage(info, stick, false);
        FAIL();
    } catch (const DiskOperationError& error) {
        EXPECT_STREQ(error.what(), "Flash failed with exit 127.");
    }
}

TEST(FlashCommand, TheTargetIsCheckedAgainWhenTheWriteStarts) {
    FakeMachine machine;
    lumbra::testing::ScratchFolder folder;
    lumbra::testing::writeFile(folder.file("a.img"), std::string(1024, 'x'));
    const auto engine = machine.engine();
    const auto info = engine.inspectImage(folder.file("a.img"), std::nullopt);
    const auto expectInvalid = [&](const PhysicalDiskInfo& disk, const char* why) {
        try {
            engine.flashImage(info, disk, false);
            ADD_FAILURE() << why;
        } catch (const DiskOperationError& error) {
            EXPECT_EQ(error.kind(), DiskOperationError::Kind::invalidDiskIdentifier) << why;
        }
    };
    // The record says 4096 sectors and sysfs says 2048, so the name no longer stands for the disk
    // that was chosen.
    expectInvalid(usbStick("sdb", 4096 * 512), "the live size differs from the record's");
    expectInvalid(usbStick("sdx", 2048 * 512), "the disk is gone");
    machine.protectedDisks = {"sdb"};
    expectInvalid(usbStick("sdb", 2048 * 512), "the disk now holds the running system");
    machine.protectedDisks.clear();
    EXPECT_THROW(engine.flashImage(info, usbStick("sdb;reboot", 2048 * 512), false), DiskOperationError);
    // Building the line checks the id by itself, so a name with shell characters cannot get into a
    // command even when flashImage is not involved.
    EXPECT_THROW(engine.buildFlashShellCommand(info.url, usbStick("sdb;reboot", 2048 * 512)), DiskOperationError);
    EXPECT_TRUE(machine.calls.empty());

    // A dry run pins the disk's sequence number; the real run's line carries it.
    engine.flashImage(info, usbStick("sdb", 2048 * 512), true);
    // The number changes between the dry run and the real run. The recorded line must still hold
    // 17, because comparing against a freshly read 18 would accept a disk that was swapped after
    // the check.
    machine.sysfs.write("sdb", "diskseq", "18");
    engine.flashImage(info, usbStick("sdb", 2048 * 512), false);
    ASSERT_EQ(machine.calls.size(), 1u);
    EXPECT_NE(machine.calls[0][3].find("\" = 17 ||"), std::string::npos);
}

// Root and a loop device: a real flash and a real refusal.
class LoopFlash : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, but TearDown is still called, which is why
    // it looks at whether a device was attached.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "flashing a loop device needs root";
        if (!lumbra::testing::haveProgram("losetup") || !lumbra::testing::haveProgram("xorriso"))
            GTEST_SKIP() << "losetup or xorriso is not installed";
        backing = folder.file("stick.bin");
        lumbra::testing::writeFile(backing, std::string(stickBytes, '\x55'));
        const auto attached = lumbra::testing::runProgram({"losetup", "--find", "--show", backing});
        if (attached.exitCode != 0) GTEST_SKIP() << "no free loop device";
        device = platform::trimmed(attached.out);
        // Cuts off "/dev/", which is five characters: "/dev/loop0" becomes "loop0".
        name = device.substr(5);
    }
    void TearDown() override {
        if (!device.empty()) lumbra::testing::runProgram({"losetup", "-d", device});
    }

    ImageFlashEngine engine() const {
        tessul::FlashToolSetup setup;
        // The eject step closes the && chain, so it needs a program that succeeds; this one does
        // so without touching the loop device.
        setup.disks.ejectPath = "/bin/true";
        // Root already: run the line the way pkexec would, without the prompt.
        setup.disks.runner = [](const std::string&, const std::vector<std::string>& arguments) {
            std::vector<std::string> command(arguments.begin(), arguments.end());
            const auto result = lumbra::testing::runProgram(command);
            return platform::CommandResult{result.exitCode, result.out, ""};
        };
        return ImageFlashEngine(setup);
    }

    static constexpr std::size_t stickBytes = 4 * 1024 * 1024;
    lumbra::testing::ScratchFolder folder;
    std::string backing, device, name;
};

TEST_F(LoopFlash, AnIsoLandsOnTheDeviceByteForByte) {
    std::filesystem::create_directories(folder.path() / "content");
    lumbra::testing::writeFile(folder.file("content/hello.txt"), "hello from the stick");
    const std::string iso = folder.file("it's image.iso");
    ASSERT_TRUE(makeIso(folder.path() / "content", iso));
    const auto flasher = engine();
    auto info = flasher.inspectImage(iso, std::nullopt);
    // Storing the digest without an expected one gives the status computedOnly, which does not
    // block the write.
    info.sha256Hex = flasher.computeSHA256(iso);
    const auto stick = usbStick(name, static_cast<std::int64_t>(stickBytes));
    // Calling rfind with position 0 looks at the start of the string and nowhere else, so this is
    // a prefix test.
    ASSERT_TRUE(flasher.flashImage(info, stick, true).rfind("[DRY-RUN OK] ", 0) == 0);
    flasher.flashImage(info, stick, false);
    const std::string size = std::to_string(info.sizeBytes);
    // The device is 4 MiB and longer than the image, so the comparison stops after the image's own
    // bytes.
    EXPECT_EQ(lumbra::testing::runProgram({"cmp", "-n", size, iso, device}).exitCode, 0);
    const auto prefix = lumbra::testing::runProgram({"sh", "-c", "head -c " + size + " " + device + " | sha256sum"});
    EXPECT_EQ(prefix.out.substr(0, 64), *info.sha256Hex);
}

TEST_F(LoopFlash, ALoopDeviceReattachedAfterTheDryRunIsRefused) {
    lumbra::testing::writeFile(folder.file("a.img"), std::string(64 * 1024, 'I'));
    const std::string other = folder.file("other.bin");
    // The second backing file has the same size as the first, so name and size both still match
    // after the swap and the sequence number is what tells the two apart.
    lumbra::testing::writeFile(other, std::string(stickBytes, 'O'));
    const auto flasher = engine();
    const auto info = flasher.inspectImage(folder.file("a.img"), std::nullopt);
    const auto stick = usbStick(name, static_cast<std::int64_t>(stickBytes));
    flasher.flashImage(info, stick, true);
    ASSERT_EQ(lumbra::testing::runProgram({"losetup", "-d", device}).exitCode, 0);
    // Tests running alongside attach loop devices too; one of them may take this name in the gap.
    if (lumbra::testing::runProgram({"losetup", device, other}).exitCode != 0) {
        // The name may now belong to another process, so it is forgotten here; otherwise TearDown
        // would detach a device this test does not own.
        device.clear();
        GTEST_SKIP() << "the loop device was taken by another process between detach and attach";
    }
    try {
        flasher.flashImage(info, stick, false);
        FAIL() << "the line must refuse";
    } catch (const DiskOperationError& error) {
        // This kind, rather than invalidDiskIdentifier, shows that the refusal came from the shell
        // line when it ran and not from the checks made before it.
        EXPECT_EQ(error.kind(), DiskOperationError::Kind::vaultOperationFailed);
    }
    EXPECT_EQ(lumbra::testing::readFile(other), std::string(stickBytes, 'O'));
}

TEST(FlashSafetyLive, TheBootDiskIsRefusedBeforeAnyProcess) {
    const auto systemDisks = platform::protectedSystemDisks();
    if (systemDisks.empty()) GTEST_SKIP() << "no system disk found (container root without a block device)";
    // The protectedDisks hook is left at its default here, so the engine has to find the system
    // disks by itself.
    tessul::FlashToolSetup setup;
    bool ran = false;
    setup.disks.runner = [&ran](const std::string&, const std::vector<std::string>&) {
        ran = true;
        return platform::CommandResult{};
    };
    const ImageFlashEngine engine(setup);
    lumbra::testing::ScratchFolder folder;
    lumbra::testing::writeFile(folder.file("a.img"), "x");
    const auto info = engine.inspectImage(folder.file("a.img"), std::nullopt);
    const std::string boot = *systemDisks.begin();
    const auto size = platform::BlockTopology().attribute(boot, "size");
    // The boot disk is described as a removable USB stick with its true size, or 0 if the size
    // cannot be read. Nothing in the record gives it away, so the refusal has to rest on the live
    // list of system disks. A dry run must refuse it as well.
    const auto disk = usbStick(boot, size ? std::stoll(*size) * 512 : 0);
    EXPECT_THROW(engine.flashImage(info, disk, false), DiskOperationError);
    EXPECT_THROW(engine.flashImage(info, disk, true), DiskOperationError);
    EXPECT_FALSE(ImageFlashEngine::validateFlashTarget(disk, info, systemDisks).isSafeToFlash);
    EXPECT_FALSE(ran);
}

}  // namespace
