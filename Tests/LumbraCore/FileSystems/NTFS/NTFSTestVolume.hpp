#pragma once
// Hand-made NTFS volumes for tests: a boot sector at offset 0, 1024-byte
// records from cluster 4 on (4096-byte clusters) and data in later clusters.
// Each test builds only the records that show its case.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDemoImages.hpp"

namespace lumbra::ntfstest {

using Bytes = std::vector<std::uint8_t>;
namespace N = NTFSDeletedEntryScanner;

inline constexpr std::size_t clusterBytes = 4096;
inline constexpr std::size_t mftOffset = 4 * clusterBytes;
inline constexpr std::size_t recordBytes = 1024;

inline void put64(Bytes& bytes, std::size_t at, std::uint64_t value) {
    for (std::size_t i = 0; i < 8; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

/// The standard boot sector of these volumes; tests patch single fields.
inline Bytes bootSector() {
    Bytes sector(512, 0);
    const std::string oem = "NTFS    ";
    std::copy(oem.begin(), oem.end(), sector.begin() + 3);
    N::writeUInt16LE(sector, 11, 512);
    sector[13] = 8;
    put64(sector, 48, 4);
    sector[64] = 0xF6;
    sector[510] = 0x55;
    sector[511] = 0xAA;
    return sector;
}

/// A record with the given flags and attributes, "FILE", USA at 48 with
/// `usaCount` entries, first attribute at 56 (or after the USA when it is longer).
inline Bytes record(std::uint16_t flags, const std::vector<Bytes>& attributes, std::uint16_t usaCount = 1) {
    Bytes bytes(recordBytes, 0);
    bytes[0] = 'F'; bytes[1] = 'I'; bytes[2] = 'L'; bytes[3] = 'E';
    N::writeUInt16LE(bytes, 4, 48);
    N::writeUInt16LE(bytes, 6, usaCount);
    const std::size_t first = std::max<std::size_t>(56, (48 + 2 * usaCount + 7) / 8 * 8);
    N::writeUInt16LE(bytes, 20, static_cast<std::uint16_t>(first));
    N::writeUInt16LE(bytes, 22, flags);
    std::size_t position = first;
    for (const Bytes& attribute : attributes) {
        std::copy(attribute.begin(), attribute.end(), bytes.begin() + static_cast<std::ptrdiff_t>(position));
        position += attribute.size();
    }
    N::writeUInt32LE(bytes, position, 0xFFFFFFFF);
    return bytes;
}

/// Protects a record as a writer would: saves each 512-byte stride's last two
/// bytes into the array and stores the sequence number in their place.
inline void protect(Bytes& record, std::uint16_t sequenceNumber) {
    const std::size_t count = record[6] | (record[7] << 8);
    N::writeUInt16LE(record, 48, sequenceNumber);
    for (std::size_t k = 1; k < count; ++k) {
        const std::size_t end = k * 512;
        record[48 + 2 * k] = record[end - 2];
        record[48 + 2 * k + 1] = record[end - 1];
        N::writeUInt16LE(record, end - 2, sequenceNumber);
    }
}

/// A non-resident $DATA attribute with the given encoded run list.
inline Bytes nonResidentData(std::uint64_t realSize, const Bytes& runList, std::uint8_t nameLength = 0) {
    Bytes attribute((64 + runList.size() + 1 + 7) / 8 * 8, 0);
    N::writeUInt32LE(attribute, 0, 0x80);
    N::writeUInt32LE(attribute, 4, static_cast<std::uint32_t>(attribute.size()));
    attribute[8] = 1;
    attribute[9] = nameLength;
    N::writeUInt16LE(attribute, 32, 64);
    put64(attribute, 48, realSize);
    put64(attribute, 56, realSize);
    std::copy(runList.begin(), runList.end(), attribute.begin() + 64);
    return attribute;
}

/// A $FILE_NAME with a given namespace and raw UTF-16 units.
inline Bytes fileNameUnits(const std::vector<std::uint16_t>& units, std::uint64_t parent, std::uint8_t nameSpace,
                           std::uint64_t fileTime = 0) {
    Bytes attribute = N::buildFileNameAttr(std::string(units.size(), 'x'), parent);
    for (std::size_t i = 0; i < units.size(); ++i) N::writeUInt16LE(attribute, 90 + 2 * i, units[i]);
    attribute[89] = nameSpace;
    put64(attribute, 24 + 16, fileTime);
    return attribute;
}

inline Bytes fileName(const std::string& name, std::uint64_t parent, std::uint8_t nameSpace = 1) {
    Bytes attribute = N::buildFileNameAttr(name, parent);
    attribute[89] = nameSpace;
    return attribute;
}

/// A volume image file in a private temporary folder, removed with the object.
class Volume {
public:
    explicit Volume(std::size_t clusters = 64) : image_(clusters * clusterBytes, 0) {
        const Bytes boot = bootSector();
        std::copy(boot.begin(), boot.end(), image_.begin());
        // Root and the system files, so that paths resolve as on a real volume.
        setRecord(5, record(3, {fileName(".", 5)}));
        setRecord(0, record(1, {fileName("$MFT", 5)}));
    }
    Bytes& bytes() { return image_; }
    void setRecord(std::size_t index, const Bytes& recordBytesValue) { place(mftOffset + index * recordBytes, recordBytesValue); }
    void place(std::size_t at, const Bytes& data) {
        std::copy(data.begin(), data.end(), image_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    std::string write() {
        char pattern[] = "/tmp/lumbra-ntfs-test-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) close(fd);
        path_ = pattern;
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(image_.data()),
                                                     static_cast<std::streamsize>(image_.size()));
        return path_;
    }
    ~Volume() {
        if (!path_.empty()) std::filesystem::remove(path_);
    }
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

private:
    Bytes image_;
    std::string path_;
};

}  // namespace lumbra::ntfstest

#include <fcntl.h>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::ntfstest {

/// The bytes a recovery copy of `item` gives: its runs in order (sparse runs as
/// zeros), or `byteLength` bytes from `byteOffset` when it has none.
inline Bytes recoveredBytes(const std::string& sourcePath, const RecoverableFileItem& item) {
    const int fd = open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    Bytes out;
    if (fd < 0) return out;
    const std::vector<FileByteExtent> runs =
        item.extents ? *item.extents : std::vector<FileByteExtent>{FileByteExtent(item.byteOffset, item.byteLength, false)};
    for (const auto& run : runs) {
        if (run.isSparse) {
            out.insert(out.end(), static_cast<std::size_t>(run.length), 0);
            continue;
        }
        auto bytes = RawSourceReader::readBytes(fd, run.offset, run.length, true);
        if (bytes) out.insert(out.end(), bytes->begin(), bytes->end());
    }
    close(fd);
    return out;
}

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

}  // namespace lumbra::ntfstest
