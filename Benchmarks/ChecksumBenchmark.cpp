// SHA-256 of a whole file: IvraChecksum side by side with sha256sum on the
// same file. Set LUMBRA_CHECKSUM_BENCH_FILE to measure a given file (for
// example 1 GiB); otherwise a 256 MiB file is made in the private temporary
// folder and removed afterwards. The file is read once before timing, so both
// cases hash from the page cache and measure hashing, not the disk.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "IvraKit/Formatting/IvraChecksum.hpp"
#include "BenchmarkSupport.hpp"
#include "IvraKit/Foundation/AppPaths.hpp"

namespace {

class BenchmarkFile {
public:
    BenchmarkFile() {
        if (const char* given = std::getenv("LUMBRA_CHECKSUM_BENCH_FILE"); given != nullptr && given[0] != '\0') {
            path_ = given;
        } else {
            path_ = ivra::paths::privateTemporaryDirectory() / "checksum-bench.bin";
            owned_ = true;
            const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
            std::vector<char> block(1 << 20);
            std::uint32_t state = 12345;
            for (int i = 0; i < 256 && fd >= 0; ++i) {
                for (auto& byte : block) byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
                if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
            }
            if (fd >= 0) close(fd);
        }
        std::error_code error;
        size_ = std::filesystem::file_size(path_, error);
        ivra::IvraChecksum::sha256(path_);  // warm the page cache
    }
    ~BenchmarkFile() {
        std::error_code ignored;
        if (owned_) std::filesystem::remove(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    std::uintmax_t size() const { return size_; }

private:
    std::filesystem::path path_;
    std::uintmax_t size_ = 0;
    bool owned_ = false;
};

BenchmarkFile& benchmarkFile() {
    static BenchmarkFile file;
    return file;
}

void BM_IvraChecksumSha256(benchmark::State& state) {
    const auto& file = benchmarkFile();
    for (auto _ : state) benchmark::DoNotOptimize(ivra::IvraChecksum::sha256(file.path()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

void BM_Sha256sumReference(benchmark::State& state) {
    const auto& file = benchmarkFile();
    const std::string path = file.path().string();
    for (auto _ : state) {
        const auto result = lumbra::benchmarks::runTool({"sha256sum", path});
        if (!result) {
            state.SkipWithError("sha256sum could not be started");
            break;
        }
        if (result->exitCode != 0) {
            state.SkipWithError("sha256sum failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.size()));
}

}  // namespace

BENCHMARK(BM_IvraChecksumSha256)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Sha256sumReference)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
