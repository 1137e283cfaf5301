// A process that ends through exit() while another thread is inside a SHA-256
// (Qt's X11 layer ends the desktop program that way when the X server goes
// away): the digest's algorithm must stay usable until the process is gone.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "IvraKit/Formatting/Sha256Stream.hpp"

namespace ivra {
namespace {

/// In a child process: a thread starts digest after digest; once it is under
/// way the main thread calls exit(). The child's wait status.
int exitWhileAThreadHashes() {
    const pid_t child = fork();
    if (child != 0) {
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) return -1;
        return status;
    }
    static std::atomic<int> digests{0};
    std::thread([] {
        const std::vector<std::uint8_t> block(4096, 0x5A);
        for (;;) {
            // A new stream each time: every start looks the algorithm up again.
            Sha256Stream hash;
            hash.update(block.data(), block.size());
            if (hash.hexDigest().size() != 64) std::_Exit(3);
            digests.fetch_add(1, std::memory_order_relaxed);
        }
    }).detach();
    while (digests.load(std::memory_order_relaxed) < 50) std::this_thread::yield();
    std::exit(0);
}

TEST(Sha256StreamAtExit, ExitWhileAnotherThreadHashesEndsNormally) {
    // The window is short (the crypto library's own clean-up against the last
    // steps of exit): one run in five or so ends badly when the library cleans
    // up at exit, so sixty runs all but never pass by luck.
    constexpr int runs = 60;
    int abnormal = 0;
    std::string firstEnd;
    for (int run = 0; run < runs; ++run) {
        const int status = exitWhileAThreadHashes();
        ASSERT_NE(status, -1) << "no child process";
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
        if (abnormal++ == 0)
            firstEnd = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                           : "status " + std::to_string(WEXITSTATUS(status));
    }
    EXPECT_EQ(abnormal, 0) << abnormal << " of " << runs << " ended abnormally, the first with " << firstEnd;
}

}  // namespace
}  // namespace ivra
