// Session files through the studio view model: the file is read and written
// off the main thread, and a file that is no session, or a hostile one, is
// refused by name or tamed before it reaches the window.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "LumbraApp/StudioHarness.hpp"
#include "LumbraCore/Services/RescueSessionStore.hpp"

namespace lumbra::app {
namespace {

using testing::StudioHarness;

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

TEST(StudioSessionFiles, LoadingReadsTheChosenFileOffTheMainThreadAndOffersSessionsFirst) {
    StudioHarness studio;
    auto& model = *studio.model;
    const std::string file = studio.path("saved.lumbra-session.json");
    RescueSessionStore::save(sessionOf(studio.path("card.img"), 3, {SectorCellState::hitFound}), file);
    studio.panels->answers.push_back(file);
    model.loadSavedScanSession();

    // The chooser shows session files first and still lets any file be chosen.
    ASSERT_EQ(studio.panels->offeredTypes.size(), 3u);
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

    StudioHarness turkish = harnessIn(ivra::IvraLanguage::tr);
    turkish.panels->answers.push_back(file);
    turkish.model->loadSavedScanSession();
    EXPECT_EQ(turkish.panels->offeredTypes.front().name, "Lumbra Oturumları");
    EXPECT_EQ(turkish.panels->offeredTypes.back().name, "Tüm Dosyalar");
}

TEST(StudioSessionFiles, HostileFilesAreRefusedByNameOrFoldedAndTheEarlierResultStays) {
    struct Case {
        const char* what;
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
             EXPECT_EQ(::ftruncate(fd, 1LL << 30), 0);
             ::close(fd);
             return path;
         },
         "it is larger than 256 MiB, which no saved session reaches.",
         "256 MiB'tan büyük; hiçbir kayıtlı oturum bu boyuta ulaşmaz."},
        {"a FIFO nobody writes to",
         [](const StudioHarness& studio) {
             const std::string path = studio.path("pipe.lumbra-session.json");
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
            model.carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, earlierSource)};
            const std::string path = c.make(studio);
            studio.panels->answers.push_back(path);
            model.loadSavedScanSession();
            studio.settle();

            const bool english = language == ivra::IvraLanguage::en;
            const std::string refusal = english ? c.refusalEn : c.refusalTr;
            if (!refusal.empty()) {
                EXPECT_TRUE(model.toastIsError.get());
                const std::string opening = english ? "Could not read the scan session " + path + ": "
                                                    : "Tarama oturumu okunamadı " + path + ": ";
                EXPECT_EQ(studio.toast().rfind(opening, 0), 0u) << studio.toast();
                EXPECT_NE(studio.toast().find(refusal), std::string::npos) << studio.toast();
                EXPECT_EQ(model.selectedCarveSourcePath.get(), earlierSource);
                EXPECT_EQ(model.carvedItems->size(), 1u);
                continue;
            }
            // The map is folded to a scan's grid, keeping its bad sector and its last hit, and the toast says so.
            EXPECT_FALSE(model.toastIsError.get()) << studio.toast();
            ASSERT_TRUE(model.carveProgress->has_value());
            const auto& cells = (*model.carveProgress)->sectorCells;
            ASSERT_EQ(cells.size(), RescueSessionStore::maximumSectorCells);
            EXPECT_EQ(cells[64], SectorCellState::badSector);
            EXPECT_EQ(cells.back(), SectorCellState::hitFound);
            EXPECT_EQ(std::count(cells.begin(), cells.end(), SectorCellState::empty), 126);
            EXPECT_EQ(studio.toast(), english ? "Loaded 2 items from saved session. Its sector map of 2000000 cells "
                                                "was folded into 128."
                                              : "Kayıtlı oturumdan 2 dosya yüklendi. Sektör haritasının 2000000 "
                                                "hücresi 128 hücreye indirildi.");
        }
    }
}

TEST(StudioSessionFiles, SavingWritesOffTheMainThreadTheListAsItWasWhenAsked) {
    StudioHarness studio;
    auto& model = *studio.model;
    const std::string source = studio.path("card.img");
    model.selectCarveDevice(source);
    model.carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, source), sessionItem(1, source)};
    const std::string file = studio.path("saved/Lumbra-Session.lumbra-session.json");
    studio.panels->answers.push_back(file);
    bool ended = false;
    model.saveCurrentScanSession([&] { ended = true; });

    // Nothing is written on the main thread; the window says the save is under way.
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(studio.toast(), "Saving scan session (2 items)…");
    // A scan that goes on adding items meanwhile does not change what is saved.
    model.carvedItems.mutate([&](auto& items) {
        const RecoverableFileItem later = sessionItem(2, source);
        items.insert(items.end(), &later, &later + 1);
    });
    studio.settle();
    ASSERT_TRUE(ended);
    EXPECT_EQ(studio.toast(), "Saved scan session (2 items).");
    const auto saved = RescueSessionStore::load(file);
    ASSERT_EQ(saved.items.size(), 2u);
    EXPECT_EQ(saved.items[1], model.carvedItems->toVector()[1]);

    // A save that fails names the file, in the window's language, and leaves no file.
    StudioHarness turkish = harnessIn(ivra::IvraLanguage::tr);
    turkish.model->selectCarveDevice(source);
    turkish.model->carvedItems = std::vector<RecoverableFileItem>{sessionItem(0, source)};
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
