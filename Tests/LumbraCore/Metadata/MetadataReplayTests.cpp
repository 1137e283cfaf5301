// Every fixture, cut at many lengths and with bytes flipped, through both
// entry points: nothing crashes, throws or (under LUMBRA_SANITIZE) leaks or
// reads out of bounds.

#include <gtest/gtest.h>

#include <random>

#include "LumbraCore/Engine/Metadata/CarvedFileMetadataReader.hpp"
#include "MetadataTestSupport.hpp"

namespace lumbra {
namespace {

using metadata_test::Bytes;
using metadata_test::MetadataFixtures;
using Inspector = CarvedFileMetadataInspector;

// The cut lengths: every length of the first bytes, where the headers lie,
// then a geometric spread to the whole file.
std::vector<std::size_t> cutLengths(std::size_t size) {
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length < std::min<std::size_t>(size, 40); length += 3) lengths.push_back(length);
    for (double length = 40; length < static_cast<double>(size); length *= 1.6)
        lengths.push_back(static_cast<std::size_t>(length));
    return lengths;
}

void exercise(const Bytes& data, const std::string& extension) {
    EXPECT_NO_THROW({
        const auto metadata = Inspector::inspect(data, extension);
        (void)metadata.summaryLine();
        (void)Inspector::renderThumbnailPNGData(data, extension, 64);
    });
}

TEST(CarvedFileMetadataReplay, CutAndFlippedFixturesNeitherCrashNorThrow) {
    MetadataFixtures fixtures({"photos", "pdfs", "zips", "databases"},
                              {"convert", "exiftool", "ps2pdf", "zip", "python3", "sqlite3"});
    LUMBRA_REQUIRE_FIXTURES(fixtures);
    std::mt19937 random(19);
    for (const auto& entry : std::filesystem::directory_iterator(fixtures.folder())) {
        const std::string name = entry.path().filename().string();
        const std::string extension = entry.path().extension().string().substr(1);
        const Bytes original = fixtures.bytes(name);
        ASSERT_FALSE(original.empty()) << name;
        for (const std::size_t length : cutLengths(original.size()))
            exercise(Bytes(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length)), extension);
        // Flips in the first KiB hit headers and tables; the rest anywhere.
        for (int flip = 0; flip < 24; ++flip) {
            Bytes damaged = original;
            const std::size_t span = flip < 12 ? std::min<std::size_t>(original.size(), 1024) : original.size();
            for (int byte = 0; byte < 1 + flip % 4; ++byte)
                damaged[random() % span] ^= static_cast<std::uint8_t>(1 + random() % 255);
            exercise(damaged, extension);
        }
    }
}

}  // namespace
}  // namespace lumbra
