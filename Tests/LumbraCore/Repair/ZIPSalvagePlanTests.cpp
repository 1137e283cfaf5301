// The ZIP salvage as a pure plan over hand-made archives: what each member
// becomes, the fresh directory, and the members left out at the 32-bit limits.

#include <gtest/gtest.h>

#include "LumbraCore/Engine/Repair/RepairPlans.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "RepairTestSupport.hpp"

namespace {

using namespace lumbra::repairtest;
using lumbra::RawSourceReader::readUInt16LE;
using lumbra::RawSourceReader::readUInt32LE;

// Describes one member for localEntry to write. Fields behind crc are assigned after construction,
// so a test can make the header disagree with the data. The default crc is not computed from the
// data; it only has to be recognisable when the salvage carries it over.
struct Member {
    Member(std::string name, Bytes data, std::uint16_t flags = 0, std::uint16_t compression = 0,
           std::uint32_t crc = 0x12345678)
        : name(std::move(name)), data(std::move(data)), flags(flags), compression(compression), crc(crc) {}
    std::string name;
    Bytes data;
    std::uint16_t flags;
    std::uint16_t compression;
    std::uint32_t crc;
    std::optional<std::uint32_t> declaredCompressed;    ///< default: the data's length
    std::optional<std::uint32_t> declaredUncompressed;  ///< default: the data's length
    std::optional<Bytes> descriptor;                    ///< bytes written behind the data
    Bytes extra;
};

// Writes 30 fixed bytes, then name, extra field, data and descriptor. "a.txt" with 11 data bytes
// takes 30 + 5 + 11 = 46 bytes, the sum the offset checks rely on.
Bytes localEntry(const Member& m) {
    Bytes bytes{0x50, 0x4B, 0x03, 0x04};
    appendLE(bytes, 20, 2);
    appendLE(bytes, m.flags, 2);
    appendLE(bytes, m.compression, 2);
    appendLE(bytes, 0x6000, 2);
    appendLE(bytes, 0x5A21, 2);
    appendLE(bytes, m.crc, 4);
    // An override of 0 still counts: value_or falls back to the real length only while the field
    // is unset.
    appendLE(bytes, m.declaredCompressed.value_or(static_cast<std::uint32_t>(m.data.size())), 4);
    appendLE(bytes, m.declaredUncompressed.value_or(static_cast<std::uint32_t>(m.data.size())), 4);
    appendLE(bytes, m.name.size(), 2);
    appendLE(bytes, m.extra.size(), 2);
    bytes = bytes + bytesOf(m.name) + m.extra + m.data;
    if (m.descriptor) bytes = bytes + *m.descriptor;
    return bytes;
}

// Builds the 16-byte form with 32-bit sizes. The compressed size comes first, as in the local
// header.
Bytes signedDescriptor(std::uint32_t crc, std::uint32_t compressed, std::uint32_t uncompressed) {
    Bytes bytes{0x50, 0x4B, 0x07, 0x08};
    appendLE(bytes, crc, 4);
    appendLE(bytes, compressed, 4);
    appendLE(bytes, uncompressed, 4);
    return bytes;
}

/// What the salvage wrote for one member, read back from its output.
struct WrittenEntry {
    std::string name;
    std::uint16_t flags, compression;
    std::uint32_t crc, compressed, uncompressed, localOffset;
    Bytes data;
};

// Reads the archive from its end: end record, directory, then the local header behind each
// directory entry. The last 22 bytes are taken as the end record, so the output must be at least
// that long and carry no archive comment. A failed EXPECT is recorded and the walk goes on.
std::vector<WrittenEntry> readBack(const Bytes& output) {
    std::vector<WrittenEntry> entries;
    const std::size_t end = output.size() - 22;
    EXPECT_EQ(readUInt32LE(output, end), 0x06054B50u);
    const std::size_t count = readUInt16LE(output, end + 10);
    EXPECT_EQ(readUInt16LE(output, end + 8), count);
    std::size_t at = readUInt32LE(output, end + 16);
    // The directory must reach exactly up to the end record, with no bytes between them.
    EXPECT_EQ(readUInt32LE(output, end + 12), end - at);
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(readUInt32LE(output, at), 0x02014B50u);
        WrittenEntry entry;
        entry.flags = readUInt16LE(output, at + 8);
        entry.compression = readUInt16LE(output, at + 10);
        entry.crc = readUInt32LE(output, at + 16);
        entry.compressed = readUInt32LE(output, at + 20);
        entry.uncompressed = readUInt32LE(output, at + 24);
        const std::size_t nameLength = readUInt16LE(output, at + 28);
        entry.localOffset = readUInt32LE(output, at + 42);
        entry.name.assign(output.begin() + static_cast<std::ptrdiff_t>(at + 46),
                          output.begin() + static_cast<std::ptrdiff_t>(at + 46 + nameLength));
        // The local header says the same and carries no extra field.
        const std::size_t local = entry.localOffset;
        EXPECT_EQ(readUInt32LE(output, local), 0x04034B50u);
        EXPECT_EQ(readUInt16LE(output, local + 6), entry.flags);
        EXPECT_EQ(readUInt32LE(output, local + 18), entry.compressed);
        EXPECT_EQ(readUInt16LE(output, local + 28), 0u);
        const auto dataAt = output.begin() + static_cast<std::ptrdiff_t>(local + 30 + nameLength);
        entry.data.assign(dataAt, dataAt + entry.compressed);
        entries.push_back(entry);
        // Steps over the fixed part and the name alone, so a directory entry with an extra field
        // or comment would make the next signature check fail.
        at += 46 + nameLength;
    }
    return entries;
}

// The pieces of the returned plan refer to the input by offset, so materialize has to be given the
// same bytes.
lumbra::repair::RepairOutcome salvage(const Bytes& input) {
    return lumbra::repair::planZIPSalvage(lumbra::repair::MemoryByteSource(input));
}

TEST(ZIPSalvagePlan, RebuildsTheDirectoryOfAnArchiveCutInsideIt) {
    const Member a{"a.txt", bytesOf("alpha alpha")};
    const Member b{"docs/b.bin", filler(300, 0x42), 0, 8};
    // The old central directory, cut after its first header's fixed part.
    Bytes oldDirectory{0x50, 0x4B, 0x01, 0x02};
    oldDirectory = oldDirectory + filler(30, 0);
    const Bytes input = filler(10, 0x00) + localEntry(a) + localEntry(b) + oldDirectory;
    const auto outcome = salvage(input);
    ASSERT_TRUE(outcome.succeeded);
    const Bytes output = materialize(outcome, input);
    const auto entries = readBack(output);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a.txt");
    EXPECT_EQ(entries[0].localOffset, 0u);
    EXPECT_EQ(entries[0].data, a.data);
    EXPECT_EQ(entries[1].name, "docs/b.bin");
    // The data is plain filler, not a deflate stream, although the member says method 8: the
    // salvage copies member data without unpacking it.
    EXPECT_EQ(entries[1].compression, 8);
    // Offsets count from the new start of the archive. The ten stripped bytes are gone, so the
    // second header sits at 46, not 56.
    EXPECT_EQ(entries[1].localOffset, 30u + 5 + 11);
    EXPECT_EQ(entries[1].data, b.data);
    EXPECT_EQ(outcome.diagnostics,
              (std::vector<std::string>{"Stripped 10 leading corrupted bytes before first ZIP entry.",
                                        "Rebuilt Central Directory & EOCD for 2 salvaged member file(s)."}));
    EXPECT_EQ(outcome.summaryEN, "Rebuilt ZIP/Office archive directory (2 member file(s) salvaged).");
    EXPECT_EQ(outcome.summaryTR, "ZIP/Office arşivi Central Directory & EOCD yeniden kuruldu (2 dosya kurtarıldı).");
}

TEST(ZIPSalvagePlan, SizesComeFromTheDescriptorTheNextSignatureOrTheEnd) {
    // Streamed: bit 3, sizes 0, a signed descriptor behind the data.
    Member streamed{"s.txt", bytesOf("streamed data"), 0x0808, 8, 0};
    streamed.declaredCompressed = 0;
    streamed.declaredUncompressed = 0;
    streamed.descriptor = signedDescriptor(0xCAFEBABE, 13, 40);
    // Stored with sizes 0 and no descriptor: runs to the next signature.
    Member stored{"stored.txt", bytesOf("0123456789"), 0, 0};
    stored.declaredCompressed = 0;
    stored.declaredUncompressed = 0;
    // Truncated last member: declared larger than what is left.
    Member cut{"cut.bin", filler(25, 0x33), 0, 8};
    cut.declaredCompressed = 5000;
    cut.declaredUncompressed = 9000;
    const Bytes input = localEntry(streamed) + localEntry(stored) + localEntry(cut);
    const auto entries = readBack(materialize(salvage(input), input));
    ASSERT_EQ(entries.size(), 3u);
    // Of 0x0808 only 0x0800 remains. Bit 3 announces a descriptor behind the data; the rewritten
    // header holds the sizes itself, so the bit has to go.
    EXPECT_EQ(entries[0].flags, 0x0800);
    EXPECT_EQ(entries[0].crc, 0xCAFEBABEu);
    EXPECT_EQ(entries[0].compressed, 13u);
    EXPECT_EQ(entries[0].uncompressed, 40u);
    EXPECT_EQ(entries[0].data, streamed.data);
    // Both sizes are measured, because a stored member is as long unpacked as packed. The checksum
    // is still the one from the header.
    EXPECT_EQ(entries[1].compressed, 10u);
    EXPECT_EQ(entries[1].uncompressed, 10u);
    EXPECT_EQ(entries[1].crc, 0x12345678u);
    // The declared 5000 is cut to the 25 bytes that are left. The unpacked size cannot be measured
    // that way, so the declared 9000 stays.
    EXPECT_EQ(entries[2].compressed, 25u);
    EXPECT_EQ(entries[2].uncompressed, 9000u);
    EXPECT_EQ(entries[2].data, cut.data);
}

// An empty name and one of 600 characters are both passed over, and the scan still reaches the
// good entry behind them.
TEST(ZIPSalvagePlan, SkipsHeadersWithoutAUsableName) {
    Member unnamed{"", bytesOf("x")};
    Member longName{std::string(600, 'n'), bytesOf("y")};
    const Member good{"ok", bytesOf("fine")};
    const Bytes input = localEntry(unnamed) + localEntry(longName) + localEntry(good);
    const auto entries = readBack(materialize(salvage(input), input));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "ok");
}

// Two failures are told apart: no signature anywhere, and a signature from which no member could
// be taken.
TEST(ZIPSalvagePlan, InputsWithoutAnEntryFailWithTheirTexts) {
    auto outcome = salvage(bytesOf("no archive here"));
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.summaryEN, "No ZIP Local File Headers (`PK\\x03\\x04`) found.");
    EXPECT_EQ(outcome.summaryTR, "Dosyada geçerli ZIP yerel dosya başlığı (`PK\\x03\\x04`) bulunamadı.");
    // The only signature lies in the last 29 bytes.
    outcome = salvage(filler(50) + Bytes{0x50, 0x4B, 0x03, 0x04} + filler(25));
    // The input has 50 + 4 + 25 = 79 bytes. From the signature at 50 only 29 remain, one short of
    // the fixed local header.
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_TRUE(outcome.diagnostics.empty());
    EXPECT_TRUE(outcome.pieces.empty());
    EXPECT_EQ(outcome.summaryEN, "No intact ZIP member entries could be salvaged.");
    EXPECT_EQ(outcome.summaryTR, "Kurtarılabilir sağlam ZIP dosya kaydı bulunamadı.");
}

TEST(ZIPSalvagePlan, MembersBeyondTheEntryLimitAreLeftOut) {
    Bytes input;
    for (int i = 0; i < 70'000; ++i) {
        const Bytes entry = localEntry({"f" + std::to_string(i), Bytes{'x'}});
        // Appends in place. The operator+ helper takes its left side by value, so using it here
        // would copy the growing archive on each of the 70,000 rounds.
        input.insert(input.end(), entry.begin(), entry.end());
    }
    const auto outcome = salvage(input);
    ASSERT_TRUE(outcome.succeeded);
    const Bytes output = materialize(outcome, input);
    const auto entries = readBack(output);
    // 65,535 is the largest count a 16-bit field holds. Numbering starts at 0, so the last member
    // kept is f65534, and 70,000 - 65,535 = 4465 are left out.
    ASSERT_EQ(entries.size(), 65'535u);
    EXPECT_EQ(entries.back().name, "f65534");
    EXPECT_EQ(outcome.diagnostics,
              (std::vector<std::string>{"Left out 4465 member(s) beyond the ZIP 4 GiB/65,535-entry limits.",
                                        "Rebuilt Central Directory & EOCD for 65535 salvaged member file(s)."}));
}

TEST(ZIPSalvagePlan, MembersThatWouldNeedZIP64FieldsAreLeftOut) {
    // A ZIP64 member carries the 0xFFFFFFFF marker in place of its sizes.
    Member zip64{"big.iso", bytesOf("data held in a zip64 member")};
    // An ordinary oversized length would be cut to the bytes that are left, as for cut.bin above;
    // this marker has the member left out instead.
    zip64.declaredCompressed = 0xFFFFFFFF;
    zip64.declaredUncompressed = 0xFFFFFFFF;
    const Member small{"small.txt", bytesOf("small")};
    Bytes input = localEntry(small) + localEntry(zip64);
    auto outcome = salvage(input);
    auto entries = readBack(materialize(outcome, input));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "small.txt");
    EXPECT_EQ(outcome.diagnostics.front(), "Left out 1 member(s) beyond the ZIP 4 GiB/65,535-entry limits.");

    // A member whose data would carry the output past 4 GiB, in a 5 GiB file.
    Member huge{"huge.bin", {}};
    // This size fits its 32-bit field and is not the ZIP64 marker. With the 38 bytes of header and
    // name it comes to 4,294,967,302, which is 6 past 4 GiB even before small.txt is counted.
    huge.declaredCompressed = 0xFFFFFFE0;
    const Bytes head = localEntry(small) + localEntry(huge);
    // At 5 GiB the source is long enough for the declared data, so the member is not treated as
    // truncated. Only the plan's texts are checked, since materialize would need the whole input
    // in memory.
    const SparseSource sparse(head, 5ull << 30);
    outcome = lumbra::repair::planZIPSalvage(sparse);
    ASSERT_TRUE(outcome.succeeded);
    EXPECT_EQ(outcome.diagnostics.front(), "Left out 1 member(s) beyond the ZIP 4 GiB/65,535-entry limits.");
    EXPECT_EQ(outcome.summaryEN, "Rebuilt ZIP/Office archive directory (1 member file(s) salvaged).");

    // Nothing left at all: the no-entry report.
    input = localEntry(zip64);
    // A signature is found here but its only member is left out, so the report is the second
    // failure text, not the one about missing headers.
    outcome = salvage(input);
    EXPECT_FALSE(outcome.succeeded);
    EXPECT_EQ(outcome.summaryEN, "No intact ZIP member entries could be salvaged.");
}

}  // namespace
