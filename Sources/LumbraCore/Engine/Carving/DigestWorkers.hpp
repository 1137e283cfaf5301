#pragma once
// A few threads beside the carving scan: they compute the SHA-256 digests of
// the items it found and run the content checks of their rules (decoding a
// photo's scans, say), so that the scan goes on reading and matching.
// Hashing a card full of archives, or decoding a card full of photos, would
// otherwise cost more than reading it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumbra {

class DigestWorkers {
    struct Task {
        std::atomic<bool> claimed{false};
        virtual ~Task() = default;
        virtual void run() = 0;
    };
    template <class T>
    struct Job final : Task {
        std::function<T()> work;
        std::promise<T> result;
        void run() override {
            try {
                result.set_value(work());
            } catch (...) {
                result.set_exception(std::current_exception());
            }
        }
    };

public:
    /// Work asked for.
    template <class T>
    class Promised {
    public:
        Promised() = default;
        bool valid() const { return job_ != nullptr; }
        /// The result; computed here when no thread has begun it yet, so that
        /// waiting never costs more than doing the work.
        T take() {
            if (!job_->claimed.exchange(true)) job_->run();
            T value = future_.get();
            job_.reset();
            return value;
        }
        /// Whether a thread has finished it.
        bool ready() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
        /// Given up: no thread begins it from now on, and one that has begun
        /// it is waited for (it may read bytes its caller is about to reuse).
        void drop() {
            if (!job_) return;
            if (job_->claimed.exchange(true)) future_.wait();
            job_.reset();
        }

    private:
        friend class DigestWorkers;
        explicit Promised(std::shared_ptr<Job<T>> job) : job_(std::move(job)), future_(job_->result.get_future()) {}
        std::shared_ptr<Job<T>> job_;
        std::future<T> future_;
    };
    /// One digest asked for.
    using Pending = Promised<std::string>;

    /// At most `threads` threads, started as work is asked for.
    explicit DigestWorkers(unsigned threads);
    /// Waits for the work being done; what no thread has begun is dropped.
    ~DigestWorkers();
    DigestWorkers(const DigestWorkers&) = delete;
    DigestWorkers& operator=(const DigestWorkers&) = delete;

    /// The SHA-256 of `count` bytes at `bytes`, which must stay in place until
    /// it is taken or dropped (or this object is gone).
    Pending digest(const std::uint8_t* bytes, std::size_t count);

    /// `work` on one of the threads, or where it is taken.
    template <class T>
    Promised<T> run(std::function<T()> work) {
        auto job = std::make_shared<Job<T>>();
        job->work = std::move(work);
        Promised<T> promised(job);
        queue(std::move(job));
        return promised;
    }

    /// The threads it may run.
    unsigned threads() const { return wanted_; }

    /// Runs here, oldest first, the work queued that no thread has begun,
    /// until none is left: for a caller with nothing else to do, whose core
    /// would otherwise wait for the threads.
    void runQueuedHere() {
        while (runQueued()) {
        }
    }
    /// Runs here, oldest first, the work queued that no thread has begun,
    /// until `done` or none is left: for a caller that must wait for work a
    /// thread has begun, whose core would otherwise wait meanwhile.
    template <class Done>
    void runQueuedUntil(const Done& done) {
        while (!done() && runQueued()) {
        }
    }

private:
    void queue(std::shared_ptr<Task> job);
    /// Runs the oldest work queued that no thread has begun, here; false when there is none.
    bool runQueued();
    void work();

    unsigned wanted_;
    std::mutex lock_;
    std::condition_variable queued_;
    std::deque<std::shared_ptr<Task>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace lumbra
