/*
 * Checks the disk records as plain values: texts sorted into file system and bus kinds, numbers
 * clamped on construction, values derived from the fields, and the way to JSON and back. The two
 * classification tables are ordinary functions, so the same rows can run under the usual locale
 * and under a Turkish one. The record tests build objects by argument position and then change
 * single fields on copies, so that one condition at a time decides.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include <clocale>

#include "TessulCore/Disks/DiskRecords.hpp"

namespace {

using tessul::DiskBusProtocol;
using tessul::DiskFileSystemKind;

// Kernel names and descriptive names have to meet in one kind, as vfat and MS-DOS FAT32 do,
// whatever their letter case. Texts that match no keyword, among them crypto_LUKS, swap and the
// empty text, give unknown and no error. "Mac OS Extended" is expected as linuxExt, so a change to
// the keywords or their order must keep that result.
void expectFileSystemKinds() {
    const std::pair<const char*, DiskFileSystemKind> cases[] = {
        {"ExFAT", DiskFileSystemKind::exFAT},    {"exfat", DiskFileSystemKind::exFAT},
        {"MS-DOS FAT32", DiskFileSystemKind::fat32}, {"vfat", DiskFileSystemKind::fat32},
        {"ntfs3", DiskFileSystemKind::ntfs},     {"hfsplus", DiskFileSystemKind::hfsPlus},
        {"iso9660", DiskFileSystemKind::udfIso}, {"udf", DiskFileSystemKind::udfIso},
        {"ISO 9660", DiskFileSystemKind::udfIso},
        {"ext4", DiskFileSystemKind::linuxExt},  {"btrfs", DiskFileSystemKind::linuxExt},
        {"xfs", DiskFileSystemKind::linuxExt},   {"Mac OS Extended", DiskFileSystemKind::linuxExt},
        {"apfs", DiskFileSystemKind::apfs},      {"crypto_LUKS", DiskFileSystemKind::unknown},
        {"swap", DiskFileSystemKind::unknown},   {"", DiskFileSystemKind::unknown}};
    for (const auto& [text, kind] : cases) EXPECT_EQ(tessul::detectFileSystemKind(text), kind) << text;
}

// The flags matter as well as the text: usb with the image flag is a disk image, and an empty text
// is one only when the virtual flag is set. The text "sas" stays unknown and must not slip into
// sata.
void expectBusProtocols() {
    struct Case {
        const char* bus;
        bool image;
        bool isVirtual;
        DiskBusProtocol expected;
    };
    const Case cases[] = {
        {"nvme", false, false, DiskBusProtocol::appleFabric}, {"PCI-Express", false, false, DiskBusProtocol::appleFabric},
        {"usb", false, false, DiskBusProtocol::usb},          {"sata", false, false, DiskBusProtocol::sata},
        {"mmc", false, false, DiskBusProtocol::sdCard},       {"Secure Digital", false, false, DiskBusProtocol::sdCard},
        {"usb", true, false, DiskBusProtocol::diskImage},     {"", false, true, DiskBusProtocol::diskImage},
        {"", false, false, DiskBusProtocol::unknown},         {"nfs", false, false, DiskBusProtocol::network},
        {"Disk Image", false, false, DiskBusProtocol::diskImage}, {"sas", false, false, DiskBusProtocol::unknown}};
    for (const auto& c : cases)
        EXPECT_EQ(tessul::detectBusProtocol(c.bus, c.image, c.isVirtual), c.expected) << c.bus;
}

TEST(DiskFileSystemKind, FirstKeywordFoundDecides) { expectFileSystemKinds(); }

TEST(DiskBusProtocol, LsblkTransportsAndFlagsClassify) { expectBusProtocols(); }

// Under a Turkish locale the C library leaves 'I' upper-case (its lower case is
// the dotless i): "PCI-Express", "Disk Image" and "ISO 9660" must still match.
TEST(DiskRecords, DetectionHoldsUnderATurkishLocale) {
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // When the locale is not installed, setlocale returns null and changes nothing, so the skip
    // has nothing to restore.
    if (std::setlocale(LC_ALL, "tr_TR.UTF-8") == nullptr) GTEST_SKIP() << "tr_TR.UTF-8 is not installed (package locales-all)";
    expectFileSystemKinds();
    expectBusProtocols();
    std::setlocale(LC_ALL, previous.c_str());
}

TEST(DiskRecords, DerivedValuesAndClamps) {
    // More free bytes than total ones: 100 - 150 would be -50, so the used size stops at 0, and
    // the fraction with it.
    tessul::DiskVolumeInfo full("sdb1", "sdb", "X", std::nullopt, "vfat", DiskFileSystemKind::fat32, 100, 150, false,
                                false, false, false, false, false, false, DiskBusProtocol::usb, std::nullopt, "");
    EXPECT_EQ(full.usedBytes(), 0);
    EXPECT_EQ(full.usedFraction(), 0);
    // Negative sizes are stored as 0. The fraction must then avoid dividing by that zero total and
    // give 0.
    tessul::DiskVolumeInfo negative("sdb1", "sdb", "X", std::nullopt, "", DiskFileSystemKind::unknown, -5, -1, false,
                                    false, false, false, false, false, false, DiskBusProtocol::usb, std::nullopt, "");
    EXPECT_EQ(negative.totalBytes, 0);
    EXPECT_EQ(negative.usedFraction(), 0);

    // The copies start from a volume with its flags off. Being ejectable does not help an internal
    // volume, a volume with no flag set is refused too, and the removable flag alone is enough for
    // an external one.
    tessul::DiskVolumeInfo internalEjectable = full;
    internalEjectable.isInternal = true;
    internalEjectable.isEjectable = true;
    EXPECT_FALSE(internalEjectable.canSafelyEject());
    tessul::DiskVolumeInfo plain = full;
    EXPECT_FALSE(plain.canSafelyEject());
    plain.isRemovable = true;
    EXPECT_TRUE(plain.canSafelyEject());

    // The title takes the first text that is not blank: the media name is only white space, so the
    // model is shown, and once that is emptied the identifier remains.
    tessul::PhysicalDiskInfo disk("sdb", " \n ", "Cruzer", -10, false, true, true, false, false, false,
                                  DiskBusProtocol::usb, "dos", "", {});
    EXPECT_EQ(disk.sizeBytes, 0);
    EXPECT_EQ(disk.displayTitle(), "Cruzer");
    disk.deviceModel = "";
    EXPECT_EQ(disk.displayTitle(), "sdb");
    EXPECT_EQ(disk.rawDevicePath(), "/dev/sdb");
    EXPECT_TRUE(disk.isExternalPhysical());
}

TEST(DiskRecords, JsonRoundTripAndStrictReading) {
    tessul::DiskVolumeInfo volume("sdb1", "sdb", "STICK", "/media/ana/STICK", "vfat", DiskFileSystemKind::fat32, 1000,
                                  400, true, false, false, true, true, false, false, DiskBusProtocol::usb,
                                  std::nullopt, "Cruzer");
    tessul::PhysicalDiskInfo disk("sdb", "SanDisk Cruzer", "Cruzer", 2000, false, true, true, false, false, false,
                                  DiskBusProtocol::usb, "dos", "", {volume});
    const auto json = tessul::toJson(disk);
    // A volume without a uuid leaves the key out instead of writing null, and the reader has to
    // accept that, as the comparison with the original disk shows.
    EXPECT_FALSE(json.at("volumes")[0].contains("uuid"));
    EXPECT_EQ(json.at("volumes")[0].at("fileSystem"), "FAT32");
    EXPECT_EQ(tessul::physicalDiskInfoFromJson(json), disk);
    // Hashable: equal records hash alike and can key a set; a changed volume changes the disk.
    const tessul::PhysicalDiskInfo decoded = tessul::physicalDiskInfoFromJson(json);
    EXPECT_EQ(std::hash<tessul::PhysicalDiskInfo>{}(decoded), std::hash<tessul::PhysicalDiskInfo>{}(disk));
    EXPECT_EQ(std::hash<tessul::DiskVolumeInfo>{}(decoded.volumes[0]), std::hash<tessul::DiskVolumeInfo>{}(disk.volumes[0]));
    tessul::PhysicalDiskInfo changed = disk;
    changed.volumes[0].isMounted = !changed.volumes[0].isMounted;
    // disk and decoded are equal and fall together, while changed differs in one flag of its
    // volume, so three records give a set of two.
    EXPECT_EQ((std::unordered_set<tessul::PhysicalDiskInfo>{disk, decoded, changed}.size()), 2u);

    auto badEnum = json;
    // Enum values are matched letter for letter on reading. The lower-case usb, which the
    // detection functions accept, is refused here.
    badEnum["busProtocol"] = "usb";
    EXPECT_THROW(tessul::physicalDiskInfoFromJson(badEnum), ivra::json::JsonError);
    auto missing = json;
    // Only the uuid has been seen to be optional; a missing deviceModel, even inside a nested
    // volume, makes the whole read throw.
    missing["volumes"][0].erase("deviceModel");
    EXPECT_THROW(tessul::physicalDiskInfoFromJson(missing), ivra::json::JsonError);
    EXPECT_EQ(tessul::diskBusProtocolFromRawValue("Apple NVMe"), DiskBusProtocol::appleFabric);
    EXPECT_EQ(tessul::diskWorkspaceTabFromRawValue("vaults"), tessul::DiskWorkspaceTab::vaults);
    // Called directly, the raw value lookup reports an unknown text by an empty optional, whereas
    // the record reader throws.
    EXPECT_EQ(tessul::diskFileSystemKindFromRawValue("linux"), std::nullopt);
}

}  // namespace
