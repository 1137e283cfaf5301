/*
 * Guards the signature table and the lookups built on it. The first test walks all rows for rules
 * that must hold across the table, the second pins values of chosen rows, and the third covers the
 * mapping from extension to category. Row order matters, because the dispatch table refers to rows
 * by position.
 */
#include <gtest/gtest.h>

#include <set>

#include "LumbraCore/Engine/Carving/FileSignatureCatalog.hpp"
#include "LumbraCore/Engine/Carving/SignatureDispatch.hpp"

namespace lumbra {
namespace {

TEST(FileSignatureCatalog, RowsAreConsistentAndMatchTheDispatchTable) {
    const auto& rows = FileSignatureCatalog::allSignatures();
    ASSERT_EQ(rows.size(), 49u);
    // Both calls must return the same object, not a fresh copy.
    ASSERT_EQ(&rows, &FileSignatureCatalog::allSignatures());
    std::set<std::string> ids;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const FileSignatureSpec& row = rows[i];
        SCOPED_TRACE(row.id);
        EXPECT_TRUE(ids.insert(row.id).second) << "duplicate id";
        EXPECT_GE(row.minBytes, 32);
        EXPECT_LT(row.minBytes, row.maxBytes);
        EXPECT_FALSE(row.headerBytes.empty());
        // The carver looks rows up by their catalog position.
        EXPECT_EQ(row.id, SignatureDispatch::signatureIds[i]);
        // Every row's own extension files it under its own category.
        EXPECT_EQ(FileSignatureCatalog::category(row.fileExtension), row.category);
    }
}

TEST(FileSignatureCatalog, SpotChecksOfRows) {
    const auto* jpeg = FileSignatureCatalog::signature("jpeg");
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->footerBytes, (std::vector<std::uint8_t>{0xFF, 0xD9}));
    // 25 MiB: 25 x 1,048,576.
    EXPECT_EQ(jpeg->maxBytes, 26'214'400);
    const auto* sqlite = FileSignatureCatalog::signature("sqlite");
    ASSERT_NE(sqlite, nullptr);
    EXPECT_EQ(sqlite->headerBytes.size(), 16u);
    // The header includes the zero byte that ends the format's 15-character magic text.
    EXPECT_EQ(sqlite->headerBytes.back(), 0);
    const auto* zip = FileSignatureCatalog::signature("zip_ooxml");
    ASSERT_NE(zip, nullptr);
    // The literal is split before EPUB because a hex escape takes every hex digit that follows,
    // and E is one.
    EXPECT_EQ(zip->displayName, "ZIP / Office (DOCX\xC2\xB7XLSX\xC2\xB7PPTX\xC2\xB7" "EPUB)");
    const auto* mp4 = FileSignatureCatalog::signature("mp4_isom");
    ASSERT_NE(mp4, nullptr);
    // An MP4 file begins with a 4-byte box size, so the signature sits behind it.
    EXPECT_EQ(mp4->headerOffset, 4);
    EXPECT_EQ(std::string(mp4->headerBytes.begin(), mp4->headerBytes.end()), "ftypisom");
    EXPECT_EQ(FileSignatureCatalog::signature("pst")->maxBytes, 524'288'000);
    EXPECT_EQ(FileSignatureCatalog::signature("nothing"), nullptr);
}

TEST(FileSignatureCatalog, CategoryForExtension) {
    using C = RescueFileCategory;
    // Case is ignored, but otherwise the whole string must match: a leading dot, a leading space
    // or a full file name falls to other.
    const struct {
        const char* extension;
        C expected;
    } cases[] = {
        {"jpg", C::photo},    {"JPG", C::photo},      {"Jpeg", C::photo},    {"svg", C::photo},
        {"tif", C::rawPhoto}, {"TIFF", C::rawPhoto},  {"dng", C::rawPhoto},  {"webm", C::video},
        {"mts", C::video},    {"opus", C::audio},     {"midi", C::audio},    {"plist", C::document},
        {"md", C::document},  {"key", C::document},   {"dmg", C::archive},   {"iso", C::archive},
        {"db", C::database},  {"pst", C::database},   {"duckdb", C::database}, {"blend", C::other},
        {"woff2", C::other},  {"", C::other},         {".jpg", C::other},    {"photo.jpg", C::other},
        {" jpg", C::other},   {"exe", C::other},
    };
    for (const auto& entry : cases)
        EXPECT_EQ(FileSignatureCatalog::category(entry.extension), entry.expected) << '"' << entry.extension << '"';
}

}  // namespace
}  // namespace lumbra
