#pragma once
// Finds made on a scanning thread, handed to the main thread in batches: at
// once when `batchSize` are waiting, else at most every `interval`, so a
// scan that finds thousands of files redraws the list a few times, not
// thousands.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "IvraKit/Foundation/Clock.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::app {

class StudioItemBatcher {
public:
    /// Receives each batch on the scanning thread; it posts the batch onward.
    using Deliver = std::function<void(std::vector<RecoverableFileItem> batch)>;

    StudioItemBatcher(std::shared_ptr<ivra::Clock> clock, ivra::Clock::Duration interval, std::size_t batchSize,
                      Deliver deliver)
        : clock_(std::move(clock)), interval_(interval), batchSize_(batchSize), deliver_(std::move(deliver)) {}

    void add(const RecoverableFileItem& item) {
        {
            std::lock_guard lock(bufferLock_);
            pending_.push_back(item);
        }
        flush(false);
    }

    /// Hands over what is waiting; without `force` only when a batch is full or due.
    void flush(bool force) {
        std::vector<RecoverableFileItem> batch;
        {
            std::lock_guard lock(bufferLock_);
            if (pending_.empty()) return;
            if (!force && pending_.size() < batchSize_) {
                std::lock_guard timeLock(flushLock_);
                const auto now = clock_->now();
                if (lastFlush_ && now - *lastFlush_ < interval_) return;
                lastFlush_ = now;
            }
            batch.swap(pending_);
        }
        deliver_(std::move(batch));
    }

private:
    std::shared_ptr<ivra::Clock> clock_;
    ivra::Clock::Duration interval_;
    std::size_t batchSize_;
    Deliver deliver_;
    std::mutex bufferLock_;
    std::vector<RecoverableFileItem> pending_;
    std::mutex flushLock_;
    std::optional<ivra::Clock::TimePoint> lastFlush_;  // none: the distant past
};

}  // namespace lumbra::app
