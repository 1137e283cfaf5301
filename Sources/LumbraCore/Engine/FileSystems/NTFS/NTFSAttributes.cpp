/*
 * Decodes single NTFS attributes, already cut out of their file record, into a name with its
 * parent and time, or into the byte ranges of a data stream. Byte 8 of the attribute selects the
 * layout: 0 means the value sits inside the record, anything else that a run list says where it is
 * stored. Resident data is located through the record's position and its fixup, non-resident data
 * through the volume geometry, so the context has to carry both. Fields out of range give an
 * absent result.
 */
#include "LumbraCore/Engine/FileSystems/NTFS/NTFSAttributes.hpp"

#include <chrono>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra::NTFSDeletedEntryScanner {

namespace {

using RawSourceReader::readUInt16LE;
using RawSourceReader::readUInt32LE;
using RawSourceReader::readUInt64LE;

constexpr std::uint64_t fileTimeOf1970 = 116'444'736'000'000'000ULL;
constexpr double secondsUntil2100 = 4'102'444'800.0;
constexpr std::size_t fileNameFixedBytes = 66;

}  // namespace

std::optional<Date> dateFromFileTime(std::uint64_t fileTime) {
    if (fileTime <= fileTimeOf1970) return std::nullopt;
    // Ticks are 100 ns each, so 10,000,000 of them past the 1970 value make one second. The early
    // return above keeps this unsigned subtraction from wrapping.
    const std::uint64_t ticks = fileTime - fileTimeOf1970;
    const double seconds = static_cast<double>(ticks) / 10'000'000.0;
    if (!(seconds > 0.0 && seconds < secondsUntil2100)) return std::nullopt;
    // Below 2100 the tick count times 100 fits a signed 64-bit nanosecond count.
    const auto sinceEpoch = std::chrono::nanoseconds(static_cast<std::int64_t>(ticks) * 100);
    return Date(std::chrono::duration_cast<Date::duration>(sinceEpoch));
}

std::optional<ParsedMFTFileName> parseFileNameAttribute(std::span<const std::uint8_t> attribute) {
    if (attribute.size() < 24 || attribute[8] != 0) return std::nullopt;
    const std::size_t valueLength = readUInt32LE(attribute, 16);
    const std::size_t valueOffset = readUInt16LE(attribute, 20);
    // The offset is compared with the size before it is subtracted; in the other order the
    // unsigned difference could wrap and pass the length test.
    if (valueLength < fileNameFixedBytes || valueOffset > attribute.size() ||
        attribute.size() - valueOffset < fileNameFixedBytes)
        return std::nullopt;
    const auto value = attribute.subspan(valueOffset);
    const std::size_t nameUnits = value[64];
    // The length byte counts UTF-16 units, not bytes: a 5-unit name needs 66 + 10 = 76 bytes from
    // the start of the value.
    if (nameUnits == 0 || value.size() - fileNameFixedBytes < 2 * nameUnits) return std::nullopt;

    ParsedMFTFileName fileName;
    // The upper 16 bits of a file reference are a sequence number and would spoil the record
    // index.
    fileName.parentRecordIndex = readUInt64LE(value, 0) & 0x0000'FFFF'FFFF'FFFFULL;
    fileName.modifiedAt = dateFromFileTime(readUInt64LE(value, 16));
    fileName.namespaceCode = value[65];
    fileName.name = ivra::utf8FromUtf16LE(value.subspan(fileNameFixedBytes, 2 * nameUnits));
    return fileName;
}

std::optional<ParsedMFTData> parseDataAttribute(std::span<const std::uint8_t> attribute,
                                                const DataAttributeContext& context) {
    if (attribute.size() < 16) return std::nullopt;
    ParsedMFTData data;
    if (attribute[8] == 0) {
        if (attribute.size() < 24 || context.fixup == nullptr) return std::nullopt;
        const std::size_t valueLength = readUInt32LE(attribute, 16);
        const std::size_t valueOffset = readUInt16LE(attribute, 20);
        if (valueLength == 0 || valueOffset > attribute.size() || attribute.size() - valueOffset < valueLength)
            return std::nullopt;
        data.isResident = true;
        data.dataOffsetInSource = context.recordAbsoluteOffset + context.attributeOffsetInRecord + valueOffset;
        data.byteLength = static_cast<std::int64_t>(valueLength);
        data.declaredByteLength = valueLength;
        // Offsets here are relative to the record, unlike dataOffsetInSource above, because the
        // fixup describes strides of the record.
        data.extents = residentValueExtents(context.recordAbsoluteOffset,
                                            context.attributeOffsetInRecord + valueOffset, valueLength,
                                            *context.fixup, data.hasTornBytes);
        return data;
    }

    if (attribute.size() < 64) return std::nullopt;
    const std::uint64_t realSize = readUInt64LE(attribute, 48);
    const std::size_t runListOffset = readUInt16LE(attribute, 32);
    // Sizes with the top bit set are refused so that the covered length, which is at most
    // realSize, fits the signed byteLength.
    if (realSize == 0 || (realSize >> 63) != 0 || runListOffset < 64 || runListOffset >= attribute.size())
        return std::nullopt;
    auto runs = decodeDataRuns(attribute, runListOffset, realSize, context.geometry);
    if (runs.extents.empty() || runs.coveredBytes < 1) return std::nullopt;
    data.isResident = false;
    // Decoding may stop early, so this can be less than declaredByteLength; the gap is the part of
    // the file that was not located.
    data.byteLength = static_cast<std::int64_t>(runs.coveredBytes);
    data.declaredByteLength = realSize;
    data.dataOffsetInSource = runs.extents.front().offset;
    // Sparse extents carry offset 0, which is no place in the source, so the first stored extent
    // is preferred.
    for (const auto& extent : runs.extents) {
        if (!extent.isSparse) {
            data.dataOffsetInSource = extent.offset;
            break;
        }
    }
    data.extents = std::move(runs.extents);
    return data;
}

}  // namespace lumbra::NTFSDeletedEntryScanner
