// The forensic cloner over the real view model and imaging engine, offscreen:
// the action row, banners and drive chips as drawn; an image cloned, verified
// and caught after a flipped byte; the rescued share and bad ranges under the
// read-fault shim compared with GNU ddrescue on the same faults; and a
// cancelled clone finished by Resume from Map….

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>

#include "IvraKit/DesignTokens/IvraGlassTokens.hpp"
#include "IvraKit/UI/AI/IvraCompactProgressBar.hpp"
#include "IvraKit/UI/Components/IvraLabelButton.hpp"
#include "IvraKit/UI/Theme/IvraQtColor.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/RepairClone/MediaRepairAndCloneView.hpp"
#include "LumbraApp/Views/Shared/RescueConnectedDrivePickerBar.hpp"
#include "StudioViewHarness.hpp"

using namespace lumbra;
using namespace lumbra::app;
using namespace lumbra::app::testing;
using lumbra::testing::haveProgram;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::writeFile;

namespace {

// Drives a real cloning view with simulated typing and clicks, then checks the widgets, the view
// model's properties and the files left on disk. ClonerFixture ties a harness to one view, and its
// helpers settle all queued work after each input, so a click on Start returns with the clone
// already finished. Tests that must look at a half-done clone click without settling and step the
// executor or the event loop themselves. The read-fault test starts this same binary again as a
// child with the shim preloaded, and compares the one line the child prints with the outcome in
// ddrescue's map.
constexpr std::uint64_t MiB = 1024 * 1024;
const QString verifiedOK = QString::fromUtf8("SHA-256 Verified OK \u2014 image matches forensic chain-of-custody digest.");
const QString mismatch = QStringLiteral("SHA-256 mismatch or unreadable image!");

// Keeps the low byte of each generator draw. The standard fixes the output of mt19937 for a given
// seed, so a seed gives the same bytes on every run, and tests with different seeds work on
// different contents.
std::string randomBytes(std::size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

// The harness is declared before the view, so the model exists when the view is built on it and is
// still there when the view is destroyed.
struct ClonerFixture {
    StudioHarness harness;
    MediaRepairAndCloneView view;

    ClonerFixture() : view(*harness.model, true) {
        view.resize(1000, 760);
        view.show();
        harness.model->isLoadingDisks = false;
        settleAll(harness);
    }
    RescueStudioViewModel& model() { return *harness.model; }
    void type(QLineEdit* field, const std::string& text) {
        // Selecting first lets the typed text replace what the field held. With an empty `text` no
        // key is sent, so the old content would stay.
        field->selectAll();
        QTest::keyClicks(field, QString::fromStdString(text));
        settleAll(harness);
    }
    void click(QAbstractButton* target) {
        // A failed ASSERT returns from this helper alone: the hidden button gets no click, but the
        // calling test runs on.
        ASSERT_TRUE(target->isVisibleTo(&view)) << target->text().toStdString();
        QTest::mouseClick(target, Qt::LeftButton);
        settleAll(harness);
    }
    /// Which of Start, Resume and Cancel are drawn.
    CloneActionRow actionRow() const {
        // The flags stand in the order Start, Resume, Cancel, the same as in idleRow and busyRow.
        // Visibility is judged relative to the view, so a button inside a hidden container counts
        // as not drawn.
        return {view.startButton()->isVisibleTo(&view), view.resumeButton()->isVisibleTo(&view),
                view.cancelButton()->isVisibleTo(&view)};
    }
};

const CloneActionRow idleRow{true, true, false};
// The same row is expected while waiting for authorization, while cloning and while a cancelled
// clone is still stopping.
const CloneActionRow busyRow{false, false, true};

// XOR with a non-zero mask changes the byte whatever its value was, and the file keeps its size,
// so a comparison of lengths alone would not notice. `at` must lie inside the file, or the
// one-byte read fails the assertion.
void flipByte(const std::string& path, off_t at) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char byte = 0;
    ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
    byte = static_cast<char>(byte ^ 0x5A);
    ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
    ::close(fd);
}

TEST(Cloner, TheErrorDismissMarkIsAPlainButton) {
    ClonerFixture f;
    const auto look = f.view.errorDismissButton()->presentation();
    EXPECT_EQ(f.view.errorDismissButton()->kind(), ivra::ui::IvraButtonKind::plain);
    // The kind alone does not prove how the mark is drawn, so the resolved look is checked too: no
    // visible fill, no border, secondary text colour.
    EXPECT_EQ(look.fill.alpha(), 0);
    EXPECT_FALSE(look.border.has_value());
    EXPECT_EQ(look.text, ivra::ui::toQColor(ivra::IvraGlassTokens::textSecondary));
    EXPECT_EQ(look.font.weight(), QFont::Bold);
}

TEST(Cloner, BannersActionRowAndDriveChipsFollowTheState) {
    ClonerFixture f;
    EXPECT_EQ(f.actionRow(), idleRow);
    // isHidden reads the widget's own flag, so these checks do not depend on whether an ancestor
    // is on screen.
    EXPECT_TRUE(f.view.authorizationBanner()->isHidden());
    EXPECT_TRUE(f.view.errorBanner()->isHidden());
    EXPECT_TRUE(f.view.progressBlock()->isHidden());
    EXPECT_TRUE(f.view.resultBlock()->isHidden());
    EXPECT_EQ(f.view.cloneSourceField()->placeholderText(), "Source file or /dev/sdX path…");

    // Spaces count as empty: the view model refuses and nothing changes here.
    f.type(f.view.cloneSourceField(), "   ");
    f.click(f.view.startButton());
    EXPECT_EQ(f.harness.toast(), "Select both source and destination .img path.");
    EXPECT_EQ(f.actionRow(), idleRow);
    EXPECT_TRUE(f.view.errorBanner()->isHidden());

    // Waiting for authorization: the banner and Cancel alone; Cancel brings Start back at once.
    f.model().isUnlockingRawDevice = true;
    // The flag was set on the model directly, so the view has to be given time to follow it before
    // the banner is read.
    settleAll(f.harness);
    EXPECT_FALSE(f.view.authorizationBanner()->isHidden());
    EXPECT_EQ(f.actionRow(), busyRow);
    f.click(f.view.cancelButton());
    EXPECT_TRUE(f.view.authorizationBanner()->isHidden());
    EXPECT_EQ(f.actionRow(), idleRow);

    // An error with the privacy flag; dismissing clears both, so a later plain error has no buttons.
    f.model().lastActionError = std::string("Permission denied opening /dev/sdz");
    // The message and the flag are separate properties. Both are in place before settling, so the
    // banner is drawn with its privacy buttons.
    f.model().lastActionRequiresPrivacySettings = true;
    settleAll(f.harness);
    EXPECT_FALSE(f.view.errorBanner()->isHidden());
    EXPECT_EQ(f.view.errorText()->text(), "Permission denied opening /dev/sdz");
    EXPECT_FALSE(f.view.privacyButtons()->isHidden());
    f.click(f.view.errorDismissButton());
    EXPECT_TRUE(f.view.errorBanner()->isHidden());
    // If dismissing left the flag set, the unrelated error raised next would show the privacy
    // buttons as well.
    EXPECT_FALSE(f.model().lastActionRequiresPrivacySettings);
    // This error also leaves a banner standing, which the drive chip below has to remove.
    f.model().lastActionError = std::string("Short read");
    settleAll(f.harness);
    EXPECT_TRUE(f.view.privacyButtons()->isHidden());

    // A drive chip replaces the source and removes the banner.
    tessul::PhysicalDiskInfo disk;
    // The chip turns this bare id into the device path, "sdz" into "/dev/sdz". The disk exists in
    // the model alone and is never opened here.
    disk.id = "sdz";
    disk.mediaName = "SD Card Reader";
    disk.sizeBytes = 32'000'000'000;
    disk.busProtocol = tessul::DiskBusProtocol::usb;
    f.model().disks = std::vector<tessul::PhysicalDiskInfo>{disk};
    settleAll(f.harness);
    const auto chips = f.view.drivePicker()->chipButtons();
    // Calling front() on an empty list is undefined, so a missing chip ends the test here.
    ASSERT_FALSE(chips.empty());
    f.click(chips.front());
    EXPECT_EQ(f.model().cloneSourcePath.get(), "/dev/sdz");
    EXPECT_EQ(f.view.cloneSourceField()->text(), "/dev/sdz");
    EXPECT_TRUE(f.view.errorBanner()->isHidden());

    // The language changes under a view that is already built, so its captions and placeholders
    // must be rewritten in place.
    f.model().language = ivra::IvraLanguage(ivra::IvraLanguage::tr);
    settleAll(f.harness);
    EXPECT_EQ(f.view.startButton()->text(), "Adli Klonlamayı Başlat");
    EXPECT_EQ(f.view.cloneSourceField()->placeholderText(), "Kaynak dosya veya /dev/sdX yolu…");
}

TEST(Cloner, AnImageIsClonedVerifiedAndAFlippedByteIsCaught) {
    ClonerFixture f;
    const std::string source = f.harness.path("card.img");
    // The 512 bytes past 3 MiB make a source of 3,146,240 bytes, so the copy has to handle a short
    // tail after the last full MiB.
    writeFile(source, randomBytes(3 * MiB + 512, 11));
    const std::string image = f.harness.path("out/card-copy.img");
    f.type(f.view.cloneSourceField(), source);
    f.type(f.view.cloneDestinationField(), image);
    f.click(f.view.startButton());

    EXPECT_EQ(f.actionRow(), idleRow);
    EXPECT_TRUE(std::filesystem::exists(image + ".lumbra.map.json")) << "the map lies beside the image";
    EXPECT_EQ(readFile(image), readFile(source));
    ASSERT_FALSE(f.view.resultBlock()->isHidden());
    EXPECT_EQ(f.view.resultLine()->text(), "Rescued: 100.00% · Bad Sectors: 0");
    if (haveProgram("sha256sum")) {
        // sha256sum prints 64 hex digits and then the file name, and the cut keeps the digits. The
        // digest is thus worked out by a separate program from the image on disk, not from
        // anything the view reports.
        const std::string digest = runProgram({"sha256sum", image}).out.substr(0, 64);
        EXPECT_EQ(f.view.digestLine()->text().toStdString(), "SHA-256: " + digest);
    }
    // The digest appears with the result, but no verdict is shown until Verify is pressed.
    EXPECT_TRUE(f.view.verifyMessage()->isHidden());
    // The progress block keeps the last report after the run.
    ASSERT_FALSE(f.view.progressBlock()->isHidden());
    EXPECT_FALSE(f.view.passLabel()->text().isEmpty());
    EXPECT_DOUBLE_EQ(f.view.progressBar()->ratio(), 1.0);
    // Sizes are decimal: 3,146,240 bytes read as 3.1 MB, where division by 1024 twice would give
    // 3.0. The rest of the line is left unchecked.
    EXPECT_TRUE(f.view.progressLine()->text().startsWith("3.1 MB / 3.1 MB · "));

    // Verifying the untouched image first shows that the later mismatch comes from the flipped
    // byte and nothing else.
    f.click(f.view.verifyButton());
    EXPECT_EQ(f.view.verifyMessage()->text(), verifiedOK);
    // The button must be usable again after a run, since it is pressed a second time below.
    EXPECT_TRUE(f.view.verifyButton()->isEnabled());
    flipByte(image, 1'500'000);
    f.click(f.view.verifyButton());
    EXPECT_EQ(f.view.verifyMessage()->text(), mismatch);
    EXPECT_TRUE(f.model().toastIsError);

    // The hand-off to the carver selects the image and starts nothing.
    f.click(f.view.scanInCarverButton());
    EXPECT_EQ(f.model().activeTab.get(), RescueStudioTab::deepCarve);
    EXPECT_EQ(f.model().selectedCarveSourcePath.get(), image);
    EXPECT_FALSE(f.model().isCarving);
}

TEST(Cloner, CancelledCloneKeepsCancelUntilItsMapIsWrittenAndResumeFinishesIt) {
    ClonerFixture f;
    const std::string source = f.harness.path("stick.img");
    writeFile(source, randomBytes(2 * MiB, 12));
    const std::string image = f.harness.path("out/stick-copy.img");
    // The paths go straight into the model, because typing through the fixture would add nothing
    // to what this test checks.
    f.model().cloneSourcePath = source;
    f.model().cloneDestinationPath = image;
    settleAll(f.harness);
    // The fixture's click() is avoided here: it settles everything, and the clone would be over
    // before Cancel could be pressed.
    QTest::mouseClick(f.view.startButton(), Qt::LeftButton);
    ASSERT_TRUE(f.harness.executor->runNext());  // the open; the clone itself waits
    // Hands the result of the open back to the view model, which then queues the clone. The events
    // processed next let the action row follow.
    f.harness.drainMain();
    processEvents();
    EXPECT_EQ(f.actionRow(), busyRow);
    // The engine's job is still waiting in the executor, so the cancellation is already in place
    // when it starts to run.
    QTest::mouseClick(f.view.cancelButton(), Qt::LeftButton);
    processEvents();
    // Still stopping: no Start to press while the engine writes its map.
    EXPECT_EQ(f.actionRow(), busyRow);
    // Start is not drawn at this point, so the model is called directly to prove that it refuses
    // by itself and does not rely on the hidden button.
    f.model().startForensicClone();
    EXPECT_EQ(f.harness.toast(), "The previous clone is still stopping and writing its map. Start again once it has finished.");
    // Now the waiting job runs, finds itself cancelled and writes its map. Start comes back after
    // that.
    settleAll(f.harness);
    EXPECT_EQ(f.actionRow(), idleRow);
    EXPECT_TRUE(f.view.resultBlock()->isHidden()) << "a cancelled clone leaves no result";
    ASSERT_TRUE(std::filesystem::exists(image + ".lumbra.map.json"));

    // The canned answer for the file panel that Resume opens, so it must be set before the click.
    f.harness.panels->answers = {image + ".lumbra.map.json"};
    f.click(f.view.resumeButton());
    ASSERT_FALSE(f.view.resultBlock()->isHidden());
    EXPECT_EQ(f.view.resultLine()->text(), "Rescued: 100.00% · Bad Sectors: 0");
    // Comparing whole files proves that whatever the cancelled run left out was copied by the
    // resumed one.
    EXPECT_EQ(readFile(image), readFile(source));
    f.click(f.view.verifyButton());
    EXPECT_EQ(f.view.verifyMessage()->text(), verifiedOK);
}

/// Presses the question's button of `role` and lets the answer run.
void answer(ClonerFixture& f, ivra::ui::IvraQuestionBox* question, ivra::ui::IvraQuestionRole role) {
    // A missing question is reported here and the helper returns before the pointer is used.
    ASSERT_NE(question, nullptr);
    answerQuestion(*question, role);
    settleAll(f.harness);
}

// Start over an earlier clone's image asks; "Cancel" leaves image and map byte for byte.
TEST(Cloner, StartOverAnEarlierImageAsksAndCancelKeepsImageAndMap) {
    ClonerFixture f;
    const std::string source = f.harness.path("stick.img");
    writeFile(source, randomBytes(2 * MiB, 21));
    const std::string image = f.harness.path("out/stick-copy.img");
    f.type(f.view.cloneSourceField(), source);
    f.type(f.view.cloneDestinationField(), image);
    f.click(f.view.startButton());
    // Without a finished first clone there would be no earlier image to ask about, and the rest
    // would prove nothing.
    ASSERT_EQ(f.harness.toast(), "Forensic clone complete: 100.00% rescued.");
    EXPECT_EQ(f.view.destinationQuestion(), nullptr);
    // Makes the image differ from its source. Otherwise a clone that ran despite "Cancel" would
    // write the same bytes back and go unnoticed. The flipped byte also lets the last check prove
    // that "Replace Image" really copied again.
    flipByte(image, 8192);
    const std::string imageBefore = readFile(image);
    const std::string mapBefore = readFile(image + ".lumbra.map.json");

    f.click(f.view.startButton());
    ivra::ui::IvraQuestionBox* question = f.view.destinationQuestion();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->options().title, "Replace Existing Image?");
    EXPECT_EQ(question->options().message.toStdString(),
              image + " already holds an image and its .lumbra.map.json bad-block map. Replacing overwrites both; "
                      "Resume from Map retries only the bad blocks the map lists.");
    std::vector<std::string> captions;
    for (std::size_t index = 0; index < question->choiceCount(); ++index)
        captions.push_back(question->button(index)->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"Cancel", "Replace Image", "Resume from Map"}));
    // The default choice is the one that changes nothing on disk.
    EXPECT_EQ(question->button(question->options().defaultChoice)->text(), "Cancel");
    // While the question is open nothing has started, so the row stays idle.
    EXPECT_EQ(f.actionRow(), idleRow);
    answer(f, question, ivra::ui::IvraQuestionRole::cancel);
    EXPECT_EQ(f.view.destinationQuestion(), nullptr);
    // The destination held back for the question must be dropped with it, not kept for a later
    // start.
    EXPECT_FALSE(f.model().pendingCloneDestination->has_value());
    EXPECT_EQ(readFile(image), imageBefore);
    EXPECT_EQ(readFile(image + ".lumbra.map.json"), mapBefore);

    // Asked again, "Replace Image" clones anew.
    f.click(f.view.startButton());
    // The question is fetched anew, since the first box was dismissed and its pointer must not be
    // used again.
    answer(f, f.view.destinationQuestion(), ivra::ui::IvraQuestionRole::destructive);
    EXPECT_EQ(f.harness.toast(), "Forensic clone complete: 100.00% rescued.");
    EXPECT_EQ(readFile(image), readFile(source));
}

// "Release & Remount Drives" while a clone reads the drive: refused, and the session stays.
TEST(Cloner, ReleaseAndRemountIsRefusedWhileACloneReadsTheDrive) {
    ClonerFixture f;
    const std::string device = f.harness.path("device.img");
    writeFile(device, randomBytes(2 * MiB, 22));
    // An ordinary file's descriptor is registered under a device name, so the clone takes the path
    // of an opened raw drive without any hardware.
    std::shared_ptr<OpenedRawSource> session = std::make_shared<OpenedRawSource>(
        ::open(device.c_str(), O_RDONLY | O_CLOEXEC), "/dev/sdz", std::string("sdz"), true, true);
    // The key equals the clone source path set next, which is how Start finds the open session.
    f.model().activeRawSessions = std::map<std::string, std::shared_ptr<OpenedRawSource>>{{"/dev/sdz", session}};
    f.model().cloneSourcePath = "/dev/sdz";
    f.model().cloneDestinationPath = f.harness.path("out/sdz.img");
    settleAll(f.harness);
    QTest::mouseClick(f.view.startButton(), Qt::LeftButton);
    // Only events are processed. Settling would run the queued clone to its end, and there would
    // be nothing left for the release to collide with.
    processEvents();
    ASSERT_TRUE(f.model().isCloning);  // the session is reused; the engine waits to run
    auto* release = f.view.drivePicker()->releaseButton();
    ASSERT_TRUE(release->isVisibleTo(&f.view));
    EXPECT_EQ(release->text(), "Release & Remount Drives");
    // Qt buttons treat an ampersand in their text as the mark of a mnemonic, so this caption could
    // set a shortcut by accident.
    EXPECT_TRUE(release->shortcut().isEmpty());
    QTest::mouseClick(release, Qt::LeftButton);
    processEvents();
    EXPECT_EQ(f.harness.toast(), "A clone, scan, search or recovery is still reading the drive: wait for it to "
                                 "finish or cancel it, then release it.");
    EXPECT_TRUE(f.model().activeRawSessions->contains("/dev/sdz"));
    // The waiting clone reads through this very descriptor. Closing it here would make the
    // comparison after settling fail.
    EXPECT_TRUE(session->isOpen());
    settleAll(f.harness);
    EXPECT_EQ(readFile(f.harness.path("out/sdz.img")), readFile(device));
    f.model().releaseAllRawSessionsSync(false);
}

// The fault-injection run happens in a child process, where the shim makes
// ranges of the source unreadable; the parent compares with ddrescue.
constexpr const char* childSourceVariable = "LUMBRA_CLONE_VIEW_SOURCE";
constexpr const char* childImageVariable = "LUMBRA_CLONE_VIEW_IMAGE";

// The DISABLED_ prefix keeps this out of normal runs, and the parent switches it on by flag and
// filter. The line printed at the end is the whole reply to the parent, so its "CLONER result "
// prefix must match what the parent looks for.
TEST(ClonerChild, DISABLED_ClonesWhatTheParentAsksThroughTheView) {
    const char* source = std::getenv(childSourceVariable);
    const char* image = std::getenv(childImageVariable);
    if (!source || !image) GTEST_SKIP() << "runs only as the child of the fault-injection test";
    ClonerFixture f;
    f.type(f.view.cloneSourceField(), source);
    f.type(f.view.cloneDestinationField(), image);
    f.click(f.view.startButton());
    std::cout << "CLONER result " << f.view.resultLine()->text().toStdString() << "\n";
}

/// ddrescue's map: rescued bytes and the number of areas it could not read.
std::pair<std::uint64_t, int> ddrescueOutcome(const std::string& mapText) {
    std::istringstream lines(mapText);
    std::uint64_t rescued = 0;
    // Counts map lines, not sectors: an area with a status other than "+" adds one, however long
    // it is. A single 4096-byte area is 1, not 8.
    int bad = 0;
    int dataLine = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        // This line holds a position, a status and a pass number. Read as an area, the pass number
        // would land in `status` and add a bad area that does not exist.
        if (dataLine++ == 0) continue;  // the current-position line
        std::istringstream fields(line);
        std::string position, size, status;
        fields >> position >> size >> status;
        // Base 0 lets stoull follow the prefix, so the hexadecimal sizes in the map are read
        // properly: "0x1000" gives 4096.
        if (status == "+") rescued += std::stoull(size, nullptr, 0);
        else ++bad;
    }
    return {rescued, bad};
}

TEST(Cloner, UnderTheReadFaultShimTheResultEqualsDdrescues) {
    if (!haveProgram("ddrescue")) GTEST_SKIP() << "GNU ddrescue is not installed (scripts/deps/raw.txt)";
    lumbra::testing::ScratchFolder folder;
    const std::string shim = lumbra::testing::buildFaultShim(folder);
    if (shim.empty()) GTEST_SKIP() << "no C compiler to build the read-fault shim";
    const std::uint64_t total = 6 * MiB;
    const std::string source = folder.file("failing.img");
    writeFile(source, randomBytes(total, 13));
    // Three unreadable 4 KiB sectors apart from each other.
    const std::string faults =
        std::to_string(MiB) + ":4096," + std::to_string(3 * MiB + 8192) + ":4096," + std::to_string(5 * MiB) + ":4096";
    // Both programs run under this same environment, so they meet identical faults at offsets
    // 1,048,576, 3,153,920 and 5,242,880.
    const std::map<std::string, std::string> faulty = {
        {"LD_PRELOAD", shim}, {"LUMBRA_EIO_PATH", source}, {"LUMBRA_EIO_RANGES", faults}};
    auto child = faulty;
    // AddressSanitizer insists on being loaded first and would stop the child because the shim is
    // preloaded ahead of it. The setting has no effect in a build without the sanitizer.
    child["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    child["QT_QPA_PLATFORM"] = "offscreen";
    child[childSourceVariable] = source;
    child[childImageVariable] = folder.file("out/rescued.img");
    const auto run = runProgram({lumbra::testing::selfExecutable(), "--gtest_also_run_disabled_tests",
                                 "--gtest_filter=ClonerChild.*"},
                                child);
    std::string result;
    // The reply is picked out from among the test framework's own output. If the child never
    // prints it, `result` stays empty and the last check fails with the full output shown.
    std::istringstream output(run.out);
    for (std::string line; std::getline(output, line);)
        if (line.starts_with("CLONER result ")) result = line.substr(14);

    runProgram({"ddrescue", "-q", source, folder.file("ddrescue.img"), folder.file("ddrescue.map")}, faulty);
    const auto [rescued, badAreas] = ddrescueOutcome(readFile(folder.file("ddrescue.map")));
    char expected[96];
    // With just the three 4096-byte ranges lost, 12,288 of 6,291,456 bytes are missing, which
    // gives 99.80%.
    std::snprintf(expected, sizeof expected, "Rescued: %.2f%% \u00B7 Bad Sectors: %d",
                  static_cast<double>(rescued) / static_cast<double>(total) * 100.0, badAreas);
    // Guards the comparison itself: had the shim not taken effect, both programs would report a
    // full rescue and agree for the wrong reason.
    EXPECT_EQ(badAreas, 3);
    EXPECT_EQ(result, expected) << run.out;
}

}  // namespace
