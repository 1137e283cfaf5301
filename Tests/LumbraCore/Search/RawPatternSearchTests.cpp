/*
 * Tests the raw search for text and byte patterns, from reading the query to turning hits into
 * recoverable items and JSON. The files are made in a scratch folder with patterns planted at
 * known offsets, then searched through searchFile(), and offsetsOf() reduces the hits to a list
 * that can be compared. Much of the effort goes to the places where one read window meets the
 * next, because a hit there could be missed or counted twice. When grep is installed, its offsets
 * serve as an independent reference.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <sstream>

#include "LumbraCore/Engine/FileCarvingError.hpp"
#include "LumbraCore/Engine/Search/RawPatternSearchEngine.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::RawPatternMatch;
using lumbra::RawPatternSearchError;
using lumbra::RawSearchMode;
using lumbra::testing::ScratchFolder;
namespace Engine = lumbra::RawPatternSearchEngine;

// The window size the fixtures are built around. It has to agree with the engine's own, otherwise
// the planted patterns no longer straddle a boundary and the tests prove less than they seem to.
constexpr std::uint64_t mebibytes4 = 4'194'304;

// Keeps order and duplicates, so comparing two lists also catches a hit that is reported twice or
// out of order.
std::vector<std::uint64_t> offsetsOf(const std::vector<RawPatternMatch>& matches) {
    std::vector<std::uint64_t> offsets;
    for (const auto& match : matches) offsets.push_back(match.matchOffset);
    return offsets;
}

// Gives no descriptor, so the engine opens the path itself.
std::vector<RawPatternMatch> searchFile(const std::string& path, const std::string& query, RawSearchMode mode,
                                        std::uint64_t start = 0, std::optional<std::uint64_t> maxLength = {},
                                        int contextBytes = 4096, int maxMatches = 1000) {
    return Engine::search(path, std::nullopt, query, mode, start, maxLength, contextBytes, maxMatches);
}

/// Offsets printed by `grep -obUa` (and -i) in the C locale: the reference.
std::optional<std::vector<std::uint64_t>> grepOffsets(const std::string& path, const std::string& pattern,
                                                      bool anyCase) {
    if (!lumbra::testing::haveProgram("grep")) return std::nullopt;
    std::vector<std::string> arguments = {"grep", "-obUaF"};
    if (anyCase) arguments.push_back("-i");
    arguments.insert(arguments.end(), {"-e", pattern, path});
    const auto result = lumbra::testing::runProgram(arguments, {{"LC_ALL", "C"}});
    // grep exits with 1 when nothing matches, which is a valid empty result. Only other codes make
    // the reference unavailable.
    if (result.exitCode != 0 && result.exitCode != 1) return std::nullopt;
    std::vector<std::uint64_t> offsets;
    std::istringstream lines(result.out);
    std::string line;
    while (std::getline(lines, line)) offsets.push_back(std::stoull(line.substr(0, line.find(':'))));
    return offsets;
}

/// Random bytes (without the letter z) with text planted at chosen offsets,
/// around and across the 4 MiB window boundaries.
std::string boundaryFixture() {
    // 8,400,953 bytes: two full windows and 12,345 bytes of a third, so two boundaries are
    // crossed.
    std::string bytes(mebibytes4 * 2 + 12345, '\0');
    // The fixed seed gives the same bytes on every run, since the standard defines the output of
    // mt19937.
    std::mt19937 random(7);
    for (auto& byte : bytes) {
        byte = static_cast<char>(random() & 0xFF);
        // With the letter removed, the planted run is the only source of "zz" hits and their
        // number can be stated exactly.
        if (byte == 'z' || byte == 'Z') byte = 0;
    }
    // Overwrites as many bytes as the text has, so the size and the offsets of earlier plants do
    // not shift.
    auto plant = [&](std::uint64_t at, const std::string& text) { bytes.replace(at, text.size(), text); };
    plant(100, "Lumbra");
    plant(mebibytes4 - 3, "LUMBRA");         // starts 3 bytes before the boundary
    plant(mebibytes4 + 4096 - 2, "lumbra");  // crosses the end of the first window's overlap
    plant(mebibytes4 * 2 - 100, "LuMbRa");
    plant(bytes.size() - 6, "lumbra");  // the last bytes of the source
    // 31 z across the second boundary: the hit of "zz" at 8 MiB - 1 reaches
    // into the next window, which must not report a hit at 8 MiB as well.
    plant(mebibytes4 * 2 - 15, std::string(31, 'z'));
    return bytes;
}

// Each refused query must give the right kind of error and carry the right text. An empty query
// and a malformed one are different kinds.
TEST(RawPatternSearch, QueriesThatGiveNoPatternAreRefused) {
    struct Case {
        const char* name;
        std::string query;
        RawSearchMode mode;
        RawPatternSearchError::Kind kind;
        // The text the error must carry: the query with its outer blanks removed, so " 0x "
        // becomes "0x".
        std::string carried;
    };
    const Case cases[] = {
        {"only spaces", "  \t\n ", RawSearchMode::utf8Exact, RawPatternSearchError::Kind::emptyPattern, ""},
        {"no-break space only", "\u00A0", RawSearchMode::utf8CaseInsensitive, RawPatternSearchError::Kind::emptyPattern, ""},
        {"empty hex", "", RawSearchMode::hexBytes, RawPatternSearchError::Kind::emptyPattern, ""},
        {"prefix only", " 0x ", RawSearchMode::hexBytes, RawPatternSearchError::Kind::invalidHexPattern, "0x"},
        {"odd digits", "F D8", RawSearchMode::hexBytes, RawPatternSearchError::Kind::invalidHexPattern, "F D8"},
        {"not hex", "GG", RawSearchMode::hexBytes, RawPatternSearchError::Kind::invalidHexPattern, "GG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Had the source been opened first, the missing file would raise a different exception
        // type, which this handler does not catch.
        try {
            // The query is checked before the source is opened.
            searchFile("/nonexistent/source.img", c.query, c.mode);
            ADD_FAILURE() << "no error";
        } catch (const RawPatternSearchError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.pattern(), c.carried);
        }
    }
    EXPECT_STREQ(RawPatternSearchError::invalidHexPattern("GG").what(),
                 "Invalid hex byte pattern 'GG'. Use even-length hex pairs like 'FF D8 FF E0' or '25504446'.");
}

TEST(RawPatternSearch, HexPatternsAcceptTheUsualSpellings) {
    using Bytes = std::vector<std::uint8_t>;
    // An empty optional means refused. Spaces, commas, colons and hyphens may separate bytes, and
    // each byte may have its own 0x prefix in either case. "+F" has two characters but only one
    // digit; a general number parser could take the plus for a sign.
    const std::pair<std::string, std::optional<Bytes>> cases[] = {
        {"FF D8 FF E0", Bytes{0xFF, 0xD8, 0xFF, 0xE0}},
        {"25504446", Bytes{0x25, 0x50, 0x44, 0x46}},
        {"ffd8ffe0", Bytes{0xFF, 0xD8, 0xFF, 0xE0}},
        {"0xFF,0xD8", Bytes{0xFF, 0xD8}},
        {"0XfF 0Xd8", Bytes{0xFF, 0xD8}},
        {"FF:D8-FF", Bytes{0xFF, 0xD8, 0xFF}},
        {"F D8", std::nullopt},
        {"GG", std::nullopt},
        {"0x", std::nullopt},
        {"+F", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(Engine::parseHexPattern(text), expected) << text;
}

TEST(RawPatternSearch, ModesMatchCaseAndBytesAsDocumented) {
    ScratchFolder folder;
    const std::string path = folder.file("modes.bin");
    //                      0     6     12    18         29   34   39
    lumbra::testing::writeFile(path, "HELLO Hello hello helLo xx aaaa \xC3\xA4 \xC3\x84 \xFF\xD8\xFF\xE0");
    // Each word takes five bytes and a space, so the four spellings start six bytes apart.
    EXPECT_EQ(offsetsOf(searchFile(path, "hello", RawSearchMode::utf8CaseInsensitive)),
              (std::vector<std::uint64_t>{0, 6, 12, 18}));
    // Outer blanks are removed from text queries too: the two spaces and the line break do not
    // take part in the match.
    EXPECT_EQ(offsetsOf(searchFile(path, "  Hello\n", RawSearchMode::utf8Exact)), (std::vector<std::uint64_t>{6}));
    // "aaaa" fills 27 to 30. The search goes on behind a hit, so 29 follows 27 and the overlapping
    // pair at 28 is not reported.
    EXPECT_EQ(offsetsOf(searchFile(path, "aa", RawSearchMode::utf8Exact)), (std::vector<std::uint64_t>{27, 29}));
    // Source bytes above 0x7F are never folded: "Ä" lower-cases to "ä" and
    // finds only the lower-case letter's bytes.
    EXPECT_EQ(offsetsOf(searchFile(path, "\xC3\x84", RawSearchMode::utf8CaseInsensitive)),
              (std::vector<std::uint64_t>{32}));
    EXPECT_EQ(offsetsOf(searchFile(path, "ff d8 ff e0", RawSearchMode::hexBytes)), (std::vector<std::uint64_t>{38}));
    const auto matches = searchFile(path, " HeLLo ", RawSearchMode::utf8CaseInsensitive);
    ASSERT_FALSE(matches.empty());
    // A hit carries the query trimmed but in the case it was typed, not the folded form used for
    // matching.
    EXPECT_EQ(matches.front().matchedQuery, "HeLLo");
}

TEST(RawPatternSearch, OffsetsAcrossTheWindowBoundaryEqualGrep) {
    ScratchFolder folder;
    const std::string path = folder.file("boundary.bin");
    lumbra::testing::writeFile(path, boundaryFixture());
    const std::uint64_t size = std::filesystem::file_size(path);
    const auto anyCase = offsetsOf(searchFile(path, "lumbra", RawSearchMode::utf8CaseInsensitive));
    const std::vector<std::uint64_t> planted = {100, mebibytes4 - 3, mebibytes4 + 4094, mebibytes4 * 2 - 100, size - 6};
    // A count of exactly one covers both faults a boundary can cause: a hit lost between two
    // windows, and a hit found again in the overlap.
    for (std::uint64_t offset : planted)
        EXPECT_EQ(std::count(anyCase.begin(), anyCase.end(), offset), 1) << "offset " << offset;
    const auto exact = offsetsOf(searchFile(path, "LUMBRA", RawSearchMode::utf8Exact));
    const auto letters = offsetsOf(searchFile(path, "zz", RawSearchMode::utf8Exact));
    // 31 letters hold 15 pairs with one left over. The first starts at 8 MiB - 15 and the eighth
    // at 8 MiB - 1; the ninth must then start at 8 MiB + 1.
    EXPECT_EQ(letters.size(), 15u);
    for (std::size_t k = 1; k < letters.size(); ++k) EXPECT_GE(letters[k], letters[k - 1] + 2);
    const auto hex = offsetsOf(searchFile(path, "4c 55 4d 42 52 41", RawSearchMode::hexBytes));
    // The hex bytes spell LUMBRA, so both modes must find the same places.
    EXPECT_EQ(hex, exact);

    const auto grepAnyCase = grepOffsets(path, "lumbra", true);
    // Skipping only here lets the checks above run on machines without grep.
    if (!grepAnyCase) GTEST_SKIP() << "grep is not available for the reference offsets";
    EXPECT_EQ(anyCase, *grepAnyCase);
    EXPECT_EQ(exact, *grepOffsets(path, "LUMBRA", false));
    EXPECT_EQ(letters, *grepOffsets(path, "zz", false));
}

TEST(RawPatternSearch, APatternLongerThanTheDefaultOverlapIsFoundAcrossTheBoundary) {
    ScratchFolder folder;
    const std::string path = folder.file("long.bin");
    std::string bytes(mebibytes4 + 10000, '\0');
    std::mt19937 random(11);
    // Random content makes it practically impossible for the long pattern to turn up a second
    // time, so a single offset can be expected.
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    lumbra::testing::writeFile(path, bytes);
    std::string hex;
    static const char* digits = "0123456789ABCDEF";
    // Takes 3000 bytes of the file as the pattern, 1500 on either side of the boundary, so neither
    // window's own 4 MiB holds all of it.
    for (std::size_t k = mebibytes4 - 1500; k < mebibytes4 + 1500; ++k) {
        const auto byte = static_cast<unsigned char>(bytes[k]);
        hex += {digits[byte >> 4], digits[byte & 0xF], ' '};
    }
    EXPECT_EQ(offsetsOf(searchFile(path, hex, RawSearchMode::hexBytes)), (std::vector<std::uint64_t>{mebibytes4 - 1500}));
}

TEST(RawPatternSearch, HitsCarryTheirSectorContextAndPreviews) {
    ScratchFolder folder;
    const std::string small = folder.file("small.bin");
    std::string bytes(6000, '.');
    // The three hits lie near the start of the file, across the edge at 4096, and in the last
    // sector, where little context is left.
    bytes.replace(5000, 6, "NEEDLE");
    bytes.replace(4095, 6, "NEEDLE");
    bytes.replace(5, 6, "NEEDLE");
    // A control character and a tab ahead of the first hit show how the snippet renders bytes that
    // cannot be printed as they are.
    bytes[0] = '\x01';
    bytes[1] = '\t';
    lumbra::testing::writeFile(small, bytes);
    const auto matches = searchFile(small, "needle", RawSearchMode::utf8CaseInsensitive, 0, {}, 100);
    ASSERT_EQ(offsetsOf(matches), (std::vector<std::uint64_t>{5, 4095, 5000}));
    // The offset is rounded down to a multiple of 4096. The hit at 4095 belongs to sector 0
    // although five of its six bytes lie in the next one.
    EXPECT_EQ(matches[1].sectorOffset, 0u);
    EXPECT_EQ(matches[2].sectorOffset, 4096u);
    EXPECT_EQ(matches[0].contextBytes, 512);  // a requested 100 becomes 512
    EXPECT_EQ(matches[2].contextBytes, 512);
    // Context is counted from the sector start and ends with the file: 6000 - 4096 = 1904, not the
    // 4096 asked for.
    EXPECT_EQ(searchFile(small, "needle", RawSearchMode::utf8CaseInsensitive, 0, {}, 4096)[2].contextBytes, 1904);
    // A hit at index 5: hex preview of bytes 0..255, snippet of bytes 0..100.
    const std::string expectedSnippet = "\u00B7" + std::string(" ...NEEDLE") + std::string(90, '.');
    // Byte 0 becomes a middle dot and the tab a space. Three dots, NEEDLE at 5 to 10 and 90 dots
    // up to byte 100 complete the 101 characters.
    EXPECT_EQ(matches[0].snippetPreview, expectedSnippet);
    const std::string& dump = matches[0].hexPreview;
    EXPECT_EQ(dump.substr(0, 10), "00000000  ");
    // 256 bytes in rows of 16 give 16 rows. There is no line break after the last, hence 15, and
    // that row is labelled F0.
    EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 15);
    EXPECT_NE(dump.find("000000F0  "), std::string::npos);
    EXPECT_EQ(matches[2].hexPreview.substr(0, 8), "00001378");  // 5000 - 16, as an absolute offset

    const std::string large = folder.file("large.bin");
    std::string big(200'000, 'x');
    big.replace(1000, 3, "HIT");
    lumbra::testing::writeFile(large, big);
    // The file has 200,000 bytes, so it is the upper limit of 65,536 that shortens the request and
    // not the end of the data.
    EXPECT_EQ(searchFile(large, "HIT", RawSearchMode::utf8Exact, 0, {}, 1'000'000).at(0).contextBytes, 65536);
}

TEST(RawPatternSearch, RangeLimitsCancellationAndMissingSources) {
    ScratchFolder folder;
    const std::string path = folder.file("range.bin");
    std::string bytes(mebibytes4 + 100000, 'q');
    for (std::uint64_t at : std::vector<std::uint64_t>{10, 5000, 70000, mebibytes4 + 500}) bytes.replace(at, 2, "AB");
    lumbra::testing::writeFile(path, bytes);
    const std::vector<std::uint64_t> all = {10, 5000, 70000, mebibytes4 + 500};
    // A maximum length of 0 means no limit, the same as leaving it out.
    EXPECT_EQ(offsetsOf(searchFile(path, "AB", RawSearchMode::utf8Exact, 0, 0)), all);
    // The range runs from 11 up to, but not including, 70,002. The hit at 10 starts too early,
    // while the one at 70,000 just fits with both its bytes.
    EXPECT_EQ(offsetsOf(searchFile(path, "AB", RawSearchMode::utf8Exact, 11, 69991)),
              (std::vector<std::uint64_t>{5000, 70000}));
    EXPECT_EQ(offsetsOf(searchFile(path, "AB", RawSearchMode::utf8Exact, 11, 69990)),
              (std::vector<std::uint64_t>{5000}));  // the hit would end past the range
    // Starting at the very end of the file is an empty search, not an error.
    EXPECT_TRUE(searchFile(path, "AB", RawSearchMode::utf8Exact, bytes.size()).empty());
    EXPECT_TRUE(searchFile(path, "AB", RawSearchMode::utf8Exact, 0, {}, 4096, 0).empty());
    EXPECT_EQ(searchFile(path, "AB", RawSearchMode::utf8Exact, 0, {}, 4096, 2).size(), 2u);

    int asked = 0;
    std::vector<std::uint64_t> reported;
    // The second question is answered with yes, and the result shows that it comes between the
    // windows. Cancelling keeps the hits found so far instead of throwing, and each of them has
    // also gone to the callback.
    const auto cancelled = Engine::search(
        path, std::nullopt, "AB", RawSearchMode::utf8Exact, 0, std::nullopt, 4096, 200,
        [&] { return ++asked > 1; }, [&](const RawPatternMatch& match) { reported.push_back(match.matchOffset); });
    EXPECT_EQ(offsetsOf(cancelled), (std::vector<std::uint64_t>{10, 5000, 70000}));  // first window only
    EXPECT_EQ(reported, offsetsOf(cancelled));

    // A caller's descriptor is used and stays open.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // With a descriptor the path is not opened, so it need not name a real file.
    EXPECT_EQ(offsetsOf(Engine::search("ignored", fd, "AB", RawSearchMode::utf8Exact, 0, {}, 4096, 10)), all);
    // fcntl would return -1 for a closed descriptor. Getting the flag from open() back shows it is
    // still open and unchanged.
    EXPECT_EQ(fcntl(fd, F_GETFD), FD_CLOEXEC);
    close(fd);

    try {
        searchFile(folder.file("missing.img"), "AB", RawSearchMode::utf8Exact);
        ADD_FAILURE() << "no error";
    } catch (const lumbra::FileCarvingError& error) {
        EXPECT_EQ(error.kind(), lumbra::FileCarvingError::Kind::cannotOpenSource);
        EXPECT_EQ(error.errnoValue(), ENOENT);
    }
}

TEST(RawPatternSearch, MatchesBecomeTextItemsAndJsonObjects) {
    RawPatternMatch match;
    match.id = lumbra::Uuid::random();
    match.matchOffset = 6699;
    match.sectorOffset = 4096;
    match.contextBytes = 4096;
    match.snippetPreview = "a/b";
    match.hexPreview = "00001A1B  41";
    match.matchedQuery = "Invoice";
    const auto item = match.toRecoverableItem("/images/card.img", 7);
    // 6699 is 0x1A2B in hex, and the index is padded to three digits. The name and the note use
    // the offset of the match, while the item's own range begins at the sector.
    EXPECT_EQ(item.displayName, "Match_007_0x1A2B.txt");
    EXPECT_EQ(item.fileExtension, "txt");
    EXPECT_EQ(item.category, lumbra::RescueFileCategory::document);
    EXPECT_EQ(item.sourceKind, lumbra::RescueSourceKind::rawCarve);
    EXPECT_EQ(item.sourcePath, "/images/card.img");
    EXPECT_EQ(item.byteOffset, 4096u);
    EXPECT_EQ(item.byteLength, 4096);
    EXPECT_EQ(item.integrity, lumbra::RescueIntegrity::good);
    // One failed check stands for four fields: a raw hit has no extents, checksum, modification
    // time or original path to offer.
    EXPECT_FALSE(item.extents || item.sha256 || item.modifiedAt || item.relativeOriginalPath);
    EXPECT_EQ(item.notes, "Raw Pattern Match 'Invoice' @ 0x1A2B");

    const auto json = lumbra::toJson(match);
    // Goes through written text, not just the JSON object, so formatting and parsing are covered
    // and the id must survive as well.
    EXPECT_EQ(lumbra::rawPatternMatchFromJson(ivra::json::parse(ivra::json::write(json))), match);
    auto missing = json;
    missing.erase("hexPreview");
    // A missing key is an error and is not filled with a default.
    EXPECT_THROW(lumbra::rawPatternMatchFromJson(missing), ivra::json::JsonError);

    EXPECT_EQ(lumbra::rawValue(RawSearchMode::hexBytes), "hexBytes");
    EXPECT_EQ(lumbra::rawSearchModeFromRawValue("utf8Exact"), RawSearchMode::utf8Exact);
    // Raw values are matched with their case; an unknown spelling gives an empty result instead of
    // an exception.
    EXPECT_EQ(lumbra::rawSearchModeFromRawValue("UTF8Exact"), std::nullopt);
    EXPECT_EQ(lumbra::label(RawSearchMode::utf8CaseInsensitive), "Text (Any Case)");
    EXPECT_EQ(lumbra::label(RawSearchMode::utf8Exact, ivra::IvraLanguage::tr), "Metin (Birebir)");
    EXPECT_EQ(lumbra::label(RawSearchMode::hexBytes, ivra::IvraLanguage::en), "Hex Bytes");
}

}  // namespace
