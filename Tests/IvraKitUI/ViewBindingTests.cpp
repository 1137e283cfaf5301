// The view binding: posts from other threads run in the event loop in order, bursts of
// announcements fold into one re-read that sees the stored values, and a typed field keeps its cursor.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IvraKit/Foundation/Published.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Binding/IvraViewBinding.hpp"

namespace ivra::ui {
namespace {

// Checks that work is put off until the event loop runs: posts and announced changes are only
// recorded at first, and processEvents then delivers them. The queue is fed from a worker thread,
// while the bindings watch published values on the main one and call a reread closure. The last
// test covers the text field helper alone.
TEST(QtMainQueue, RunsPostsFromAnyThreadOnTheMainThreadInOrder) {
    QtMainQueue queue;
    EXPECT_TRUE(queue.isMainThread());
    std::vector<int> seen;
    bool allOnMain = true;
    std::thread worker([&] {
        EXPECT_FALSE(queue.isMainThread());
        for (int i = 0; i < 50; ++i) queue.post([&, i] {
            allOnMain = allOnMain && queue.isMainThread();
            seen.push_back(i);
        });
    });
    // After the join all 50 posts are queued, and only the main thread touches the list, so it
    // needs no lock.
    worker.join();
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(allOnMain);
}

TEST(ViewBinding, FoldsABurstIntoOneRereadThatSeesTheStoredValues) {
    ChangeSignal changed;
    Published<int> count{changed, 0};
    Published<std::string> name{changed, ""};
    QObject owner;
    std::vector<std::pair<int, std::string>> reads;
    ViewBinding binding(&owner, [&] { reads.emplace_back(count.get(), name.get()); });
    binding.observe(changed);

    count = 1;
    name = "a";
    count = 2;
    EXPECT_TRUE(reads.empty()) << "nothing is read while the store is announcing";
    QCoreApplication::processEvents();
    // Three announcements give one read of 2 and "a"; the value 1 is never seen.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0], std::make_pair(2, std::string("a")));

    name = "b";
    QCoreApplication::processEvents();
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].second, "b");
}

TEST(ViewBinding, NoRereadAfterTheBindingOrItsOwnerIsGone) {
    Published<int> field{0};
    int reads = 0;
    {
        QObject owner;
        auto binding = std::make_unique<ViewBinding>(&owner, [&] { ++reads; });
        binding->observe(field);
        field = 1;
        // Destroyed with a change still pending, which must be dropped.
        binding.reset();
    }
    {
        auto owner = std::make_unique<QObject>();
        ViewBinding binding(owner.get(), [&] { ++reads; });
        binding.observe(field);
        field = 2;
        // Here the owner goes first, while the binding is still alive.
        owner.reset();
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(reads, 0);
}

TEST(ViewBinding, AFieldIsWrittenOnlyWhenItsTextDiffers) {
    QLineEdit field;
    field.setText("/media/disk.img");
    field.setCursorPosition(3);
    setTextIfDifferent(&field, "/media/disk.img");
    // QLineEdit::setText moves the cursor to the end even for equal text, so position 3 shows
    // nothing was written.
    EXPECT_EQ(field.cursorPosition(), 3);
    setTextIfDifferent(&field, "/media/other.img");
    EXPECT_EQ(field.text(), "/media/other.img");
}

}  // namespace
}  // namespace ivra::ui
