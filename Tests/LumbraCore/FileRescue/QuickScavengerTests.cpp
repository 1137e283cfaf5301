// The quick scavenger over a private home: files trashed by trash-cli, the
// item limit, the autosave rows, and the shared places where only the user's
// own, link-free entries count.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "LumbraCore/FileRescue/FileRescueTestSupport.hpp"
#include "LumbraCore/Engine/FileRescue/QuickScavengerEngine.hpp"

namespace {

using lumbra::QuickScavengerEngine;
using lumbra::RecoverableFileItem;
using lumbra::RescueSourceKind;
using lumbra::testing::FixtureHome;
using lumbra::testing::names;
using lumbra::testing::plant;
using lumbra::testing::runningAsRoot;
using lumbra::testing::setModified;

// The expected names are found twice, from the planted contents and from trash-list, before the
// scavenger is compared with them. empty.txt is trashed too, but has no bytes to recover and must
// not appear.
TEST(QuickScavenger, ListsExactlyTheNonEmptyFilesThatTrashPutTrashed) {
    if (!lumbra::testing::haveProgram("trash-put") || !lumbra::testing::haveProgram("trash-list"))
        GTEST_SKIP() << "trash-cli is not installed (scripts/deps/rescue.txt)";
    FixtureHome fixture;
    const std::string work = fixture.root() + "/work";
    const std::map<std::string, std::string> files = {{"Report Q3.docx", "quarterly"}, {"photo.JPG", "jpegbytes"},
                                                      {"empty.txt", ""},              {"notes.md", "# notes"},
                                                      {".hidden.cfg", "x=1"}};
    std::set<std::string> nonEmpty;
    for (const auto& [name, bytes] : files) {
        plant(work + "/" + name, bytes);
        // The fixture's environment sends the files to the trash under its own data folder, where
        // the engine looks later, and not to the trash of whoever runs the test.
        ASSERT_EQ(lumbra::testing::runProgram({"trash-put", work + "/" + name}, fixture.environment()).exitCode, 0)
            << name;
        if (!bytes.empty()) nonEmpty.insert(name);
    }
    // trash-list names every trashed original; the non-empty ones are what the scavenger must give.
    const auto listing = lumbra::testing::runProgram({"trash-list"}, fixture.environment());
    ASSERT_EQ(listing.exitCode, 0);
    std::set<std::string> listed;
    std::istringstream lines(listing.out);
    for (std::string line; std::getline(lines, line);) {
        // trash-list also shows the trash of every mounted volume: only this test's files count.
        if (line.find(work + "/") == std::string::npos) continue;
        // The name is taken from the work path up to the end of the line, not split at spaces, so
        // that "Report Q3.docx" stays whole.
        const std::string original = line.substr(line.find(work + "/"));
        const std::string name = original.substr(work.size() + 1);
        // at() throws for a name that was not planted, so an unexpected line fails the test and is
        // not passed over.
        if (files.at(name).size() > 0) listed.insert(name);
    }
    // Both sets must agree before the engine runs; otherwise a trash-cli that works differently
    // would look like a scavenger error.
    ASSERT_EQ(listed, nonEmpty);

    const auto items = QuickScavengerEngine(fixture.locations()).scavenge({}, 500);
    EXPECT_EQ(names(items), listed);
    for (const auto& item : items) {
        EXPECT_EQ(item.sourceKind, RescueSourceKind::trashScavenge);
        EXPECT_EQ(item.notes, "Trash");
        EXPECT_TRUE(item.sourcePath.starts_with(fixture.dataHome() + "/Trash/files/")) << item.sourcePath;
        EXPECT_FALSE(item.sourcePath.ends_with(".trashinfo"));
        // The files lie directly in the trash folder, so the path relative to that root is just
        // the name.
        EXPECT_EQ(item.relativeOriginalPath, item.displayName);
        EXPECT_EQ(item.byteLength, static_cast<std::int64_t>(files.at(item.displayName).size()));
        EXPECT_EQ(item.integrity, lumbra::RescueIntegrity::excellent);
        EXPECT_TRUE(item.modifiedAt.has_value());
    }
    const auto photo = std::find_if(items.begin(), items.end(), [](const auto& i) { return i.displayName == "photo.JPG"; });
    // An ASSERT, because the lines below dereference the iterator.
    ASSERT_NE(photo, items.end());
    EXPECT_EQ(photo->fileExtension, "jpg");
    EXPECT_EQ(photo->category, lumbra::RescueFileCategory::photo);
}

// The trash comes first and its 600 files use up the limit of 500, so the LibreOffice and Sublime
// folders give nothing. scene.blend is a root by itself and is still added.
TEST(QuickScavenger, TheLimitStopsEveryLaterFolderRootButNotFileRoots) {
    FixtureHome fixture;
    const std::string trash = fixture.dataHome() + "/Trash/files";
    for (int i = 0; i < 600; ++i) {
        plant(trash + "/f" + std::to_string(i) + ".txt", "data");
        // Times one second apart give the files a definite order for the sorting check at the end.
        setModified(trash + "/f" + std::to_string(i) + ".txt", 1'600'000'000 + i);
    }
    plant(fixture.configHome() + "/libreoffice/4/user/backup/Budget_0.ods", "ods");
    plant(fixture.configHome() + "/sublime-text/Local/Session.sublime_session", "{}");
    plant(fixture.temporaryFolder() + "/scene.blend", "BLENDER");

    const auto items = QuickScavengerEngine(fixture.locations()).scavenge({}, 500);
    ASSERT_EQ(items.size(), 501u);  // 500 from the trash, then the Blender file root regardless of the limit
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.notes == "Trash"; }), 500);
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.notes == "Blender AutoSave"; }), 1);
    // The list is sorted as a whole, newest first. scene.blend was gathered last but has just been
    // written, so it must come before the trash files dated 1'600'000'000 to 1'600'000'599.
    for (std::size_t i = 1; i < items.size(); ++i) EXPECT_GE(*items[i - 1].modifiedAt, *items[i].modifiedAt);
}

TEST(QuickScavenger, AutosaveRowsCarryTheirLabelsAndKinds) {
    FixtureHome fixture;
    plant(fixture.configHome() + "/libreoffice/4/user/backup/Budget_0.ods", "ods");
    plant(fixture.configHome() + "/sublime-text/Local/Auto Save Session.sublime_session", "{}");
    plant(fixture.configHome() + "/sublime-text/Local/empty.sublime_session", "");
    plant(fixture.temporaryFolder() + "/scene.blend", "BLENDER");
    plant(fixture.temporaryFolder() + "/scene.blend1", "BLENDER1");
    // This name differs from scene.blend only in case, so the temporary folder must be on a
    // case-sensitive file system, or this would overwrite the first file.
    plant(fixture.temporaryFolder() + "/scene.BLEND", "not an autosave: the case differs");
    // A folder whose name matches is a root too and is searched, so inner.blend is expected under
    // the Blender label.
    plant(fixture.temporaryFolder() + "/folder.blend/inner.blend", "inside a folder root");
    plant(fixture.home() + "/Library/Application Support/Adobe/Adobe Photoshop 2024/AutoRecover/Poster.psb", "psb");
    // CoreSync has an AutoRecover folder as well, but is not a Photoshop folder, so its file must
    // stay out.
    plant(fixture.home() + "/Library/Application Support/Adobe/CoreSync/AutoRecover/ignored.psd", "psd");
    const std::string custom = fixture.root() + "/single.pdf";
    plant(custom, "%PDF");
    // 1'000 seconds after the epoch is older than all the files just planted, which fixes
    // single.pdf as the last item.
    setModified(custom, 1'000);

    const auto items = QuickScavengerEngine(fixture.locations()).scavenge({custom}, 500);
    std::map<std::string, std::pair<std::string, RescueSourceKind>> byName;
    for (const auto& item : items) byName[item.displayName] = {item.notes, item.sourceKind};
    const std::map<std::string, std::pair<std::string, RescueSourceKind>> expected = {
        {"Budget_0.ods", {"LibreOffice AutoBackup", RescueSourceKind::autoSaveCache}},
        {"Auto Save Session.sublime_session", {"Sublime Text Unsaved Session", RescueSourceKind::autoSaveCache}},
        {"scene.blend", {"Blender AutoSave", RescueSourceKind::autoSaveCache}},
        {"scene.blend1", {"Blender AutoSave", RescueSourceKind::autoSaveCache}},
        {"inner.blend", {"Blender AutoSave", RescueSourceKind::autoSaveCache}},
        {"Poster.psb", {"Adobe Photoshop 2024 AutoRecover", RescueSourceKind::autoSaveCache}},
        {"single.pdf", {"Custom Folder", RescueSourceKind::trashScavenge}},
    };
    // Comparing the whole map also proves absence: the empty session, scene.BLEND and ignored.psd
    // would each add a key.
    EXPECT_EQ(byName, expected);
    EXPECT_EQ(items.back().displayName, "single.pdf");  // the oldest comes last
}

TEST(QuickScavenger, SharedPlacesCountOnlyTheUsersOwnEntriesAndNeverALink) {
    FixtureHome fixture;
    const std::string privateFile = fixture.root() + "/private/secret.key";
    plant(privateFile, "not an autosave");
    std::filesystem::create_symlink(privateFile, fixture.temporaryFolder() + "/planted.blend");
    plant(fixture.temporaryFolder() + "/own.blend", "BLENDER");
    // Only root can give a file to another owner. In an ordinary run the test covers the link and
    // the user's own file.
    if (runningAsRoot()) {
        plant(fixture.temporaryFolder() + "/theirs.blend", "someone else's");
        // lchown changes the entry itself and would not follow a link.
        ASSERT_EQ(lchown((fixture.temporaryFolder() + "/theirs.blend").c_str(), 65534, 65534), 0);
    }

    const auto items = QuickScavengerEngine(fixture.locations()).scavenge({}, 500);
    EXPECT_EQ(names(items), std::set<std::string>{"own.blend"});
}

TEST(QuickScavenger, VolumeTrashFollowsTheTrashRules) {
    FixtureHome fixture;
    const std::string uid = std::to_string(getuid());
    const std::string card = fixture.mountParent() + "/Card";
    plant(card + "/.Trash-" + uid + "/files/own.jpg", "jpeg");
    // The info file lies beside files, not in it, and must not turn up as an item.
    plant(card + "/.Trash-" + uid + "/info/own.jpg.trashinfo", "[Trash Info]");
    plant(card + "/.Trash/" + uid + "/files/shared.png", "png");
    // Mode 1777: everyone may write, but the sticky bit lets users remove or rename only their own
    // entries. The shared trash counts only with this bit, which Stick lacks.
    std::filesystem::permissions(card + "/.Trash", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    // Without the sticky bit a shared .Trash may have been tampered with by anyone.
    const std::string stick = fixture.mountParent() + "/Stick";
    plant(stick + "/.Trash/" + uid + "/files/unsafe.png", "png");
    // A per-user trash that is a link is not the user's trash.
    const std::string disk = fixture.mountParent() + "/Disk";
    // The link's target has a real files folder with a file in it, so following the link would
    // show up as an extra label.
    plant(fixture.root() + "/other/files/redirected.txt", "text");
    std::filesystem::create_directories(disk);
    std::filesystem::create_symlink(fixture.root() + "/other", disk + "/.Trash-" + uid);

    const auto items = QuickScavengerEngine(fixture.locations()).scavenge({}, 500);
    std::map<std::string, std::string> labels;
    for (const auto& item : items) labels[item.displayName] = item.notes;
    EXPECT_EQ(labels, (std::map<std::string, std::string>{{"own.jpg", "External Trash (Card)"},
                                                         {"shared.png", "External Trash (Card)"}}));
}

TEST(QuickScavenger, TheRealLocationsComeFromTheEnvironment) {
    FixtureHome fixture;
    // The fixture must exist first: current() takes no arguments and still has to find the
    // fixture's folders.
    const lumbra::RescueLocations locations = lumbra::RescueLocations::current();
    EXPECT_EQ(locations.home, fixture.home());
    EXPECT_EQ(locations.userTrash(), fixture.dataHome() + "/Trash/files");
    EXPECT_EQ(locations.configHome, fixture.configHome());
    EXPECT_EQ(locations.temporaryFolder, "/tmp");
    ASSERT_FALSE(locations.mountParents.empty());
    EXPECT_EQ(locations.mountParents.back(), "/mnt");
    const auto roots = QuickScavengerEngine(locations).gatherRoots({});
    // An ASSERT, since index 8 is read below. The fixed positions matter because roots are
    // searched in order under one limit: with Trash at 0, its files are counted before the
    // autosave folders at 6 and 8.
    ASSERT_GE(roots.size(), 9u);
    EXPECT_EQ(roots[0].label, "Trash");
    EXPECT_EQ(roots[6].path, fixture.configHome() + "/libreoffice/4/user/backup");
    EXPECT_EQ(roots[8].path, fixture.configHome() + "/sublime-text/Local");
}

}  // namespace
