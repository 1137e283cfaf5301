// Crafted headers a hostile card may hold, each made here: the scan ends
// without a crash and within a fixed memory, no item runs past the card, and
// the items listed add up to no more than a small multiple of the card. Each
// scan runs in a child process, so a crash or a runaway allocation fails its
// row and not the whole test binary.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"

namespace lumbra {
namespace {

using namespace carving_test;

constexpr std::uint64_t MiB = 1024 * 1024;

void putLE16(Bytes& bytes, std::size_t at, std::uint32_t value) {
    bytes[at] = static_cast<std::uint8_t>(value);
    bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}
void putLE32(Bytes& bytes, std::size_t at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}
void putLE64(Bytes& bytes, std::size_t at, std::uint64_t value) {
    for (int k = 0; k < 8; ++k) bytes[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

std::uint32_t crc32Of(const std::uint8_t* data, std::size_t length) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

// A card: `pieces` written at their offsets into a file of `size` bytes, the
// rest left as holes (zeros) so a large card costs no disk.
struct Card {
    std::uint64_t size = 0;
    std::vector<std::pair<std::uint64_t, Bytes>> pieces;
};

void writeCard(const std::filesystem::path& path, const Card& card) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    for (const auto& [offset, bytes] : card.pieces)
        ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(card.size)), 0);
    ::close(fd);
}

struct ChildScan {
    bool finished = false;  // the scan returned, no crash, no exception
    long maxResidentKiB = 0;
    std::uint64_t listedBytes = 0;
    std::uint64_t furthestEnd = 0;
    std::size_t items = 0;
};

// Scans the card in a child process and reports what the scan listed and the
// most memory the child held.
ChildScan scanInChild(const std::filesystem::path& path) {
    int ends[2];
    if (pipe(ends) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        ::close(ends[0]);
        char line[256];
        int length = 0;
        try {
            const auto items = FileCarvingEngine().scan(path.string(), std::nullopt, 0, std::nullopt,
                                                        everyCategory(), true, 64, false);
            std::uint64_t listed = 0, furthest = 0;
            for (const RecoverableFileItem& item : items) {
                listed += static_cast<std::uint64_t>(item.byteLength);
                furthest = std::max(furthest, item.byteOffset + static_cast<std::uint64_t>(item.byteLength));
            }
            rusage usage{};
            getrusage(RUSAGE_SELF, &usage);
            length = std::snprintf(line, sizeof line, "%ld %llu %llu %zu", usage.ru_maxrss,
                                   static_cast<unsigned long long>(listed),
                                   static_cast<unsigned long long>(furthest), items.size());
        } catch (...) {
            _exit(2);
        }
        if (::write(ends[1], line, static_cast<std::size_t>(length)) != length) _exit(3);
        _exit(0);
    }
    ::close(ends[1]);
    std::string out;
    char buffer[256];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ChildScan result;
    unsigned long long listed = 0, furthest = 0;
    std::size_t items = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
        std::sscanf(out.c_str(), "%ld %llu %llu %zu", &result.maxResidentKiB, &listed, &furthest, &items) == 4) {
        result.finished = true;
        result.listedBytes = listed;
        result.furthestEnd = furthest;
        result.items = items;
    }
    return result;
}

// A compound-file header: version 3, 512-byte sectors, `fatSectors` FAT
// sectors, the first at `firstFat`, DIFAT chain from `difatStart`.
Bytes compoundHeader(std::uint32_t fatSectors, std::uint32_t firstFat, std::uint32_t difatStart) {
    Bytes header(512, 0xFF);
    const Bytes magic = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(magic.begin(), magic.end(), header.begin());
    std::fill(header.begin() + 8, header.begin() + 76, 0);
    putLE16(header, 24, 0x3E);
    putLE16(header, 26, 3);
    putLE16(header, 28, 0xFFFE);
    putLE16(header, 30, 9);
    putLE16(header, 32, 6);
    putLE32(header, 44, fatSectors);
    putLE32(header, 48, 1);       // first directory sector
    putLE32(header, 56, 4096);    // mini stream cutoff
    putLE32(header, 60, 0xFFFFFFFE);
    putLE32(header, 68, difatStart);
    putLE32(header, 72, 1);
    putLE32(header, 76, firstFat);
    return header;
}

// A TIFF of one directory whose `fields` SubIFDs fields all name one array of
// 2^20 directory offsets.
Bytes tiffFanOut(std::uint32_t fields) {
    const std::uint32_t values = 1u << 20;
    const std::size_t directoryBytes = 2 + 12 * std::size_t{fields} + 4;
    const std::size_t arrayAt = 8 + directoryBytes;
    Bytes tiff(arrayAt + 4 * std::size_t{values}, 0);
    tiff[0] = 'I';
    tiff[1] = 'I';
    tiff[2] = 42;
    putLE32(tiff, 4, 8);
    putLE16(tiff, 8, fields);
    for (std::uint32_t k = 0; k < fields; ++k) {
        const std::size_t at = 10 + 12 * std::size_t{k};
        putLE16(tiff, at, 330);  // SubIFDs
        putLE16(tiff, at + 2, 4);
        putLE32(tiff, at + 4, values);
        putLE32(tiff, at + 8, static_cast<std::uint32_t>(arrayAt));
    }
    for (std::uint32_t k = 0; k < values; ++k) putLE32(tiff, arrayAt + 4 * std::size_t{k}, 8 + 2 * k);
    return tiff;
}

// 7-Zip start headers with a right CRC whose next header lies 2^40 bytes on,
// one every 4 KiB.
Bytes sevenZipFalseHeaders(std::size_t size) {
    Bytes card = randomBytes(size, 31);
    for (std::size_t at = 0; at + 32 <= size; at += 4096) {
        Bytes header = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
        header.resize(32, 0);
        putLE64(header, 12, std::uint64_t{1} << 40);
        putLE64(header, 20, 100);
        putLE32(header, 28, 0x12345678);
        putLE32(header, 8, crc32Of(header.data() + 12, 20));
        place(card, at, header);
    }
    return card;
}

// A gzip header every 4 KiB, each followed by a stored block that runs over
// the next one to the next stored block: every header leads the decoder
// through the rest of the card.
Bytes gzipStoredChain(std::size_t size) {
    Bytes card = randomBytes(size, 32);
    for (std::size_t at = 0; at + 4096 <= size; at += 4096) {
        const Bytes header = {0x1F, 0x8B, 0x08, 0, 0, 0, 0, 0, 0, 3};
        place(card, at, header);
        const std::uint16_t length = 4096 - 5;
        const Bytes block = {0x00, static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                             static_cast<std::uint8_t>(~length), static_cast<std::uint8_t>(~length >> 8)};
        place(card, at + 10, block);
    }
    return card;
}

// An ID3 tag and one MPEG frame that end 16 bytes before the 40 MiB an MP3
// may cover, then an APE tag header whose size reaches far past the card.
Card mp3WithAPEPastTheReach() {
    constexpr std::uint64_t reach = 40 * MiB;
    const std::uint64_t frameAt = reach - 16 - 417;
    const std::uint64_t tagBytes = frameAt - 10;
    Bytes id3 = {'I', 'D', '3', 3, 0, 0};
    for (int k = 3; k >= 0; --k) id3.push_back(static_cast<std::uint8_t>((tagBytes >> (7 * k)) & 0x7F));
    Bytes frame(417, 0x55);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x00;
    Bytes ape = text("APETAGEX");
    ape.resize(32, 0);
    putLE32(ape, 8, 2000);
    putLE32(ape, 12, 0xF0000000);
    putLE32(ape, 20, 0xA0000000);
    return Card{reach + 4 * MiB, {{0, id3}, {frameAt, frame}, {reach - 16, ape}}};
}

// A PDF whose cross-reference stream names two subsections whose counts add
// up to 2^64 + 1: one row once wrapped, while the first alone is 10^19 - 1.
Bytes pdfWithWrappingIndex() {
    const std::string head = "%PDF-1.5\n";
    const std::string body = head +
                             "1 0 obj\n<< /Type /XRef /Size 1 /W [0 1 0] "
                             "/Index [0 9999999999999999999 0 8446744073709551618] /Length 1 >>\n"
                             "stream\nX\nendstream\nendobj\n";
    return text(body + "startxref\n" + std::to_string(head.size()) + "\n%%EOF\n");
}

struct HostileRow {
    const char* name;
    std::function<Card()> card;
    /// The listed bytes may be this many times the card.
    std::uint64_t listedTimesCard;
};

TEST(HostileEnds, CraftedHeadersEndWithinTheCardAndFixedMemory) {
    const HostileRow rows[] = {
        // The header names a FAT sector far past the FAT's own entries.
        {"compound file naming FAT sector 204000",
         [] { return Card{120 * MiB, {{0, compoundHeader(1, 204000, 0xFFFFFFFE)}}}; }, 4},
        {"TIFF of 256 SubIFDs fields over one 4 MiB array", [] { return Card{5 * MiB, {{0, tiffFanOut(256)}}}; }, 4},
        {"7-Zip start headers naming a next header 2^40 bytes on",
         [] { return Card{2 * MiB, {{0, sevenZipFalseHeaders(2 * MiB)}}}; }, 4},
        {"gzip headers each leading a stored-block chain to the card's end",
         [] { return Card{2 * MiB, {{0, gzipStoredChain(2 * MiB)}}}; }, 4},
        {"MP3 whose APE tag claims more than the card", mp3WithAPEPastTheReach, 4},
        {"PDF whose cross-reference subsection counts wrap past 2^64",
         [] { return Card{1 * MiB, {{64 * 1024, pdfWithWrappingIndex()}}}; }, 4},
    };
    for (const HostileRow& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchFolder folder;
        const Card card = row.card();
        const auto path = folder / "card.img";
        writeCard(path, card);
        const ChildScan scan = scanInChild(path);
        ASSERT_TRUE(scan.finished) << "the scan crashed or threw";
        EXPECT_LE(scan.furthestEnd, card.size);
        EXPECT_LE(scan.listedBytes, row.listedTimesCard * card.size) << scan.items << " items";
        EXPECT_LT(scan.maxResidentKiB, 512 * 1024) << "KiB resident";
    }
}

}  // namespace
}  // namespace lumbra
