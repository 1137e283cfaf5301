#pragma once
// The memory the decoders of the carver's content checks hold: an xz or a
// 7-Zip folder's LZMA dictionary, a Zstandard window, a bzip2 block's
// tables. Several checks run at once (beside the scan, on every core), and a
// crafted or merely large-window card could have each hold hundreds of MiB:
// together they hold at most `decoderMemoryBound`, whatever the card and the
// number of cores. A check reserves what its decoder needs before it creates
// it and gives it back when the decoder is gone; one that cannot get it yet
// waits for the others. It never waits while it holds a reservation (a
// decoder that turns out to need more is dropped, its reservation given
// back, and begun again with the larger one), so the checks never wait on
// each other in a circle. A decoder that alone needs more than the bound is
// not created: its stream is left unchecked, never cut or graded for it.
// Waiting changes when a check answers, never what it answers.
//
// The decoders take their large blocks (a dictionary, a bzip2 block's
// tables) through `allocate` and `deallocate`. A large block a decoder frees
// is kept for the next decoder that asks for one of its size, instead of
// being handed back to the system: unmapping a dictionary after each small
// file makes every core flush its page tables, which on a card of small xz
// files costs more than decoding them. What is kept counts within the bound
// beside what is reserved, and is handed back to the system as soon as a
// reservation would otherwise wait for it.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace lumbra {

class DecoderMemory {
public:
    /// What the decoders of all checks running at once hold together, at most.
    static constexpr std::uint64_t decoderMemoryBound = std::uint64_t{256} << 20;

    /// A reservation, given back when it goes.
    class Held {
    public:
        Held() = default;
        Held(Held&& other) noexcept : bytes_(other.bytes_) { other.bytes_ = 0; }
        Held& operator=(Held&& other) noexcept;
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { release(); }
        std::uint64_t bytes() const { return bytes_; }
        void release();

    private:
        friend class DecoderMemory;
        explicit Held(std::uint64_t bytes) : bytes_(bytes) {}
        std::uint64_t bytes_ = 0;
    };

    /// `bytes` for a decoder, once the others leave room for them (waiting
    /// until they do); nullopt when `bytes` alone exceed the bound.
    static std::optional<Held> reserve(std::uint64_t bytes);

    /// A block of `bytes` for a decoder, aligned as malloc's; nullptr when
    /// there is no memory. Freed only by `deallocate`. A decoder asks for its
    /// blocks within its reservation: a kept block handed out counts there.
    static void* allocate(std::size_t bytes);
    static void deallocate(void* block);

    /// What the decoders' reservations hold now (kept blocks apart), what is
    /// kept for the next decoders, and the most both held at once since the
    /// last `resetMostHeld`: the bound seen from outside.
    static std::uint64_t heldNow();
    static std::uint64_t keptNow();
    static std::uint64_t mostHeld();
    static void resetMostHeld();
};

}  // namespace lumbra
