/*
 * Builds small NTFS volumes record by record and checks what the deleted-file scan makes of them.
 * A test fills numbered record slots in a Volume, writes it out and scans it from offset 0; where
 * content matters, it reads the item's bytes back through recoveredBytes. The cases cover resident
 * values under update-sequence protection, run lists with sparse or missing parts, the choice of
 * records, names and paths, and the end or cancellation of a pass. In the record flags, 1 means in
 * use and 2 means directory, so 0 is a deleted file; parent 5 is the root folder.
 */
#include <gtest/gtest.h>

#include "LumbraCore/FileSystems/NTFS/NTFSTestVolume.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDeletedEntryScanner.hpp"

namespace lumbra {
namespace {

using namespace ntfstest;

// The volume fills the image from its first byte, so the offset is given as 0 and no partition
// search is needed. maxRecords limits how many record slots are read.
std::vector<RecoverableFileItem> scanAtZero(const std::string& path, int maxRecords = 8192) {
    return N::scanDeletedFiles(path, std::nullopt, 0, maxRecords);
}

TEST(NTFSScanner, ResidentValueCrossingAStrideEndIsRecoveredByteExact) {
    // A 600-byte resident value starting at record offset 200 covers the
    // protected bytes 510 and 511; the record is written as a real writer would.
    Volume volume;
    Bytes payload(600);
    // Neighbouring bytes differ and the pattern repeats after 256, so pieces that are shifted or
    // joined in the wrong order do not compare equal.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + 3);
    Bytes note = record(0, {fileName("Note.txt", 5), N::buildResidentDataAttr(payload)}, 3);
    // Comes after the record is complete, because the bytes at 510 are moved to the
    // update-sequence array and replaced by the number 0x4242. Content written there later would
    // break the check value.
    protect(note, 0x4242);
    volume.setRecord(9, note);
    const auto path = volume.write();

    const auto items = scanAtZero(path);
    ASSERT_EQ(items.size(), 1u);
    const auto& item = items[0];
    EXPECT_EQ(item.byteLength, 600);
    EXPECT_EQ(item.integrity, RescueIntegrity::excellent);
    // The value is no longer contiguous on disk: one part lies before byte 510, two bytes lie in
    // the array, and the rest follows from 512.
    ASSERT_TRUE(item.extents.has_value());
    // The two bytes at 510 come from the update-sequence array entry 1 (record offset 50).
    ASSERT_EQ(item.extents->size(), 3u);
    EXPECT_EQ((*item.extents)[1].offset, mftOffset + 9 * recordBytes + 50);
    EXPECT_EQ((*item.extents)[1].length, 2);
    EXPECT_EQ(recoveredBytes(path, item), payload);
    EXPECT_NE(item.notes.find("(Resident $MFT \u00B7 Note.txt)"), std::string::npos) << item.notes;
}

TEST(NTFSScanner, ResidentValueEndingInsideTheProtectedPairTakesOneByteFromTheArray) {
    Volume volume;
    // The value ends at record offset 511: only byte 510 is a protected one.
    const std::size_t valueStart = 56 + N::buildFileNameAttr("Edge.bin", 5).size() + 24;
    // The end is exclusive: the last byte lies at 510, so the pair at 510 and 511 is split and
    // byte 511 must not be taken.
    Bytes payload(511 - valueStart, 0x5A);
    Bytes edge = record(0, {fileName("Edge.bin", 5), N::buildResidentDataAttr(payload)}, 3);
    protect(edge, 0x0707);
    volume.setRecord(12, edge);
    const auto path = volume.write();
    const auto items = scanAtZero(path);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(recoveredBytes(path, items[0]), payload);
}

TEST(NTFSScanner, TornStrideUnderResidentValueIsGradedPartial) {
    Volume volume;
    Bytes payload(600, 0x31);
    Bytes torn = record(0, {fileName("Torn.txt", 5), N::buildResidentDataAttr(payload)}, 3);
    protect(torn, 0x4242);
    // Changed after protect, so the stride end no longer holds 0x4242. The mismatch marks the
    // sector as not belonging to this record state; the file is still listed, with a lower grade.
    N::writeUInt16LE(torn, 510, 0x9999);  // the sector was written by another update
    volume.setRecord(9, torn);
    const auto items = scanAtZero(volume.write());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].integrity, RescueIntegrity::partial);
}

TEST(NTFSScanner, RecordWithUpdateSequenceCountOneIsReadAsStored) {
    Volume volume;
    Bytes payload(600, 0x41);
    // A count of 1 covers the update-sequence number alone and no saved bytes. There is nothing to
    // put back, so the 600 bytes are read in one piece and no extents are needed.
    volume.setRecord(9, record(0, {fileName("Plain.txt", 5), N::buildResidentDataAttr(payload)}, 1));
    const auto path = volume.write();
    const auto items = scanAtZero(path);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_FALSE(items[0].extents.has_value());
    EXPECT_EQ(recoveredBytes(path, items[0]), payload);
}

TEST(NTFSScanner, SparseOnlyFileKeepsItsSparseExtent) {
    Volume volume;
    // The low half of a run header gives the size of the length field, the high half that of the
    // offset field. 0x01 therefore has a length, here 2 clusters, and no offset, which means
    // sparse; 0x00 ends the list.
    volume.setRecord(9, record(0, {fileName("Hole.bin", 5), nonResidentData(8192, {0x01, 0x02, 0x00})}));
    const auto path = volume.write();
    const auto items = scanAtZero(path);
    ASSERT_EQ(items.size(), 1u);
    ASSERT_TRUE(items[0].extents.has_value());
    ASSERT_EQ(items[0].extents->size(), 1u);
    EXPECT_TRUE(items[0].extents->front().isSparse);
    EXPECT_EQ(items[0].byteLength, 8192);
    EXPECT_EQ(recoveredBytes(path, items[0]), Bytes(8192, 0));
    EXPECT_EQ(items[0].integrity, RescueIntegrity::excellent);
}

TEST(NTFSScanner, RunListShorterThanTheFileIsGradedPartial) {
    Volume volume;
    volume.place(20 * clusterBytes, Bytes(clusterBytes, 0x77));
    // Real size 3 clusters, run list covers one.
    volume.setRecord(9, record(0, {fileName("Short.dat", 5), nonResidentData(3 * clusterBytes, {0x11, 0x01, 20, 0x00})}));
    const auto items = scanAtZero(volume.write());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].byteLength, static_cast<std::int64_t>(clusterBytes));
    EXPECT_EQ(items[0].integrity, RescueIntegrity::partial);
    EXPECT_NE(items[0].notes.find("Cluster Data Run"), std::string::npos);
}

TEST(NTFSScanner, SparseThenRealRunTakesItsOffsetFromTheRealRun) {
    Volume volume;
    volume.place(30 * clusterBytes, Bytes(clusterBytes, 0x66));
    // One sparse cluster, then one at cluster 30. Run offsets are relative to the previous real
    // run, and the sparse run has none, so 30 still counts from 0.
    volume.setRecord(9, record(0, {fileName("Mixed.vhd", 5),
                                   nonResidentData(2 * clusterBytes, {0x01, 0x01, 0x11, 0x01, 30, 0x00})}));
    const auto path = volume.write();
    const auto items = scanAtZero(path);
    ASSERT_EQ(items.size(), 1u);
    // A sparse run has no place on disk, so the item points to the first real one. The sparse run
    // still counts in the notes as one of the two.
    EXPECT_EQ(items[0].byteOffset, 30 * clusterBytes);
    EXPECT_NE(items[0].notes.find("(Fragmented 2 Data Runs"), std::string::npos) << items[0].notes;
    Bytes expected(clusterBytes, 0);
    expected.insert(expected.end(), clusterBytes, 0x66);
    EXPECT_EQ(recoveredBytes(path, items[0]), expected);
}

TEST(NTFSScanner, OnlyDeletedFilesWithUsableNamesAndUnnamedDataBecomeItems) {
    Volume volume;
    // Shared by all the records, so that they differ in the property under test and not in their
    // data.
    const Bytes run = {0x11, 0x01, 20, 0x00};
    volume.setRecord(9, record(1, {fileName("Live.txt", 5), nonResidentData(10, run)}));      // in use
    volume.setRecord(10, record(2, {fileName("GoneDir", 5), nonResidentData(10, run)}));      // directory
    volume.setRecord(11, record(0, {fileName("$Secret", 5), nonResidentData(10, run)}));      // system name
    volume.setRecord(12, record(0, {fileName("Stream.txt", 5), nonResidentData(10, run, 4)}));  // named stream only
    volume.setRecord(13, record(0, {nonResidentData(10, run)}));                             // no name
    volume.setRecord(14, record(0, {fileName("Kept.txt", 5), nonResidentData(10, run)}));
    const auto items = scanAtZero(volume.write());
    // Records 9 to 13 each fail one condition, and record 14 meets them all.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].displayName, "Kept.txt");
    EXPECT_EQ(items[0].relativeOriginalPath, "Kept.txt");
    EXPECT_EQ(items[0].fileExtension, "txt");
    EXPECT_EQ(items[0].category, FileSignatureCatalog::category("txt"));
    EXPECT_EQ(items[0].sourceKind, RescueSourceKind::rawCarve);
    EXPECT_EQ(items[0].notes, "NTFS Deleted $MFT #14 (Cluster Data Run \u00B7 Kept.txt)");
}

TEST(NTFSScanner, NamespaceChoiceAmongSeveralFileNames) {
    struct Case {
        const char* description;
        std::vector<std::pair<std::string, std::uint8_t>> names;
        std::string expected;
    };
    // Name space 0 is POSIX, 1 is Win32 and 2 is DOS. The first name that is not a DOS name wins,
    // and a DOS name is used when there is no other, so the order of the attributes matters.
    const Case cases[] = {
        {"DOS name alone", {{"REPORT~1.DOC", 2}}, "REPORT~1.DOC"},
        {"DOS then Win32", {{"REPORT~1.DOC", 2}, {"Report final.docx", 1}}, "Report final.docx"},
        {"POSIX first stays", {{"posix-name", 0}, {"Win32 name", 1}}, "posix-name"},
        {"Win32 then DOS", {{"Long name.txt", 1}, {"LONGNA~1.TXT", 2}}, "Long name.txt"},
    };
    for (const auto& testCase : cases) {
        Volume volume;
        std::vector<Bytes> attributes;
        for (const auto& [name, space] : testCase.names) attributes.push_back(fileName(name, 5, space));
        attributes.push_back(N::buildResidentDataAttr(bytesOf("x")));
        volume.setRecord(9, record(0, attributes));
        const auto items = scanAtZero(volume.write());
        ASSERT_EQ(items.size(), 1u) << testCase.description;
        EXPECT_EQ(items[0].displayName, testCase.expected) << testCase.description;
    }
}

TEST(NTFSScanner, NamesBecomeValidUtf8AndTimesBecomeDates) {
    Volume volume;
    // "a" + lone high surrogate + "b.txt"; FILETIME of 2020-01-01T00:00:00Z.
    const std::uint64_t fileTime2020 = 116444736000000000ULL + 1577836800ULL * 10000000ULL;
    // Given as UTF-16 units because a lone surrogate has no valid UTF-8 form to write in a string.
    volume.setRecord(9, record(0, {fileNameUnits({'a', 0xD800, 'b', '.', 't', 'x', 't'}, 5, 1, fileTime2020),
                                   N::buildResidentDataAttr(bytesOf("hi"))}));
    volume.setRecord(10, record(0, {fileName("\xC3\xA7" "ay.txt", 5), N::buildResidentDataAttr(bytesOf("t"))}));
    const auto items = scanAtZero(volume.write());
    ASSERT_EQ(items.size(), 2u);
    // EF BF BD is U+FFFD, the replacement character. The literal is split because b is a hex digit
    // and would otherwise be read as part of the \xBD escape.
    EXPECT_EQ(items[0].displayName, "a\xEF\xBF\xBD" "b.txt");
    ASSERT_TRUE(items[0].modifiedAt.has_value());
    EXPECT_EQ(ivra::formatIsoDate(*items[0].modifiedAt), "2020-01-01T00:00:00Z");
    EXPECT_EQ(items[1].displayName, "\xC3\xA7" "ay.txt");
    EXPECT_FALSE(items[1].modifiedAt.has_value());  // FILETIME 0
}

TEST(NTFSScanner, PathsRunThroughDeletedFoldersFoundLaterInTheMft) {
    Volume volume;
    // The file comes before its folders; the middle folder is deleted.
    volume.setRecord(9, record(0, {fileName("deep.txt", 30), N::buildResidentDataAttr(bytesOf("d"))}));
    // Flags 3 is a folder in use, flags 2 below a deleted one. The file names parent 30, which
    // names 20, which names the root, so its path can be put together once the later records have
    // been read.
    volume.setRecord(20, record(3, {fileName("Projects", 5)}));
    volume.setRecord(30, record(2, {fileName("Old", 20)}));
    const auto items = scanAtZero(volume.write());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].relativeOriginalPath, "Projects/Old/deep.txt");
}

TEST(NTFSScanner, PassEndsAfter64EmptySlotsAndAtTheRecordLimit) {
    Volume volume(128);
    volume.setRecord(9, record(0, {fileName("early.txt", 5), N::buildResidentDataAttr(bytesOf("e"))}));
    // Slots 10 to 73 are the 64 empty ones, so the pass stops just before slot 74 and late.txt is
    // not reached.
    volume.setRecord(9 + 65, record(0, {fileName("late.txt", 5), N::buildResidentDataAttr(bytesOf("l"))}));
    const auto path = volume.write();
    const auto all = scanAtZero(path);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].displayName, "early.txt");
    // The limit is a number of slots: 9 covers records 0 to 8 and misses record 9, while 10
    // includes it.
    EXPECT_TRUE(scanAtZero(path, 9).empty());
    EXPECT_EQ(scanAtZero(path, 10).size(), 1u);
}

TEST(NTFSScanner, CancellationDuringThePassBuildsNoItems) {
    Volume volume;
    volume.setRecord(9, record(0, {fileName("a.txt", 5), N::buildResidentDataAttr(bytesOf("a"))}));
    const auto path = volume.write();
    int asked = 0;
    int handed = 0;
    const auto items = N::scanDeletedFiles(
        path, std::nullopt, 0, 8192, [&] { return ++asked > 3; }, [&](const RecoverableFileItem&) { ++handed; });
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(handed, 0);
}

TEST(NTFSScanner, ItemsAreHandedOutAsBuiltAndReturnedAgain) {
    Volume volume;
    volume.setRecord(9, record(0, {fileName("a.txt", 5), N::buildResidentDataAttr(bytesOf("a"))}));
    volume.setRecord(10, record(0, {fileName("b.txt", 5), N::buildResidentDataAttr(bytesOf("b"))}));
    std::vector<RecoverableFileItem> handed;
    const auto items = N::scanDeletedFiles(
        volume.write(), std::nullopt, 0, 8192, [] { return false; },
        [&](const RecoverableFileItem& item) { handed.push_back(item); });
    // The callback and the return value must agree in content and order, so a caller can use
    // either one but would count files twice by adding them up.
    EXPECT_EQ(handed, items);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].displayName, "a.txt");
    // SHA-256 of "a".
    EXPECT_EQ(items[0].sha256, "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb");
}

}  // namespace
}  // namespace lumbra
