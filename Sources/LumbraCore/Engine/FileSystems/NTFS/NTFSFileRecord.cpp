/*
 * Turns the raw bytes of one $MFT record into its flags, name and data stream. The update-sequence
 * fixup runs before the other fields are read, because attributes may span the stride ends it
 * restores.
 */
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSFileRecord.hpp"

#include <cstring>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::NTFSDeletedEntryScanner {

namespace {

constexpr std::uint8_t dosNamespace = 2;

}  // namespace

bool hasFileRecordSignature(std::span<const std::uint8_t> record) {
    return record.size() >= 4 && std::memcmp(record.data(), "FILE", 4) == 0;
}

std::optional<ParsedMFTRecord> parseFileRecord(std::span<std::uint8_t> record, const DataAttributeContext& context) {
    if (!hasFileRecordSignature(record)) return std::nullopt;
    const UpdateSequenceFixup fixup = applyUSAFixup(record, updateSequenceStrideBytes);

    const std::size_t firstAttribute = RawSourceReader::readUInt16LE(record, 20);
    // An offset below the record's size also keeps the loop's first subtraction from wrapping.
    if (firstAttribute < 42 || firstAttribute >= record.size()) return std::nullopt;
    const std::uint16_t flags = RawSourceReader::readUInt16LE(record, 22);
    ParsedMFTRecord parsed;
    parsed.isInUse = (flags & 0x0001) != 0;
    parsed.isDirectory = (flags & 0x0002) != 0;

    DataAttributeContext dataContext = context;
    // Points at a local, so this copy of the context is valid only during this call.
    dataContext.fixup = &fixup;
    std::size_t position = firstAttribute;
    while (record.size() - position >= 16) {
        const std::uint32_t type = RawSourceReader::readUInt32LE(record, position);
        if (type == 0 || type == 0xFFFF'FFFF) break;
        const std::size_t length = RawSourceReader::readUInt32LE(record, position + 4);
        // The minimum of 16 makes the walk advance and keeps attribute[9] in range; the upper
        // bound keeps position within the record.
        if (length < 16 || length > record.size() - position) break;
        const std::span<const std::uint8_t> attribute(record.data() + position, length);

        if (type == fileNameAttributeType) {
            // The first name wins, except that a DOS short name such as REPORT~1.DOC gives way to
            // a later name from another namespace.
            auto fileName = parseFileNameAttribute(attribute);
            if (fileName && (!parsed.fileName ||
                             (parsed.fileName->namespaceCode == dosNamespace && fileName->namespaceCode != dosNamespace)))
                parsed.fileName = std::move(fileName);
        } else if (type == dataAttributeType && attribute[9] == 0 && !parsed.isInUse && !parsed.isDirectory) {
            // Byte 9 is the attribute's name length, so 0 selects the unnamed stream. A later one
            // that parses replaces an earlier one.
            dataContext.attributeOffsetInRecord = position;
            if (auto data = parseDataAttribute(attribute, dataContext)) parsed.data = std::move(data);
        }
        position += length;
    }
    return parsed;
}

}  // namespace lumbra::NTFSDeletedEntryScanner
