// `scan --out` ended or shared while it copies: Ctrl-C, SIGKILL, two runs
// into one folder at once, and a card that shrinks during the copies. The
// copies are slowed by the fault shim (Tests/Data/raw/eio_shim.c) so the test
// can act while one is under way.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>

#include <functional>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "LumbraCore/Services/AuditReport/ForensicHTMLReportBuilder.hpp"

#include "LumbraCLI/CardFixtures.hpp"
#include "LumbraCLI/RunningCli.hpp"

namespace {

using lumbra::testing::ProgramResult;
using lumbra::testing::readFile;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;
using lumbra::testing::writeFile;
using Environment = std::map<std::string, std::string>;
namespace fs = std::filesystem;

// Drives the real lumbra-cli through recoveries that are interrupted, raced, short of space or cut
// off from their source, and then checks the destination. Most tests start a run in the
// background, poll the file system until it reaches a chosen point, act on it by a signal or by
// shrinking the card, and collect its status and log. The rule they share is that what lies under
// a final name in Photos and what the manifest lists must be the same set of files. Preloading the
// fault shim stretches chosen writes, which makes the chosen points wide enough to hit.
constexpr std::size_t MiB = 1'048'576;

using lumbra::cli::testing::bitmap;
using lumbra::cli::testing::cliBinary;

// A newline at the end of the text adds no empty last line, so the size is the number of rows,
// header included.
std::vector<std::string> linesOf(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// A folder that is missing or cannot be read gives an empty set instead of an exception. Tests
// rely on that when they poll a destination the run has not created yet, or expect that nothing
// was left there.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error))
        names.insert(entry->path().filename().string());
    return names;
}

// The destinations the manifest lists (its last column).
std::set<std::string> listedPaths(const fs::path& manifest) {
    std::set<std::string> listed;
    const auto lines = linesOf(readFile(manifest.string()));
    // Starts at 1 to pass over the header, so a manifest with only its header lists nothing.
    for (std::size_t k = 1; k < lines.size(); ++k) {
        // Takes what follows the last `,"` and then drops the closing quote:
        // `...,"Partial","/o/Photos/a.bmp"` gives /o/Photos/a.bmp. Each row therefore has to end
        // in a quoted column. As the result is a set, a path listed twice shows only once.
        const std::string column = lines[k].substr(lines[k].rfind(",\"") + 2);
        listed.insert(column.substr(0, column.size() - 1));
    }
    return listed;
}

using lumbra::cli::testing::RunningCli;
using lumbra::cli::testing::waitFor;

// The card holds six different photos, which the run recovers in order as Carved_0001.bmp to
// Carved_0006.bmp; photos[k] keeps the bytes expected in the file numbered k + 1.
class RecoveryRecordCli : public ::testing::Test {
protected:
    void SetUp() override {
        shim = lumbra::testing::buildFaultShim(folder);
        if (shim.empty()) GTEST_SKIP() << "no C compiler to build the fault shim";
        std::string bytes(8 * MiB, '\0');
        for (std::size_t k = 0; k < 6; ++k) {
            photos.push_back(bitmap(900'000, static_cast<unsigned>(k + 1)));
            // Photo k starts at k + 1 MiB, so the first lies at 1 MiB and the sixth at 6 MiB.
            // Replacing exactly as many bytes as the photo has keeps the card at 8 MiB.
            bytes.replace(MiB * (k + 1), photos.back().size(), photos.back());
        }
        card = folder.file("card.img");
        writeFile(card, bytes);
        out = folder.file("out");
    }

    /// Every write of the copies (each 256 KiB) waits 40 ms.
    Environment slowCopies() const {
        // The link order check is turned off because a preloaded library comes ahead of the
        // AddressSanitizer runtime, which would otherwise refuse to start in a sanitized build.
        return {{"LD_PRELOAD", shim},
                {"LUMBRA_SLOW_WRITE_PATH", out + "/*"},
                {"LUMBRA_SLOW_WRITE_MICROS", "40000"},
                {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
    }
    // k counts from 0 and the names from 1: photoPath(1) ends in Carved_0002.bmp, and photoPath(1,
    // "_1") in Carved_0002_1.bmp, the name a second run uses when the first is taken.
    std::string photoPath(std::size_t k, const std::string& suffix = "") const {
        return out + "/Photos/Carved_000" + std::to_string(k + 1) + suffix + ".bmp";
    }
    /// The run started, once two copies are finished and the third is under way.
    bool atTheThirdCopy() const {
        // The second photo's final name is the sign, as a copy goes by a hidden name until it is
        // finished.
        return waitFor([&] { return fs::exists(photoPath(1)); });
    }
    /// Every file under a final name is whole and listed, and every listed one is there.
    void expectOnlyWholeListedCopies(const std::set<std::string>& finalNames) const {
        for (const std::string& name : finalNames) {
            // "Carved_000" is ten characters long, so index 10 is the digit: Carved_0003.bmp and
            // Carved_0003_1.bmp both give 2. A character below '1' wraps round to a huge number,
            // which the next line catches.
            const std::size_t k = static_cast<std::size_t>(name[10] - '1');
            ASSERT_LT(k, photos.size()) << name;
            EXPECT_TRUE(readFile(out + "/Photos/" + name) == photos[k]) << "incomplete under its final name: " << name;
        }
        std::set<std::string> present;
        for (const std::string& name : finalNames) present.insert(out + "/Photos/" + name);
        // Comparing the sets for equality catches both a file without a row and a row without a
        // file.
        EXPECT_EQ(listedPaths(out + "/Lumbra-Manifest.csv"), present);
    }
    // Splits a folder's names by their first character: those with a leading dot are copies that
    // have not been given their final name.
    static std::pair<std::set<std::string>, std::set<std::string>> finalAndHidden(const std::string& folder) {
        std::set<std::string> finals, hidden;
        for (const std::string& name : namesIn(folder)) (name.front() == '.' ? hidden : finals).insert(name);
        return {finals, hidden};
    }

    ScratchFolder folder;
    std::string shim;
    std::vector<std::string> photos;
    std::string card;
    std::string out;
};

TEST_F(RecoveryRecordCli, CtrlCMidCopyKeepsTheFinishedFilesAndTheirRecord) {
    RunningCli run({"scan", card, "--out", out}, slowCopies(), folder.file("run.log"));
    ASSERT_TRUE(atTheThirdCopy());
    run.signal(SIGINT);
    const int status = run.wait();
    const std::string log = readFile(folder.file("run.log"));
    // 128 plus 2, the number of SIGINT: the command caught the signal and ended in its own way. A
    // process killed by the signal would come back from wait() as a negative number.
    EXPECT_EQ(status, 130) << log;

    const auto [finals, hidden] = finalAndHidden(out + "/Photos");
    // The message is only built when the check fails, so begin() is not dereferenced on an empty
    // set.
    EXPECT_TRUE(hidden.empty()) << *hidden.begin();
    EXPECT_GE(finals.size(), 2u);
    // Fewer than six proves that the signal arrived during the copies; otherwise the test would
    // say nothing about an interrupted run.
    EXPECT_LT(finals.size(), photos.size());
    expectOnlyWholeListedCopies(finals);
    EXPECT_NE(log.find("not copied (the run was stopped)"), std::string::npos) << log;
    const std::string report = readFile(out + "/Lumbra-Report.html");
    EXPECT_NE(report.find("The run was stopped"), std::string::npos);
    for (const std::string& name : finals) EXPECT_NE(report.find("Photos/" + name), std::string::npos) << name;
}

TEST_F(RecoveryRecordCli, AfterSigkillMidCopyTheNextRunRemovesWhatWasLeftAndListsBothRuns) {
    std::set<std::string> killedRun;
    {
        RunningCli run({"scan", card, "--out", out}, slowCopies(), folder.file("run.log"));
        ASSERT_TRUE(atTheThirdCopy());
        // Killed with bytes of the third copy written.
        ASSERT_TRUE(waitFor([&] {
            std::error_code error;
            // file_size returns the largest possible number when it fails, which is above 0, so
            // the error has to be looked at as well.
            for (const std::string& name : namesIn(out + "/Photos"))
                if (name.front() == '.' && fs::file_size(out + "/Photos/" + name, error) > 0 && !error) return true;
            return fs::file_size(photoPath(2), error) > 0 && !error;
        }));
        run.signal(SIGKILL);
        EXPECT_EQ(run.wait(), -SIGKILL);
        const auto [finals, hidden] = finalAndHidden(out + "/Photos");
        // SIGKILL cannot be caught, so the copy under way stays behind; the next run has to deal
        // with it.
        EXPECT_EQ(hidden.size(), 1u);
        expectOnlyWholeListedCopies(finals);
        killedRun = finals;
    }

    const ProgramResult next = runProgram({cliBinary(), "scan", card, "--out", out});
    EXPECT_EQ(next.exitCode, 0) << next.out;
    const auto [finals, hidden] = finalAndHidden(out + "/Photos");
    EXPECT_TRUE(hidden.empty()) << *hidden.begin();
    // The second run copies all six again beside the first run's files. With two finished before
    // the kill that makes eight.
    EXPECT_EQ(finals.size(), killedRun.size() + photos.size());
    // A name the killed run had already used gets "_1" from the second run; the others are free.
    // After a kill with two finished, photo 0 is expected in Carved_0001_1.bmp and photo 2 in
    // Carved_0003.bmp.
    for (std::size_t k = 0; k < photos.size(); ++k)
        EXPECT_TRUE(readFile(photoPath(k, killedRun.contains("Carved_000" + std::to_string(k + 1) + ".bmp") ? "_1" : "")) ==
                    photos[k])
            << k;
    std::set<std::string> present;
    for (const std::string& name : finals) present.insert(out + "/Photos/" + name);
    EXPECT_EQ(listedPaths(out + "/Lumbra-Manifest.csv"), present);
}

TEST_F(RecoveryRecordCli, AfterSigkillBetweenACopysNameAndItsRowTheNextRunListsTheFile) {
    {
        // Each write to the manifest waits 3 s: the run is killed once the
        // first copy has its final name and its row is on its way.
        Environment slowRows{{"LD_PRELOAD", shim},
                             {"LUMBRA_SLOW_WRITE_PATH", out + "/Lumbra-Manifest.csv"},
                             {"LUMBRA_SLOW_WRITE_MICROS", "3000000"},
                             {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
        RunningCli run({"scan", card, "--out", out}, slowRows, folder.file("run.log"));
        // The final name is there while the manifest's row still waits in its slowed write, which
        // is the gap this test is about.
        ASSERT_TRUE(waitFor([&] { return fs::exists(photoPath(0)); }));
        run.signal(SIGKILL);
        EXPECT_EQ(run.wait(), -SIGKILL);
        // Confirms that the kill fell into the gap. Had the row been written, the next run would
        // have nothing to make good.
        ASSERT_TRUE(listedPaths(out + "/Lumbra-Manifest.csv").empty());
    }

    const ProgramResult next = runProgram({cliBinary(), "scan", card, "--out", out});
    EXPECT_EQ(next.exitCode, 0) << next.out;
    const auto [finals, hidden] = finalAndHidden(out + "/Photos");
    EXPECT_TRUE(hidden.empty()) << *hidden.begin();
    // Six new copies and the one the killed run left without a row, which must be kept and listed,
    // not removed.
    EXPECT_EQ(finals.size(), photos.size() + 1);
    EXPECT_TRUE(readFile(photoPath(0)) == photos[0]);
    std::set<std::string> present;
    for (const std::string& name : finals) present.insert(out + "/Photos/" + name);
    EXPECT_EQ(listedPaths(out + "/Lumbra-Manifest.csv"), present);
    // listedPaths would hide a file listed twice, so the rows are counted too: seven files need
    // eight lines with the header.
    EXPECT_EQ(linesOf(readFile(out + "/Lumbra-Manifest.csv")).size(), present.size() + 1) << "not one row per file";
    EXPECT_TRUE(namesIn(out).count("Lumbra-Report.html"));
    for (const std::string& name : namesIn(out)) EXPECT_NE(name.rfind(".lumbra-", 0), 0u) << name;
}

TEST_F(RecoveryRecordCli, AfterSigkillWhileARowIsNotedTheNextRunLeavesNoNoteAndListsEveryFile) {
    {
        // Each write into the destination itself (the manifest's header, a
        // row's note) waits 3 s: the run is killed once the manifest is made
        // and the first row's note is on its way.
        Environment slowNotes{{"LD_PRELOAD", shim},
                              {"LUMBRA_SLOW_WRITE_PATH", out + "/.lumbra-*"},
                              {"LUMBRA_SLOW_WRITE_MICROS", "3000000"},
                              {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
        RunningCli run({"scan", card, "--out", out}, slowNotes, folder.file("run.log"));
        // The manifest is checked first because its header is itself written under a .lumbra-
        // name. Only once the manifest exists does such a name stand for a row's note.
        ASSERT_TRUE(waitFor([&] {
            if (!fs::exists(out + "/Lumbra-Manifest.csv")) return false;
            for (const std::string& name : namesIn(out))
                if (name.rfind(".lumbra-", 0) == 0) return true;
            return false;
        }));
        run.signal(SIGKILL);
        EXPECT_EQ(run.wait(), -SIGKILL);
        // The row was not added before its note was written, so at this point the manifest is
        // still without entries.
        ASSERT_TRUE(listedPaths(out + "/Lumbra-Manifest.csv").empty());
    }

    const ProgramResult next = runProgram({cliBinary(), "scan", card, "--out", out});
    EXPECT_EQ(next.exitCode, 0) << next.out;
    for (const std::string& name : namesIn(out)) EXPECT_NE(name.rfind(".lumbra-", 0), 0u) << name;
    const auto [finals, hidden] = finalAndHidden(out + "/Photos");
    EXPECT_TRUE(hidden.empty()) << *hidden.begin();
    // Here the number of files is left open; what counts is that each one present is whole and has
    // its row.
    expectOnlyWholeListedCopies(finals);
}

TEST_F(RecoveryRecordCli, TwoRunsAtOnceIntoOneFolderListEveryFileOfBoth) {
    // The runs race for the records, so the pair runs many times.
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // A folder for each trial, so that the counts below start from nothing.
        const std::string into = folder.file("shared-" + std::to_string(trial));
        int statuses[2];
        {
            // Both are started before either is waited for, which is what makes them overlap. They
            // run without the shim, at full speed.
            RunningCli first({"scan", card, "--out", into}, {}, folder.file("first.log"));
            RunningCli second({"scan", card, "--out", into}, {}, folder.file("second.log"));
            statuses[0] = first.wait();
            statuses[1] = second.wait();
        }
        EXPECT_EQ(statuses[0], 0) << readFile(folder.file("first.log"));
        EXPECT_EQ(statuses[1], 0) << readFile(folder.file("second.log"));
        std::set<std::string> present;
        // Hidden names are taken in as well, so a temporary copy left behind would upset both the
        // count of 12 and the comparison with the manifest.
        for (const std::string& name : namesIn(into + "/Photos")) present.insert(into + "/Photos/" + name);
        EXPECT_EQ(present.size(), 2 * photos.size());
        EXPECT_EQ(listedPaths(into + "/Lumbra-Manifest.csv"), present);
        const auto sections = lumbra::ForensicHTMLReportBuilder::runSections(readFile(into + "/Lumbra-Report.html"));
        ASSERT_TRUE(sections);
        // One section for each run: a report rewritten by the later run without the earlier one's
        // section would have just one.
        EXPECT_EQ(sections->size(), 2u);
    }
}

TEST_F(RecoveryRecordCli, ACardThatShrinksWhileFilesAreCopiedSaysTheSourceEnded) {
    RunningCli run({"scan", card, "--out", out}, slowCopies(), folder.file("run.log"));
    ASSERT_TRUE(waitFor([&] { return fs::exists(photoPath(0)); }));
    // Cuts the card to 4 MiB while the copies are still going on. Photos 0 to 2 start below the
    // cut; the sixth, at 6 MiB, now lies wholly past the end.
    fs::resize_file(card, 4 * MiB);
    const int status = run.wait();
    const std::string log = readFile(folder.file("run.log"));
    EXPECT_EQ(status, 1) << log;
    // The sixth is the one to check, being the last in line and so the least likely to have been
    // copied before the cut.
    EXPECT_NE(log.find("Carved_0006.bmp: lies beyond the end of the source"), std::string::npos) << log;
    EXPECT_NE(log.find("Error: The source ended early: the source is now 4194304 bytes; it was 8388608."),
              std::string::npos)
        << log;
}

TEST_F(RecoveryRecordCli, CtrlCWhileAnotherRunHoldsTheFolderEndsTheRunAsStopped) {
    fs::create_directories(out);
    // O_CLOEXEC matters here: a lock taken with flock lasts as long as a descriptor for the same
    // open file does, so one inherited by the started run could keep the folder locked after
    // close(holder).
    const int holder = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    RunningCli run({"scan", card, "--out", out}, {}, folder.file("run.log"));
    // The scan of the card takes a moment; then the run opens the folder and waits for it.
    ASSERT_TRUE(waitFor([&] { return run.holdsOpen(out); })) << readFile(folder.file("run.log"));
    // Still running after 300 ms, so the run really is held up by the lock when the signal is
    // sent.
    EXPECT_FALSE(run.endsWithin(std::chrono::milliseconds(300))) << readFile(folder.file("run.log"));
    run.signal(SIGINT);
    // Has to be measured before the lock is released, or a run that ignored the signal and simply
    // got its turn would pass.
    const bool ended = run.endsWithin(std::chrono::seconds(10));
    // Released before wait() and before the assertion on `ended`, so a run that missed the signal
    // can go on and finish instead of blocking the test.
    close(holder);
    const int status = run.wait();
    const std::string log = readFile(folder.file("run.log"));
    ASSERT_TRUE(ended) << "Ctrl-C did not end the wait for the folder";
    EXPECT_EQ(status, 130) << log;
    EXPECT_NE(log.find("6 not copied (the run was stopped)"), std::string::npos) << log;
    EXPECT_TRUE(namesIn(out).empty());
}

TEST(RecoveryRecordCliFullVolume, AReportThatCannotBeWrittenFailsTheCommandAndSaysWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    ScratchFolder folder;
    const std::string volume = folder.file("small");
    fs::create_directories(volume);
    if (::mount("tmpfs", volume.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs at " << volume << ": " << std::strerror(errno);
    // Unmounts when the test returns, also through a failed assertion or a skip. It is declared
    // after folder and so destroyed before it, which frees the mount point before the scratch
    // folder is cleared; MNT_DETACH works even if something on the volume is still open.
    struct Unmount {
        std::string point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } unmount{volume};
    // A card with nothing on it: a run finds nothing and has only its records to write.
    const std::string card = folder.file("blank.img");
    // At 1 MiB the card would not fit on the 256 KiB volume, so it is kept in the scratch folder
    // outside it.
    writeFile(card, std::string(MiB, '\0'));
    const std::string out = volume + "/out";
    const ProgramResult first = runProgram({cliBinary(), "scan", card, "--out", out});
    ASSERT_EQ(first.exitCode, 0) << first.out;
    // The first run must leave a report, so that the second one has an existing file to extend on
    // a full volume.
    ASSERT_TRUE(fs::exists(out + "/Lumbra-Report.html"));

    // The volume fills up: the second run's section of the report finds no room.
    {
        std::FILE* filler = std::fopen((volume + "/filler.bin").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        // Without a buffer each fwrite goes straight to the file, so a full volume shows in the
        // returned count at once. With one, the loop could count bytes as written that never found
        // room.
        std::setvbuf(filler, nullptr, _IONBF, 0);
        const std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
        }
        std::fclose(filler);
    }
    const ProgramResult second =
        runProgram({"sh", "-c", "exec \"$0\" scan \"$1\" --out \"$2\" 2>&1", cliBinary(), card, out});
    EXPECT_EQ(second.exitCode, 1) << second.out;
    EXPECT_NE(second.out.find("The audit report was not written (cannot write " + out +
                              "/Lumbra-Report.html: No space left on device)."),
              std::string::npos)
        << second.out;
}

TEST_F(RecoveryRecordCli, AResumeFromAnotherFolderNamesTheImageItLookedFor) {
    // Cloned from inside its folder, with the image named relative to it and
    // one block unreadable; resumed from another folder, which has no such image.
    const std::string cloneFolder = folder.file("clones");
    const std::string elsewhere = folder.file("elsewhere");
    fs::create_directories(cloneFolder);
    fs::create_directories(elsewhere);
    Environment faults{{"LD_PRELOAD", shim},
                       {"LUMBRA_EIO_PATH", card},
                       {"LUMBRA_EIO_RANGES", "1048576:4096"},
                       {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
    // The shell changes folder for the command alone, so the image is the bare name card.dd and
    // the test process stays where it is. cliBinary() is passed as $0.
    const ProgramResult cloned =
        runProgram({"sh", "-c", "cd \"$1\" && exec \"$0\" clone \"$2\" card.dd 2>&1", cliBinary(), cloneFolder, card},
                   faults);
    // An unreadable block does not fail the clone; it is what the map is left to record for a
    // later resume.
    ASSERT_EQ(cloned.exitCode, 0) << cloned.out;
    const std::string map = cloneFolder + "/card.dd.lumbra.map.json";
    ASSERT_TRUE(fs::exists(map));

    const ProgramResult resumed =
        runProgram({"sh", "-c", "cd \"$1\" && exec \"$0\" resume-clone \"$2\" 2>&1", cliBinary(), elsewhere, map});
    EXPECT_EQ(resumed.exitCode, 1) << resumed.out;
    // The whole text is compared, so the message must give the relative name as the map keeps it
    // as well as the folder it was resolved against.
    EXPECT_EQ(resumed.out, "Error: Cannot resume " + map + ": its image was looked for at card.dd (taken from the " +
                               "current folder " + elsewhere + ": the map keeps the image path the clone was " +
                               "given): No such file or directory.\n");
}

// Ctrl-C while the card is still being scanned, before the first copy: the
// run ends with 128 + the signal's number, as one stopped mid-copy does, and
// leaves nothing in the destination. The card is 2 GiB of zeros (sparse)
// with a photo at 1 MiB, so that its scan lasts long enough to be signalled.
TEST(RecoveryRecordCliScan, CtrlCWhileTheCardIsScannedEndsTheRunBeforeAnyCopy) {
    ScratchFolder folder;
    const std::string card = folder.file("card.img");
    writeFile(card, std::string(MiB, '\0') + bitmap(900'000, 7));
    // Growing the file adds a hole that reads as zeros, so the 2 GiB take up hardly any space on
    // the disk.
    fs::resize_file(card, 2048 * MiB);
    const std::string out = folder.file("out");
    RunningCli run({"scan", card, "--out", out}, folder.file("run.log"));
    // The open card is the sign that the scan has begun; a signal sent right after the start could
    // arrive before the command is ready to handle it.
    ASSERT_TRUE(waitFor([&] { return run.holdsOpen(card); }));
    run.signal(SIGINT);
    EXPECT_EQ(run.wait(), 130) << readFile(folder.file("run.log"));
    // An empty set covers both a destination that was never created and one that was created but
    // holds nothing.
    EXPECT_TRUE(namesIn(out).empty()) << *namesIn(out).begin();
}

}  // namespace
