// The checked arithmetic the end rules apply to numbers read from a card: a
// sum, a product or a range that would wrap, or a negative value where none
// can be, is refused, at the very edge of each type.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "LumbraCore/Engine/CheckedArithmetic.hpp"

namespace lumbra {
namespace {

constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
constexpr std::int64_t mostSigned = std::numeric_limits<std::int64_t>::max();

TEST(CheckedArithmetic, SumsAndProductsThatWrapAreRefused) {
    // Two counts of a PDF's cross-reference subsections that wrap to 1.
    EXPECT_FALSE(checked::add(std::uint64_t{9999999999999999999u}, std::uint64_t{8446744073709551618u}));
    EXPECT_EQ(checked::add(most - 1, 1u), most);
    EXPECT_FALSE(checked::add(most, 1u));
    EXPECT_FALSE(checked::add(mostSigned, 1));
    // Signed and unsigned together: the exact sum, or none where the type cannot hold it.
    EXPECT_EQ(checked::add(std::int64_t{-1}, std::uint64_t{1}), std::uint64_t{0});
    EXPECT_FALSE(checked::add(std::int64_t{-2}, std::uint64_t{1}));
    // A result type narrower than the operands.
    EXPECT_EQ(checked::add<std::uint32_t>(std::uint64_t{0xFFFF'FFFE}, 1), 0xFFFF'FFFFu);
    EXPECT_FALSE(checked::add<std::uint32_t>(std::uint64_t{0xFFFF'FFFF}, 1));
    EXPECT_FALSE(checked::add<std::uint32_t>(std::uint64_t{1} << 32, 0));
    EXPECT_EQ(checked::multiply(std::uint64_t{1} << 31, std::uint64_t{1} << 32), std::uint64_t{1} << 63);
    EXPECT_FALSE(checked::multiply(std::uint64_t{1} << 32, std::uint64_t{1} << 32));
    EXPECT_FALSE(checked::multiply(std::int64_t{1} << 62, 2));
    EXPECT_FALSE(checked::multiply(std::int64_t{-1}, std::uint64_t{1}));
}

TEST(CheckedArithmetic, ARangeFitsOnlyWhenItsEndIsInside) {
    struct Row {
        const char* name;
        std::int64_t offset, count, size;
        bool fits;
    };
    const Row rows[] = {
        {"ends at the size", 4, 4, 8, true},
        {"one byte past", 5, 4, 8, false},
        {"empty at the end", 8, 0, 8, true},
        {"starts past the end", 9, 0, 8, false},
        {"negative offset", -1, 2, 8, false},
        {"negative count", 8, -4, 8, false},
        {"count longer than what is left", 4096, 262144, 8192, false},
        {"sum past 2^63", mostSigned, mostSigned, mostSigned, false},
    };
    for (const Row& row : rows) EXPECT_EQ(checked::fitsWithin(row.offset, row.count, row.size), row.fits) << row.name;
    // Unsigned operands whose sum wraps past 2^64 to a small number.
    EXPECT_FALSE(checked::fitsWithin(most, std::uint64_t{2}, std::uint64_t{8}));
    EXPECT_TRUE(checked::fitsWithin(most - 1, std::uint64_t{1}, most));
}

}  // namespace
}  // namespace lumbra
