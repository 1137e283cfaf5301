#include "LumbraCore/Engine/Carving/DigestWorkers.hpp"

#include <system_error>

#include "IvraKit/Formatting/Sha256Stream.hpp"

namespace lumbra {

DigestWorkers::DigestWorkers(unsigned threads) : wanted_(threads) {}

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
