/*
 * Checks a settings store that keeps its keys in one JSON file, and a notification centre that
 * calls observers by name. The store tests write through one object and then read the file itself
 * or open another store on it, which shows what reached the disk. A setter's empty text means
 * success, and a missing key reads as no value.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "IvraKit/Foundation/DefaultsStore.hpp"
#include "IvraKit/Foundation/NotificationCenter.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

using testing::ScopedEnvironment;
using testing::ScratchFolder;

TEST(DefaultsStore, StoresKeysInOneSortedJsonObject) {
    ScratchFolder scratch;
    // The Velloro folder isn't made here, so the first write has to create it.
    DefaultsStore store(scratch / "Velloro" / "defaults.json");
    EXPECT_EQ(store.string("com.velloro.preferredLanguage"), std::nullopt);
    ASSERT_EQ(store.setString("com.velloro.preferredLanguage", "de"), "");
    ASSERT_EQ(store.setValue("com.velloro.a", json::Value(3)), "");
    std::string text;
    ASSERT_TRUE(readWholeFile(store.file(), 1 << 20, text));
    EXPECT_EQ(text, "{\n  \"com.velloro.a\" : 3,\n  \"com.velloro.preferredLanguage\" : \"de\"\n}\n");
    EXPECT_EQ(store.string("com.velloro.preferredLanguage"), "de");
    EXPECT_EQ(store.string("com.velloro.a"), std::nullopt);  // not a string
    ASSERT_EQ(store.removeValue("com.velloro.a"), "");
    EXPECT_EQ(store.value("com.velloro.a"), std::nullopt);
    EXPECT_EQ(store.string("com.velloro.preferredLanguage"), "de");
}

TEST(DefaultsStore, StandardStoreFollowsXdgConfigHome) {
    ScratchFolder scratch;
    ScopedEnvironment config("XDG_CONFIG_HOME", scratch.path().string());
    // XDG_CONFIG_HOME has to be set before this call, because it decides where the standard store
    // puts its file.
    ASSERT_EQ(DefaultsStore::standard().setString("k", "v"), "");
    EXPECT_TRUE(std::filesystem::exists(scratch / "Velloro" / "defaults.json"));
    EXPECT_EQ(DefaultsStore(scratch / "Velloro" / "defaults.json").string("k"), "v");
}

TEST(DefaultsStore, UnreadableFileIsSetAsideNotDestroyed) {
    ScratchFolder scratch;
    const auto file = scratch.write("defaults.json", "[not an object");
    DefaultsStore store(file);
    EXPECT_EQ(store.value("k"), std::nullopt);
    // Writing succeeds over a file that can't be parsed, but the old bytes must survive under the
    // .corrupt name, where a person can still recover them.
    ASSERT_EQ(store.setString("k", "v"), "");
    EXPECT_EQ(store.string("k"), "v");
    std::string kept;
    ASSERT_TRUE(readWholeFile(scratch / "defaults.json.corrupt", 1 << 20, kept));
    EXPECT_EQ(kept, "[not an object");
}

TEST(DefaultsStore, ConcurrentWritersLoseNoKey) {
    ScratchFolder scratch;
    const auto file = scratch / "defaults.json";
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            // Every thread has a store of its own on the same file, so a lock inside one object
            // wouldn't help. Reading, changing and replacing the file must exclude other stores,
            // or one writer would overwrite another's key; 4 threads with 10 keys each must leave
            // 40.
            DefaultsStore store(file);
            for (int i = 0; i < 10; ++i) store.setValue("key." + std::to_string(t) + "." + std::to_string(i), json::Value(i));
        });
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(DefaultsStore(file).all().size(), 40u);
}

TEST(NotificationCenter, PostsToObserversOfTheNameInOrder) {
    NotificationCenter center;
    std::vector<std::string> calls;
    const auto first = center.addObserver("a", [&](const std::any& object) { calls.push_back("1:" + std::any_cast<std::string>(object)); });
    center.addObserver("b", [&](const std::any&) { calls.push_back("b"); });
    center.addObserver("a", [&](const std::any&) { calls.push_back("2"); });
    center.post("a", std::string("x"));
    // The first observer casts the object to a string, which would throw for the post below that
    // brings none, so it is removed first.
    center.removeObserver(first);
    center.post("a");
    EXPECT_EQ(calls, (std::vector<std::string>{"1:x", "2", "2"}));
}

}  // namespace
}  // namespace ivra
