// Every channel that changes the carver's source goes through the one
// source-change step: what was found on the old source (its partitions, the
// partition target, its items and raw matches) never carries over to the new
// one, and a running scan keeps its source against every channel.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "LumbraApp/App/StudioOpenedPaths.hpp"
#include "LumbraApp/App/StudioShellRules.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "LumbraApp/Views/Shell/MenuBarRescuePopoverView.hpp"
#include "LumbraCore/Services/LumbraSuiteLink.hpp"
#include "LumbraCore/Services/RescueSessionStore.hpp"
#include "StudioViewHarness.hpp"

namespace lumbra::app::testing {
namespace {

// Builds a studio window over a model already holding results from one disk image, then points the
// carver elsewhere through a table of named channels and reads the model's fields to see what was
// dropped or kept. SourceFixture seeds the old source; each Channel is a function taking that
// fixture and a path. Tests loop over the table and make a new fixture per channel, so one
// channel's effects cannot reach the next. Work a channel queues is run by settling the harness,
// and where a test settles decides which state it checks. The last test steps the queues by hand
// to change the source in the middle of a hunt.
constexpr std::uint64_t MiB = 1024 * 1024;

// Returns void because the ASSERT macros need it. A failed assertion leaves only this helper, and
// the calling test runs on with the failure recorded.
void makeBlankFile(const std::string& path, std::uint64_t size) {
    // O_TRUNC discards what an existing file held, so the hunt test can call this again on
    // disk.img and get a blank image of a new size.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    // Growing an empty file this way writes no data: the whole length reads as zeros, so even the
    // 64 MiB image is cheap to make.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
}

/// The studio window's content over a view model whose source is "disk.img"
/// with a lost FAT32 partition at 1 MiB as its target, one found item and one raw match.
struct SourceFixture {
    // The harness must stay the first member. The view binds to its model and `disk` comes from
    // its path(), and members are built in declaration order and destroyed in reverse, so the view
    // goes before the model it refers to.
    StudioHarness harness;
    MainRescueStudioView view{*harness.model};
    const std::string disk = harness.path("disk.img");
    // The number in the id is the partition's byte offset: MiB is 1024 * 1024 = 1048576.
    const DiscoveredVolumeCandidate found{"fat32-1048576", "FAT32", "LOST", MiB, 4096,
                                          VolumeDiscoveryStatus::lostDeleted, ""};

    SourceFixture() {
        view.resize(1280, 768);
        makeBlankFile(disk, 4 * MiB);
        auto& m = model();
        // The source is selected before anything is seeded. Selecting a different source clears
        // the results, so doing this later would empty the lists the tests start from.
        m.selectCarveDevice(disk);
        m.discoveredLostPartitions = std::vector<DiscoveredVolumeCandidate>{found};
        // The same value as the list's entry; later tests compare the target with `found` to prove
        // it was kept.
        m.selectedPartitionTarget = found;
        RecoverableFileItem item;
        item.id = Uuid::random();
        item.displayName = "old.jpg";
        item.sourcePath = disk;
        m.carvedItems = std::vector<RecoverableFileItem>{item};
        // The item is also selected, so a test can tell whether the selection is cleared together
        // with the items it names.
        m.selectedCarveIDs = std::set<Uuid>{item.id};
        RawPatternMatch match;
        match.matchOffset = MiB;
        m.rawPatternMatches = std::vector<RawPatternMatch>{match};
        // Lets the window catch up with the seeded state, so that nothing left over from the setup
        // runs during the channel under test.
        settleAll(harness);
    }
    RescueStudioViewModel& model() { return *harness.model; }
    // Searches by object name on each call and gives null when no such field exists, so callers
    // assert on the result before using it.
    QLineEdit* sourceField() { return view.findChild<QLineEdit*>(QStringLiteral("carveSourceField")); }
    // Runs the command through the app's own action table, with the path as its payload, instead
    // of calling the view model directly.
    void suiteCarve(const std::string& payload) {
        ivra::IvraSuiteCommandEnvelope envelope;
        envelope.kind = ivra::IvraSuiteCommandKind::lumbraStartCarve;
        envelope.payload = payload;
        handleSuiteCommand(envelope, suiteCommandActions(model(), [] {}));
    }
};

// The name is more than a trace label: tests compare it, whole or by prefix, to skip a channel or
// to change how it passes its path. Renaming an entry means updating those comparisons.
struct Channel {
    const char* name;
    /// Points the carver at `path` through the channel.
    std::function<void(SourceFixture&, const std::string& path)> change;
};

// Returns a new vector on each call, so a test can append channels of its own without affecting
// the others. Every entry here takes the path it is given, which the bytes test and the
// same-source test rely on.
std::vector<Channel> sourceChannels() {
    return {
        {"file opened", [](SourceFixture& f, const std::string& p) { routeOpenedArgument(f.model(), p, {}); }},
        {"second start (a relative path over the session bus)",
         [](SourceFixture& f, const std::string& p) {
             // Takes the absolute path apart to imitate a start from the file's own folder:
             // "/t/other.img" becomes the argument "other.img" with the working directory "/t",
             // and normalizeOpenedArgument has to join them again.
             const std::filesystem::path path(p);
             const std::string argument =
                 normalizeOpenedArgument(path.filename().string(), path.parent_path().string());
             routeOpenedArgument(f.model(), openedArgumentForBus(argument), {});
         }},
        {"freedesktop Open (a file URL)",
         [](SourceFixture& f, const std::string& p) { routeOpenedArgument(f.model(), "file://" + p, {}); }},
        {"lumbra://scan URL",
         [](SourceFixture& f, const std::string& p) { routeOpenedArgument(f.model(), "lumbra://scan?path=" + p, {}); }},
        {"suite command lumbraStartCarve", [](SourceFixture& f, const std::string& p) { f.suiteCarve(p); }},
        {"drop", [](SourceFixture& f, const std::string& p) {
             EXPECT_TRUE(f.view.handleDrop({QUrl::fromLocalFile(QString::fromStdString(p))}));
         }},
        {"drive picker chip", [](SourceFixture& f, const std::string& p) { f.model().selectCarveDevice(p); }},
        {"image picker", [](SourceFixture& f, const std::string& p) {
             // The harness's panels answer from this list, so the answer has to be there before
             // the picker asks.
             f.harness.panels->answers.push_back(p);
             f.model().pickSourceImageForCarve();
         }},
        {"typed path", [](SourceFixture& f, const std::string& p) {
             QLineEdit* field = f.sourceField();
             ASSERT_NE(field, nullptr);
             // With the old path selected, the first key replaces it. The field then holds every
             // prefix of the new path in turn, which is why the same-source test leaves this
             // channel out.
             field->selectAll();
             QTest::keyClicks(field, QString::fromStdString(p));
             processEvents();
         }},
        {"loaded session", [](SourceFixture& f, const std::string& p) {
             // The session holds a source but no items, so any item seen after loading it would
             // come from the old source.
             RescueScanSession session;
             session.id = Uuid::random();
             session.sourcePath = p;
             const std::string file = f.harness.path("saved.lumbra-session.json");
             RescueSessionStore::save(session, file);
             f.harness.panels->answers.push_back(file);
             f.model().loadSavedScanSession();
             // Settles here because the tests check the model as soon as the channel returns, and
             // the load must have ended by then.
             f.harness.settle();
         }},
    };
}

// Nothing is settled between the channel and the checks, so the old results must be gone by the
// time the change returns, not at some later turn of the queue.
TEST(SourceChange, EveryChannelLeavesNothingOfTheOldSource) {
    std::vector<Channel> channels = sourceChannels();
    // The channels that choose a folder or a source of their own.
    channels.push_back({"folder picker", [](SourceFixture& f, const std::string&) {
                            f.harness.panels->answers.push_back(f.harness.path("tmp"));
                            f.model().pickFolderForRescueScan(false);
                        }});
    channels.push_back({"folder shortcut", [](SourceFixture& f, const std::string&) {
                            f.model().selectFolderForScan(f.harness.path("tmp"));
                        }});
    channels.push_back({"demo", [](SourceFixture& f, const std::string&) { f.model().runSyntheticDemoScan(); }});
    for (const Channel& channel : channels) {
        SCOPED_TRACE(channel.name);
        SourceFixture fixture;
        auto& model = fixture.model();
        const std::string other = fixture.harness.path("other.img");
        makeBlankFile(other, 4 * MiB);
        channel.change(fixture, other);
        // Compared with the old source and not with `other`, because the folder and demo channels
        // ignore the path they are given.
        EXPECT_NE(model.selectedCarveSourcePath.get(), fixture.disk);
        EXPECT_EQ(model.selectedPartitionTarget.get(), std::nullopt);
        EXPECT_TRUE(model.discoveredLostPartitions->empty());
        EXPECT_TRUE(model.carvedItems->empty());
        EXPECT_TRUE(model.selectedCarveIDs->empty());
        EXPECT_TRUE(model.rawPatternMatches->empty());
        // Runs whatever the channel started, such as the demo scan, to its end while the fixture
        // still exists.
        fixture.harness.settle();
    }
}

// The byte 0xFF never occurs in valid UTF-8, so any step that passes the name through a text
// conversion would replace it and the path would no longer match the file on disk.
TEST(SourceChange, ANameThatIsNotUtf8KeepsItsBytesAndOpens) {
    for (const Channel& channel : sourceChannels()) {
        const std::string_view name = channel.name;
        if (name == "typed path" || name == "loaded session") continue;  // typed text and JSON are UTF-8
        SCOPED_TRACE(channel.name);
        SourceFixture fixture;
        auto& model = fixture.model();
        const std::string card = fixture.harness.path("card\xff.img");
        makeBlankFile(card, 4 * MiB);
        // A copy whose function can be swapped below; channels that pass raw bytes keep the one
        // from the table.
        Channel escaped = channel;
        if (name.starts_with("freedesktop") || name.starts_with("lumbra:")) {
            // A URL carries the name's bytes escaped.
            const std::string url = openedArgumentForBus(card);
            // Holding `channel` by reference is sound because the vector returned by
            // sourceChannels() lives as long as the loop over it.
            escaped.change = [&channel, url](SourceFixture& f, const std::string&) {
                const std::string argument = std::string_view(channel.name).starts_with("lumbra:")
                                                 ? "lumbra://scan?path=" + url.substr(std::string("file://").size())
                                                 : url;
                routeOpenedArgument(f.model(), argument, {});
            };
        } else if (name == "drop") {
            escaped.change = [](SourceFixture& f, const std::string& p) {
                // Built from the escaped form because the table's drop goes through
                // QString::fromStdString, which decodes UTF-8 and would lose the 0xFF byte.
                const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(openedArgumentForBus(p)));
                EXPECT_TRUE(f.view.handleDrop({url}));
            };
        }
        escaped.change(fixture, card);
        EXPECT_EQ(model.selectedCarveSourcePath.get(), card);
        bool ended = false;
        // A matching path string alone would not show that the file can be opened, so a scan is
        // run: the total of 4 MiB checked below is the size of this very file.
        model.startDeepCarveScan([&ended] { ended = true; });
        fixture.harness.settle();
        EXPECT_TRUE(ended);
        EXPECT_EQ(model.lastActionError.get(), std::nullopt);
        ASSERT_TRUE(model.carveProgress->has_value());
        EXPECT_EQ((*model.carveProgress)->totalBytes, 4 * MiB);
    }
    // Only what needs it is escaped: 0xFF becomes %FF and the space %20. In the literal, the space
    // also ends the hex escape; a "b" directly after it would be read as a third hex digit.
    EXPECT_EQ(openedArgumentForBus("/a/card\xff b.img"), "file:///a/card%FF%20b.img") << "UTF-8 only on the bus";
}

TEST(SourceChange, TheSameSourceChosenAgainKeepsItsPartitionsAndItems) {
    for (const Channel& channel : sourceChannels()) {
        // A session brings its own items; typing passes through other texts on the way.
        const std::string_view name = channel.name;
        if (name == "loaded session" || name == "typed path") continue;
        SCOPED_TRACE(channel.name);
        SourceFixture fixture;
        // The channel gets the path that is already selected, so here the step that drops old
        // results must leave them in place.
        channel.change(fixture, fixture.disk);
        EXPECT_EQ(fixture.model().selectedCarveSourcePath.get(), fixture.disk);
        EXPECT_EQ(fixture.model().selectedPartitionTarget.get(), std::optional(fixture.found));
        EXPECT_EQ(fixture.model().carvedItems->size(), 1u);
    }
}

TEST(SourceChange, ARunningScanKeepsItsSourceAgainstEveryChannel) {
    std::vector<Channel> channels = sourceChannels();
    channels.push_back({"folder picker", [](SourceFixture& f, const std::string&) {
                            f.harness.panels->answers.push_back(f.harness.path("tmp"));
                            f.model().pickFolderForRescueScan(true);
                        }});
    channels.push_back({"popover's Quick Scan Desktop", [](SourceFixture& f, const std::string&) {
                            MenuBarRescuePopoverView popover(f.model(), [] {});
                            // Finds the button by its English caption. Were none to match, nothing
                            // would be clicked and the toast check below would fail, so a renamed
                            // button cannot pass unnoticed.
                            for (auto* button : popover.findChildren<QAbstractButton*>())
                                if (button->text() == QStringLiteral("Quick Scan Desktop")) button->click();
                            processEvents();
                        }});
    channels.push_back({"demo", [](SourceFixture& f, const std::string&) { f.model().runSyntheticDemoScan(); }});
    for (const Channel& channel : channels) {
        if (std::string_view(channel.name) == "loaded session") continue;  // refused in its own words
        SCOPED_TRACE(channel.name);
        SourceFixture fixture;
        auto& model = fixture.model();
        // Only the flag is raised and no scan runs, so nothing can finish and lift the refusal
        // before the checks.
        model.isCarving = true;
        // Clears any earlier message, so the toast read below must come from this channel.
        fixture.harness.toastMessageReset();
        // other.img is not created here: the refusal must come whatever the path leads to.
        channel.change(fixture, fixture.harness.path("other.img"));
        processEvents();
        EXPECT_EQ(model.selectedCarveSourcePath.get(), fixture.disk);
        EXPECT_EQ(model.selectedPartitionTarget.get(), std::optional(fixture.found));
        EXPECT_EQ(model.carvedItems->size(), 1u);
        EXPECT_EQ(fixture.harness.toast(), "A scan is already running: wait for it to finish or cancel it.");
        EXPECT_TRUE(model.toastIsError.get());
        // The folder and image channels queue an answer first, so a picker that opened would get
        // one; the empty list of titles shows that the refusal came before the question.
        EXPECT_TRUE(fixture.harness.panels->askedTitles.empty()) << "nobody is asked to choose what cannot be taken";
        ASSERT_NE(fixture.sourceField(), nullptr);
        // Matters most for the typed path, where the field itself was edited and has to go back to
        // the kept source.
        EXPECT_EQ(fixture.sourceField()->text().toStdString(), fixture.disk) << "the field shows the kept source";
        model.isCarving = false;
    }
}

TEST(SourceChange, AHuntEndingAfterTheSourceChangedLeavesTheNewSourceAlone) {
    if (!lumbra::testing::haveProgram("mkfs.fat")) GTEST_SKIP() << "dosfstools missing";
    SourceFixture fixture;
    auto& model = fixture.model();
    // A FAT32 volume at 1 MiB without a partition table: the hunt finds it as lost.
    makeBlankFile(fixture.disk, 64 * MiB);
    // The offset is 2048 sectors of 512 bytes, which is 1 MiB, and the size is 40960 blocks of 1
    // KiB, so the volume ends at 41 MiB inside the 64 MiB file. One sector per cluster gives about
    // 80,000 clusters, above the 65,525 that FAT32 needs.
    ASSERT_EQ(lumbra::testing::runProgram({"mkfs.fat", "-F", "32", "-s", "1", "--offset", "2048", fixture.disk,
                                           "40960"}).exitCode, 0);
    model.huntLostPartitions();
    // Advances the work in small steps and stops as soon as the hunt is marked as running. The
    // executor takes a job only when the queue had nothing to drain, and the loop also ends when
    // both are empty, which the next assertion turns into a failure.
    while (!model.isHuntingPartitions.get() && (fixture.harness.queue->drain() > 0 || fixture.harness.executor->runNext())) {
    }
    ASSERT_TRUE(model.isHuntingPartitions.get());
    const std::string other = fixture.harness.path("other.img");
    makeBlankFile(other, 4 * MiB);
    // The hunt is still under way here; settling afterwards lets it end with the source already
    // changed.
    model.selectCarveDevice(other);
    fixture.harness.settle();
    EXPECT_FALSE(model.isHuntingPartitions.get());
    EXPECT_EQ(model.selectedCarveSourcePath.get(), other);
    EXPECT_EQ(model.selectedPartitionTarget.get(), std::nullopt);
    EXPECT_TRUE(model.discoveredLostPartitions->empty());

    // The same hunt left to end on its own source finds the volume.
    model.selectCarveDevice(fixture.disk);
    model.huntLostPartitions();
    fixture.harness.settle();
    // The hunt sets the target itself. This control run shows that the empty result above came
    // from the source change and not from a hunt that finds nothing.
    ASSERT_TRUE(model.selectedPartitionTarget->has_value());
    EXPECT_EQ((*model.selectedPartitionTarget)->byteOffset, MiB);
}

}  // namespace
}  // namespace lumbra::app::testing
