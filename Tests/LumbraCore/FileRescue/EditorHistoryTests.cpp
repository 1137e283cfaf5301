// Editors' local history written the way the editors write it (a manifest
// naming the file by its file URL, made here by python3's Path.as_uri()),
// matched against the scanned folder; planted manifests lead nowhere.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "LumbraCore/FileRescue/FileRescueTestSupport.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "LumbraCore/Engine/FileRescue/FolderRescueScanner.hpp"

namespace {

using lumbra::FolderRescueScanner;
using lumbra::RecoverableFileItem;
using lumbra::testing::FixtureHome;
using lumbra::testing::plant;
using lumbra::testing::runProgram;

// argv: history root, sub-folder, resource path, Unicode form, entries as JSON
// ([{"id": ..., "timestamp": ..., "content": ...}], a null id left out).
constexpr const char* writeHistory = R"(
import json, pathlib, sys, unicodedata
root, name, resource, form, entries = sys.argv[1:6]
folder = pathlib.Path(root) / name
folder.mkdir(parents=True, exist_ok=True)
manifest = {"version": 1, "resource": pathlib.Path(unicodedata.normalize(form, resource)).as_uri(), "entries": []}
for entry in json.loads(entries):
    record = {"source": "undoRedo.source"}
    if entry.get("id") is not None:
        record["id"] = entry["id"]
    if "timestamp" in entry:
        record["timestamp"] = entry["timestamp"]
    manifest["entries"].append(record)
    if entry.get("content") is not None:
        (folder / entry["id"]).write_text(entry["content"])
(folder / "entries.json").write_text(json.dumps(manifest))
)";

// Debian's interpreter when it is there: version-manager shims start slowly.
std::string python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Pairs a folder to rescue with a private config home. write() lays down a manifest and its copies
// under that home, and scan() hands the folder and the fixture's locations to
// scanEditorLocalHistory, which returns items for the manifests that point into the folder.
class EditorHistory : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lumbra::testing::haveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
        // The space and the é are percent-encoded in a file URL, so the resource must be decoded
        // before it can match this path.
        folder = fixture.root() + "/Projekt café";  // composed é
        // While this current copy exists, a history copy is noted as a previous snapshot; once it
        // is removed, the same copy is noted as deleted from the folder.
        plant(folder + "/résumé notes.md", "current");
    }

    std::string historyRoot(const std::string& editor = "Code") const {
        return fixture.configHome() + "/" + editor + "/User/History";
    }

    // An entry without content goes into the manifest but leaves no file beside it, which lets a
    // test name a missing copy or plant one itself.
    void write(const std::string& sub, const std::string& resource, const nlohmann::json& entries,
               const std::string& form = "NFC", const std::string& editor = "Code") {
        // A failed ASSERT_EQ marks the test as failed but returns from this helper alone; the
        // calling test runs on.
        ASSERT_EQ(runProgram({python(), "-c", writeHistory, historyRoot(editor), sub, resource, form, entries.dump()})
                      .exitCode,
                  0);
    }

    std::vector<RecoverableFileItem> scan(std::int64_t maxItems = 100) const {
        return FolderRescueScanner::scanEditorLocalHistory(folder, maxItems, fixture.locations());
    }

    FixtureHome fixture;
    std::string folder;
};

TEST_F(EditorHistory, TheNewestEntryGivesOneItemWithItsDateAndStatus) {
    // nlohmann reads a brace list as an object when each element is a pair starting with a string,
    // and as an array otherwise, so the inner lists become entries and the outer one their array.
    write("-5f1a2b", folder + "/résumé notes.md",
          {{{"id", "Ab12.md"}, {"timestamp", 1700000000000.0}, {"content", "first"}},
           {{"id", "Cd34.md"}, {"timestamp", 1700000500123.0}, {"content", "second, longer"}}});
    auto items = scan();
    ASSERT_EQ(items.size(), 1u);
    const RecoverableFileItem& item = items[0];
    EXPECT_EQ(item.displayName, "résumé notes.md");
    EXPECT_EQ(item.fileExtension, "md");
    EXPECT_EQ(item.sourceKind, lumbra::RescueSourceKind::documentRevisions);
    EXPECT_EQ(item.sourcePath, historyRoot() + "/-5f1a2b/Cd34.md");
    EXPECT_EQ(item.relativeOriginalPath, "résumé notes.md");
    EXPECT_EQ(item.byteLength, 14);
    EXPECT_EQ(item.integrity, lumbra::RescueIntegrity::excellent);
    ASSERT_TRUE(item.modifiedAt.has_value());
    // The milliseconds must survive: 1700000500123 is below 2^53, so the JSON double holds it
    // exactly.
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(item.modifiedAt->time_since_epoch()).count(),
              1700000500123);
    EXPECT_EQ(item.notes, "VS Code History · Previous snapshot");

    // The language is set by a static call, not on the fixture, so English is put back before the
    // next note is compared.
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::tr);
    EXPECT_EQ(scan().at(0).notes, "VS Code History · Önceki sürüm");
    ivra::IvraLanguage::setCurrent(ivra::IvraLanguage::en);

    std::filesystem::remove(folder + "/résumé notes.md");
    EXPECT_EQ(scan().at(0).notes, "VS Code History · Deleted from folder");
}

TEST_F(EditorHistory, ADecomposedResourceMatchesTheComposedFolder) {
    // In NFD an é is an e followed by a combining accent, so the URL's bytes differ from the
    // composed folder name and a plain byte comparison would miss the match.
    write("nfd", folder + "/sub/résumé notes.md", {{{"id", "X1.md"}, {"timestamp", 5.0}, {"content", "x"}}}, "NFD");
    const auto items = scan();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].relativeOriginalPath, "sub/résumé notes.md");
}

TEST_F(EditorHistory, EntriesWithoutATimestampComeLastAndGiveNoDate) {
    // The undated entry stands first in the manifest, so being first must not let it win over the
    // one dated 9.
    write("a", folder + "/a.txt", {{{"id", "old.txt"}, {"content", "undated"}}, {{"id", "new.txt"}, {"timestamp", 9.0}, {"content", "dated"}}});
    write("b", folder + "/b.txt", {{{"id", "only.txt"}, {"content", "undated"}}});
    std::map<std::string, RecoverableFileItem> byName;
    for (auto& item : scan()) byName[item.displayName] = item;
    ASSERT_EQ(byName.size(), 2u);
    EXPECT_TRUE(byName["a.txt"].sourcePath.ends_with("/new.txt"));
    EXPECT_FALSE(byName["b.txt"].modifiedAt.has_value());
}

TEST_F(EditorHistory, RootsInTableOrderAndTheLimit) {
    // The editors are written in another order than the expected one and their timestamps are
    // equal, so neither can explain the order of the results.
    write("one", folder + "/one.txt", {{{"id", "1.txt"}, {"timestamp", 1.0}, {"content", "1"}}}, "NFC", "Cursor");
    write("two", folder + "/two.txt", {{{"id", "2.txt"}, {"timestamp", 1.0}, {"content", "2"}}}, "NFC", "Code");
    write("three", folder + "/three.txt", {{{"id", "3.txt"}, {"timestamp", 1.0}, {"content", "3"}}}, "NFC", "VSCodium");
    const auto all = scan();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].notes, "VS Code History · Deleted from folder");
    EXPECT_EQ(all[1].notes, "Cursor History · Deleted from folder");
    EXPECT_EQ(all[2].notes, "VSCodium History · Deleted from folder");
    EXPECT_EQ(scan(2).size(), 2u);
    EXPECT_TRUE(scan(0).empty());
}

TEST_F(EditorHistory, PlantedOrBrokenManifestsGiveNothing) {
    const std::string outside = fixture.configHome() + "/Code/User/outside.txt";  // what "../../outside.txt" reaches
    struct Case {
        const char* sub;
        std::string resource;
        nlohmann::json entries;
    };
    // Where an older good copy exists (no-id, newest-missing, newest-empty), an unusable newest
    // entry must drop the manifest, not fall back to that copy. The sibling's path starts with the
    // folder's text but continues with a 2 instead of a slash, so a bare prefix test would accept
    // it.
    const std::vector<Case> cases = {
        {"dotdot", folder + "/a.txt", {{{"id", "../../outside.txt"}, {"timestamp", 9.0}}}},
        {"dot", folder + "/a.txt", {{{"id", "."}, {"timestamp", 9.0}}}},
        {"empty-id", folder + "/a.txt", {{{"id", ""}, {"timestamp", 9.0}}}},
        {"nested-id", folder + "/a.txt", {{{"id", "x/y.txt"}, {"timestamp", 9.0}}}},
        {"no-id", folder + "/a.txt", {{{"id", "ok.txt"}, {"timestamp", 1.0}, {"content", "ok"}}, {{"timestamp", 9.0}}}},
        {"sibling", fixture.root() + "/Projekt café2/a.txt", {{{"id", "s.txt"}, {"timestamp", 1.0}, {"content", "s"}}}},
        {"folder-itself", folder, {{{"id", "f.txt"}, {"timestamp", 1.0}, {"content", "f"}}}},
        {"escape", folder + "/../elsewhere.txt", {{{"id", "e.txt"}, {"timestamp", 1.0}, {"content", "e"}}}},
        {"newest-missing", folder + "/a.txt", {{{"id", "old.txt"}, {"timestamp", 1.0}, {"content", "old"}}, {{"id", "gone.txt"}, {"timestamp", 2.0}}}},
        {"newest-empty", folder + "/a.txt", {{{"id", "old.txt"}, {"timestamp", 1.0}, {"content", "old"}}, {{"id", "nil.txt"}, {"timestamp", 2.0}, {"content", ""}}}},
        {"link-copy", folder + "/a.txt", {{{"id", "link.txt"}, {"timestamp", 1.0}}}},
        {"no-entries", folder + "/a.txt", nlohmann::json::array()},
    };
    // The target exists, so the rows that reach for it must be refused for their id or link, not
    // because nothing is there.
    plant(outside, "a file the user can read");
    for (const Case& c : cases) write(c.sub, c.resource, c.entries);
    // write() has to run first: it makes the link-copy folder and, given no content, leaves the
    // name link.txt free.
    std::filesystem::create_symlink(outside, historyRoot() + "/link-copy/link.txt");

    // Manifests whose types are wrong, or that are not files at all.
    plant(historyRoot() + "/string-time/entries.json",
          R"({"resource":"file://)" + folder + R"(/a.txt","entries":[{"id":"t.txt","timestamp":"9"}]})");
    plant(historyRoot() + "/string-time/t.txt", "t");
    plant(historyRoot() + "/web/entries.json", R"({"resource":"https://example.org)" + folder + R"(/a.txt","entries":[{"id":"w.txt"}]})");
    plant(historyRoot() + "/web/w.txt", "w");
    plant(historyRoot() + "/remote/entries.json", R"({"resource":"file://server)" + folder + R"(/a.txt","entries":[{"id":"r.txt"}]})");
    plant(historyRoot() + "/remote/r.txt", "r");
    std::filesystem::create_directories(historyRoot() + "/fifo");
    // Opening a FIFO for reading blocks until a writer comes, so a scan that opened this one like
    // a plain file would hang.
    ASSERT_EQ(mkfifo((historyRoot() + "/fifo/entries.json").c_str(), 0600), 0);
    // A history sub-folder that is a link is not entered.
    write("kept", folder + "/a.txt", {{{"id", "k.txt"}, {"timestamp", 1.0}, {"content", "k"}}}, "NFC", "Antigravity");
    std::filesystem::create_directories(fixture.root() + "/elsewhere");
    // The history folder is well formed and is moved out of the Antigravity root, so the link is
    // the one way left to reach it.
    std::filesystem::rename(historyRoot("Antigravity") + "/kept", fixture.root() + "/elsewhere/kept");
    std::filesystem::create_symlink(fixture.root() + "/elsewhere/kept", historyRoot() + "/linked");

    EXPECT_TRUE(scan().empty());
}

}  // namespace
