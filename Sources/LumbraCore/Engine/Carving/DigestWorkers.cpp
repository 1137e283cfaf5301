#include "LumbraCore/Engine/Carving/DigestWorkers.hpp"

#include <exception>
#include <system_error>

#include "IvraKit/Formatting/Sha256Stream.hpp"

namespace lumbra {

void DigestWorkers::Job::run() {
    try {
        ivra::Sha256Stream hash;
        hash.update(bytes, count);
        result.set_value(hash.hexDigest());
    } catch (...) {
        result.set_exception(std::current_exception());
    }
}

std::string DigestWorkers::Pending::take() {
    if (!job_->claimed.exchange(true)) job_->run();
    return future_.get();
}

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
    auto job = std::make_shared<Job>();
    job->bytes = bytes;
    job->count = count;
    Pending pending(job);
    if (threads_.size() < wanted_) {
        try {
            threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            // Without a thread of its own the digest is computed when taken.
            wanted_ = static_cast<unsigned>(threads_.size());
        }
    }
    if (!threads_.empty()) {
        {
            const std::lock_guard<std::mutex> hold(lock_);
            jobs_.push_back(std::move(job));
        }
        queued_.notify_one();
    }
    return pending;
}

void DigestWorkers::work() {
    for (;;) {
        std::shared_ptr<Job> job;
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
