#pragma once
// Small helpers shared by the carving and recovery tests.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"
#include "LumbraCore/Models/RecoverableFileItem.hpp"

namespace lumbra::carving_test {

using Bytes = std::vector<std::uint8_t>;

/// A fresh folder under the system temporary folder, removed with its contents.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "lumbra-carve-XXXXXX").string();
        path_ = mkdtemp(pattern.data());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::filesystem::path& path) {
    const Bytes bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

/// Deterministic filler that is not all zeros.
inline Bytes randomBytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; i += 4) {
        const std::uint32_t value = generator();
        for (std::size_t k = 0; k < 4 && i + k < count; ++k) bytes[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    return bytes;
}

/// Deterministic filler as text, a byte from each draw, for tests that build
/// their cards as strings.
inline std::string noise(std::size_t count, unsigned seed) {
    std::string bytes(count, '\0');
    std::mt19937 random(seed);
    for (auto& byte : bytes) byte = static_cast<char>(random() & 0xFF);
    return bytes;
}

inline void place(Bytes& image, std::size_t offset, const Bytes& bytes) {
    if (image.size() < offset + bytes.size()) image.resize(offset + bytes.size());
    std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
}

inline Bytes text(std::string_view value) { return Bytes(value.begin(), value.end()); }

/// The digest the coreutils tool prints for a file, as an outside reference.
inline std::string sha256sumOf(const std::filesystem::path& path) {
    const std::string command = "sha256sum '" + path.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    char digest[65] = {};
    const std::size_t got = fread(digest, 1, 64, pipe);
    pclose(pipe);
    return std::string(digest, got);
}

inline const std::set<RescueFileCategory>& everyCategory() {
    static const std::set<RescueFileCategory> all(allRescueFileCategories.begin(), allRescueFileCategories.end());
    return all;
}

/// Writes `image` as a card at `imagePath` and carves it with every category
/// on: the items by where they start.
inline std::map<std::uint64_t, RecoverableFileItem> carveByOffset(const std::filesystem::path& imagePath,
                                                                   const Bytes& image) {
    writeFile(imagePath, image);
    std::map<std::uint64_t, RecoverableFileItem> byOffset;
    for (RecoverableFileItem& item : FileCarvingEngine().scan(imagePath.string(), std::nullopt, 0, std::nullopt,
                                                              everyCategory(), true, 64, false))
        byOffset.emplace(item.byteOffset, std::move(item));
    return byOffset;
}

// An item of raw carved bytes at `offset`, as the scan lists one, for the recovery runs to copy.
inline RecoverableFileItem rawCarvedItem(const std::filesystem::path& source, std::string name, std::uint64_t offset,
                                         std::int64_t length, RescueFileCategory category,
                                         RescueIntegrity integrity = RescueIntegrity::excellent) {
    RecoverableFileItem item;
    item.id = Uuid::random();
    item.displayName = std::move(name);
    item.category = category;
    item.sourceKind = RescueSourceKind::rawCarve;
    item.sourcePath = source.string();
    item.byteOffset = offset;
    item.byteLength = length;
    item.integrity = integrity;
    return item;
}

/// A file cut at `cutAt` and another of `nextSize` bytes at `nextAt` after it:
/// the cut one is listed Partial and ends no later than the next one, which is
/// listed whole and Excellent.
inline void expectCutThenWhole(const std::map<std::uint64_t, RecoverableFileItem>& byOffset, std::uint64_t cutAt,
                               std::uint64_t nextAt, std::size_t nextSize) {
    const auto cut = byOffset.find(cutAt);
    if (cut == byOffset.end()) {
        ADD_FAILURE() << "the cut file is not listed at " << cutAt;
    } else {
        EXPECT_EQ(cut->second.integrity, RescueIntegrity::partial) << cut->second.byteLength << " bytes";
        EXPECT_LE(cutAt + static_cast<std::uint64_t>(cut->second.byteLength), nextAt) << "the cut file runs into the next";
    }
    const auto next = byOffset.find(nextAt);
    if (next == byOffset.end()) {
        ADD_FAILURE() << "the file after it is not listed at " << nextAt;
        return;
    }
    EXPECT_EQ(next->second.integrity, RescueIntegrity::excellent);
    EXPECT_EQ(next->second.byteLength, static_cast<std::int64_t>(nextSize));
}

}  // namespace lumbra::carving_test
