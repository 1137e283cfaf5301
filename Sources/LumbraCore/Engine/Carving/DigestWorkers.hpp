#pragma once
// A few threads that compute SHA-256 digests of bytes in memory, so that the
// carving scan goes on reading and matching while the items it found are
// hashed: hashing a card full of archives would otherwise cost more than
// reading it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumbra {

class DigestWorkers {
    struct Job {
        const std::uint8_t* bytes = nullptr;
        std::size_t count = 0;
        std::atomic<bool> claimed{false};
        std::promise<std::string> result;
        void run();
    };

public:
    /// One digest asked for.
    class Pending {
    public:
        Pending() = default;
        bool valid() const { return job_ != nullptr; }
        /// The hex digest; computed here when no thread has begun it yet, so
        /// that waiting never costs more than hashing.
        std::string take();

    private:
        friend class DigestWorkers;
        explicit Pending(std::shared_ptr<Job> job) : job_(std::move(job)), future_(job_->result.get_future()) {}
        std::shared_ptr<Job> job_;
        std::future<std::string> future_;
    };

    /// At most `threads` threads, started as digests are asked for.
    explicit DigestWorkers(unsigned threads);
    /// Waits for the digests being computed; those not yet begun are dropped.
    ~DigestWorkers();
    DigestWorkers(const DigestWorkers&) = delete;
    DigestWorkers& operator=(const DigestWorkers&) = delete;

    /// The SHA-256 of `count` bytes at `bytes`, which must stay in place until
    /// it is taken (or this object is gone).
    Pending digest(const std::uint8_t* bytes, std::size_t count);

private:
    void work();

    unsigned wanted_;
    std::mutex lock_;
    std::condition_variable queued_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lumbra
