#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/CarvedCandidateResolver.hpp"
#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace lumbra {
namespace {

using namespace carving_test;

void appendBE32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void appendLE32(Bytes& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}
void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

Bytes box(const char* type, std::size_t payload, std::uint8_t fill = 0x33) {
    Bytes bytes;
    appendBE32(bytes, static_cast<std::uint32_t>(payload + 8));
    append(bytes, text(type));
    bytes.insert(bytes.end(), payload, fill);
    return bytes;
}

Bytes ftypBox(const char* brand) {
    Bytes bytes;
    appendBE32(bytes, 20);
    append(bytes, text("ftyp"));
    append(bytes, text(brand));
    appendBE32(bytes, 0);
    append(bytes, text(brand));
    return bytes;
}

Bytes segment(std::uint8_t code, const Bytes& payload) {
    Bytes bytes{0xFF, code, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
                static_cast<std::uint8_t>(payload.size() + 2)};
    append(bytes, payload);
    return bytes;
}

// Resolves the candidate of `id` at `offset` of `image`, scanning to the image's end.
class Resolver {
public:
    explicit Resolver(const Bytes& image) : path_(folder_ / "source.img") {
        writeFile(path_, image);
        fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        size_ = image.size();
    }
    ~Resolver() { close(fd_); }
    std::optional<RecoverableFileItem> at(const char* id, std::uint64_t offset = 0,
                                          std::set<RescueFileCategory> categories = everyCategory()) const {
        return CarvedCandidateResolver::resolveCarvedCandidate(fd_, 0, *FileSignatureCatalog::signature(id), offset,
                                                               size_, path_.string(), 7, categories);
    }
    int fd() const { return fd_; }

private:
    ScratchFolder folder_;
    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

const char* emDash = "\xE2\x80\x94";

// A 16 x 16 greyscale frame header and the start of its one-component scan.
const Bytes jpegFrame = segment(0xC0, Bytes{0x08, 0x00, 0x10, 0x00, 0x10, 0x01, 0x01, 0x11, 0x00});
const Bytes jpegScan = segment(0xDA, Bytes{0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});

TEST(CandidateResolution, JPEGMarkerWalk) {
    const Bytes exif = [] {
        Bytes payload = text("Exif");
        payload.resize(40, 0x01);
        return payload;
    }();
    // Huffman tables of one-bit codes (DC: 1 -> eight more bits; AC: 0 -> end
    // of block), so that each of the frame's four blocks is 1 11111111 0, a
    // stuffed FF and BF; a restart marker after each block, a fill byte before
    // the first.
    Bytes tables{0x00, 2};
    tables.resize(17, 0);
    append(tables, Bytes{0x00, 0x08, 0x10, 1});
    tables.resize(tables.size() + 15, 0);
    tables.push_back(0x00);
    const Bytes scanData{0xFF, 0xFF, 0x00, 0xBF, 0xFF, 0xD0, 0xFF, 0x00, 0xBF,
                         0xFF, 0xD1, 0xFF, 0x00, 0xBF, 0xFF, 0xD2, 0xFF, 0x00, 0xBF};
    Bytes jpeg{0xFF, 0xD8};
    append(jpeg, segment(0xE1, exif));
    Bytes quantization(65, 0x02);
    quantization[0] = 0x00;  // the table of slot 0, which the frame's component names
    append(jpeg, segment(0xDB, quantization));
    append(jpeg, jpegFrame);
    append(jpeg, segment(0xC4, tables));
    append(jpeg, segment(0xDD, Bytes{0x00, 0x01}));
    append(jpeg, jpegScan);
    append(jpeg, scanData);
    append(jpeg, Bytes{0xFF, 0xFF, 0xD9});
    jpeg.resize(std::max<std::size_t>(jpeg.size(), 0));
    Bytes image = jpeg;
    append(image, Bytes(512, 0xD9));  // trailing bytes that are not part of the file
    const Resolver resolver(image);
    const auto item = resolver.at("jpeg");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(jpeg.size()));
    EXPECT_EQ(item->integrity, RescueIntegrity::excellent);
    EXPECT_EQ(item->notes, std::string("JPEG Image ") + emDash + " EXIF-safe full frame");
    EXPECT_EQ(item->displayName, "Carved_0007.jpg");
    EXPECT_EQ(item->sha256, RawSourceReader::computeSHA256(resolver.fd(), 0, item->byteLength, 1 << 22, 0));
}

TEST(CandidateResolution, JPEGFallbacksAndGrades) {
    Bytes head{0xFF, 0xD8};
    append(head, segment(0xE0, Bytes(14, 0)));
    append(head, jpegFrame);
    append(head, jpegScan);
    // After the scan data a segment that does not lead to the next marker: the
    // end marker found by searching on is not proven, and the scan's bytes do
    // not decode to the frame's blocks, so the file is Partial.
    {
        Bytes image = head;
        image.resize(image.size() + 100, 0x42);
        append(image, Bytes{0xFF, 0xC4, 0x00, 0x04, 0xAA, 0xBB, 0x11, 0x22});
        image.resize(300, 0x42);
        append(image, Bytes{0xFF, 0xD9});
        image.resize(700, 0);
        const auto item = Resolver(image).at("jpeg");
        ASSERT_TRUE(item);
        EXPECT_EQ(item->integrity, RescueIntegrity::partial);
        EXPECT_EQ(item->byteLength, 302);
    }
    // More than 256 markers: the walk gives up, the footer search finds FF D9.
    {
        Bytes image = head;
        image.resize(image.size() + 50, 0x42);
        for (int i = 0; i < 300; ++i) append(image, segment(0xE2, Bytes{0x01}));
        append(image, Bytes{0xFF, 0xD9});
        const std::size_t length = image.size();
        image.resize(length + 200, 0);
        const auto item = Resolver(image).at("jpeg");
        ASSERT_TRUE(item);
        EXPECT_EQ(item->integrity, RescueIntegrity::good);
        EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(length));
    }
    // No end marker anywhere: partial, 256 KiB or what is left of the range.
    {
        Bytes image = head;
        image.resize(300 * 1024, 0x42);
        const auto item = Resolver(image).at("jpeg");
        ASSERT_TRUE(item);
        EXPECT_EQ(item->integrity, RescueIntegrity::partial);
        EXPECT_EQ(item->byteLength, 262144);
        const auto nearEnd = Resolver(Bytes(image.begin(), image.begin() + 5000)).at("jpeg");
        ASSERT_TRUE(nearEnd);
        EXPECT_EQ(nearEnd->byteLength, 5000);
    }
    // The same bytes without a frame header only share the magic: no file,
    // although an end marker follows.
    {
        Bytes image{0xFF, 0xD8};
        append(image, segment(0xE0, Bytes(14, 0)));
        append(image, jpegScan);
        image.resize(300, 0x42);
        append(image, Bytes{0xFF, 0xD9});
        image.resize(700, 0);
        EXPECT_FALSE(Resolver(image).at("jpeg"));
    }
}

TEST(CandidateResolution, LengthFields) {
    // RIFF: the size must fit the rest of the range, and the chunks fill it.
    Bytes wav = text("RIFF");
    appendLE32(wav, 200 - 8);
    append(wav, text("WAVEdata"));
    appendLE32(wav, 200 - 20);
    wav.resize(200, 0x10);
    Bytes image = wav;
    image.resize(400, 0);
    auto item = Resolver(image).at("wav");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->byteLength, 200);
    EXPECT_EQ(item->integrity, RescueIntegrity::excellent);
    EXPECT_FALSE(Resolver(Bytes(wav.begin(), wav.begin() + 150)).at("wav"));

    // BMP: size and pixel offset must agree.
    Bytes bmp = text("BM");
    appendLE32(bmp, 300);
    appendLE32(bmp, 0);
    appendLE32(bmp, 54);
    bmp.resize(400, 0x20);
    item = Resolver(bmp).at("bmp");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->byteLength, 300);
    Bytes badOffset = bmp;
    badOffset[10] = 0x10;
    badOffset[11] = 0x02;  // 0x210 = 528, beyond the size
    EXPECT_FALSE(Resolver(badOffset).at("bmp"));

    // ASF: a header object without a file size, and no data object after
    // it: the end is a guess.
    Bytes asf{0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    appendLE32(asf, 5000);
    appendLE32(asf, 0);
    asf.resize(10000, 0);
    item = Resolver(asf).at("asf_wmv");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->integrity, RescueIntegrity::partial);
    EXPECT_EQ(item->byteLength, 10000);
    asf[23] = 0x80;  // a size that does not fit a signed 64-bit value
    EXPECT_FALSE(Resolver(asf).at("asf_wmv"));
}

TEST(CandidateResolution, ISOBaseMediaBoxes) {
    Bytes mp4 = ftypBox("isom");
    append(mp4, box("free", 8));
    append(mp4, box("mdat", 400));
    Bytes noMoov = mp4;
    noMoov.resize(noMoov.size() + 64, 0);  // unknown type ends the walk
    auto item = Resolver(noMoov).at("mp4_isom");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->integrity, RescueIntegrity::partial);
    EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(mp4.size()));
    EXPECT_EQ(item->notes, std::string("MP4 Video ") + emDash + " missing moov (repairable)");

    Bytes heic = ftypBox("heic");
    append(heic, box("mdat", 400));
    heic.resize(heic.size() + 64, 0);
    item = Resolver(heic).at("heic");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->integrity, RescueIntegrity::partial);
    EXPECT_EQ(item->notes, "HEIC / HEIF Photo");

    // A 64-bit box size, then moov.
    Bytes large = ftypBox("qt  ");
    appendBE32(large, 1);
    append(large, text("mdat"));
    appendBE32(large, 0);
    appendBE32(large, 16 + 300);
    large.resize(large.size() + 300, 0x44);
    append(large, box("moov", 40));
    const std::size_t length = large.size();
    append(large, box("mdat", 0));  // size 8 is allowed
    Bytes whole = large;
    whole.push_back(0);  // fewer bytes than a box header: no box follows
    item = Resolver(whole).at("mov_qt");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->integrity, RescueIntegrity::excellent);
    EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(length + 8));
    // Another file's ftyp box ends the walk; a box of a type no writer puts
    // at the top level is taken only where a box header follows it.
    Bytes movie = ftypBox("isom");
    append(movie, box("moov", 40));
    append(movie, box("prft", 24));
    append(movie, box("mdat", 300));
    Bytes twoMovies = movie;
    append(twoMovies, movie);
    item = Resolver(twoMovies).at("mp4_isom");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->integrity, RescueIntegrity::excellent);
    EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(movie.size()));
    Bytes oddBox = movie;
    append(oddBox, box("zzzz", 100));
    Bytes followed = oddBox;
    oddBox.resize(oddBox.size() + 64, 0);
    item = Resolver(oddBox).at("mp4_isom");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->integrity, RescueIntegrity::partial);
    EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(movie.size()));
    append(followed, box("free", 8));
    followed.resize(followed.size() + 64, 0);
    item = Resolver(followed).at("mp4_isom");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->integrity, RescueIntegrity::excellent);
    EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(movie.size() + 108 + 16));

    // A box of size 0 runs to the end of the file, which nothing gives.
    appendBE32(large, 0);
    append(large, text("mdat"));
    large.resize(large.size() + 100, 0x55);
    const auto walk = CarvedCandidateResolver::walkISOBMFFBoxes(Resolver(large).fd(), 0, 0, 1 << 20);
    EXPECT_EQ(walk.totalBytes, static_cast<std::int64_t>(length + 8));
    EXPECT_TRUE(walk.hasMoovOrMeta);
    EXPECT_TRUE(walk.lastBoxRunsToEnd);
    item = Resolver(large).at("mov_qt");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->integrity, RescueIntegrity::partial);
    EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(large.size()));
}

TEST(CandidateResolution, SQLitePages) {
    auto header = [](std::uint16_t pageSizeField, std::uint32_t pageCount) {
        Bytes bytes = text(std::string_view("SQLite format 3\0", 16));
        bytes.push_back(static_cast<std::uint8_t>(pageSizeField >> 8));
        bytes.push_back(static_cast<std::uint8_t>(pageSizeField));
        bytes.resize(28, 0);
        appendBE32(bytes, pageCount);
        return bytes;
    };
    Bytes image = header(1, 2);
    image.resize(200000, 0);
    auto item = Resolver(image).at("sqlite");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->byteLength, 131072);
    EXPECT_EQ(item->integrity, RescueIntegrity::excellent);
    image = header(4096, 0);
    image.resize(200000, 0);
    item = Resolver(image).at("sqlite");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->byteLength, 65536);
    EXPECT_EQ(item->integrity, RescueIntegrity::partial);
    image = header(1000, 2);
    image.resize(200000, 0);
    EXPECT_FALSE(Resolver(image).at("sqlite"));
}

Bytes zipWithEntry(const std::string& name, const std::string& comment = {}) {
    Bytes zip{0x50, 0x4B, 0x03, 0x04, 0x14, 0x00};
    zip.resize(26, 0);
    zip.push_back(static_cast<std::uint8_t>(name.size()));
    zip.push_back(0);
    zip.push_back(0);
    zip.push_back(0);
    append(zip, text(name));
    append(zip, text("payload payload payload payload payload"));
    append(zip, Bytes{0x50, 0x4B, 0x05, 0x06});
    zip.resize(zip.size() + 16, 0);
    zip.push_back(static_cast<std::uint8_t>(comment.size()));
    zip.push_back(0);
    append(zip, text(comment));
    return zip;
}

TEST(CandidateResolution, ZipContainersAndSubTypes) {
    const struct {
        const char* entry;
        const char* extension;
        RescueFileCategory category;
        const char* label;
    } cases[] = {
        {"word/document.xml", "docx", RescueFileCategory::document, "Microsoft Word Document (DOCX)"},
        {"xl/workbook.xml", "xlsx", RescueFileCategory::document, "Microsoft Excel Workbook (XLSX)"},
        {"ppt/presentation.xml", "pptx", RescueFileCategory::document, "Microsoft PowerPoint Presentation (PPTX)"},
        {"mimetypeapplication/epub+zip", "epub", RescueFileCategory::document, "EPUB E-Book Archive"},
        {"Index/Document.iwa", "pages", RescueFileCategory::document, "Apple iWork Document (Pages/Numbers/Keynote)"},
        {"notes/readme.txt", "zip", RescueFileCategory::archive, "ZIP / Office (DOCX\xC2\xB7XLSX\xC2\xB7PPTX\xC2\xB7" "EPUB)"},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.entry);
        const Bytes zip = zipWithEntry(entry.entry, "note");
        Bytes image = zip;
        image.resize(image.size() + 100, 0x77);
        const Resolver resolver(image);
        const auto item = resolver.at("zip_ooxml");
        ASSERT_TRUE(item);
        EXPECT_EQ(item->fileExtension, entry.extension);
        EXPECT_EQ(item->category, entry.category);
        EXPECT_EQ(item->notes, entry.label);
        EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(zip.size()));
        EXPECT_EQ(item->integrity, RescueIntegrity::excellent);
        // A plain ZIP is reported only with archives enabled, a document only with documents.
        const bool isDocument = entry.category == RescueFileCategory::document;
        EXPECT_EQ(resolver.at("zip_ooxml", 0, {RescueFileCategory::archive}).has_value(), !isDocument);
        EXPECT_EQ(resolver.at("zip_ooxml", 0, {RescueFileCategory::document}).has_value(), isDocument);
    }
    Bytes noDirectory = zipWithEntry("word/document.xml");
    noDirectory.resize(noDirectory.size() - 22);
    noDirectory.resize(noDirectory.size() + 5000, 0x11);
    EXPECT_FALSE(Resolver(noDirectory).at("zip_ooxml"));
}

TEST(CandidateResolution, OleSubTypes) {
    auto ole = [](const Bytes& directory) {
        Bytes bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        bytes.resize(24, 0);
        // Version 3: little-endian mark, 512-byte sectors.
        append(bytes, Bytes{0x3E, 0x00, 0x03, 0x00, 0xFE, 0xFF, 0x09, 0x00});
        bytes.resize(1024, 0);
        append(bytes, directory);
        bytes.resize(6000, 0);
        return bytes;
    };
    auto utf16 = [](const std::string& name) {
        Bytes bytes;
        for (char c : name) {
            bytes.push_back(static_cast<std::uint8_t>(c));
            bytes.push_back(0);
        }
        return bytes;
    };
    const struct {
        Bytes directory;
        const char* extension;
        const char* label;
    } cases[] = {
        {utf16("Workbook"), "xls", "Microsoft Excel 97\xE2\x80\x93" "2003 (XLS)"},
        {text("PowerPoint Document"), "ppt", "Microsoft PowerPoint 97\xE2\x80\x93" "2003 (PPT)"},
        {utf16("WordDocument"), "doc", "Microsoft Word 97\xE2\x80\x93" "2003 (DOC)"},
    };
    for (const auto& entry : cases) {
        const auto item = Resolver(ole(entry.directory)).at("ole_office");
        ASSERT_TRUE(item);
        EXPECT_EQ(item->fileExtension, entry.extension);
        EXPECT_EQ(item->notes, entry.label);
        // No FAT: the end is a guess, at most 256 KiB.
        EXPECT_EQ(item->integrity, RescueIntegrity::partial);
        EXPECT_EQ(item->byteLength, 6000);
        EXPECT_EQ(item->category, RescueFileCategory::document);
    }
}

TEST(CandidateResolution, FootersLimitsAndFingerprint) {
    // An updated PDF ends at its last end marker and the line end after it.
    Bytes pdf = text("%PDF-1.7\n1 0 obj<< /Type /Catalog /Pages 2 0 R >>endobj\ntrailer<<>>\n%%EOF\n2 0 obj<<>>endobj\n%%EOF\n");
    pdf.resize(pdf.size() + 100, ' ');
    auto item = Resolver(pdf).at("pdf");
    ASSERT_TRUE(item);
    const std::string pdfText(pdf.begin(), pdf.end());
    EXPECT_EQ(item->byteLength, static_cast<std::int64_t>(pdfText.rfind("%%EOF") + 6));
    EXPECT_EQ(item->integrity, RescueIntegrity::excellent);
    // Too close to the end of the range for the row's minimum.
    Bytes png{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    png.resize(60, 0);
    EXPECT_FALSE(Resolver(png).at("png"));
    // A footer split across two search reads is still found.
    // (Signature and the header chunk of a 1 x 1 RGB image.)
    Bytes longPng{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44,
                  0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x90,
                  0x77, 0x53, 0xDE};
    longPng.resize(262144 + 4, 0x01);
    append(longPng, Bytes{0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82});
    longPng.resize(longPng.size() + 50, 0);
    // No chunk leads to it, so the end is only claimed: Partial.
    item = Resolver(longPng).at("png");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->byteLength, 262144 + 12);
    EXPECT_EQ(item->integrity, RescueIntegrity::partial);
    // Rows without an end rule or a footer: a 256 KiB guess, graded as one.
    Bytes figma = text("fig-kiwi");
    figma.resize(600 * 1024, 0x55);
    item = Resolver(figma).at("figma");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->integrity, RescueIntegrity::partial);
    EXPECT_EQ(item->byteLength, 262144);

    // The fingerprint covers the first 4 MiB only.
    Bytes bmp = text("BM");
    appendLE32(bmp, 10 * 1024 * 1024);
    appendLE32(bmp, 0);
    appendLE32(bmp, 54);
    bmp.resize(10 * 1024 * 1024, 0x21);
    Bytes other = bmp;
    other[8 * 1024 * 1024] = 0x22;
    const auto first = Resolver(bmp).at("bmp");
    const auto second = Resolver(other).at("bmp");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->byteLength, 10 * 1024 * 1024);
    EXPECT_EQ(first->sha256, second->sha256);
    other[100] = 0x23;
    EXPECT_NE(Resolver(other).at("bmp")->sha256, first->sha256);
}

}  // namespace
}  // namespace lumbra
