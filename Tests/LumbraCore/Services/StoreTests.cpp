/*
 * Exercises the settings store and the session store against real files in a scratch folder. The
 * two treat trouble differently: the settings store answers a missing or damaged file with its
 * fallback record and logs a failed save, while the session store throws with a message in the
 * requested language. Damage tests share one pattern, which is to build a good JSON record, spoil
 * a copy, write it to the store's path and load it. sampleSession supplies the good record for the
 * session tests, and several expected messages depend on its exact contents.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "IvraKit/Foundation/AtomicFile.hpp"
#include "LumbraCore/Services/RescueSessionStore.hpp"
#include "LumbraCore/Services/RescueSettingsStore.hpp"
#include "LumbraCore/Source/ToolSupport.hpp"

namespace lumbra {
namespace {

using ivra::json::Value;
using testsupport::ScratchFolder;

std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a load on the next line sees the whole text.
void writeText(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(RescueSettingsStore, Locations) {
    ScratchFolder folder;
    EXPECT_EQ(RescueSettingsStore(folder.path()).fileURL(), folder.path() / "settings.json");
    const char* saved = std::getenv("XDG_DATA_HOME");
    // The value is copied because the pointer from getenv may stop being valid once setenv changes
    // the variable; afterwards the pointer is tested for null and no longer read.
    const std::string previous = saved ? saved : "";
    setenv("XDG_DATA_HOME", folder.path().c_str(), 1);
    const RescueSettingsStore store;
    // The variable is put back before the path is checked, so the store must have settled its
    // location in its constructor. A variable that was unset is removed again and not left as an
    // empty string.
    if (saved) setenv("XDG_DATA_HOME", previous.c_str(), 1); else unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(store.fileURL(), folder.path() / "Velloro" / "Lumbra" / "settings.json");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "Velloro")) << "creating a store touches no file";
}

TEST(RescueSettingsStore, SavesAndLoads) {
    ScratchFolder folder;
    // None of these three folders exists, so the first load meets a missing file and the first
    // save has to create the whole chain.
    const RescueSettingsStore store(folder / "not" / "yet" / "there");
    EXPECT_EQ(store.load(), RescueSettingsStore::fallbackSettings());
    EXPECT_EQ(RescueSettingsStore::fallbackSettings().enabledCategories.size(), 8u);

    LumbraSettings settings = RescueSettingsStore::fallbackSettings();
    settings.hideDockIcon = true;
    settings.enabledCategories = {RescueFileCategory::video};
    settings.defaultOutputDirectory = "/media/me/out";
    store.save(settings);
    EXPECT_EQ(store.load(), settings);
    // The text is compared byte for byte: keys in alphabetical order, two-space indents, a space
    // on both sides of the colon, slashes escaped, and a final newline. The video category is
    // stored as "Videos", so the stored word differs from the enumerator.
    EXPECT_EQ(readText(store.fileURL()),
              "{\n"
              "  \"deduplicateBySHA256\" : true,\n"
              "  \"defaultOutputDirectory\" : \"\\/media\\/me\\/out\",\n"
              "  \"enabledCategories\" : [\n"
              "    \"Videos\"\n"
              "  ],\n"
              "  \"enforceSameVolumeGuard\" : true,\n"
              "  \"hideDockIcon\" : true,\n"
              "  \"startInMenuBarOnly\" : false\n"
              "}\n");
    // An empty category list is a valid choice and must survive the round trip. It differs from a
    // missing list, which makes load return the fallback record.
    settings.enabledCategories.clear();
    store.save(settings);
    EXPECT_TRUE(store.load().enabledCategories.empty());
}

TEST(RescueSettingsStore, DamagedFilesGiveTheFallbackRecord) {
    ScratchFolder folder;
    const RescueSettingsStore store(folder.path());
    LumbraSettings settings = RescueSettingsStore::fallbackSettings();
    settings.hideDockIcon = true;
    const Value good = toJson(settings);
    // The last of these is valid JSON, but a list where an object is needed, so parsing alone is
    // not enough to accept a file.
    std::vector<std::string> damaged{"", "not json", "[]"};
    // Each pass removes one key from a fresh copy, which shows that every one of the six keys is
    // required and that load does not fill a gap with a single default.
    for (const char* key : {"hideDockIcon", "startInMenuBarOnly", "deduplicateBySHA256", "enforceSameVolumeGuard",
                            "enabledCategories", "defaultOutputDirectory"}) {
        Value json = good;
        json.erase(key);
        damaged.push_back(ivra::json::write(json));
    }
    Value unknownCategory = good;
    // One bad entry must discard the whole record; load does not drop the lower-case name and keep
    // the rest of the list.
    unknownCategory["enabledCategories"] = Value::array({"Photos", "photos"});
    damaged.push_back(ivra::json::write(unknownCategory));
    for (const auto& text : damaged) {
        writeText(store.fileURL(), text);
        EXPECT_EQ(store.load(), RescueSettingsStore::fallbackSettings()) << text;
        EXPECT_EQ(readText(store.fileURL()), text) << "a damaged file is left as it is";
    }
}

TEST(RescueSettingsStore, FailedSaveIsLoggedAndDoesNotThrow) {
    ScratchFolder folder;
    // A regular file stands where a parent folder is needed, so creating "blocker/sub" fails
    // whatever the rights of the user running the tests.
    writeText(folder / "blocker", "a file where the folder should be");
    const auto logger = std::make_shared<ivra::IvraAppLogger>("Lumbra", folder / "logs");
    const RescueSettingsStore store(folder / "blocker" / "sub", logger);
    EXPECT_NO_THROW(store.save(RescueSettingsStore::fallbackSettings()));
    const auto entries = logger->recentEntries(10, ivra::IvraLogLevel::debug);
    // One entry means that the failed save is neither silent nor reported twice. ASSERT ends the
    // test here on a mismatch because entries[0] is read next.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, ivra::IvraLogLevel::warn);
    EXPECT_EQ(entries[0].category, "settings");
    EXPECT_NE(entries[0].message.find("settings.json"), std::string::npos) << entries[0].message;
    EXPECT_EQ(store.load(), RescueSettingsStore::fallbackSettings());
}

RescueScanSession sampleSession() {
    RescueScanSession session;
    session.id = Uuid::random();
    // A whole second is needed here: the writer drops fractions, and a round trip would otherwise
    // not compare equal.
    session.savedAt = *ivra::parseIsoDate("2026-12-13T08:00:00Z");
    session.sourcePath = "/dev/sdb";
    session.sourceIsImageFile = false;
    // The item's source path has to equal the session's "/dev/sdb". An item from another source
    // does not survive a save and load, and the equality checks would then fail.
    session.items.push_back(RecoverableFileItem(Uuid::random(), "f1.jpg", "jpg", RescueFileCategory::photo,
                                                RescueSourceKind::rawCarve, "/dev/sdb", std::nullopt, 4096, 100,
                                                std::nullopt, RescueIntegrity::good, std::nullopt,
                                                *ivra::parseIsoDate("2026-01-01T00:00:00Z"), "carved"));
    // Three cells matter to a later test, which appends a bad one and expects the message to call
    // it cell 4.
    session.sectorCells = {SectorCellState::pending, SectorCellState::hitFound, SectorCellState::badSector};
    return session;
}

TEST(RescueSessionStore, SavesAndLoads) {
    ScratchFolder folder;
    const auto url = folder / "new" / "folder" / RescueSessionStore::proposedFileName;
    const auto session = sampleSession();
    RescueSessionStore::save(session, url);
    EXPECT_EQ(RescueSessionStore::load(url), session);

    const std::string text = readText(url);
    std::vector<std::size_t> positions;
    // The newline and exactly two spaces tie each search to the top level. Without them "id" could
    // be found inside an item, which is indented further, and the order check would compare the
    // wrong positions.
    for (const char* key : {"\"id\"", "\"items\"", "\"savedAt\"", "\"sectorCells\"", "\"sourceIsImageFile\"",
                            "\"sourcePath\""})
        positions.push_back(text.find(std::string("\n  ") + key));
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << text;
    EXPECT_NE(text.find("\"savedAt\" : \"2026-12-13T08:00:00Z\""), std::string::npos);

    auto noMap = session;
    noMap.sectorCells.clear();
    noMap.savedAt += std::chrono::milliseconds(900);  // the writer keeps whole seconds
    RescueSessionStore::save(noMap, url);
    // An empty map is written as an empty list and the key is not left out, since loading refuses
    // a session without "sectorCells".
    EXPECT_NE(readText(url).find("\"sectorCells\" : []"), std::string::npos);
    // The fraction is cut and not rounded: 08:00:00.900 comes back as 08:00:00, so the expected
    // value returns to the original time before comparing.
    noMap.savedAt = session.savedAt;
    EXPECT_EQ(RescueSessionStore::load(url), noMap);
}

TEST(RescueSessionStore, StrictLoading) {
    ScratchFolder folder;
    const auto url = folder / "s.json";
    // The file does not exist yet, which is a plain read failure. The damaged contents below must
    // raise the narrower JsonError.
    EXPECT_THROW(RescueSessionStore::load(url), std::runtime_error);
    const Value good = toJson(sampleSession());
    std::vector<std::pair<std::string, Value>> damaged;
    for (const char* key : {"id", "items", "savedAt", "sectorCells", "sourceIsImageFile", "sourcePath"}) {
        Value json = good;
        json.erase(key);
        damaged.emplace_back(std::string("missing ") + key, json);
    }
    // Each change is applied to its own copy of the good record, so a load that wrongly succeeds
    // points to one broken rule.
    auto with = [&](const char* what, auto change) {
        Value json = good;
        change(json);
        damaged.emplace_back(what, json);
    };
    with("fractional seconds", [](Value& j) { j["savedAt"] = "2026-12-13T08:00:00.250Z"; });
    with("no time zone", [](Value& j) { j["savedAt"] = "2026-12-13T08:00:00"; });
    with("date only", [](Value& j) { j["savedAt"] = "2026-12-13"; });
    // Cells are stored as numbers. A value outside the known states must be refused and not
    // clamped, and 1.5 must not be shortened to 1.
    with("cell 5", [](Value& j) { j["sectorCells"].push_back(5); });
    with("cell -1", [](Value& j) { j["sectorCells"].push_back(-1); });
    with("cell as a fraction", [](Value& j) { j["sectorCells"].push_back(1.5); });
    with("lower-case category in an item", [](Value& j) { j["items"][0]["category"] = "photos"; });
    with("item date with a fraction", [](Value& j) { j["items"][0]["modifiedAt"] = "2026-01-01T00:00:00.5Z"; });
    with("flag as text", [](Value& j) { j["sourceIsImageFile"] = "false"; });
    for (const auto& [what, json] : damaged) {
        writeText(url, ivra::json::write(json));
        EXPECT_THROW(RescueSessionStore::load(url), ivra::json::JsonError) << what;
    }
    writeText(url, "{");
    EXPECT_THROW(RescueSessionStore::load(url), ivra::json::JsonError);
}

TEST(RescueSessionStore, RefusalsNameTheFile) {
    ScratchFolder folder;
    struct Case {
        const char* what;
        std::filesystem::path path;
        std::function<void(const std::filesystem::path&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", folder / "absent.json", [](const auto&) {}, "No such file or directory."},
        {"a folder", folder / "folder.json", [](const auto& p) { std::filesystem::create_directory(p); },
         "it is not a regular file."},
        {"larger than any session (sparse)", folder / "image.img",
         [](const auto& p) {
             // Growing an empty file by resizing gives it the length without writing the data, so
             // a file one byte over the limit costs next to nothing to make.
             writeText(p, "");
             std::filesystem::resize_file(p, RescueSessionStore::maximumFileBytes + 1);
         },
         "it is larger than 256 MiB, which no saved session reaches."},
        {"not JSON", folder / "text.json", [](const auto& p) { writeText(p, "{"); },
         "it is not a Lumbra session file (where it breaks: line 1, column 2)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make(c.path);
        // The "not JSON" row raises JsonError, which this handler receives because JsonError
        // derives from std::runtime_error.
        try {
            RescueSessionStore::load(c.path, ivra::IvraLanguage::en);
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test: the message must open with the full path before it gives the reason.
            EXPECT_EQ(message.rfind("Could not read the scan session " + c.path.string() + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.reason), std::string::npos) << message;
        }
    }
}

TEST(RescueSessionStore, FoldsASectorMapIntoAScansGridKeepingTheMostTellingState) {
    using S = SectorCellState;
    struct Case {
        const char* what;
        std::vector<S> cells;
        std::size_t count;
        std::vector<S> folded;
    };
    // In "pairs", eight cells shrink to four, two to a share: pending and empty give empty,
    // scannedData and pending give scannedData, empty and hitFound give hitFound, badSector and
    // pending give badSector. Pending therefore yields to anything else. In "uneven shares", five
    // cells do not divide by two, yet neither end may be lost. A map smaller than the grid is
    // returned as it is and not stretched.
    const Case cases[] = {
        {"fits already", {S::pending, S::badSector, S::empty}, 3, {S::pending, S::badSector, S::empty}},
        {"fewer than the grid", {S::hitFound}, 128, {S::hitFound}},
        {"pairs", {S::pending, S::empty, S::scannedData, S::pending, S::empty, S::hitFound, S::badSector, S::pending}, 4,
         {S::empty, S::scannedData, S::hitFound, S::badSector}},
        {"uneven shares", {S::badSector, S::pending, S::pending, S::pending, S::hitFound}, 2, {S::badSector, S::hitFound}},
        {"all pending", std::vector<S>(1000, S::pending), 3, {S::pending, S::pending, S::pending}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RescueSessionStore::foldedSectorCells(c.cells, c.count), c.folded);
    }
}

TEST(RescueSessionStore, DropsItemsOfOtherSources) {
    ScratchFolder folder;
    const auto url = folder / "s.json";
    auto session = sampleSession();
    auto foreign = session.items.front();
    foreign.id = Uuid::random();
    foreign.sourcePath = "/home/me/.ssh/id_ed25519";
    foreign.sourceKind = RescueSourceKind::trashScavenge;
    session.items.push_back(foreign);
    // This copy keeps the same source kind as the item that stays, so the source path alone must
    // be enough to drop it.
    auto otherDevice = session.items.front();
    otherDevice.id = Uuid::random();
    otherDevice.sourcePath = "/dev/sda";
    session.items.push_back(otherDevice);
    RescueSessionStore::save(session, url);
    const auto loaded = RescueSessionStore::load(url);
    ASSERT_EQ(loaded.items.size(), 1u);
    EXPECT_EQ(loaded.items.front(), session.items.front());
}

// A file that is not a session is refused in the reader's language, saying
// where it broke, never with the parser's or a decoder's own English text.
TEST(RescueSessionStore, RefusalsOfOtherFilesSayWhereTheyBreakInTheReadersLanguage) {
    ScratchFolder folder;
    const auto url = folder / "s.json";
    Value badOffset = toJson(sampleSession());
    // The result is still well-formed JSON, so the parser has no line to blame and the message
    // must name the item instead, counted from one.
    badOffset["items"][0]["byteOffset"] = -4096;
    Value badCell = toJson(sampleSession());
    badCell["sectorCells"].push_back(9);
    struct Case {
        const char* what;
        std::string contents;
        const char* en;
        const char* tr;
    };
    const Case cases[] = {
        {"cut short", "{", "it is not a Lumbra session file (where it breaks: line 1, column 2).",
         "bir Lumbra oturum dosyası değil (bozulduğu yer: satır 1, sütun 2)."},
        {"other text", "{\n  \"id\" : 12,\n  oops\n}", "(where it breaks: line 3, column 3).",
         "(bozulduğu yer: satır 3, sütun 3)."},
        {"a negative offset", ivra::json::write(badOffset), "(where it breaks: item 1 of 'items').",
         "(bozulduğu yer: 'items' içindeki 1. öğe)."},
        {"an unknown cell", ivra::json::write(badCell), "(where it breaks: cell 4 of 'sectorCells').",
         "(bozulduğu yer: 'sectorCells' içindeki 4. hücre)."},
        {"a list", "[1, 2]", "(where it breaks: the top level).", "(bozulduğu yer: en üst düzey)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(url, c.contents);
        for (const auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
            try {
                RescueSessionStore::load(url, language);
                ADD_FAILURE() << "loaded";
            } catch (const ivra::json::JsonError& error) {
                const std::string message = error.what();
                const bool english = language == ivra::IvraLanguage::en;
                EXPECT_NE(message.find(english ? c.en : c.tr), std::string::npos) << message;
                // These fragments are typical of the JSON library's own messages. They are looked
                // for in both languages, so the English text may not pass them through either.
                for (const char* tail : {"json.exception", "malformed", "expected", "parse error"})
                    EXPECT_EQ(message.find(tail), std::string::npos) << message;
            }
        }
    }
}

// A save that fails says why in the saver's language.
TEST(RescueSessionStore, FailedSavesSayWhyInTheSaversLanguage) {
    ScratchFolder folder;
    writeText(folder / "blocker", "x");
    std::filesystem::create_directory(folder / "taken");
    struct Case {
        std::filesystem::path url;
        const char* en;
        const char* tr;
    };
    // The first path needs a folder where a regular file stands; the second names an existing
    // folder as the file to write. Each leads to a different system error, whose wording must be
    // translated.
    const Case cases[] = {
        {folder / "blocker" / "s.json", ": Not a directory.", ": Bir klasör değil."},
        {folder / "taken", ": Is a directory.", ": Bir klasör."},
    };
    for (const Case& c : cases) {
        for (const auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
            SCOPED_TRACE(c.url.string() + (language == ivra::IvraLanguage::tr ? " (Turkish)" : " (English)"));
            try {
                RescueSessionStore::save(sampleSession(), c.url, language);
                ADD_FAILURE() << "saved";
            } catch (const std::runtime_error& error) {
                const std::string message = error.what();
                const std::string reason = language == ivra::IvraLanguage::tr ? c.tr : c.en;
                // Only the tail is compared, because the path before it changes with each scratch
                // folder. The size check keeps the subtraction from wrapping when a message is
                // shorter than the reason.
                EXPECT_EQ(message.size() >= reason.size() ? message.substr(message.size() - reason.size()) : message,
                          reason)
                    << message;
            }
        }
    }
}

TEST(RescueSessionStore, FailedSavesThrowAndReplaceNothing) {
    ScratchFolder folder;
    writeText(folder / "blocker", "x");
    EXPECT_THROW(RescueSessionStore::save(sampleSession(), folder / "blocker" / "s.json"), std::runtime_error);
    std::filesystem::create_directory(folder / "taken");
    EXPECT_THROW(RescueSessionStore::save(sampleSession(), folder / "taken"), std::runtime_error);
    // The folder must still be there, so a failed save may not clear the target out of its way
    // first.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken"));
}

}  // namespace
}  // namespace lumbra
