#include "LumbraCore/Engine/Carving/DigestWorkers.hpp"

#include <malloc.h>

#include <mutex>
#include <system_error>

#include "IvraKit/Formatting/Sha256Stream.hpp"

namespace lumbra {

namespace {

// The checks allocate and free buffers of a few hundred KiB on every worker
// (a photo's block masks, a scan's reads, a photo's bytes kept beside its
// check). The C library would map each one anew and give it back when freed,
// and in a process of several threads every unmapping interrupts them all
// to flush their address translations: checking a card of progressive photos
// beside the scan took half as much processor time again as in line. Blocks
// up to 4 MiB come from the heap instead, and up to 32 MiB of free memory
// stays with it. Set once, for the whole process, when workers first start.
void keepCheckBuffersOnTheHeap() {
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
        mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
    });
}

}  // namespace

DigestWorkers::DigestWorkers(unsigned threads) : wanted_(threads) { keepCheckBuffersOnTheHeap(); }

DigestWorkers::~DigestWorkers() {
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        jobs_.clear();
    }
    queued_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

DigestWorkers::Pending DigestWorkers::digest(const std::uint8_t* bytes, std::size_t count) {
    return run<std::string>([bytes, count] {
        ivra::Sha256Stream hash;
        hash.update(bytes, count);
        return hash.hexDigest();
    });
}

void DigestWorkers::queue(std::shared_ptr<Task> job) {
    if (threads_.size() < wanted_) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Without a thread of its own the work is done when taken.
            wanted_ = static_cast<unsigned>(threads_.size());
        }
    }
    if (threads_.empty()) return;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        jobs_.push_back(std::move(job));
    }
    queued_.notify_one();
}

bool DigestWorkers::runQueued() {
    for (;;) {
        std::shared_ptr<Task> job;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            if (jobs_.empty()) return false;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (!job->claimed.exchange(true)) {
            job->run();
            return true;
        }
    }
}

void DigestWorkers::work() {
    for (;;) {
        std::shared_ptr<Task> job;
        {
            std::unique_lock<std::mutex> hold(lock_);
            queued_.wait(hold, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        if (!job->claimed.exchange(true)) job->run();
    }
}

}  // namespace lumbra
