#include "LumbraCore/Engine/FileSystems/Ext4/Ext4DirectoryBlock.hpp"

#include <string_view>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/FileSystems/DeletedEntryScanFrame.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::Ext4DeletedEntryScanner::detail {

namespace {

namespace Frame = DeletedEntryScanFrame;

constexpr std::size_t recordHeaderBytes = 8;
constexpr std::uint8_t directoryFileType = 2;
// Inodes 1 to 10 are reserved; no removed user file names one of them.
constexpr std::uint32_t firstPlausibleSlackInode = 11;

std::size_t usedRecordBytes(std::size_t nameLength) { return (recordHeaderBytes + nameLength + 3) & ~std::size_t{3}; }

// A name of a removed entry, read from bytes no record covers any more. The
// file system takes every byte but "/" and NUL; of the control bytes, only a
// tab, a line feed and a carriage return turn up in the names people give
// (pasted or scripted), so the others mark bytes that are no name. The name
// is kept as it is; a copy makes its own safe file name from it.
bool isPlausibleSlackName(std::string_view name) {
    for (char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool whitespace = c == '\t' || c == '\n' || c == '\r';
        if ((byte < 0x20 && !whitespace) || byte == '/' || byte == 0x7F) return false;
    }
    return ivra::isValidUtf8(name) && name != "." && name != "..";
}

void searchSlack(std::span<const std::uint8_t> bytes, std::size_t from, std::size_t end, const std::string& prefix,
                 const OnLiveDir& onLiveDir, const OnDeletedEntry& onDeletedEntry) {
    std::size_t position = from;
    while (position + recordHeaderBytes < end) {
        const std::uint32_t inode = RawSourceReader::readUInt32LE(bytes, position);
        const std::uint16_t recordLength = RawSourceReader::readUInt16LE(bytes, position + 4);
        const std::size_t nameLength = bytes[position + 6];
        const std::uint8_t fileType = bytes[position + 7];
        const std::size_t nameStart = position + recordHeaderBytes;
        if (inode >= firstPlausibleSlackInode && nameLength != 0 && recordLength >= recordHeaderBytes &&
            nameLength <= end - nameStart) {
            const std::string_view name(reinterpret_cast<const char*>(bytes.data() + nameStart), nameLength);
            if (isPlausibleSlackName(name)) {
                const std::string text(name);
                const std::string path = Frame::joinedPath(prefix, text);
                if (fileType == directoryFileType)
                    onLiveDir(inode, path);
                else
                    onDeletedEntry(inode, text, path);
                position += usedRecordBytes(nameLength);
                continue;
            }
        }
        position += 4;
    }
}

}  // namespace

void parseDirectoryBlock(std::span<const std::uint8_t> bytes, const std::string& prefix, const OnLiveDir& onLiveDir,
                         const OnDeletedEntry& onDeletedEntry, const OnAnyFile& onAnyFile) {
    std::size_t position = 0;
    while (position + recordHeaderBytes <= bytes.size()) {
        const std::uint32_t inode = RawSourceReader::readUInt32LE(bytes, position);
        const std::size_t recordLength = RawSourceReader::readUInt16LE(bytes, position + 4);
        const std::size_t nameLength = bytes[position + 6];
        const std::uint8_t fileType = bytes[position + 7];
        if (recordLength < recordHeaderBytes || recordLength > bytes.size() - position) return;
        const std::size_t end = position + recordLength;
        if (inode != 0 && nameLength != 0 && recordHeaderBytes + nameLength <= recordLength) {
            const std::string name = ivra::sanitizeUtf8(std::string_view(
                reinterpret_cast<const char*>(bytes.data() + position + recordHeaderBytes), nameLength));
            if (name != "." && name != ".." && !name.empty()) {
                const std::string path = Frame::joinedPath(prefix, name);
                if (fileType == directoryFileType)
                    onLiveDir(inode, path);
                else
                    onAnyFile(inode, name, path);
            }
        }
        searchSlack(bytes, position + usedRecordBytes(nameLength), end, prefix, onLiveDir, onDeletedEntry);
        position = end;
    }
}

}  // namespace lumbra::Ext4DeletedEntryScanner::detail
