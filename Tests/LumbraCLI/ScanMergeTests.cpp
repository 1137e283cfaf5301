// The scan command's merge of what the file-system scanners and the carver
// find, and a recovery in which an item cannot be written.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <random>
#include <set>
#include <sstream>

#include "LumbraCLI/CliSupport.hpp"
#include "LumbraCLI/Dispatcher.hpp"
#include "LumbraCore/Imaging/RawToolSupport.hpp"

namespace {

using lumbra::testing::haveProgram;
using lumbra::testing::runProgram;
using lumbra::testing::ScratchFolder;

using lumbra::cli::testing::CliOutcome;
using lumbra::cli::testing::invoke;

// A FAT32 volume from which a JPEG was deleted: the FAT scanner finds it by
// its entry, the carver by its signature.
std::string fatImageWithADeletedPhoto(const ScratchFolder& folder) {
    const std::string image = folder.file("fat32.img");
    const std::string photo = std::string(LUMBRA_TEST_DATA_DIR) + "/carving/photo.jpg";
    EXPECT_EQ(runProgram({"mkfs.fat", "-F", "32", "-C", image, "40000"}).exitCode, 0);
    const std::map<std::string, std::string> quiet = {{"MTOOLS_SKIP_CHECK", "1"}};
    EXPECT_EQ(runProgram({"mcopy", "-i", image, photo, "::/holiday.jpg"}, quiet).exitCode, 0);
    EXPECT_EQ(runProgram({"mdel", "-i", image, "::/holiday.jpg"}, quiet).exitCode, 0);
    return image;
}

TEST(ScanMerge, AFileFoundByAScannerAndTheCarverIsListedOnceUnderItsName) {
    if (!haveProgram("mkfs.fat") || !haveProgram("mcopy")) GTEST_SKIP() << "dosfstools or mtools missing";
    ScratchFolder folder;
    const std::string image = fatImageWithADeletedPhoto(folder);
    const auto digest = lumbra::testing::referenceSha256(std::string(LUMBRA_TEST_DATA_DIR) + "/carving/photo.jpg");
    ASSERT_TRUE(digest);

    const CliOutcome json = invoke({"scan", image, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<nlohmann::json> photos;
    for (const auto& item : nlohmann::json::parse(json.out))
        if (item["sha256"] == *digest) photos.push_back(item);
    ASSERT_EQ(photos.size(), 1u) << json.out;
    // The scanners come first, so the named entry (its first letter lost to the deletion mark) is kept.
    EXPECT_EQ(photos[0]["displayName"], "_oliday.jpg");
    EXPECT_EQ(photos[0]["sourceKind"], "rawCarve");
    EXPECT_NE(photos[0]["notes"].get<std::string>().find("FAT"), std::string::npos) << photos[0]["notes"];
}

TEST(ScanMerge, ARecoveryWithAnItemThatCannotBeWrittenSaysWhichAndEndsWithOne) {
    if (!haveProgram("mkfs.fat") || !haveProgram("mcopy")) GTEST_SKIP() << "dosfstools or mtools missing";
    ScratchFolder folder;
    const std::string image = fatImageWithADeletedPhoto(folder);
    // A file where the photo category's folder belongs: the photo cannot be written.
    const std::string out = folder.file("recovered");
    std::filesystem::create_directories(out);
    lumbra::testing::writeFile(out + "/Photos", "in the way");

    const CliOutcome recovered = invoke({"scan", image, "--out", out});
    EXPECT_EQ(recovered.status, 1);
    EXPECT_EQ(recovered.out.rfind("Recovered ", 0), 0u) << recovered.out;
    EXPECT_NE(recovered.err.find("oliday.jpg"), std::string::npos) << recovered.err;
    EXPECT_EQ(lumbra::testing::readFile(out + "/Photos"), "in the way");
    EXPECT_TRUE(std::filesystem::exists(out + "/Lumbra-Manifest.csv"));
}

// Two stored archives made by zip with the same 4.5 MiB first member, then
// a.txt in one and b.txt in the other: their fingerprints (the first 4 MiB)
// match, their lengths too, but they are two files, and both are listed.
TEST(ScanMerge, ArchivesThatShareOnlyTheirFirst4MiBAreBothListed) {
    if (!haveProgram("zip")) GTEST_SKIP() << "zip makes the test archives";
    ScratchFolder folder;
    std::string large(4'718'592, '\0');
    std::mt19937 random(21);
    for (auto& byte : large) byte = static_cast<char>(random() & 0xFF);
    lumbra::testing::writeFile(folder.file("large.bin"), large);
    std::string card(1'048'576, '\0');
    std::vector<std::size_t> offsets;
    for (const std::string member : {"a.txt", "b.txt"}) {
        lumbra::testing::writeFile(folder.file(member), "the note of " + member + "\n");
        const std::string archive = folder.file(member + ".zip");
        ASSERT_EQ(runProgram({"zip", "-q", "-0", "-X", "-j", archive, folder.file("large.bin"), folder.file(member)})
                      .exitCode,
                  0);
        offsets.push_back(card.size());
        card += lumbra::testing::readFile(archive);
        card.resize(card.size() + 65'536, '\0');
    }
    lumbra::testing::writeFile(folder.file("card.img"), card);

    const CliOutcome json = invoke({"scan", folder.file("card.img"), "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::vector<std::size_t> listed;
    std::set<std::string> digests;
    for (const auto& item : nlohmann::json::parse(json.out)) {
        listed.push_back(item["byteOffset"].get<std::size_t>());
        digests.insert(item["sha256"].get<std::string>());
    }
    EXPECT_EQ(listed, offsets) << json.out;
    EXPECT_EQ(digests.size(), 1u) << "the archives were to share their fingerprint";
}

}  // namespace
