#include "LumbraCore/Engine/Carving/DecoderMemory.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace lumbra {

namespace {

struct Ledger {
    std::mutex lock;
    std::condition_variable freed;
    std::uint64_t held = 0;
    std::uint64_t most = 0;
};

Ledger& ledger() {
    static Ledger shared;
    return shared;
}

}  // namespace

DecoderMemory::Held& DecoderMemory::Held::operator=(Held&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = other.bytes_;
        other.bytes_ = 0;
    }
    return *this;
}

void DecoderMemory::Held::release() {
    if (bytes_ == 0) return;
    Ledger& books = ledger();
    {
        const std::lock_guard<std::mutex> hold(books.lock);
        books.held -= bytes_;
    }
    bytes_ = 0;
    books.freed.notify_all();
}

std::optional<DecoderMemory::Held> DecoderMemory::reserve(std::uint64_t bytes) {
    if (bytes > decoderMemoryBound) return std::nullopt;
    if (bytes == 0) return Held{};
    Ledger& books = ledger();
    std::unique_lock<std::mutex> hold(books.lock);
    books.freed.wait(hold, [&] { return books.held <= decoderMemoryBound - bytes; });
    books.held += bytes;
    books.most = std::max(books.most, books.held);
    return Held(bytes);
}

std::uint64_t DecoderMemory::heldNow() {
    const std::lock_guard<std::mutex> hold(ledger().lock);
    return ledger().held;
}

std::uint64_t DecoderMemory::mostHeld() {
    const std::lock_guard<std::mutex> hold(ledger().lock);
    return ledger().most;
}

void DecoderMemory::resetMostHeld() {
    const std::lock_guard<std::mutex> hold(ledger().lock);
    ledger().most = ledger().held;
}

}  // namespace lumbra
