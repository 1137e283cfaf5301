#pragma once
// What the first bytes of a found item tell about it: a photo's pixel size,
// camera and capture time, a PDF's pages and title, a ZIP container's entry
// names, a SQLite database's tables.

#include <optional>
#include <string>
#include <vector>

namespace lumbra {

/// At most one group (image, PDF, archive, database) is filled by one inspection.
struct CarvedFileMetadata {
    std::optional<int> pixelWidth;
    std::optional<int> pixelHeight;
    std::optional<std::string> cameraModel;
    std::optional<std::string> captureDate;  ///< the Exif original date-time as stored
    std::optional<int> pdfPageCount;
    std::optional<std::string> pdfTitle;
    std::vector<std::string> archiveEntries;  ///< unique, in order of appearance
    std::vector<std::string> sqliteTables;    ///< unique, in order of appearance

    /// The present parts joined by " · " ("4032×3024 px · Model · Date",
    /// "3 pages · Title", "12 entries", "Tables: a, b, c, d"); absent when
    /// nothing is known.
    std::optional<std::string> summaryLine() const;

    friend bool operator==(const CarvedFileMetadata&, const CarvedFileMetadata&) = default;
};

}  // namespace lumbra
