/*
 * Checks that settings survive a save and a load through a JSON document, and that one unusable
 * stored value brings back the whole set of defaults. The fixture gives each test its own scratch
 * folder and store. Tests save through the settings object, some then rewrite the file behind the
 * store's back, and the next load has to see the file as it now stands.
 */
#include <gtest/gtest.h>

#include "IvraKit/TestSupport.hpp"
#include <fstream>

#include "LumbraCore/Imaging/RawToolSupport.hpp"
#include "TessulCore/Settings/TessulSettings.hpp"

namespace {

using tessul::TessulSettings;

const TessulSettings defaults(false, false, false, true, true, true, 256);

class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        if (!lumbra::testing::haveProgram("jq")) GTEST_SKIP() << "jq is not installed (scripts/deps/disktools.txt)";
    }
    // Declared before the store, whose path is built from this folder.
    ivra::testing::ScratchFolder folder;
    ivra::DefaultsStore store{folder / "defaults.json"};

    /// Edits the stored document with jq, as a user or another tool would.
    void editWithJq(const std::string& filter) {
        // jq's whole output is captured before the stream below truncates the same file. If jq
        // fails, the assertion leaves only this helper, with the document unchanged.
        const auto result = lumbra::testing::runProgram({"jq", filter, store.file().string()});
        ASSERT_EQ(result.exitCode, 0) << "jq failed on " << filter;
        std::ofstream(store.file()) << result.out;
    }
};

TEST_F(SettingsStore, NothingStoredGivesTheDefaults) {
    EXPECT_EQ(TessulSettings::load(store), defaults);
    EXPECT_EQ(TessulSettings(), defaults);
}

TEST_F(SettingsStore, SaveThenLoadKeepsEveryField) {
    const TessulSettings changed(true, true, true, false, false, false, 1024);
    changed.save(store);
    EXPECT_EQ(TessulSettings::load(store), changed);
    EXPECT_TRUE(store.value(std::string(TessulSettings::defaultsKey))->is_object());
}

TEST_F(SettingsStore, ConstructorClampsButStoredSizesAreKept) {
    EXPECT_EQ(TessulSettings(false, false, false, true, true, true, 10).defaultBenchmarkSizeMB, 32);
    EXPECT_EQ(TessulSettings(false, false, false, true, true, true, 100000).defaultBenchmarkSizeMB, 4096);
    defaults.save(store);
    // The edit goes around the constructor, so the 10 it would raise to 32 is loaded as it is.
    editWithJq(".[\"com.velloro.tessul.settings.v1\"].defaultBenchmarkSizeMB = 10");
    EXPECT_EQ(TessulSettings::load(store).defaultBenchmarkSizeMB, 10);
}

TEST_F(SettingsStore, AnyUnusableDocumentGivesTheWholeDefaults) {
    const TessulSettings changed(true, true, true, false, false, false, 64);
    // One field, or the entry itself, is damaged at a time, while the rest still hold the changed
    // values. A load that replaced only the bad field would return a mixture and differ from the
    // defaults.
    const char* filters[] = {
        "del(.[\"com.velloro.tessul.settings.v1\"].warnOnNTFSReadOnly)",
        ".[\"com.velloro.tessul.settings.v1\"].hideDockIcon = 1",
        ".[\"com.velloro.tessul.settings.v1\"].showDiskImages = \"true\"",
        ".[\"com.velloro.tessul.settings.v1\"].defaultBenchmarkSizeMB = 64.5",
        ".[\"com.velloro.tessul.settings.v1\"].defaultBenchmarkSizeMB = \"64\"",
        ".[\"com.velloro.tessul.settings.v1\"] = \"not an object\"",
    };
    for (const char* filter : filters) {
        // Saved again on each turn, because the previous filter left a damaged entry.
        changed.save(store);
        editWithJq(filter);
        EXPECT_EQ(TessulSettings::load(store), defaults) << filter;
    }
    changed.save(store);
    editWithJq(".[\"com.velloro.tessul.settings.v1\"].futureKey = 5");
    EXPECT_EQ(TessulSettings::load(store), changed) << "unknown keys are ignored";
}

}  // namespace
