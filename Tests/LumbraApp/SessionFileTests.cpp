// Session files through the studio view model: the file is read and written
// off the main thread, and a file that is no session, or a hostile one, is
// refused by name or tamed before it reaches the window.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "LumbraApp/StudioHarness.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Services/RescueSessionStore.hpp"

namespace lumbra::app {
namespace {

using testing::StudioHarness;

// Each item gets its own slot in the source: index 0 starts at byte 4096, index 1 at 8192, index 2
// at 12288, and with 2048 bytes each they never overlap. The source is only recorded as a path and
// nothing is opened. The id is random, so two calls with the same index give items with different
// ids; a test that wants to compare an item must keep the one it made.
RecoverableFileItem sessionItem(int index, const std::string& source) {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "Found_" + std::to_string(index) + ".jpg";
    item.fileExtension = "jpg";
    item.category = RescueFileCategory::photo;
    item.sourcePath = source;
    item.byteOffset = 4096 * static_cast<std::uint64_t>(index + 1);
    item.byteLength = 2048;
    return item;
}

// Builds a session in memory only; a test that needs a file passes the result to
// RescueSessionStore::save. The cells are taken by value and moved in, so a large map is not
// copied a second time, and leaving them out gives a session with an empty sector map.
RescueScanSession sessionOf(const std::string& source, int itemCount, std::vector<SectorCellState> cells = {}) {
    RescueScanSession session;
    session.id = Uuid::random();
    session.savedAt = ivra::wholeSeconds(std::chrono::system_clock::now());
    session.sourcePath = source;
    session.sourceIsImageFile = true;
    for (int index = 0; index < itemCount; ++index) session.items.push_back(sessionItem(index, source));
    session.sectorCells = std::move(cells);
    return session;
}

StudioHarness harnessIn(ivra::IvraLanguage language) {
    return StudioHarness([language](StudioEnvironment& environment) { environment.language = language; });
}

// The path pushed to the panels is the answer the file chooser gives. The load then runs in two
// halves: loadSavedScanSession asks the panel and queues the read, and settle lets the queued work
// run and its result reach the model. The checks before settle therefore see the state in between.
TEST(StudioSessionFiles, LoadingReadsTheChosenFileOffTheMainThreadAndOffersSessionsFirst) {
    StudioHarness studio;
    auto& model = *studio.model;
    const std::string file = studio.path("saved.lumbra-session.json");
    // The store is called directly, not through the model, so this write never enters the executor
    // and the pending count below belongs to the load alone.
    RescueSessionStore::save(sessionOf(studio.path("card.img"), 3, {SectorCellState::hitFound}), file);
    studio.panels->answers.push_back(file);
    model.loadSavedScanSession();

    // The chooser shows session files first and still lets any file be chosen.
    ASSERT_EQ(studio.panels->offeredTypes.size(), 3u);
    // The size check above has to be an ASSERT: front() and back() on an empty vector are
    // undefined, so the test must stop there if nothing was offered.
    EXPECT_EQ(studio.panels->offeredTypes.front(), (PanelFileType{"Lumbra Sessions", {"*.lumbra-session.json"}}));
    EXPECT_EQ(studio.panels->offeredTypes.back().patterns, std::vector<std::string>{"*"});
    // Nothing was read on the main thread: the read waits on the background.
    EXPECT_EQ(studio.executor->pendingCount(), 1u);
    EXPECT_TRUE(model.carvedItems->empty());
    EXPECT_EQ(studio.toast(), "");

    studio.settle();
    EXPECT_EQ(model.carvedItems->size(), 3u);
    EXPECT_EQ(model.selectedCarveIDs->size(), 3u);
    EXPECT_EQ(studio.toast(), "Loaded 3 items from saved session.");

    // Only the chooser's wording is of interest here. This harness is never settled, so its queued
    // read does not run, and the file may belong to the first harness.
    StudioHarness turkish = harnessIn(ivra::IvraLanguage::tr);
    turkish.panels->answers.push_back(file);
    turkish.model->loadSavedScanSession();
    EXPECT_EQ(turkish.panels->offeredTypes.front().name, "Lumbra Oturumları");
    EXPECT_EQ(turkish.panels->offeredTypes.back().name, "Tüm Dosyalar");
}

// Each case runs once per language, in a fresh harness that already shows one item from an earlier
// source. A case with refusal texts must leave that item and source in place; a case with empty
// texts must load and replace them.
TEST(StudioSessionFiles, HostileFilesAreRefusedByNameOrFoldedAndTheEarlierResultStays) {
    struct Case {
        const char* what;
        // Called once the harness exists, because the file has to lie in that harness's own
        // folder.
        std::function<std::string(const StudioHarness&)> make;  // returns the path to choose
        // Expected in the toast, English and Turkish; empty when the file loads.
        const char* refusalEn;
        const char* refusalTr;
    };
    const Case cases[] = {
        {"1 GiB of other bytes (sparse)",
         [](const StudioHarness& studio) {
             const std::string path = studio.path("disk.img");
             const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
             EXPECT_GE(fd, 0);
             // Extending by ftruncate gives the file a length of 2^30 bytes, four times the 256
             // MiB limit, without writing any data, so the case costs almost no disk space or
             // time.
             EXPECT_EQ(::ftruncate(fd, 1LL << 30), 0);
             ::close(fd);
             return path;
         },
         "it is larger than 256 MiB, which no saved session reaches.",
         "256 MiB'tan büyük; hiçbir kayıtlı oturum bu boyuta ulaşmaz."},
        {"a FIFO nobody writes to",
         [](const StudioHarness& studio) {
             const std::string path = studio.path("pipe.lumbra-session.json");
             // A plain open of a FIFO for reading blocks until someone opens it for writing, and
             // here nobody does. A loader that opened the path that way before looking at its type
             // would hang in settle instead of failing a check.
             EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
             return path;
         },
         "it is not a regular file.", "normal bir dosya değil."},
        {"a short file of other bytes",
         [](const StudioHarness& studio) {
             const std::string path = studio.path("notes.txt");
             lumbra::testing::writeFile(path, "Shopping: milk, bread\n");
             return path;
         },
         "it is not a Lumbra session file (where it breaks: line 1, column 1).",
         "bir Lumbra oturum dosyası değil (bozulduğu yer: satır 1, sütun 1)."},
        {"2,000,000 sector cells",
         [](const StudioHarness& studio) {
             std::vector<SectorCellState> cells(2'000'000, SectorCellState::empty);
             // The positions are picked to land in known cells of the folded map. 2,000,000 cells
             // into 128 is 15,625 per cell, so cell 1,000,000 falls at the start of group 64 (64 ×
             // 15,625), and the last cell, 1,999,999, falls in group 127.
             cells[1'000'000] = SectorCellState::badSector;
             cells.back() = SectorCellState::hitFound;
             const std::string path = studio.path("many-cells.lumbra-session.json");
             RescueSessionStore::save(sessionOf(studio.path("card.img"), 2, cells), path);
             return path;
         },
         "", ""},
    };
    for (const Case& c : cases) {
        for (const auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
            SCOPED_TRACE(std::string(c.what) + (language == ivra::IvraLanguage::en ? " (English)" : " (Turkish)"));
            StudioHarness studio = harnessIn(language);
            auto& model = *studio.model;
            const std::string earlierSource = studio.path("earlier.img");
            model.selectCarveDevice(earlierSource);
            // One item, while the loadable case brings two, so the item count alone tells whether
            // the earlier result stayed or was replaced.
            model.carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, earlierSource)};
            const std::string path = c.make(studio);
            studio.panels->answers.push_back(path);
            model.loadSavedScanSession();
            studio.settle();

            const bool english = language == ivra::IvraLanguage::en;
            // An empty refusal is what selects the second half of the loop body, so the English
            // and Turkish texts of a case must be both filled or both empty.
            const std::string refusal = english ? c.refusalEn : c.refusalTr;
            if (!refusal.empty()) {
                EXPECT_TRUE(model.toastIsError.get());
                const std::string opening = english ? "Could not read the scan session " + path + ": "
                                                    : "Tarama oturumu okunamadı " + path + ": ";
                // With a start position of 0, rfind can only match at the very beginning, so this
                // is a test that the toast starts with the opening. The reason is searched for
                // separately, and text around it is not pinned.
                EXPECT_EQ(studio.toast().rfind(opening, 0), 0u) << studio.toast();
                EXPECT_NE(studio.toast().find(refusal), std::string::npos) << studio.toast();
                EXPECT_EQ(model.selectedCarveSourcePath.get(), earlierSource);
                EXPECT_EQ(model.carvedItems->size(), 1u);
                continue;
            }
            // The map is folded to a scan's grid, keeping its bad sector and its last hit, and the toast says so.
            EXPECT_FALSE(model.toastIsError.get()) << studio.toast();
            // Both this check and the size check below are ASSERTs because the lines after them
            // dereference the optional and index cell 64.
            ASSERT_TRUE(model.carveProgress->has_value());
            const auto& cells = (*model.carveProgress)->sectorCells;
            ASSERT_EQ(cells.size(), RescueSessionStore::maximumSectorCells);
            EXPECT_EQ(cells[64], SectorCellState::badSector);
            EXPECT_EQ(cells.back(), SectorCellState::hitFound);
            // 128 cells less the bad sector and the hit leaves 126. The count shows that a marked
            // cell colours only its own group and does not spread to its neighbours.
            EXPECT_EQ(std::count(cells.begin(), cells.end(), SectorCellState::empty), 126);
            EXPECT_EQ(studio.toast(), english ? "Loaded 2 items from saved session. Its sector map of 2000000 cells "
                                                "was folded into 128."
                                              : "Kayıtlı oturumdan 2 dosya yüklendi. Sektör haritasının 2000000 "
                                                "hücresi 128 hücreye indirildi.");
        }
    }
}

// The save works on a copy of the list taken when it was asked for. The test proves it by changing
// the list between the request and settle, then reading the file back through the store.
TEST(StudioSessionFiles, SavingWritesOffTheMainThreadTheListAsItWasWhenAsked) {
    StudioHarness studio;
    auto& model = *studio.model;
    const std::string source = studio.path("card.img");
    model.selectCarveDevice(source);
    model.carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, source), sessionItem(1, source)};
    // The folder "saved" is not made by the test; the save has to create it on the way. The second
    // half of the test makes exactly that step fail.
    const std::string file = studio.path("saved/Lumbra-Session.lumbra-session.json");
    studio.panels->answers.push_back(file);
    bool ended = false;
    // The callback writes to a local by reference, so it has to run before the test ends; settle
    // below sees to that, and the ASSERT after it confirms the save reported its end.
    model.saveCurrentScanSession([&] { ended = true; });

    // Nothing is written on the main thread; the window says the save is under way.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(studio.toast(), "Saving scan session (2 items)…");
    // A scan that goes on adding items meanwhile does not change what is saved.
    model.carvedItems.mutate([&](auto& items) {
        const RecoverableFileItem later = sessionItem(2, source);
        // The two pointers form a range holding just the one item. The model now lists three
        // items, while the running save must still write two.
        items.insert(items.end(), &later, &later + 1);
    });
    studio.settle();
    ASSERT_TRUE(ended);
    EXPECT_EQ(studio.toast(), "Saved scan session (2 items).");
    const auto saved = RescueSessionStore::load(file);
    ASSERT_EQ(saved.items.size(), 2u);
    // Compared with the model's own item, since calling sessionItem(1, source) again would draw a
    // new random id.
    EXPECT_EQ(saved.items[1], model.carvedItems->toVector()[1]);

    // A save that fails names the file, in the window's language, and leaves no file.
    StudioHarness turkish = harnessIn(ivra::IvraLanguage::tr);
    turkish.model->selectCarveDevice(source);
    turkish.model->carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, source)};
    // A regular file stands where the save needs a folder, so creating that folder fails for every
    // user. Taking away write permission would not do, because root is not bound by it.
    lumbra::testing::writeFile(turkish.path("blocker"), "x");
    const std::string blocked = turkish.path("blocker/s.lumbra-session.json");
    turkish.panels->answers.push_back(blocked);
    turkish.model->saveCurrentScanSession();
    EXPECT_EQ(turkish.toast(), "Tarama oturumu kaydediliyor (1 dosya)…");
    turkish.settle();
    EXPECT_TRUE(turkish.model->toastIsError.get());
    EXPECT_EQ(turkish.toast().rfind(blocked + " için klasör oluşturulamadı", 0), 0u) << turkish.toast();
    EXPECT_FALSE(std::filesystem::exists(blocked));
}

}  // namespace
}  // namespace lumbra::app

namespace lumbra::app {
namespace {

namespace fs = std::filesystem;

/// A killed save's temporary file beside its target, named as the atomic writer
/// names it and written an hour ago (by an earlier run of the app).
std::string leftoverOf(const StudioHarness& studio, const std::string& folder, const std::string& name,
                       const std::string& letters = "Xq3Zp9", bool earlierRun = true) {
    // The name is a dot, the target's name, ".tmp-" and six characters, for example
    // ".Monday.lumbra-session.json.tmp-a1B2c3". The sweep goes by this shape, so a helper that
    // built it differently would test nothing.
    const std::string path = studio.path(folder + "/." + name + ".tmp-" + letters);
    lumbra::testing::writeFile(path, "{ \"half\" : ");
    // The file was stamped just now, after the model's run began, and the sweep spares files that
    // young because a running save may own them. Moving its time back an hour puts it before the
    // run.
    if (earlierRun) fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    return path;
}

// The save goes to one file, yet Monday's leftover in the same folder must go too: the sweep
// covers session saves in that folder, not just the current target. A file stays if its name does
// not fit, if it is newer than the run, if it is a link or if it lies in another folder. The
// second half checks the other way into the sweep, through a note found at start.
TEST(StudioSessionFiles, WhatAKilledSaveLeftBesideItsFileIsGoneOnceTheNextSaveToThatFolderRan) {
    StudioHarness studio;
    auto& model = *studio.model;
    fs::create_directories(studio.path("saved"));
    // What `kill -9` during earlier saves leaves: temporary files beside their targets.
    const std::vector<std::string> leftovers{
        leftoverOf(studio, "saved", "Lumbra-Session.lumbra-session.json"),
        leftoverOf(studio, "saved", "Monday.lumbra-session.json", "a1B2c3"),
    };
    // What is not a leftover of a session save stays.
    const std::vector<std::string> kept{
        leftoverOf(studio, "saved", "notes.txt"),
        studio.path("saved/Monday.lumbra-session.json"),
        studio.path("saved/.Lumbra-Session.lumbra-session.json.tmp-toolong1"),
        // A save of this run may be writing it.
        leftoverOf(studio, "saved", "Wednesday.lumbra-session.json", "n0w0n0", false),
    };
    lumbra::testing::writeFile(kept[1], "an earlier session");
    lumbra::testing::writeFile(kept[2], "not the writer's name");
    // Aged like the real leftovers, so that its name alone can protect it: "toolong1" has eight
    // characters where the writer uses six.
    fs::last_write_time(kept[2], fs::last_write_time(kept[2]) - std::chrono::hours(1));
    const std::string elsewhere = leftoverOf(studio, "tmp", "Lumbra-Session.lumbra-session.json");
    fs::create_symlink(kept[1], studio.path("saved/.Tuesday.lumbra-session.json.tmp-L1nk00"));

    const std::string source = studio.path("card.img");
    model.selectCarveDevice(source);
    model.carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, source)};
    const std::string file = studio.path("saved/Lumbra-Session.lumbra-session.json");
    studio.panels->answers.push_back(file);
    model.saveCurrentScanSession();
    studio.settle();

    EXPECT_EQ(studio.toast(), "Saved scan session (1 items).");
    EXPECT_EQ(RescueSessionStore::load(file).items.size(), 1u);
    for (const auto& leftover : leftovers) EXPECT_FALSE(fs::exists(leftover)) << leftover;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(elsewhere)) << "only the folder saved to is swept";
    EXPECT_TRUE(fs::is_symlink(studio.path("saved/.Tuesday.lumbra-session.json.tmp-L1nk00")))
        << "a link is never followed or removed";
    // Monday's session is also what the link points to, so its unchanged content shows that
    // nothing was written or emptied through the link.
    EXPECT_EQ(lumbra::testing::readFile(kept[1]), "an earlier session");

    // The note of a save killed in an earlier run: the next start names it and
    // sweeps what it left, wherever that was.
    fs::create_directories(studio.path("settings/unfinished-session-saves"));
    fs::create_directories(studio.path("other"));
    const std::string killedTarget = studio.path("other/Killed.lumbra-session.json");
    // A note holds nothing but the path of the save's target. That is enough for the next start
    // both to name the file and to know which folder to sweep.
    lumbra::testing::writeFile(studio.path("settings/unfinished-session-saves/7F3A.note"), killedTarget);
    const std::string killedLeftover = leftoverOf(studio, "other", "Killed.lumbra-session.json");
    // A second view model on the same environment plays the next start: it finds the same settings
    // folder and queues its work on the same executor, which is why studio.settle() below also
    // runs its sweep. Its toast is read from the model itself.
    RescueStudioViewModel restarted(studio.environment);
    restarted.reportUnfinishedSessionSaves();
    EXPECT_EQ(restarted.toastMessage->value_or(""),
              "The last session save did not finish: " + killedTarget +
                  " was not written (an earlier file there is unchanged); any temporary file it left is removed.");
    // The message is already up before this line, but the sweep is background work, so the
    // leftover can only be checked afterwards. The note must be gone as well, or the same save
    // would be reported again at each start.
    studio.settle();
    EXPECT_FALSE(fs::exists(killedLeftover));
    EXPECT_TRUE(fs::is_empty(studio.path("settings/unfinished-session-saves")));
}

// Follows one save across a quit. The save is queued but never run, the quit waits, gives up and
// leaves a note, and later view models on the same settings play the next starts. The last part
// checks that a new save passes on the message if nothing reported it at start.
TEST(StudioSessionFiles, ASaveTheQuitCouldNotWaitForIsNamedAndSweptAtTheNextStart) {
    StudioHarness studio;
    auto& model = *studio.model;
    const std::string source = studio.path("card.img");
    model.selectCarveDevice(source);
    model.carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, source), sessionItem(1, source)};
    const std::string file = studio.path("saved/Lumbra-Session.lumbra-session.json");
    studio.panels->answers.push_back(file);
    model.saveCurrentScanSession();
    // The save is running work: the quit asks and waits for it.
    EXPECT_TRUE(model.isSavingSession.get());
    EXPECT_TRUE(model.hasActiveLongRunningWork());
    // The two questions differ on purpose: a save counts as running work, so the quit has to ask,
    // but it is not work that the quit stops, so it is waited for.
    EXPECT_FALSE(model.hasActiveWorkThatQuitStops());
    // The writer has begun its temporary file when the process must end.
    fs::create_directories(studio.path("saved"));
    const std::string temporary = leftoverOf(studio, "saved", "Lumbra-Session.lumbra-session.json", "Xq3Zp9", false);
    // The result does not depend on timing. The executor runs work only when told to, so the save
    // cannot end during the wait, and 20 ms merely keeps the test short.
    EXPECT_FALSE(model.waitForSessionSavesForQuit(std::chrono::milliseconds(20)));
    model.abandonSessionSavesForQuit();
    EXPECT_FALSE(fs::exists(file));
    // The quit leaves the session's folder alone; to the next run the file is from before its start.
    ASSERT_TRUE(fs::exists(temporary));
    // Aged only now, after the check that the quit left it alone. For the first run it was a file
    // of its own time; the models made below must see it as older than themselves.
    fs::last_write_time(temporary, fs::last_write_time(temporary) - std::chrono::hours(1));

    // The next start, in either language, names the save that did not finish, once.
    for (const auto language : {ivra::IvraLanguage::tr, ivra::IvraLanguage::en}) {
        StudioEnvironment environment = studio.environment;
        environment.language = ivra::IvraLanguage(language);
        // Threads of its own: the cut-short save stays queued on the first run's.
        auto executor = std::make_shared<ManualExecutor>();
        environment.executor = executor;
        RescueStudioViewModel next(environment);
        next.reportUnfinishedSessionSaves();
        // runNext returns false once nothing is queued, so the loop runs the sweep and whatever it
        // queues in turn, and the temporary file can be checked right after.
        while (executor->runNext()) {
        }
        if (language == ivra::IvraLanguage::tr) {
            EXPECT_EQ(next.toastMessage->value_or(""),
                      "Son oturum kaydı tamamlanmadı: " + file +
                          " yazılmadı (orada önceden bulunan dosya değişmedi); geride kalan geçici dosya silinir.");
            EXPECT_TRUE(next.toastIsError.get());
            EXPECT_FALSE(fs::exists(temporary));
        } else {
            EXPECT_EQ(next.toastMessage->value_or(""), "") << "said once only";
        }
    }
    // Unless it is cut short too, the next save says so instead of at start.
    StudioHarness other;
    other.model->selectCarveDevice(source);
    other.model->carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, source)};
    // The answers are used up in order, and the environment copied below shares these panels: the
    // first save takes a, and the save of the second view model takes b.
    other.panels->answers = {other.path("a.lumbra-session.json"), other.path("b.lumbra-session.json")};
    other.model->saveCurrentScanSession();
    ASSERT_EQ(other.executor->pendingCount(), 1u);
    other.model->abandonSessionSavesForQuit();
    StudioEnvironment restarted = other.environment;
    RescueStudioViewModel again(restarted);
    again.selectCarveDevice(source);
    again.carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, source)};
    again.saveCurrentScanSession();
    // reportUnfinishedSessionSaves was not called on this model, so the note is found by the save
    // itself, which adds the message about a to its own progress text. Neither save is run here;
    // the toast is complete as soon as the save is asked for.
    EXPECT_EQ(again.toastMessage->value_or(""),
              "Saving scan session (1 items)… The last session save did not finish: " +
                  other.path("a.lumbra-session.json") +
                  " was not written (an earlier file there is unchanged); any temporary file it left is removed.");
}

// The panels answer two questions here, the path first and then whether to replace. After Cancel
// the old content must be untouched and the toast empty, which shows that the save stopped before
// announcing itself.
TEST(StudioSessionFiles, SavingOverAnExistingFileAsksTheAppsQuestionFirst) {
    for (const bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "Replace" : "Cancel");
        StudioHarness studio = harnessIn(ivra::IvraLanguage::tr);
        auto& model = *studio.model;
        const std::string source = studio.path("card.img");
        model.selectCarveDevice(source);
        model.carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, source)};
        const std::string file = studio.path("Lumbra-Session.lumbra-session.json");
        lumbra::testing::writeFile(file, "the session saved yesterday");
        studio.panels->answers.push_back(file);
        studio.panels->replaceAnswers.push_back(replace);
        model.saveCurrentScanSession();
        studio.settle();
        ASSERT_EQ(studio.panels->replaceQuestions.size(), 1u);
        EXPECT_EQ(studio.panels->replaceQuestions[0],
                  (ReplaceQuestion{"Kayıtlı Oturum Değiştirilsin mi?",
                                   file + " zaten var. Değiştirmek onun üzerine bu taramanın sonucunu yazar.",
                                   "Değiştir", "İptal"}));
        if (replace) {
            EXPECT_EQ(RescueSessionStore::load(file).items.size(), 1u);
        } else {
            EXPECT_EQ(lumbra::testing::readFile(file), "the session saved yesterday");
            EXPECT_EQ(studio.toast(), "");
        }
    }
}

TEST(StudioSessionFiles, ALoadThatEndsAfterANewerScanOrSourceIsDroppedAndThatResultStays) {
    // The file's read is held back until the newer result is in place.
    struct HoldingExecutor final : BackgroundExecutor {
        std::shared_ptr<ManualExecutor> inner;
        bool holdNext = false;
        std::function<void()> held;
        void run(TaskPriority priority, std::function<void()> work) override {
            // Holds back exactly one task, the next to arrive, and clears the flag at once. Later
            // tasks go to the inner executor, so a scan can start and finish through settle while
            // the file's read is still waiting.
            if (holdNext) {
                holdNext = false;
                held = std::move(work);
            } else {
                inner->run(priority, std::move(work));
            }
        }
    };
    struct Case {
        const char* what;
        std::function<void(RescueStudioViewModel&, const std::string& image)> meanwhile;
        // The number of items the newer result has, and must still have after the late load ends.
        // The session file holds 5, so 3 and 0 cannot be mistaken for it.
        std::size_t items;
    };
    const Case cases[] = {
        {"a scan started and ended",
         [](RescueStudioViewModel& model, const std::string& image) {
             model.selectCarveDevice(image);
             model.startDeepCarveScan();
         },
         3},
        {"another source chosen", [](RescueStudioViewModel& model, const std::string& image) { model.selectCarveDevice(image); },
         0},
    };
    for (const Case& c : cases) {
        for (const auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
            SCOPED_TRACE(std::string(c.what) + (language == ivra::IvraLanguage::en ? " (English)" : " (Turkish)"));
            auto holding = std::make_shared<HoldingExecutor>();
            StudioHarness studio([&](StudioEnvironment& environment) {
                environment.language = ivra::IvraLanguage(language);
                // Stands in for the scan and finds three items whatever the source contains. Each
                // item is both announced through the callback and returned in the result, as the
                // expected count of 3 and not 6 takes into account.
                environment.deepScan = [](const DeepScanPipeline::Options& options, const DeepScanPipeline::ShouldCancel&,
                                          const DeepScanPipeline::OnItemFound& found, const DeepScanPipeline::OnProgress&) {
                    std::vector<RecoverableFileItem> items;
                    for (int index = 0; index < 3; ++index) {
                        items.push_back(sessionItem(index, options.sourcePath));
                        found(items.back());
                    }
                    return DeepScanPipeline::Result{std::move(items), {}};
                };
                // The harness's own executor is kept inside the holding one, so settle, which
                // drives the harness's executor, still runs what is passed on. The cast is not
                // checked at run time: it relies on the harness having placed a ManualExecutor in
                // the environment before this function is called.
                holding->inner = std::static_pointer_cast<ManualExecutor>(environment.executor);
                environment.executor = holding;
            });
            auto& model = *studio.model;
            const std::string file = studio.path("saved.lumbra-session.json");
            RescueSessionStore::save(sessionOf(studio.path("other.img"), 5, {SectorCellState::hitFound}), file);
            studio.panels->answers.push_back(file);
            // Set directly before the load, after all other setup, so that the task caught is the
            // file's read and nothing else.
            holding->holdNext = true;
            model.loadSavedScanSession();
            // Calling an empty std::function throws, so the test stops here if no task was caught.
            ASSERT_TRUE(holding->held) << "the file's read did not start";

            const std::string image = studio.path("tmp/source.img");
            FileCarvingEngine::createSyntheticDemoImage(image);
            c.meanwhile(model, image);
            // Finishes the newer result while the read is still held. Only after this does the
            // late read run, so the model has to notice the change when the load ends; nothing was
            // wrong yet when it was asked for.
            studio.settle();
            ASSERT_FALSE(model.isCarving.get());
            ASSERT_EQ(model.carvedItems->size(), c.items);

            holding->held();
            studio.settle();
            EXPECT_EQ(model.carvedItems->size(), c.items);
            EXPECT_EQ(model.selectedCarveSourcePath.get(), image);
            EXPECT_TRUE(model.toastIsError.get());
            EXPECT_EQ(studio.toast(),
                      language == ivra::IvraLanguage::en
                          ? "The saved session " + file +
                                " was not loaded: a scan or a new source replaced the result while the file was read. "
                                "Load it again to replace that result."
                          : "Kayıtlı oturum " + file +
                                " yüklenmedi: dosya okunurken bir tarama veya yeni bir kaynak sonucu değiştirdi. O "
                                "sonucun yerine koymak için yeniden yükleyin.");

            // Asked again, the session loads.
            studio.panels->answers.push_back(file);
            // The flag was cleared by the first load, so this read goes straight to the inner
            // executor and settle completes it. It also shows that a dropped load does not block
            // the next one.
            model.loadSavedScanSession();
            studio.settle();
            EXPECT_EQ(model.carvedItems->size(), 5u);
        }
    }
}

TEST(StudioSessionFiles, TheSweepRemovesOnlyTheNamesTheWriterMakesForTheTarget) {
    // A target short enough for its whole name, and one the writer must cut to fit
    // the folder's 255-byte names (to 255 less twelve bytes).
    const std::string longName = std::string(230, 'L') + ".lumbra-session.json";
    struct Case {
        const char* what;
        std::string target;
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {"the writer's name for the target", "Lumbra-Session-Monday.lumbra-session.json",
         ".Lumbra-Session-Monday.lumbra-session.json.tmp-Xq3Zp9", true},
        {"a user's file that shares the start of the target's name", "Lumbra-Session-Monday.lumbra-session.json",
         ".Lumbra-Session-Monday.tmp-draft1", false},
        {"a cut name the writer makes only for longer names", "Lumbra-Session-Monday.lumbra-session.json",
         ".Lumbra-Session-Monday.lumbra-sess.tmp-a1B2c3", false},
        {"the writer's cut name for a long target", longName, "." + longName.substr(0, 243) + ".tmp-AbC123", true},
        {"a name cut one byte shorter than the writer cuts", longName, "." + longName.substr(0, 242) + ".tmp-AbC123",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StudioHarness studio;
        auto& model = *studio.model;
        fs::create_directories(studio.path("saved"));
        const std::string path = studio.path("saved/" + c.name);
        lumbra::testing::writeFile(path, "a draft of the user's");
        // A day old in every case, so age never spares the file and the name alone decides.
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24));

        const std::string source = studio.path("card.img");
        model.selectCarveDevice(source);
        model.carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, source)};
        const std::string file = studio.path("saved/" + c.target);
        studio.panels->answers.push_back(file);
        model.saveCurrentScanSession();
        studio.settle();
        EXPECT_EQ(studio.toast(), "Saved scan session (1 items).");
        // The save has to have worked before the last check means anything: if it had failed, a
        // file still in place could simply mean that no sweep took place.
        EXPECT_EQ(RescueSessionStore::load(file).items.size(), 1u);
        EXPECT_EQ(fs::exists(path), !c.removed);
    }
}

TEST(StudioSessionFiles, OfTwoLoadsInFlightTheLastOneAskedForIsShown) {
    // Both reads wait until the test runs them, in the order it chooses.
    struct HeldReads final : BackgroundExecutor {
        std::vector<std::function<void()>> reads;
        // Only collects the work. The test later calls the entries by index, on its own thread,
        // which lets it end the second read before the first.
        void run(TaskPriority, std::function<void()> work) override { reads.push_back(std::move(work)); }
    };
    for (const bool firstArrivesFirst : {true, false}) {
        for (const auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
            SCOPED_TRACE(std::string(firstArrivesFirst ? "the first read ends first" : "the second read ends first") +
                         (language == ivra::IvraLanguage::en ? " (English)" : " (Turkish)"));
            auto held = std::make_shared<HeldReads>();
            StudioHarness studio([&](StudioEnvironment& environment) {
                environment.language = ivra::IvraLanguage(language);
                environment.executor = held;
            });
            auto& model = *studio.model;
            const std::string first = studio.path("A.lumbra-session.json");
            const std::string second = studio.path("B.lumbra-session.json");
            RescueSessionStore::save(sessionOf(studio.path("a.img"), 5), first);
            RescueSessionStore::save(sessionOf(studio.path("b.img"), 2), second);
            // Used in the order of the two calls below, so reads[0] belongs to A with 5 items and
            // reads[1] to B with 2.
            studio.panels->answers = {first, second};
            model.loadSavedScanSession();
            model.loadSavedScanSession();
            ASSERT_EQ(held->reads.size(), 2u);

            const bool english = language == ivra::IvraLanguage::en;
            const std::string dropped =
                english ? "The saved session " + first + " was not loaded: another session was chosen after it."
                        : "Kayıtlı oturum " + first + " yüklenmedi: ondan sonra başka bir oturum seçildi.";
            const std::string loaded = english ? "Loaded 2 items from saved session." : "Kayıtlı oturumdan 2 dosya yüklendi.";
            const std::size_t order[2] = {firstArrivesFirst ? 0u : 1u, firstArrivesFirst ? 1u : 0u};
            std::vector<std::string> toasts;
            for (const std::size_t read : order) {
                held->reads[read]();
                // Delivers the result of just this read to the model. The toast is taken after
                // each one because the next result overwrites it.
                studio.drainMain();
                toasts.push_back(studio.toast());
            }
            EXPECT_EQ(model.carvedItems->size(), 2u);
            EXPECT_EQ(model.selectedCarveSourcePath.get(), studio.path("b.img"));
            EXPECT_EQ(model.selectedCarveIDs->size(), 2u);
            // A is dropped in both orders, and only the order of the messages changes. If A ends
            // last, B is already on show and must stay; what counts is which load was asked for
            // last, not which read ended last.
            const std::vector<std::string> expected =
                firstArrivesFirst ? std::vector<std::string>{dropped, loaded} : std::vector<std::string>{loaded, dropped};
            EXPECT_EQ(toasts, expected);
        }
    }
}

/// A FUSE folder whose server never answers, as a network share that went away:
/// every call that reaches it waits until the test lets go (the connection is
/// then aborted and the calls fail).
class SilentFuseFolder {
public:
    // Failure is not thrown but kept as text in skipReason_, because a machine without root or
    // FUSE should skip the test and not fail it. Each early return leaves an object that letGo can
    // still clean up.
    explicit SilentFuseFolder(const std::string& folder) : folder_(folder) {
        fs::create_directories(folder);
        if (::geteuid() != 0) {
            skipReason_ = "mounting a FUSE folder needs root";
            return;
        }
        // Close-on-exec matters here: a child process that inherited the descriptor would keep the
        // connection open after letGo closed it, and the waiting calls would not fail.
        fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (fd_ < 0) {
            skipReason_ = "/dev/fuse cannot be opened";
            return;
        }
        // The kernel ties the mount to the connection through this descriptor number. Nothing in
        // the class ever reads from it, so requests are never answered. rootmode is given in
        // octal, and 40000 marks the root as a directory.
        const std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=0,group_id=0";
        if (::mount("lumbra-silent", folder.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            // The text is built before letGo runs, since the close in there may change errno.
            skipReason_ = std::string("cannot mount a FUSE folder: ") + std::strerror(errno);
            letGo();
            return;
        }
        mounted_ = true;
    }
    ~SilentFuseFolder() { letGo(); }
    // A copy would own the same descriptor and mount, and both objects would close and unmount
    // them.
    SilentFuseFolder(const SilentFuseFolder&) = delete;
    SilentFuseFolder& operator=(const SilentFuseFolder&) = delete;

    const std::string& skipReason() const { return skipReason_; }

    /// Ends the connection (what waits on the folder fails) and unmounts it.
    void letGo() {
        // Closing comes first because it aborts the connection and releases the calls stuck on the
        // folder; the lazy unmount then works even if something still uses it. Both members are
        // reset, so further calls do nothing, and letGo may be called early and again by the
        // destructor. The members are not guarded, and only the test's own thread calls it.
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        mounted_ = false;
    }

private:
    std::string folder_;
    std::string skipReason_;
    int fd_ = -1;
    bool mounted_ = false;
};

// The writer and the quit each get a thread of their own, so the test's thread stays free to time
// the quit and to release the folder if it gets stuck.
TEST(StudioSessionFiles, TheQuitEndsWithinItsBoundWhileTheSessionsFolderNeverAnswers) {
    StudioHarness studio;
    auto& model = *studio.model;
    const std::string source = studio.path("card.img");
    model.selectCarveDevice(source);
    model.carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, source)};
    const std::string file = studio.path("share/Lumbra-Session.lumbra-session.json");
    studio.panels->answers.push_back(file);
    fs::create_directories(studio.path("share"));
    // Asked for before the folder is mounted over. Once the mount is in place, a call that reaches
    // the folder from the test's own thread would hang too, so the checks at the end look only at
    // the settings folder.
    model.saveCurrentScanSession();
    ASSERT_EQ(studio.executor->pendingCount(), 1u);

    // The share stops answering before the writer reaches it.
    SilentFuseFolder share(studio.path("share"));
    // Skipping returns from the test, which is fine at this point because no thread has been
    // started yet.
    if (!share.skipReason().empty()) GTEST_SKIP() << share.skipReason();
    std::thread writer([&] { studio.executor->runNext(); });
    // Declared after share and writer, so it is destroyed before them however the test ends. It
    // lets the folder go first: the writer may be stuck in it, and a join before that would never
    // return. Without the join, destroying a running std::thread would end the process.
    struct Join {
        SilentFuseFolder& share;
        std::thread& writer;
        ~Join() {
            share.letGo();
            if (writer.joinable()) writer.join();
        }
    } join{share, writer};

    // The quit's steps for the save: a bounded wait, then giving it up.
    auto quit = std::async(std::launch::async, [&] {
        const bool ended = model.waitForSessionSavesForQuit(std::chrono::milliseconds(200));
        model.abandonSessionSavesForQuit();
        return ended;
    });
    // Far beyond the bound: a quit still running then waits on the share.
    if (quit.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Must come before FAIL returns. The future from std::async waits for its thread when
        // destroyed, and it is destroyed before join, so without this line the test would hang
        // there and never reach join's release of the folder.
        share.letGo();
        quit.wait();
        FAIL() << "the quit waited on a folder that never answers";
    }
    EXPECT_FALSE(quit.get()) << "the save cannot have finished";
    // While the writer still waits on the share, the note names its file for the next start.
    const fs::path notes = studio.path("settings/unfinished-session-saves");
    std::vector<std::string> named;
    // The vector is compared as a whole below, so a second note, or one with another content,
    // fails the test as surely as a missing one.
    for (const auto& note : fs::directory_iterator(notes)) named.push_back(lumbra::testing::readFile(note.path()));
    EXPECT_EQ(named, std::vector<std::string>{file});
}

// The use count of a shared pointer, captured by the save function, tells whether the worker still
// holds anything. The file alone could not show this, since it may be complete while the worker's
// copies are still alive.
TEST(StudioSessionFiles, ASaveReleasesWhatItHeldBeforeTheQuitsWaitForItReturns) {
    // Real threads that, like any thread, may take their time to end once the
    // work has returned: what the work captured goes only then.
    struct LingeringThreads final : BackgroundExecutor {
        std::vector<std::thread> threads;
        void run(TaskPriority, std::function<void()> work) override {
            threads.emplace_back([work = std::move(work)]() mutable {
                work();
                // Widens the gap between the work's return and the release of its captures to 300
                // ms. A save that left the release to the thread would still hold its copies when
                // the quit's wait returns, and the count would show it.
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                work = nullptr;
            });
        }
        ~LingeringThreads() override {
            // A std::thread destroyed while joinable ends the process, so the lingering threads
            // are waited for here.
            for (auto& thread : threads) thread.join();
        }
    };
    auto threads = std::make_shared<LingeringThreads>();
    // Stands for what the writer holds (the session, its list of items).
    auto held = std::make_shared<int>(0);
    StudioHarness studio([&](StudioEnvironment& environment) {
        environment.executor = threads;
        // The real save is still done, but the lambda carries held with it, so each copy of this
        // function that the worker keeps raises the count by one.
        environment.saveSession = [held](const RescueScanSession& session, const fs::path& url,
                                         ivra::IvraLanguage language) { RescueSessionStore::save(session, url, language); };
    });
    auto& model = *studio.model;
    const std::string source = studio.path("card.img");
    model.selectCarveDevice(source);
    model.carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, source)};
    const std::string file = studio.path("Lumbra-Session.lumbra-session.json");
    studio.panels->answers.push_back(file);
    // Taken after the harness is built, because the test, the lambda and the environments copied
    // from it hold references of their own. Only what the save adds on top must be gone.
    const long before = held.use_count();
    model.saveCurrentScanSession();

    // The 20 seconds are only an upper limit for a slow machine. The count has to be read straight
    // after this returns, for a pause would give the worker time to let go by itself.
    ASSERT_TRUE(model.waitForSessionSavesForQuit(std::chrono::seconds(20)));
    EXPECT_EQ(held.use_count(), before) << "the save's worker still held what it wrote after the quit's wait";
    EXPECT_EQ(RescueSessionStore::load(file).items.size(), 1u);
}

}  // namespace
}  // namespace lumbra::app
