// Feeds arbitrary bytes to the carved-file metadata inspector and thumbnailer
// under every extension class (PDF, ZIP container, SQLite, photo, camera RAW,
// HEIF, unknown). Seeds: the fixtures of Tests/Data/metadata/make-fixtures.sh
// (bash Tests/Data/metadata/make-fixtures.sh seeds && ./fuzz_metadata seeds).

#include <cstddef>
#include <cstdint>
#include <span>

#include "LumbraCore/Engine/Metadata/CarvedFileMetadataReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using lumbra::CarvedFileMetadataInspector;
    const std::span<const std::uint8_t> bytes(data, size);
    for (const char* extension : {"pdf", "docx", "sqlite", "jpg", "png", "cr2", "heic", "bin"}) {
        const auto metadata = CarvedFileMetadataInspector::inspect(bytes, extension);
        (void)metadata.summaryLine();
        const auto png = CarvedFileMetadataInspector::renderThumbnailPNGData(bytes, extension, 64);
        // A thumbnail is PNG data or nothing.
        if (png && (png->size() < 8 || (*png)[0] != 0x89 || (*png)[1] != 'P')) __builtin_trap();
        // One group at most is filled.
        const int groups = (metadata.pixelWidth || metadata.cameraModel || metadata.captureDate) +
                           (metadata.pdfPageCount.has_value()) + !metadata.archiveEntries.empty() +
                           !metadata.sqliteTables.empty();
        if (groups > 1) __builtin_trap();
    }
    for (int limit : {0, 1, 24}) {
        if (CarvedFileMetadataInspector::extractZIPFileNames(bytes, limit).size() > static_cast<std::size_t>(limit))
            __builtin_trap();
        if (CarvedFileMetadataInspector::extractSQLiteTableNames(bytes, limit).size() > static_cast<std::size_t>(limit))
            __builtin_trap();
    }
    return 0;
}
