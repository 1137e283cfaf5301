// The quick damage test: a few bytes at the start and end of a JPEG or PNG,
// the top-level box headers of an MP4/MOV. Only positive evidence of damage
// gives a message; anything that cannot be read gives none.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCore/Engine/FileRescue/FolderRescueScanner.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"
#include "Platform/Files/FileStatus.hpp"

namespace lumbra {

namespace {

class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : fd_(platform::openRegularFileForReading(path)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool isOpen() const { return fd_ >= 0; }

    /// Up to `count` bytes at `offset`; the array holds what was read (empty on an error).
    std::vector<std::uint8_t> read(std::uint64_t offset, std::int64_t count) const {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
        const std::int64_t got = RawSourceReader::preadAligned(fd_, bytes.data(), count, offset);
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        return bytes;
    }

private:
    int fd_;
};

bool contains(const std::vector<std::uint8_t>& bytes, std::span<const std::uint8_t> pattern) {
    return std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end()) != bytes.end();
}

std::optional<std::string> jpegTest(const ReadOnlyFile& file, std::int64_t fileSize) {
    const auto head = file.read(0, 3);
    if (head.size() < 3) return std::nullopt;
    const bool hasStart = head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
    const auto tail = file.read(static_cast<std::uint64_t>(fileSize - 16), 16);
    if (tail.empty()) return std::nullopt;
    static constexpr std::array<std::uint8_t, 2> endMarker = {0xFF, 0xD9};
    if (hasStart && contains(tail, endMarker)) return std::nullopt;
    return ivra::ivraText("Corrupted JPEG (missing SOI/EOI — repairable in Media Repair Lab)",
                          "Hasarlı JPEG (eksik SOI/EOI — Medya Onarım Lab ile onarılabilir)");
}

std::optional<std::string> pngTest(const ReadOnlyFile& file, std::int64_t fileSize) {
    const auto head = file.read(0, 8);
    if (head.size() < 8) return std::nullopt;
    static constexpr std::array<std::uint8_t, 8> signature = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    const bool hasSignature = std::equal(signature.begin(), signature.end(), head.begin());
    const std::int64_t count = std::min<std::int64_t>(fileSize, 32);
    const auto tail = file.read(static_cast<std::uint64_t>(fileSize < 32 ? 0 : fileSize - 32), count);
    if (tail.empty()) return std::nullopt;
    static constexpr std::array<std::uint8_t, 8> endChunk = {0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    if (hasSignature && contains(tail, endChunk)) return std::nullopt;
    return ivra::ivraText("Corrupted PNG (missing signature/IEND — repairable in Media Repair Lab)",
                          "Hasarlı PNG (eksik başlık/IEND — Medya Onarım Lab ile onarılabilir)");
}

std::optional<std::string> boxTest(const ReadOnlyFile& file, std::int64_t fileSize) {
    constexpr int maximumBoxHeaders = 96;
    const auto size = static_cast<std::uint64_t>(fileSize);
    std::uint64_t offset = 0;
    int boxesVisited = 0;
    bool mediaDataSeen = false;
    for (;;) {
        const auto header = file.read(offset, 16);
        if (header.size() < 8) break;
        ++boxesVisited;
        if (std::memcmp(header.data() + 4, "moov", 4) == 0) return std::nullopt;
        if (std::memcmp(header.data() + 4, "mdat", 4) == 0) mediaDataSeen = true;

        std::uint64_t boxSize = RawSourceReader::readUInt32BE(header, 0);
        if (boxSize == 1) {
            if (header.size() < 16) break;
            boxSize = (static_cast<std::uint64_t>(RawSourceReader::readUInt32BE(header, 8)) << 32) |
                      RawSourceReader::readUInt32BE(header, 12);
        } else if (boxSize == 0) {
            break;  // runs to the end of the file
        }
        if (boxSize < 8) break;
        // A claimed size past the end (or one that would wrap) ends the walk.
        if (boxSize > size || offset > size - boxSize) break;
        const std::uint64_t end = offset + boxSize;
        if (size - end < 8) break;
        if (boxesVisited >= maximumBoxHeaders) break;
        offset = end;
    }
    if (!mediaDataSeen) return std::nullopt;
    return ivra::ivraText("Truncated MP4/MOV missing `moov` atom — repairable in Media Repair Lab",
                          "`moov` atomu eksik yarım MP4/MOV — Medya Onarım Lab ile onarılabilir");
}

}  // namespace

std::optional<std::string> FolderRescueScanner::detectMediaCorruption(const std::string& path,
                                                                      std::string_view extensionLower,
                                                                      std::int64_t fileSize) {
    if (fileSize < 16) return std::nullopt;
    enum class Test { jpeg, png, box };
    Test test;
    if (extensionLower == "jpg" || extensionLower == "jpeg") test = Test::jpeg;
    else if (extensionLower == "png") test = Test::png;
    else if (extensionLower == "mp4" || extensionLower == "mov" || extensionLower == "m4v") test = Test::box;
    else return std::nullopt;

    // Opened without following a link and without blocking, and only a
    // regular file is read: a FIFO swapped in for the file would hang the scan.
    const ReadOnlyFile file(path);
    if (!file.isOpen()) return std::nullopt;
    switch (test) {
        case Test::jpeg: return jpegTest(file, fileSize);
        case Test::png: return pngTest(file, fileSize);
        case Test::box: return boxTest(file, fileSize);
    }
    return std::nullopt;
}

}  // namespace lumbra
