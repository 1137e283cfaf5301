/*
 * Checks that the two modes of a dispatcher's scan for possible header positions agree. A helper
 * walks a window and gathers each position the dispatcher stops at, and the test compares the
 * lists from both modes over one salted buffer, once per category choice. Only equality and a
 * minimum hit count are checked, not which positions are right.
 */
#include <gtest/gtest.h>

#include "CarvingTestSupport.hpp"
#include "LumbraCore/Engine/Carving/SignatureDispatch.hpp"

namespace lumbra {
namespace {

using namespace carving_test;
using SignatureDispatch::Dispatcher;

// Every position the exact two-byte test lets through, walking as the scan does.
std::vector<std::int64_t> candidates(const Dispatcher& dispatcher, const Bytes& window, std::int64_t limit) {
    std::vector<std::int64_t> found;
    // Any result at or past the limit ends the walk; the increment steps past a hit, which would
    // otherwise be found again.
    for (std::int64_t i = 0; (i = dispatcher.nextCandidate(window.data(), i, limit)) < limit; ++i) found.push_back(i);
    return found;
}

TEST(SignatureDispatch, VectorAndPortablePrefiltersAgree) {
    // Random bytes salted with every lead pair, zero runs of all lengths and
    // headers at the very end, under several category choices.
    Bytes window = randomBytes(1 << 20, 11);
    const std::uint8_t pairs[][2] = {{0x00, 0x00}, {0x1A, 0x45}, {0x1F, 0x8B}, {0x21, 0x42}, {0x25, 0x50},
                                     {0x28, 0xB5}, {0x30, 0x26}, {0x37, 0x7A}, {0x38, 0x42}, {0x42, 0x4D},
                                     {0x42, 0x5A}, {0x42, 0x4C}, {0x46, 0x55}, {0x46, 0x4F}, {0x47, 0x49},
                                     {0x49, 0x49}, {0x49, 0x44}, {0x4D, 0x54}, {0x4D, 0x53}, {0x4D, 0x4D},
                                     {0x4F, 0x67}, {0x50, 0x4B}, {0x52, 0x49}, {0x52, 0x61}, {0x53, 0x51},
                                     {0x62, 0x70}, {0x66, 0x74}, {0x66, 0x4C}, {0x66, 0x69}, {0x69, 0x63},
                                     {0x77, 0x4F}, {0x7B, 0x5C}, {0x89, 0x50}, {0xD0, 0xCF}, {0xFD, 0x37},
                                     {0xFF, 0xD8}, {0x42, 0x42}, {0x00, 0x0C}};
    for (std::size_t k = 0; k < 5000; ++k) {
        const auto& pair = pairs[k % std::size(pairs)];
        // The step shares no factor with the modulus, so no start repeats: k = 132 gives 1045308,
        // and k = 133 wraps to 4653.
        const std::size_t at = (k * 7919) % (window.size() - 2);
        window[at] = pair[0];
        window[at + 1] = pair[1];
    }
    // Runs come after the salting, which could otherwise break them up.
    for (std::size_t run = 1; run < 64; ++run) std::fill_n(window.begin() + 4096 * run, run, 0);
    std::fill_n(window.begin() + 500000, 30000, 0);
    window[500000 + 29997] = 0x0C;  // a jp2-like tail on a long zero run
    window[window.size() - 2] = 0xFF;
    window[window.size() - 1] = 0xD8;
    // Padding added last keeps FF D8 at the final two scanned positions, while a two-byte read at
    // limit - 1 stays inside the buffer.
    window.resize(window.size() + 32, 0);
    const auto limit = static_cast<std::int64_t>(window.size() - 32);

    const std::vector<std::set<RescueFileCategory>> choices = {
        everyCategory(), {}, {RescueFileCategory::photo}, {RescueFileCategory::document}, {RescueFileCategory::audio}};
    for (const auto& categories : choices) {
        const auto portable = candidates(Dispatcher(categories, false), window, limit);
        const auto vector = candidates(Dispatcher(categories, true), window, limit);
        EXPECT_EQ(portable, vector) << categories.size();
        if (!categories.empty()) {
            // Two empty lists would also compare equal, so real hits are required.
            EXPECT_GT(portable.size(), 100u);
        }
    }
    EXPECT_TRUE(candidates(Dispatcher({}, true), window, limit).empty());
}

}  // namespace
}  // namespace lumbra
