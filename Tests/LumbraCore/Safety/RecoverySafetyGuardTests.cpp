/*
 * Checks the guard that refuses to write recovered files onto the drive or into the folder being
 * scanned. Most tests go through refusal(), which turns the guard's exception into an optional
 * kind, so accepted and refused cases fit in one table. The rules are tried at three levels: on
 * temporary folders, on an invented device tree with a matching mount table, and on real loop
 * devices. The live tests skip themselves where the machine lacks the rights or tools they need.
 */
#include <sys/mount.h>
#include <cstring>
#include <unistd.h>

#include <gtest/gtest.h>

#include "IvraKit/System/ProcessRunner.hpp"
#include "LumbraCore/Access/AccessTestSupport.hpp"
#include "LumbraCore/Engine/Safety/RecoverySafetyGuard.hpp"
#include "Platform/FakeSysfs.hpp"

namespace {

namespace guard = lumbra::RecoverySafetyGuard;
using lumbra::RecoverySafetyError;
using Kind = RecoverySafetyError::Kind;
using testsupport::TemporaryFolder;

// Returns nothing when the guard accepts, otherwise the kind of the refusal. With an environment
// the guard judges by that invented machine, without one by the real machine. The message is
// written only on a refusal, so after an accepted call it keeps its former text. Exceptions of
// other types pass through and fail the test.
std::optional<Kind> refusal(const std::string& source, const std::string& destination, bool image, bool enforce,
                            const std::optional<platform::DeviceEnvironment>& environment = std::nullopt,
                            std::string* message = nullptr) {
    try {
        if (environment)
            guard::validate(source, destination, image, enforce, *environment);
        else
            guard::validate(source, destination, image, enforce);
        return std::nullopt;
    } catch (const RecoverySafetyError& error) {
        if (message) *message = error.what();
        return error.kind();
    }
}

TEST(RecoverySafetyGuard, FoldersImagesAndWritability) {
    TemporaryFolder folder;
    std::filesystem::create_directories(folder / "DCIM");
    testsupport::writeImage(folder / "card.img", 4096);
    // The temporary stream is closed at the end of this statement, so the file exists with its
    // content before the guard looks at it.
    std::ofstream(folder / "a-file") << "x";
    const std::string dcim = (folder / "DCIM").string();
    struct Case {
        const char* name;
        std::string source;
        std::string destination;
        bool image;
        bool enforce;
        std::optional<Kind> expected;
    };
    // Several destinations do not exist, so the guard has to judge them by a parent that does.
    // "DCIM2" begins with the same text as "DCIM" without lying inside it, and must be refused for
    // the volume instead. "x/../card.img" has to be resolved without x existing. With enforce off,
    // even a folder inside the source is accepted.
    const Case cases[] = {
        {"inside the source", dcim, dcim + "/out", false, true, Kind::destinationInsideSourceDirectory},
        {"the source itself, with a trailing slash", dcim, dcim + "/", false, true, Kind::destinationInsideSourceDirectory},
        {"beside the source on its volume", dcim, dcim + "2", false, true, Kind::destinationOnSameVolume},
        {"inside, guard off", dcim, dcim + "/out", false, false, std::nullopt},
        {"image with a folder on its volume", (folder / "card.img").string(), (folder / "out").string(), true, true,
         std::nullopt},
        {"image as its own destination", (folder / "card.img").string(), (folder / "x/../card.img").string(), true,
         true, Kind::destinationInsideSourceDirectory},
        {"blanks", dcim, " \n\t", false, true, Kind::invalidPath},
        {"missing folder under a writable one", "/dev/sdzz", (folder / "new/deeper").string(), false, true,
         std::nullopt},
        {"an existing file", "/dev/sdzz", (folder / "a-file").string(), false, true, Kind::destinationNotWritable},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal(c.source, c.destination, c.image, c.enforce), c.expected) << c.name;

    std::string message;
    // Only the text matters here, so the returned kind is dropped.
    refusal(dcim, dcim + "/out", false, true, std::nullopt, &message);
    EXPECT_EQ(message, "Recovery blocked: destination (" + dcim + "/out) cannot be inside the scanned source (" +
                           dcim + ").");
    // assess() applies the volume rule without throwing and hands back the facts behind its
    // verdict.
    const auto assessment = guard::assess(dcim, dcim + "2", false);
    EXPECT_FALSE(assessment.isSafe);
    // Two empty optionals compare equal, so without this check the comparison below would also
    // pass if neither device had been found.
    ASSERT_TRUE(assessment.sourceDeviceID.has_value());
    EXPECT_EQ(assessment.sourceDeviceID, assessment.destinationDeviceID);
    EXPECT_NE(assessment.warningEN->find("shares the same volume"), std::string::npos);
    EXPECT_TRUE(guard::assess("/dev/sdzz", (folder / "x").string(), false).isSafe);
    EXPECT_FALSE(guard::assess("/dev/sdzz", (folder / "x").string(), false).warningEN.has_value());
}

// sdq carries sdq1 and sdq2, with LUKS (dm-9) over sdq2; md5 is assembled from
// sdr1 and sds1. Three folders stand for the mount points of sdq2, dm-9 and md5.
class PhysicalDiskGuard : public ::testing::Test {
protected:
    // Builds the device tree first, then a mount table whose numbers repeat those given to the
    // tree: 8:66 is sdq2, 254:9 dm-9, 9:5 md5 and 8:112 sdt. A number changed in one place has to
    // be changed in the other.
    void SetUp() override {
        sysfs.addDisk("sdq", "8:64");
        sysfs.addPartition("sdq", "sdq1", "8:65");
        sysfs.addPartition("sdq", "sdq2", "8:66");
        sysfs.addDisk("dm-9", "254:9");
        sysfs.addSlave("dm-9", "sdq2");
        sysfs.addDisk("sdr", "8:80");
        sysfs.addPartition("sdr", "sdr1", "8:81");
        sysfs.addDisk("sds", "8:96");
        sysfs.addPartition("sds", "sds1", "8:97");
        sysfs.addDisk("md5", "9:5");
        sysfs.addSlave("md5", "sdr1");
        sysfs.addSlave("md5", "sds1");
        // sdt shares nothing with the other drives. Its mount is the destination that a scan of
        // sdq must accept.
        sysfs.addDisk("sdt", "8:112");
        for (const char* name : {"on-sdq2", "on-crypt", "on-md5", "on-sdt"})
            std::filesystem::create_directories(folder / name);
        // Formats one line in the layout of /proc/self/mountinfo. The source /dev/mapper/luks is
        // no name in the device tree, so it is the number that ties that mount to dm-9.
        const auto line = [&](int id, const char* number, const char* name, const char* source) {
            return std::to_string(id) + " 1 " + number + " / " + (folder / name).string() + " rw - ext4 " + source +
                   " rw\n";
        };
        environment.topology = platform::BlockTopology(sysfs.root());
        environment.mounts = platform::parseMountInfo(
            "1 0 254:0 / / rw - ext4 /dev/vda rw\n" + line(2, "8:66", "on-sdq2", "/dev/sdq2") +
            line(3, "254:9", "on-crypt", "/dev/mapper/luks") + line(4, "9:5", "on-md5", "/dev/md5") +
            line(5, "8:112", "on-sdt", "/dev/sdt"));
    }
    // The "out" folder is never created, so the guard has to find the mount point above it.
    std::string in(const char* name) const { return (folder / name / "out").string(); }

    testsupport::FakeSysfs sysfs;
    TemporaryFolder folder;
    platform::DeviceEnvironment environment;
};

TEST_F(PhysicalDiskGuard, AnyVolumeOnTheScannedDrivesIsRefused) {
    struct Case {
        const char* source;
        const char* destinationMount;
        // Name of the whole disk the refusal must quote, without "/dev/"; empty when the
        // destination must be accepted.
        std::optional<std::string> sharedDisk;
    };
    // Both sides are traced down to whole disks and refused when they have one in common. From
    // sdq1 to on-sdq2 the partitions differ but both lie on sdq. on-crypt leads through dm-9 and
    // sdq2 to sdq. With /dev/md5 as source both sdr and sds are shared, and sdr is the one
    // reported; from sds1 only sds is.
    const Case cases[] = {
        {"/dev/sdq", "on-sdq2", "sdq"},   {"/dev/sdq1", "on-sdq2", "sdq"},  {"/dev/sdq", "on-crypt", "sdq"},
        {"/dev/sdr", "on-md5", "sdr"},    {"/dev/sds1", "on-md5", "sds"},   {"/dev/md5", "on-md5", "sdr"},
        {"/dev/dm-9", "on-sdq2", "sdq"},  {"/dev/sdq", "on-sdt", std::nullopt}, {"/dev/sdr", "on-crypt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.destinationMount);
        std::string message;
        const auto kind = refusal(c.source, in(c.destinationMount), false, true, environment, &message);
        if (!c.sharedDisk) {
            EXPECT_EQ(kind, std::nullopt) << message;
            continue;
        }
        EXPECT_EQ(kind, Kind::destinationOnSameVolume);
        const std::string mountPoint = (folder / c.destinationMount).string();
        // The text quotes the mount point, not the "out" path passed in, and the whole disk even
        // when a partition was scanned: /dev/sdq1 is reported as /dev/sdq.
        EXPECT_EQ(message, "Recovery blocked: destination (" + mountPoint +
                               ") is on the same disk volume as the scanned source (/dev/" + *c.sharedDisk +
                               "). Saving recovered files to the same drive risks permanently overwriting deleted "
                               "data. Choose a different external drive or partition.");
        const auto assessment = guard::assess(c.source, in(c.destinationMount), false, environment);
        // For a raw device this field carries the path of the shared disk, not a mounted folder.
        EXPECT_EQ(assessment.sourceMountPoint, "/dev/" + *c.sharedDisk);
        EXPECT_EQ(*assessment.warningEN, "Destination (" + mountPoint + ") is mounted on the same physical drive (/dev/" +
                                             *c.sharedDisk + ") being scanned. Choose a different drive.");
    }
    // An image file is never compared by disk, only by path.
    EXPECT_EQ(refusal("/dev/sdq", in("on-sdq2"), true, true, environment), std::nullopt);
}

// On this machine: a loop device, a file system on the whole device, and a
// second loop device over a slice of the first (a partition by offset).
TEST(RecoverySafetyGuardLive, DestinationsOnTheScannedLoopDeviceAreRefused) {
    if (!testsupport::canUseLoopDevices() || !platform::isExecutableFile("/usr/sbin/mkfs.ext4"))
        GTEST_SKIP() << "needs root, loop devices and mkfs.ext4";
    TemporaryFolder folder;
    testsupport::writeImage(folder / "disk.img", 48 << 20);
    // The order of declaration matters, because locals are destroyed in reverse: the slice goes
    // first, then the loop device beneath it, then the folder that holds the image.
    testsupport::LoopDevice scanned((folder / "disk.img").string());
    ASSERT_FALSE(scanned.device().empty());
    // Covers 16 MiB to 32 MiB of the 48 MiB device, so the file system lies strictly inside the
    // scanned range.
    testsupport::LoopDevice slice(scanned.device(), {"--offset", "16777216", "--sizelimit", "16777216"});
    ASSERT_FALSE(slice.device().empty());
    for (const auto& device : {slice.device()})
        ASSERT_EQ(ivra::IvraProcessRunner::run("/usr/sbin/mkfs.ext4", {"-q", "-F", device}).exitCode, 0);
    std::filesystem::create_directories(folder / "slice");
    if (::mount(slice.device().c_str(), (folder / "slice").c_str(), "ext4", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount ext4 here: " << std::strerror(errno);
    std::string message;
    // Source and destination are different loop devices. The guard has to follow the slice to the
    // device it is backed by to see that they share storage.
    const auto kind = refusal(scanned.device(), (folder / "slice/recovered").string(), false, true, std::nullopt, &message);
    EXPECT_EQ(kind, Kind::destinationOnSameVolume) << message;
    // The parentheses belong to the search text; without the closing one, loop1 would also be
    // found in loop12.
    EXPECT_NE(message.find("(/dev/" + scanned.name() + ")"), std::string::npos) << message;
    // Scanning the slice itself is refused as well; scanning another image is fine.
    EXPECT_EQ(refusal(slice.device(), (folder / "slice/recovered").string(), false, true), Kind::destinationOnSameVolume);
    EXPECT_EQ(refusal((folder / "disk.img").string(), (folder / "slice/recovered").string(), true, true), std::nullopt);

    // Read-only now: a destination there cannot be written.
    ASSERT_EQ(::mount(nullptr, (folder / "slice").c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    // Permission bits do not stop root, and this test needs root. A read-only mount refuses the
    // write all the same.
    EXPECT_EQ(refusal((folder / "disk.img").string(), (folder / "slice/recovered").string(), true, true, std::nullopt,
                      &message),
              Kind::destinationNotWritable);
    EXPECT_EQ(message, "Destination folder is not writable: " + (folder / "slice/recovered").string());
    ::umount((folder / "slice").c_str());
}

TEST(RecoverySafetyGuardLive, AFolderOfAnotherUserIsNotWritable) {
    TemporaryFolder folder;
    // Replaces the whole mode with 0705. Others may enter and list the folder but not write, so a
    // refusal is about writing and not about reaching the path.
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec |
                                                    std::filesystem::perms::others_read);
    // The exception becomes text inside the callback, so what comes back is a plain string either
    // way. An empty result means the switch of user failed, and the test is skipped.
    const auto outcome = testsupport::runAsNobody([&] {
        try {
            guard::validate("/dev/sdzz", (folder / "out").string(), false, true);
            return std::string("accepted");
        } catch (const RecoverySafetyError& error) {
            return std::string(error.what());
        }
    });
    if (!outcome) GTEST_SKIP() << "cannot drop to uid 65534 here";
    EXPECT_EQ(*outcome, "Destination folder is not writable: " + (folder / "out").string());
}

TEST(RecoverySafetyError, KeepsItsPayloadsAndComparesByCaseAndPayloads) {
    using lumbra::RecoverySafetyError;
    const auto notWritable = RecoverySafetyError::destinationNotWritable("/mnt/out");
    EXPECT_EQ(notWritable.payloads(), (std::vector<std::string>{"/mnt/out"}));
    // Payloads keep the order of the factory's arguments, the source before the destination.
    EXPECT_EQ(RecoverySafetyError::destinationOnSameVolume("/", "/home").payloads(),
              (std::vector<std::string>{"/", "/home"}));
    EXPECT_EQ(RecoverySafetyError::destinationInsideSourceDirectory("/src", "/src/out").payloads(),
              (std::vector<std::string>{"/src", "/src/out"}));
    EXPECT_EQ(notWritable, RecoverySafetyError::destinationNotWritable("/mnt/out"));
    EXPECT_FALSE(notWritable == RecoverySafetyError::destinationNotWritable("/mnt/other"));
    // The same text as a different case is a different error.
    EXPECT_FALSE(notWritable == RecoverySafetyError::invalidPath("/mnt/out"));
}

}  // namespace
