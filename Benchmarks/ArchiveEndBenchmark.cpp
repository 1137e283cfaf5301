// The carver over archives, each beside random bytes of the same size:
// - a 2 GiB card holding 2,000 DOCX and ZIP files of about 1 MiB (stored
//   members of random bytes), which should scan within 1.5x the time of the
//   random card;
// - one ZIP local header before 32 MiB of 22-byte end records whose
//   directories lead nowhere, which costs one search of the archive's reach;
// - 419 small stored ZIPs back to back, whole, with their last 200 bytes
//   (directory and end record) overwritten, or with a last member that is an
//   empty file and the last 200 bytes overwritten into its header, which
//   should all cost about the same: the walk over the members ends an archive
//   whose end is gone.
//
// The 2 GiB cards are made once into the build tree (bench-data/) and reused
// by later runs; LUMBRA_ARCHIVE_BENCH_DIR puts them elsewhere.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "BenchmarkSupport.hpp"
#include "LumbraCore/Engine/Carving/FileCarvingEngine.hpp"

namespace {

namespace fs = std::filesystem;
using lumbra::FileCarvingEngine;
using lumbra::RescueFileCategory;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t MiB = 1ULL << 20;
constexpr std::uint64_t cardBytes = 2048 * MiB;
constexpr int archiveCount = 2000;

struct xorshift {
    std::uint64_t state;
    std::uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    void fill(std::uint8_t* into, std::size_t count) {
        std::size_t i = 0;
        for (; i + 8 <= count; i += 8) {
            const std::uint64_t value = next();
            std::memcpy(into + i, &value, 8);
        }
        for (; i < count; ++i) into[i] = static_cast<std::uint8_t>(next());
    }
};

std::uint32_t crc32(const std::uint8_t* data, std::size_t count) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> entries{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

void put16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
void put32(Bytes& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// A ZIP of stored members, as `zip -0` writes one.
Bytes storedZip(const std::vector<std::pair<std::string, Bytes>>& members) {
    Bytes zip, directory;
    for (const auto& [name, data] : members) {
        const auto at = static_cast<std::uint32_t>(zip.size());
        const std::uint32_t crc = crc32(data.data(), data.size());
        const auto size = static_cast<std::uint32_t>(data.size());
        put32(zip, 0x04034B50);
        put16(zip, 10), put16(zip, 0), put16(zip, 0), put16(zip, 0), put16(zip, 0x21);
        put32(zip, crc), put32(zip, size), put32(zip, size);
        put16(zip, static_cast<std::uint32_t>(name.size())), put16(zip, 0);
        zip.insert(zip.end(), name.begin(), name.end());
        zip.insert(zip.end(), data.begin(), data.end());
        put32(directory, 0x02014B50);
        put16(directory, 0x031E), put16(directory, 10), put16(directory, 0), put16(directory, 0);
        put16(directory, 0), put16(directory, 0x21);
        put32(directory, crc), put32(directory, size), put32(directory, size);
        put16(directory, static_cast<std::uint32_t>(name.size())), put16(directory, 0), put16(directory, 0);
        put16(directory, 0), put16(directory, 0), put32(directory, 0x81A4u << 16), put32(directory, at);
        directory.insert(directory.end(), name.begin(), name.end());
    }
    const auto directoryAt = static_cast<std::uint32_t>(zip.size());
    zip.insert(zip.end(), directory.begin(), directory.end());
    put32(zip, 0x06054B50);
    put16(zip, 0), put16(zip, 0);
    put16(zip, static_cast<std::uint32_t>(members.size())), put16(zip, static_cast<std::uint32_t>(members.size()));
    put32(zip, static_cast<std::uint32_t>(directory.size())), put32(zip, directoryAt), put16(zip, 0);
    return zip;
}

Bytes randomBytes(xorshift& random, std::size_t count) {
    Bytes bytes(count);
    random.fill(bytes.data(), count);
    return bytes;
}

// Archive k: a DOCX (even k) or a plain ZIP, 700 KiB to 1000 KiB of members.
Bytes archive(int k, xorshift& random) {
    const std::size_t body = (700 + (k * 7919) % 300) * 1024;
    if (k % 2 == 0) {
        const std::string types = "<?xml version=\"1.0\"?><Types/>";
        return storedZip({{"[Content_Types].xml", Bytes(types.begin(), types.end())},
                          {"_rels/.rels", Bytes(200, 'r')},
                          {"word/document.xml", randomBytes(random, body * 3 / 4)},
                          {"word/media/image1.png", randomBytes(random, body / 4)}});
    }
    return storedZip({{"notes.txt", randomBytes(random, body / 2)},
                      {"photos/a.bin", randomBytes(random, body / 4)},
                      {"photos/b.bin", randomBytes(random, body / 4)}});
}

fs::path dataFolder() {
    if (const char* folder = std::getenv("LUMBRA_ARCHIVE_BENCH_DIR"); folder && *folder) return folder;
    return fs::path(LUMBRA_BINARY_DIR) / "bench-data";
}

// Makes `path` with `write(chunk, offset)` filling each 4 MiB chunk, unless a
// file of that size is there already (made by an earlier run).
template <typename Fill>
bool makeOnce(const fs::path& path, std::uint64_t size, Fill&& fill) {
    std::error_code error;
    if (fs::is_regular_file(path, error) && fs::file_size(path, error) == size) return true;
    fs::create_directories(path.parent_path(), error);
    const fs::path partial = path.string() + ".partial";
    fs::remove(partial, error);
    const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    constexpr std::size_t chunkBytes = 4 * MiB;
    Bytes chunk(chunkBytes);
    bool written = true;
    for (std::uint64_t offset = 0; offset < size && written; offset += chunkBytes) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, size - offset));
        fill(chunk.data(), count, offset);
        written = write(fd, chunk.data(), count) == static_cast<ssize_t>(count);
    }
    if (close(fd) != 0 || !written) return false;
    fs::rename(partial, path, error);
    return !error;
}

// Random bytes, archive k in the k-th MiB (each is shorter than 1 MiB less
// 4 KiB), off the sector grid.
const fs::path& archiveCard() {
    static const fs::path path = [] {
        const fs::path file = dataFolder() / "archive-card-2GiB.img";
        xorshift random{0x5DEECE66DULL};
        xorshift contents{0x2545F4914F6CDD1DULL};
        const bool ok = makeOnce(file, cardBytes, [&](std::uint8_t* chunk, std::size_t count, std::uint64_t offset) {
            random.fill(chunk, count);
            for (std::uint64_t mib = offset / MiB; mib < (offset + count) / MiB && mib < archiveCount; ++mib) {
                const Bytes bytes = archive(static_cast<int>(mib), contents);
                const std::uint64_t at = mib * MiB + 512 + (mib * 37) % 3000;
                std::memcpy(chunk + (at - offset), bytes.data(), bytes.size());
            }
        });
        return ok ? file : fs::path();
    }();
    return path;
}

const fs::path& randomCard() {
    static const fs::path path = [] {
        const fs::path file = dataFolder() / "random-card-2GiB.img";
        xorshift random{0x5DEECE66DULL};
        const bool ok = makeOnce(file, cardBytes,
                                 [&](std::uint8_t* chunk, std::size_t count, std::uint64_t) { random.fill(chunk, count); });
        return ok ? file : fs::path();
    }();
    return path;
}

std::set<RescueFileCategory> everyCategory() {
    return {lumbra::allRescueFileCategories.begin(), lumbra::allRescueFileCategories.end()};
}

void dropCache(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

void scanCard(benchmark::State& state, const fs::path& card, std::uint64_t bytes, bool warm = true) {
    if (card.empty()) return state.SkipWithError("cannot make the card");
    const auto all = everyCategory();
    std::size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (warm) lumbra::benchmarks::warm(card.string());
        else dropCache(card);
        state.ResumeTiming();
        found = FileCarvingEngine().scan(card.string(), std::nullopt, 0, std::nullopt, all, true, 128, false).size();
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["items"] = static_cast<double>(found);
}

// 2 GiB of random bytes, and the same holding 2,000 DOCX and ZIP files, with
// the page cache warm and cold. Each item's digest hashes its first bytes, so
// the archives cost at least the hashing of their 2 GiB.
void BM_ArchiveCard(benchmark::State& state) {
    scanCard(state, state.range(0) != 0 ? archiveCard() : randomCard(), cardBytes, state.range(1) != 0);
}
BENCHMARK(BM_ArchiveCard)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"archives", "warm"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One 35-byte local header, then 32 MiB of end records that lead nowhere; or
// random bytes of the same size.
const fs::path& endRecordImage(bool records) {
    static const std::array<fs::path, 2> paths = [] {
        const fs::path folder = lumbra::benchmarks::scratchFolder();
        if (folder.empty()) return std::array<fs::path, 2>{};
        std::array<fs::path, 2> made{folder / "end-records-random.img", folder / "end-records.img"};
        const std::string header = std::string("PK\x03\x04\x0A\x00\x00\x00\x00\x00", 10) + std::string(16, '\0') +
                                   std::string("\x05\x00\x00\x00", 4) + "a.txt";
        const std::string lost = std::string("PK\x05\x06\x00\x00\x00\x00\x01\x00\x01\x00\x2E\x00\x00\x00", 16) +
                                 std::string("\x78\x56\x34\x12\x00\x00", 6);
        std::string bytes = header;
        while (bytes.size() < 32 * MiB + header.size()) bytes += lost;
        bytes += std::string(3 * MiB, '\0');
        std::string noise(bytes.size(), '\0');
        xorshift random{0x9E3779B97F4A7C15ULL};
        random.fill(reinterpret_cast<std::uint8_t*>(noise.data()), noise.size());
        for (int k = 0; k < 2; ++k) {
            const std::string& content = k ? bytes : noise;
            const int fd = open(made[k].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            const bool ok = fd >= 0 && write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
            if (fd >= 0) close(fd);
            if (!ok) made[k].clear();
        }
        return made;
    }();
    return paths[records ? 1 : 0];
}

void BM_EndRecordStretch(benchmark::State& state) {
    const fs::path& image = endRecordImage(state.range(0) != 0);
    std::error_code error;
    scanCard(state, image, image.empty() ? 0 : fs::file_size(image, error));
}
BENCHMARK(BM_EndRecordStretch)->Arg(0)->Arg(1)->ArgName("records")->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// 419 stored ZIPs of two members (48 to 80 KiB) back to back: whole (mode
// 0), with their last 200 bytes overwritten by random bytes (1), or with a
// third, empty member and their last 200 bytes (the directory, the end record
// and the empty member's name) overwritten (2).
const fs::path& overwrittenEndsImage(int mode) {
    static const std::array<fs::path, 3> paths = [] {
        const fs::path folder = lumbra::benchmarks::scratchFolder();
        if (folder.empty()) return std::array<fs::path, 3>{};
        std::array<fs::path, 3> made{folder / "whole-archives.img", folder / "overwritten-archives.img",
                                     folder / "overwritten-last-header-archives.img"};
        for (int k = 0; k < 3; ++k) {
            xorshift random{0x2545F4914F6CDD1DULL};
            Bytes bytes(4096, 0);
            for (int archiveIndex = 0; archiveIndex < 419; ++archiveIndex) {
                const std::size_t body = (48 + archiveIndex % 33) * 1024;
                std::vector<std::pair<std::string, Bytes>> members = {{"notes.txt", randomBytes(random, body / 2)},
                                                                      {"photos/a.bin", randomBytes(random, body / 2)}};
                if (k == 2) members.emplace_back("photos/empty.txt", Bytes{});
                Bytes zip = storedZip(members);
                const Bytes overwrite = randomBytes(random, 200);
                if (k != 0) std::copy(overwrite.begin(), overwrite.end(), zip.end() - 200);
                bytes.insert(bytes.end(), zip.begin(), zip.end());
            }
            bytes.resize(bytes.size() + MiB, 0);
            const int fd = open(made[k].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            const bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
            if (fd >= 0) close(fd);
            if (!ok) made[k].clear();
        }
        return made;
    }();
    return paths[static_cast<std::size_t>(mode)];
}

void BM_OverwrittenArchiveEnds(benchmark::State& state) {
    const fs::path& image = overwrittenEndsImage(static_cast<int>(state.range(0)));
    std::error_code error;
    scanCard(state, image, image.empty() ? 0 : fs::file_size(image, error));
}
BENCHMARK(BM_OverwrittenArchiveEnds)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("overwritten")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
