// Where opened files, "lumbra:" URLs and suite commands land: tab, fields,
// whether the window comes forward, and that nothing ever starts work.

#include <gtest/gtest.h>

#include <filesystem>

#include "LumbraApp/App/StudioShellRules.hpp"
#include "ShellTestSupport.hpp"

namespace lumbra::app::testing {
namespace {

::testing::Environment* const shellEnvironment = ::testing::AddGlobalTestEnvironment(new ShellTestEnvironment);

// Holds one harness and one counter for both ways the window can be asked forward: the model's own
// request and the callback given to the router. An expected count of 1 therefore also shows that a
// single argument does not fire both. The constructor's callback captures this, so an object must
// stay where it was built; the tests keep it as a local and pass it by reference.
struct Routed {
    StudioHarness harness;
    int windowShown = 0;

    Routed() {
        harness.model->onOpenStudioRequested = [this] { ++windowShown; };
    }
    RescueStudioViewModel& model() { return *harness.model; }
    void open(const std::string& argument) {
        routeOpenedArgument(model(), argument, [this] { ++windowShown; });
    }
    /// Nothing was started: no scan, clone or repair, and no background work queued but refreshes.
    void expectNoWorkStarted() {
        EXPECT_FALSE(model().isCarving.get());
        EXPECT_FALSE(model().isCloning.get());
        EXPECT_FALSE(model().isRepairing.get());
    }
};

TEST(ShellRouting, OpenedFilesAndFoldersByKind) {
    struct Case {
        const char* name;
        // A trailing slash is a mark for the test alone: it has the folder created and is taken
        // off before the path is used.
        std::string file;  // under the scratch folder; "dir/" makes a folder
        RescueStudioTab tab;
        std::string carveSource, repairInput;
        bool imageFlag;
    };
    const std::vector<Case> cases{
        {"folder", "Photos/", RescueStudioTab::deepCarve, "Photos", "", true},
        {"upper-case image", "CARD.IMG", RescueStudioTab::deepCarve, "CARD.IMG", "", true},
        {"missing image is taken as it is", "gone.dd", RescueStudioTab::deepCarve, "gone.dd", "", true},
        {"media", "clip.MOV", RescueStudioTab::mediaRepair, "", "clip.MOV", false},
        {"raw photo", "shot.cr3", RescueStudioTab::mediaRepair, "", "shot.cr3", false},
        {"plain text changes nothing", "notes.txt", RescueStudioTab::snapshots, "", "", false},
        {"no extension changes nothing", "README", RescueStudioTab::snapshots, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Routed routed;
        // The flag starts off, so a true afterwards was set by the routing, and a false shows that
        // media and text files leave it alone.
        routed.model().sourceIsImageFile = false;
        const auto at = [&](const std::string& name) {
            std::string path = routed.harness.path(name);
            if (path.ends_with('/')) path.pop_back();
            return path;
        };
        // Just the folder is made on disk. The other names never exist there, so their kind has to
        // come from the extension, whatever its case, while "Photos" has no extension and is known
        // by being a directory.
        if (c.file.ends_with('/')) std::filesystem::create_directories(at(c.file));
        routed.open(at(c.file));
        // The window comes forward even for a file that changes nothing. For those rows the
        // expected snapshots tab is the one the model starts on.
        EXPECT_EQ(routed.windowShown, 1);
        EXPECT_EQ(routed.model().activeTab.get(), c.tab);
        // An empty expectation means an untouched field. It must not go through at(), which would
        // turn it into a path in the scratch folder.
        EXPECT_EQ(routed.model().selectedCarveSourcePath.get(), c.carveSource.empty() ? "" : at(c.carveSource));
        EXPECT_EQ(routed.model().repairInputPath.get(), c.repairInput.empty() ? "" : at(c.repairInput));
        EXPECT_EQ(routed.model().sourceIsImageFile.get(), c.imageFlag);
        routed.expectNoWorkStarted();
    }
}

TEST(ShellRouting, TwoFilesAreRoutedInOrderAndTheLastKindDecidesTheTab) {
    Routed routed;
    const std::string image = routed.harness.path("card.img");
    // The escape in the URL has to be decoded on the way: "clip%20one.mp4" ends up in the repair
    // field as "clip one.mp4".
    const std::string movie = "file://" + routed.harness.path("clip%20one.mp4");
    routed.open(image);
    routed.open(movie);
    // Each argument asks for the window by itself, hence 2. The image and the movie fill different
    // fields, so the second leaves the first one's source in place and takes over the tab.
    EXPECT_EQ(routed.windowShown, 2);
    EXPECT_EQ(routed.model().selectedCarveSourcePath.get(), image);
    EXPECT_EQ(routed.model().repairInputPath.get(), routed.harness.path("clip one.mp4"));
    EXPECT_EQ(routed.model().activeTab.get(), RescueStudioTab::mediaRepair);
}

// The second argument is the folder that relative paths are resolved against: "../x/./y.raw" from
// "/home/me" goes up one level, drops the dot and gives "/home/x/y.raw". Absolute paths and both
// kinds of URL come back unchanged.
TEST(ShellRouting, ArgumentsOfASecondStartBecomeAbsolutePathsOrStayURLs) {
    EXPECT_EQ(normalizeOpenedArgument("card.img", "/home/me"), "/home/me/card.img");
    EXPECT_EQ(normalizeOpenedArgument("../x/./y.raw", "/home/me"), "/home/x/y.raw");
    EXPECT_EQ(normalizeOpenedArgument("/abs/c.iso", "/home/me"), "/abs/c.iso");
    EXPECT_EQ(normalizeOpenedArgument("lumbra://scan?path=/dev/sdb", "/home/me"), "lumbra://scan?path=/dev/sdb");
    EXPECT_EQ(normalizeOpenedArgument("file:///tmp/a.img", "/home/me"), "file:///tmp/a.img");
}

TEST(ShellRouting, LumbraURLsFillFieldsAndSwitchTabs) {
    struct Case {
        const char* url;
        RescueStudioTab tab;
        std::string carveSource;
        bool imageFlag;  // the flag after the URL, starting from true
        std::string repairInput, cloneSource;
        int windowShown;
    };
    // A "/dev/" path clears the image flag, even with a decoded space before it, while a scan
    // without a path leaves the flag as it was. A bare disk name gets "/dev/" put before it, so
    // "sdb" becomes "/dev/sdb", but an empty name or "../sda" leaves the clone source empty and
    // still opens the clone tab.
    const std::vector<Case> cases{
        {"lumbra://scan?path=/dev/sdb", RescueStudioTab::deepCarve, "/dev/sdb", false, "", "", 1},
        {"lumbra://scan?path=%20/dev/sdb", RescueStudioTab::deepCarve, " /dev/sdb", false, "", "", 1},
        {"lumbra://carve?target=/home/me/card.img", RescueStudioTab::deepCarve, "/home/me/card.img", true, "", "", 1},
        {"lumbra://scan", RescueStudioTab::deepCarve, "", true, "", "", 1},
        {"lumbra://snapshots?volume=/media/me/USB", RescueStudioTab::snapshots, "", true, "", "", 1},
        {"lumbra://repair?file=/home/me/clip.mov", RescueStudioTab::mediaRepair, "", true, "/home/me/clip.mov", "", 1},
        {"lumbra://image?disk=sdb", RescueStudioTab::forensicClone, "", true, "", "/dev/sdb", 1},
        {"lumbra://image?disk=", RescueStudioTab::forensicClone, "", true, "", "", 1},
        {"lumbra://clone?id=../sda", RescueStudioTab::forensicClone, "", true, "", "", 1},
        {"lumbra://open", RescueStudioTab::recoveryVault, "", true, "", "", 1},
        {"lumbra://trash", RescueStudioTab::snapshots, "", true, "", "", 1},
        {"https://example.com/scan?path=/dev/sda", RescueStudioTab::recoveryVault, "", true, "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Routed routed;
        routed.model().activeTab = RescueStudioTab::recoveryVault;
        routed.open(c.url);
        EXPECT_EQ(routed.windowShown, c.windowShown);
        EXPECT_EQ(routed.model().activeTab.get(), c.tab);
        EXPECT_EQ(routed.model().selectedCarveSourcePath.get(), c.carveSource);
        EXPECT_EQ(routed.model().sourceIsImageFile.get(), c.imageFlag);
        EXPECT_EQ(routed.model().repairInputPath.get(), c.repairInput);
        EXPECT_EQ(routed.model().cloneSourcePath.get(), c.cloneSource);
        routed.expectNoWorkStarted();
    }
}

TEST(ShellRouting, SuiteCommandsByKind) {
    using Kind = ivra::IvraSuiteCommandKind;
    struct Case {
        Kind kind;
        std::optional<std::string> payload;
        RescueStudioTab tab;
        int windowShown;
        std::string carveSource, repairInput;
        bool refreshes;
    };
    // The snapshot scan is the one command here that works without the window, and the one that
    // starts a refresh. A carve with an empty payload still opens its tab but fills no source, and
    // the disk image command's payload reaches neither the carve source nor the repair input.
    const std::vector<Case> cases{
        {Kind::lumbraScanSnapshots, std::nullopt, RescueStudioTab::snapshots, 0, "", "", true},
        {Kind::lumbraStartCarve, "/home/me/card.img", RescueStudioTab::deepCarve, 1, "/home/me/card.img", "", false},
        {Kind::lumbraStartCarve, "", RescueStudioTab::deepCarve, 1, "", "", false},
        {Kind::lumbraOpenRepair, "/home/me/clip.mp4", RescueStudioTab::mediaRepair, 1, "", "/home/me/clip.mp4", false},
        {Kind::lumbraOpenDiskImage, "/ignored", RescueStudioTab::forensicClone, 1, "", "", false},
        // Another app's open-UI kind brings the window forward and does nothing more.
        {Kind::tessulOpenFlasher, std::nullopt, RescueStudioTab::recoveryVault, 1, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ivra::suitecommand::rawValue(c.kind)));
        Routed routed;
        routed.model().activeTab = RescueStudioTab::recoveryVault;
        // Opening an image file turns this flag on, as the test of opened files shows. It starts
        // off here so that a suite carve taking the same path would be caught.
        routed.model().sourceIsImageFile = false;
        // Cleared first, because this flag is how the refresh is noticed below: a true left from
        // building the model would look like one.
        routed.model().isLoadingDisks = false;
        ivra::IvraSuiteCommandEnvelope envelope;
        envelope.kind = c.kind;
        envelope.payload = c.payload;
        // The command reaches the model through a set of actions built from it. The callback adds
        // to the same counter as the model's own request, so a command that used both would count
        // 2.
        handleSuiteCommand(envelope, suiteCommandActions(routed.model(), [&routed] { ++routed.windowShown; }));
        EXPECT_EQ(routed.windowShown, c.windowShown);
        EXPECT_EQ(routed.model().activeTab.get(), c.tab);
        EXPECT_EQ(routed.model().selectedCarveSourcePath.get(), c.carveSource);
        EXPECT_FALSE(routed.model().sourceIsImageFile.get()) << "a suite carve leaves the image flag as it was";
        EXPECT_EQ(routed.model().repairInputPath.get(), c.repairInput);
        EXPECT_EQ(routed.model().isLoadingDisks.get(), c.refreshes);
        routed.expectNoWorkStarted();
    }
}

TEST(ShellRouting, ARunningScanKeepsItsSourceAgainstEveryChannel) {
    // Each channel that would replace the scan source goes through the view
    // model's "already running" rule instead of pulling the source away.
    const std::vector<std::function<void(Routed&)>> channels{
        [](Routed& r) { r.open(r.harness.path("other.img")); },
        [](Routed& r) {
            // The folder has to exist: a missing path without an extension is routed nowhere, and
            // the refusal this test waits for would never come.
            std::filesystem::create_directories(r.harness.path("folder"));
            r.open(r.harness.path("folder"));
        },
        [](Routed& r) { r.open("lumbra://scan?path=/dev/sdc"); },
        [](Routed& r) {
            ivra::IvraSuiteCommandEnvelope envelope;
            envelope.kind = ivra::IvraSuiteCommandKind::lumbraStartCarve;
            envelope.payload = "/dev/sdc";
            handleSuiteCommand(envelope, suiteCommandActions(r.model(), [] {}));
        },
    };
    for (std::size_t index = 0; index < channels.size(); ++index) {
        // The index is what names the channel in a failure: 0 is an image file, 1 a folder, 2 a
        // URL and 3 a suite command.
        SCOPED_TRACE(index);
        Routed routed;
        routed.model().selectedCarveSourcePath = "/dev/sdb";
        // The flag is set by hand and stands for a running scan, so no worker is needed. The fresh
        // harness of each round keeps a toast of the previous channel from passing for this one's.
        routed.model().isCarving = true;
        channels[index](routed);
        EXPECT_EQ(routed.model().selectedCarveSourcePath.get(), "/dev/sdb");
        // The kept source alone would also fit a request that was silently dropped. The toast
        // shows that the user is told why, and as an error.
        EXPECT_EQ(routed.harness.toast(), "A scan is already running: wait for it to finish or cancel it.");
        EXPECT_TRUE(routed.model().toastIsError.get());
    }
}

}  // namespace
}  // namespace lumbra::app::testing
