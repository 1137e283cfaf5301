/*
 * Supplies the fixed table of file signatures (header bytes, their offset, an optional footer,
 * size limits) and the mapping from a file name extension to a category. The table is built on the
 * first call of `allSignatures` and then shared read-only; `signature` searches that same table by
 * id. `category` does not consult it but goes through a separate list of extensions, which also
 * covers types without a signature, such as "txt" or "svg". The two must therefore be kept in step
 * by hand: an extension in the table maps to its row's own category.
 */
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace lumbra::FileSignatureCatalog {

namespace {

using Bytes = std::vector<std::uint8_t>;
using C = RescueFileCategory;

// Typed as 64-bit so that the size limits are multiplied in 64 bits; in plain int a limit of 2048
// MiB would already overflow.
constexpr std::int64_t MiB = 1'048'576;

// Copies as many characters as the view holds. A plain literal ends at its first NUL, so a header
// that contains one needs a view with an explicit length, as the "sqlite" row has.
Bytes text(std::string_view ascii) { return Bytes(ascii.begin(), ascii.end()); }

// The values fill the spec by position, so their order here must follow its fields. Note that the
// maximum size comes before the minimum: both have the same type, and swapping them would compile.
FileSignatureSpec row(const char* id, const char* name, const char* extension, C category, Bytes header,
                      int headerOffset, std::optional<Bytes> footer, std::int64_t maxBytes, std::int64_t minBytes) {
    return FileSignatureSpec{id,           name,   extension, category, std::move(header),
                             headerOffset, footer, maxBytes,  minBytes};
}

// ISO base media rows begin with the "ftyp" tag and one major brand, four bytes
// into the file (after the box size).
Bytes ftyp(std::string_view brand) { return text(std::string("ftyp") + std::string(brand)); }

// Some rows share their first bytes. "webp", "avi" and "wav" all have "RIFF" at offset 0, and a
// file that matches "cr2" also matches the shorter header of "tiff_le", so a header match alone
// does not settle the type. The brands given to `ftyp` are padded with spaces to four characters
// ("qt  ", "crx "), and the padding is part of what must match. In the ZIP row's name the literal
// is split before "EPUB" because a hex escape takes every hex digit that follows, and the E would
// be read as part of it.
std::vector<FileSignatureSpec> buildCatalog() {
    // Marks the rows without a footer, whose end has to be found in another way or bounded by the
    // maximum size. A footer, where there is one, need not be the file's last bytes: the one for
    // ZIP is only the signature that opens the end record, and at least 18 more bytes follow it.
    const std::nullopt_t none = std::nullopt;
    return {
        row("jpeg", "JPEG Image", "jpg", C::photo, {0xFF, 0xD8, 0xFF}, 0, Bytes{0xFF, 0xD9}, 25 * MiB, 128),
        row("png", "PNG Image", "png", C::photo, {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, 0,
            Bytes{0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82}, 30 * MiB, 64),
        row("gif89a", "GIF89a Image", "gif", C::photo, text("GIF89a"), 0, Bytes{0x00, 0x3B}, 20 * MiB, 64),
        row("gif87a", "GIF87a Image", "gif", C::photo, text("GIF87a"), 0, Bytes{0x00, 0x3B}, 20 * MiB, 64),
        row("webp", "WebP Image", "webp", C::photo, text("RIFF"), 0, none, 20 * MiB, 64),
        row("psd", "Adobe Photoshop Document", "psd", C::photo, {0x38, 0x42, 0x50, 0x53, 0x00, 0x01}, 0, none,
            250 * MiB, 256),
        row("heic", "HEIC / HEIF Photo", "heic", C::photo, ftyp("heic"), 4, none, 35 * MiB, 256),
        row("avif", "AVIF Image", "avif", C::photo, ftyp("avif"), 4, none, 35 * MiB, 256),
        row("jp2", "JPEG 2000 Image", "jp2", C::photo,
            {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}, 0, none, 64 * MiB, 128),
        row("bmp", "BMP Bitmap Image", "bmp", C::photo, text("BM"), 0, none, 64 * MiB, 128),
        row("icns", "macOS Icon Resource (ICNS)", "icns", C::photo, text("icns"), 0, none, 32 * MiB, 64),
        row("raf", "Fujifilm RAW (RAF)", "raf", C::rawPhoto, text("FUJIFILMCCD-RAW "), 0, none, 90 * MiB, 1024),
        row("orf", "Olympus RAW (ORF)", "orf", C::rawPhoto, {0x49, 0x49, 0x52, 0x4F, 0x08, 0x00}, 0, none,
            90 * MiB, 1024),
        row("rw2", "Panasonic Lumix RAW (RW2)", "rw2", C::rawPhoto, {0x49, 0x49, 0x55, 0x00, 0x08, 0x00}, 0, none,
            90 * MiB, 1024),
        row("cr2", "Canon RAW (CR2)", "cr2", C::rawPhoto,
            {0x49, 0x49, 0x2A, 0x00, 0x10, 0x00, 0x00, 0x00, 0x43, 0x52}, 0, none, 80 * MiB, 1024),
        row("cr3", "Canon RAW (CR3)", "cr3", C::rawPhoto, ftyp("crx "), 4, none, 90 * MiB, 1024),
        row("tiff_le", "TIFF / DNG / NEF / ARW", "tif", C::rawPhoto, {0x49, 0x49, 0x2A, 0x00}, 0, none, 80 * MiB,
            512),
        row("tiff_be", "TIFF (Big-Endian)", "tif", C::rawPhoto, {0x4D, 0x4D, 0x00, 0x2A}, 0, none, 80 * MiB, 512),
        row("mp4_isom", "MP4 Video", "mp4", C::video, ftyp("isom"), 4, none, 512 * MiB, 256),
        row("mp4_mp42", "MP4 Video (mp42)", "mp4", C::video, ftyp("mp42"), 4, none, 512 * MiB, 256),
        row("mov_qt", "QuickTime Video (MOV)", "mov", C::video, ftyp("qt  "), 4, none, 512 * MiB, 256),
        row("video_3gp", "3GP Mobile Video", "3gp", C::video, ftyp("3gp4"), 4, none, 256 * MiB, 256),
        row("mkv", "Matroska / WebM Video", "mkv", C::video, {0x1A, 0x45, 0xDF, 0xA3}, 0, none, 512 * MiB, 512),
        row("avi", "AVI Video", "avi", C::video, text("RIFF"), 0, none, 512 * MiB, 512),
        row("asf_wmv", "Windows Media Video/Audio (WMV/ASF)", "wmv", C::video,
            {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C}, 0,
            none, 512 * MiB, 256),
        row("flac", "FLAC Lossless Audio", "flac", C::audio, text("fLaC"), 0, none, 120 * MiB, 256),
        row("wav", "WAV PCM Audio", "wav", C::audio, text("RIFF"), 0, none, 150 * MiB, 128),
        row("mp3_id3", "MP3 Audio (ID3)", "mp3", C::audio, text("ID3"), 0, none, 40 * MiB, 256),
        row("ogg", "OGG / Opus Audio", "ogg", C::audio, text("OggS"), 0, none, 40 * MiB, 256),
        row("m4a", "M4A Audio", "m4a", C::audio, ftyp("M4A "), 4, none, 60 * MiB, 256),
        row("aiff", "AIFF Lossless Audio", "aiff", C::audio, text("FORM"), 0, none, 150 * MiB, 128),
        row("midi", "MIDI Sequence", "mid", C::audio, {0x4D, 0x54, 0x68, 0x64, 0x00, 0x00, 0x00, 0x06}, 0, none,
            5 * MiB, 32),
        row("pdf", "PDF Document", "pdf", C::document, text("%PDF-"), 0, text("%%EOF"), 100 * MiB, 64),
        row("rtf", "Rich Text Document", "rtf", C::document, text("{\\rtf1"), 0, none, 20 * MiB, 32),
        row("ole_office", "Legacy Office Document (DOC/XLS/PPT)", "doc", C::document,
            {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, 0, none, 100 * MiB, 512),
        row("bplist", "Apple Binary Property List", "plist", C::document, text("bplist00"), 0, none, 10 * MiB, 40),
        row("blender", "Blender 3D Project", "blend", C::other, text("BLENDER"), 0, none, 250 * MiB, 512),
        row("figma", "Figma Design Archive (.fig)", "fig", C::other, text("fig-kiwi"), 0, none, 200 * MiB, 128),
        row("woff2", "WOFF2 Web Font", "woff2", C::other, text("wOF2"), 0, none, 20 * MiB, 48),
        row("zip_ooxml", "ZIP / Office (DOCX\xC2\xB7XLSX\xC2\xB7PPTX\xC2\xB7" "EPUB)", "zip", C::archive,
            {0x50, 0x4B, 0x03, 0x04}, 0, Bytes{0x50, 0x4B, 0x05, 0x06}, 150 * MiB, 64),
        row("rar5", "RAR Archive", "rar", C::archive, {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07}, 0, none, 200 * MiB, 64),
        row("7z", "7-Zip Archive", "7z", C::archive, {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C}, 0, none, 200 * MiB, 64),
        row("gzip", "GZIP Archive", "gz", C::archive, {0x1F, 0x8B, 0x08}, 0, none, 100 * MiB, 32),
        row("bz2", "BZip2 Archive", "bz2", C::archive, text("BZh"), 0, none, 150 * MiB, 48),
        row("xz", "XZ Archive", "xz", C::archive, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00}, 0, none, 200 * MiB, 32),
        row("zstd", "Zstandard Archive", "zst", C::archive, {0x28, 0xB5, 0x2F, 0xFD}, 0, none, 200 * MiB, 32),
        row("cab", "Microsoft Cabinet Archive (CAB)", "cab", C::archive,
            {0x4D, 0x53, 0x43, 0x46, 0x00, 0x00, 0x00, 0x00}, 0, none, 200 * MiB, 64),
        row("sqlite", "SQLite 3 Database", "sqlite", C::database, text(std::string_view("SQLite format 3\0", 16)), 0,
            none, 200 * MiB, 512),
        row("pst", "Microsoft Outlook Mail Archive (PST)", "pst", C::database, text("!BDN"), 0, none, 500 * MiB,
            1024),
    };
}

// The list does not own its strings' array, it only refers to it. That array lives as long as
// `extensionSets` because the braces are written directly in its initializer; a list taken from a
// temporary or returned by a function would dangle.
struct ExtensionSet {
    C category;
    std::initializer_list<std::string_view> extensions;
};

// Extensions stand here in lower case and without a dot, since `category` compares them exactly
// after lowering its input. A new signature row needs its extension here as well, unless its
// category is `C::other`: "blend", "fig" and "woff2" are left out and reach that category by the
// fallback. The array's size must grow with a new set, or it does not compile.
const std::array<ExtensionSet, 7> extensionSets = {{
    {C::photo, {"jpg", "jpeg", "png", "gif", "webp", "heic", "heif", "avif", "jp2", "bmp", "psd", "svg", "icns"}},
    {C::rawPhoto, {"cr2", "cr3", "arw", "nef", "dng", "orf", "raf", "rw2", "tif", "tiff"}},
    {C::video, {"mp4", "mov", "mkv", "webm", "avi", "m4v", "ts", "mts", "3gp", "wmv", "asf"}},
    {C::audio, {"mp3", "wav", "flac", "m4a", "aac", "ogg", "opus", "aiff", "mid", "midi"}},
    {C::document,
     {"pdf", "docx", "xlsx", "pptx", "doc", "xls", "ppt", "rtf", "txt", "md", "pages", "numbers", "key", "csv",
      "epub", "plist"}},
    {C::archive, {"zip", "rar", "7z", "gz", "tar", "bz2", "xz", "zst", "cab", "dmg", "iso"}},
    {C::database, {"sqlite", "sqlite3", "db", "duckdb", "pst"}},
}};

}  // namespace

const std::vector<FileSignatureSpec>& allSignatures() {
    // Never destroyed: a scan thread may still read it while an exit() elsewhere
    // destroys the process's static objects.
    static const std::vector<FileSignatureSpec>* const catalog = new std::vector<FileSignatureSpec>(buildCatalog());
    // The table is never changed after it is built, so references to it and pointers to its rows
    // stay valid until the process ends, and threads can read it without a lock. The language
    // makes the first call build it once, even when several threads arrive together.
    return *catalog;
}

// Compares ids exactly, case included, and returns a pointer into the shared table, which the
// caller must not free.
const FileSignatureSpec* signature(std::string_view id) {
    for (const FileSignatureSpec& spec : allSignatures())
        if (spec.id == id) return &spec;
    // An unknown or empty id ends here, so callers have to check for null.
    return nullptr;
}

// Takes the extension without its dot: "JPG" is lowered to "jpg" and gives `C::photo`, while
// ".jpg" matches nothing and gives `C::other`.
RescueFileCategory category(std::string_view forExtension) {
    // Extensions are ASCII; lower-casing in ASCII only keeps a Turkish locale
    // from turning "I" into a dotless i.
    std::string lowered(forExtension);
    // Bytes outside A to Z, those of UTF-8 characters included, pass unchanged.
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // No extension is listed in two sets, so the order of the sets does not affect the answer.
    // Adding one twice would let the earlier set win.
    for (const ExtensionSet& set : extensionSets)
        for (std::string_view extension : set.extensions)
            if (extension == lowered) return set.category;
    // Also the answer for an empty extension, so a caller cannot tell an unknown type from one
    // that belongs to this category.
    return C::other;
}

}  // namespace lumbra::FileSignatureCatalog
