#include "LumbraCore/Engine/Carving/DecoderMemory.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace lumbra {

namespace {

// Blocks from this size on are kept when freed: a dictionary or a bzip2
// block's tables, never a decoder's small state.
constexpr std::size_t keptBlockLeast = std::size_t{1} << 20;
// At most this many are kept, one for each check that may run at once. A
// kept block goes only to a request of its very size (the dictionary of one
// xz preset, the tables of one bzip2 level), so that what a decoder holds is
// what its reservation counted.
constexpr std::size_t keptBlocksMost = 16;

// Each block carries its size ahead of what the decoder gets, in a header
// that keeps malloc's alignment.
constexpr std::size_t blockHeader = alignof(std::max_align_t);

struct KeptBlock {
    void* start;  // the header's
    std::size_t bytes;
};

struct Ledger {
    std::mutex lock;
    std::condition_variable freed;
    std::uint64_t held = 0;  // reserved
    std::uint64_t kept = 0;  // in `blocks`
    std::uint64_t most = 0;  // of held + kept
    std::vector<KeptBlock> blocks;
};

// Never destroyed: a check may still hand back its blocks while the program
// ends, and what is kept stays reachable until then.
Ledger& ledger() {
    static auto* shared = new Ledger;
    return *shared;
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
    std::vector<KeptBlock> givenBack;
    std::unique_lock<std::mutex> hold(books.lock);
    for (;;) {
        // Kept blocks go before anyone waits for them, the oldest first.
        while (books.held + books.kept > decoderMemoryBound - bytes && !books.blocks.empty()) {
            givenBack.push_back(books.blocks.front());
            books.kept -= books.blocks.front().bytes;
            books.blocks.erase(books.blocks.begin());
        }
        if (books.held + books.kept <= decoderMemoryBound - bytes) break;
        books.freed.wait(hold);
    }
    books.held += bytes;
    books.most = std::max(books.most, books.held + books.kept);
    hold.unlock();
    for (const KeptBlock& block : givenBack) std::free(block.start);
    return Held(bytes);
}

void* DecoderMemory::allocate(std::size_t bytes) {
    if (bytes >= keptBlockLeast) {
        Ledger& books = ledger();
        const std::lock_guard<std::mutex> hold(books.lock);
        const auto fits = std::find_if(books.blocks.begin(), books.blocks.end(), [&](const KeptBlock& block) {
            return block.bytes == bytes;
        });
        if (fits != books.blocks.end()) {
            // Counted from now on in the reservation of the decoder it goes to.
            void* start = fits->start;
            books.kept -= fits->bytes;
            books.blocks.erase(fits);
            books.freed.notify_all();
            return static_cast<char*>(start) + blockHeader;
        }
    }
    if (bytes > SIZE_MAX - blockHeader) return nullptr;
    void* start = std::malloc(bytes + blockHeader);
    if (start == nullptr) return nullptr;
    *static_cast<std::size_t*>(start) = bytes;
    return static_cast<char*>(start) + blockHeader;
}

void DecoderMemory::deallocate(void* block) {
    if (block == nullptr) return;
    void* start = static_cast<char*>(block) - blockHeader;
    const std::size_t bytes = *static_cast<const std::size_t*>(start);
    if (bytes >= keptBlockLeast) {
        Ledger& books = ledger();
        const std::lock_guard<std::mutex> hold(books.lock);
        if (books.blocks.size() < keptBlocksMost && books.held + books.kept <= decoderMemoryBound - bytes) {
            books.blocks.push_back({start, bytes});
            books.kept += bytes;
            books.most = std::max(books.most, books.held + books.kept);
            return;
        }
    }
    std::free(start);
}

std::uint64_t DecoderMemory::heldNow() {
    const std::lock_guard<std::mutex> hold(ledger().lock);
    return ledger().held;
}

std::uint64_t DecoderMemory::keptNow() {
    const std::lock_guard<std::mutex> hold(ledger().lock);
    return ledger().kept;
}

std::uint64_t DecoderMemory::mostHeld() {
    const std::lock_guard<std::mutex> hold(ledger().lock);
    return ledger().most;
}

void DecoderMemory::resetMostHeld() {
    const std::lock_guard<std::mutex> hold(ledger().lock);
    ledger().most = ledger().held + ledger().kept;
}

}  // namespace lumbra
