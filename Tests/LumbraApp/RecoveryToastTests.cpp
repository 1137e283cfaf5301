// The studio's recovery toast says what the run did, no more: it names the
// records (manifest, report) this run wrote and points to a report only when
// there is one of this run. Here a small tmpfs destination is filled up after
// a first run, so the second run writes neither its files nor its records.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/TestSupport.hpp"
#include "LumbraApp/StudioHarness.hpp"
#include "LumbraCore/Engine/Recovery/RecoveryManifest.hpp"

namespace lumbra::app {
namespace {

using testing::StudioHarness;
namespace fs = std::filesystem;

// A 256 KiB tmpfs mounted by the test and lazily unmounted with it.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const fs::path& point) : point_(point) {
        fs::create_directories(point);
        if (geteuid() != 0) {
            why_ = "mounting a tmpfs needs root";
        } else if (::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=256k") != 0) {
            why_ = "cannot mount a tmpfs at " + point.string() + ": " + std::strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(point_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    const std::string& why() const { return why_; }

    // Writes a filler file until the volume refuses another byte.
    void fill() const {
        std::FILE* filler = std::fopen((point_ / "filler.bin").c_str(), "wb");
        ASSERT_NE(filler, nullptr);
        std::setvbuf(filler, nullptr, _IONBF, 0);
        const std::string block(4096, 'f');
        while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
        }
        std::fclose(filler);
    }

private:
    fs::path point_;
    bool mounted_ = false;
    std::string why_;
};

// The process's interface language for the test (the engine words its record
// notices in it, as the studio's language button sets it), stored in a private
// defaults folder and put back at the end.
class ProcessLanguage {
public:
    explicit ProcessLanguage(ivra::IvraLanguage language)
        : previous_(ivra::IvraLanguage::current()), config_("XDG_CONFIG_HOME", (folder_.path() / "config").string()) {
        ivra::IvraLanguage::setCurrent(language);
    }
    ~ProcessLanguage() { ivra::IvraLanguage::setCurrent(previous_); }

private:
    ivra::IvraLanguage previous_;
    ivra::testing::ScratchFolder folder_;
    ivra::testing::ScopedEnvironment config_;
};

RecoverableFileItem photo(int index, const std::string& source) {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = "Item_" + std::to_string(index) + ".jpg";
    item.fileExtension = "jpg";
    item.category = RescueFileCategory::photo;
    item.sourcePath = source;
    item.byteOffset = 4096 * static_cast<std::uint64_t>(index);
    item.byteLength = 4096;
    return item;
}

TEST(StudioRecoveryToast, AFullDestinationNamesNoRecordThisRunDidNotWrite) {
    for (const ivra::IvraLanguage language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
        SCOPED_TRACE(language == ivra::IvraLanguage::tr ? "tr" : "en");
        const ProcessLanguage processLanguage(language);
        StudioHarness studio([language](StudioEnvironment& environment) { environment.language = language; });
        auto& model = *studio.model;
        const SmallTmpfs volume(studio.path("small"));
        if (!volume.why().empty()) GTEST_SKIP() << volume.why();
        const std::string image = studio.path("card.img");
        {
            std::ofstream out(image, std::ios::binary);
            out << std::string(64 * 1024, 'c');
        }
        const std::string destination = studio.path("small/recovered");

        // A first run writes one file, the manifest and the report.
        model.carvedItems.set({photo(1, image)});
        model.selectAllFiltered();
        studio.panels->answers = {destination};
        model.recoverSelectedCarvedItems();
        studio.settle();
        ASSERT_TRUE(model.lastBatchResult->has_value());
        ASSERT_TRUE((*model.lastBatchResult)->htmlReportPath.has_value()) << studio.toast();
        EXPECT_FALSE(model.toastIsError.get()) << studio.toast();

        // The volume fills up; five more files find no room, nor does the report. The manifest
        // keeps the first run's row and gets none of this one: this run wrote nothing to it.
        volume.fill();
        std::vector<RecoverableFileItem> items;
        for (int index = 1; index <= 5; ++index) items.push_back(photo(index, image));
        model.carvedItems.set(items);
        model.selectAllFiltered();
        studio.panels->answers = {destination};
        model.recoverSelectedCarvedItems();
        studio.settle();
        ASSERT_TRUE(model.lastBatchResult->has_value());
        const RecoveryBatchResult& result = **model.lastBatchResult;
        ASSERT_EQ(result.failedCount, 5) << studio.toast();
        EXPECT_FALSE(result.manifestPath.has_value());
        EXPECT_FALSE(result.htmlReportPath.has_value());

        const std::string report = result.destinationDirectory + "/Lumbra-Report.html";
        const std::string expected =
            language == ivra::IvraLanguage::en
                ? "No file was recovered. 5 could not be recovered: Item_1.jpg, Item_2.jpg +3 more. "
                  "The audit report was not written (cannot write " + report + ": No space left on device)."
                : "Hiçbir dosya kurtarılmadı. 5 kurtarılamadı: Item_1.jpg, Item_2.jpg +3 tane daha. "
                  "Denetim raporu yazılamadı (" + report + ": Aygıtta yer kalmadı).";
        EXPECT_EQ(studio.toast(), expected);
        EXPECT_TRUE(model.toastIsError.get());
    }
}

}  // namespace
}  // namespace lumbra::app
