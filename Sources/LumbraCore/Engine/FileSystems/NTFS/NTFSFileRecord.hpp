#pragma once
// One $MFT file record: header, update-sequence fixup and the attribute walk
// that picks the record's name and its unnamed data stream.

#include <cstdint>
#include <optional>
#include <span>

#include "LumbraCore/Engine/FileSystems/NTFS/NTFSAttributes.hpp"

namespace lumbra::NTFSDeletedEntryScanner {

struct ParsedMFTRecord {
    bool isInUse = false;        // flags bit 0
    bool isDirectory = false;    // flags bit 1
    std::optional<ParsedMFTFileName> fileName;  ///< the chosen $FILE_NAME
    std::optional<ParsedMFTData> data;          ///< only for records neither in use nor a directory
};

/// True when the record starts with "FILE".
bool hasFileRecordSignature(std::span<const std::uint8_t> record);

/// Parses one record held in `record` (its whole slot of the $MFT), applying
/// the update-sequence fixup to it in place with a 512-byte stride. Absent when
/// the signature is missing or the first attribute's offset is out of range;
/// damaged attributes end the walk or are skipped. `context.recordAbsoluteOffset`
/// must be where `record` lies in the source.
std::optional<ParsedMFTRecord> parseFileRecord(std::span<std::uint8_t> record, const DataAttributeContext& context);

}  // namespace lumbra::NTFSDeletedEntryScanner
