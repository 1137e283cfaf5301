#pragma once
// The two attributes of a file record that a deleted file is rebuilt from:
// $FILE_NAME (name, parent folder, time) and the unnamed $DATA stream.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "LumbraCore/Engine/FileSystems/NTFS/NTFSDataRuns.hpp"
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSUpdateSequence.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra {

struct ParsedMFTFileName {
    std::string name;                     ///< valid UTF-8
    std::uint64_t parentRecordIndex = 0;  ///< low 48 bits of the parent reference
    std::uint8_t namespaceCode = 0;       ///< 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS
    std::optional<Date> modifiedAt;
};

struct ParsedMFTData {
    bool isResident = false;
    std::uint64_t dataOffsetInSource = 0;  ///< first stored byte (first run's when all are sparse)
    std::int64_t byteLength = 0;           ///< what the runs give back
    std::vector<FileByteExtent> extents;   ///< absolute, in file order
    std::uint64_t declaredByteLength = 0;  ///< the size the attribute states
    bool hasTornBytes = false;             ///< a resident value crossing a stride whose update sequence failed
};

namespace NTFSDeletedEntryScanner {

inline constexpr std::uint32_t fileNameAttributeType = 0x30;
inline constexpr std::uint32_t dataAttributeType = 0x80;

/// A FILETIME as a date when it lies after 1970-01-01 and before 2100-01-01.
std::optional<Date> dateFromFileTime(std::uint64_t fileTime);

/// The value of a resident $FILE_NAME attribute (`attribute` spans exactly the
/// attribute); absent when non-resident, too short or with an empty name.
std::optional<ParsedMFTFileName> parseFileNameAttribute(std::span<const std::uint8_t> attribute);

/// Where one $DATA attribute sits, so its bytes can be located in the source.
struct DataAttributeContext {
    std::uint64_t recordAbsoluteOffset = 0;
    std::size_t attributeOffsetInRecord = 0;
    const UpdateSequenceFixup* fixup = nullptr;
    RunListGeometry geometry;
};

/// A resident or non-resident $DATA attribute (`attribute` spans exactly the
/// attribute; the stream-name check is the caller's). Absent when its fields
/// are out of range or no byte of it can be located.
std::optional<ParsedMFTData> parseDataAttribute(std::span<const std::uint8_t> attribute,
                                                const DataAttributeContext& context);

}  // namespace NTFSDeletedEntryScanner
}  // namespace lumbra
