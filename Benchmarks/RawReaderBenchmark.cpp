// computeSHA256 over 1 GiB of a warm image, side by side with sha256sum over
// the same file. The image is made on first use in the private temporary
// folder (or $LUMBRA_BENCH_DIR) and removed when the program ends.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "IvraKit/Foundation/AppPaths.hpp"
#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

namespace {

constexpr std::int64_t imageBytes = 1LL << 30;

class WarmImage {
public:
    static const WarmImage& shared() {
        static const WarmImage image;
        return image;
    }
    ~WarmImage() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove(path_, ignored);
    }
    const std::string& path() const { return path_; }
    bool ok() const { return ok_; }

private:
    WarmImage() {
        const char* override = std::getenv("LUMBRA_BENCH_DIR");
        const std::filesystem::path folder = override ? std::filesystem::path(override)
                                                      : ivra::paths::privateTemporaryDirectory();
        path_ = (folder / ("raw-reader-bench-" + std::to_string(getpid()) + ".img")).string();
        const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return;
        std::mt19937_64 random(42);
        std::vector<std::uint64_t> chunk((4 << 20) / sizeof(std::uint64_t));
        bool written = true;
        for (std::int64_t done = 0; done < imageBytes && written; done += 4 << 20) {
            for (auto& word : chunk) word = random();
            written = write(fd, chunk.data(), 4 << 20) == (4 << 20);
        }
        close(fd);
        // One full read so that both contenders find the image in the page cache.
        const int readFd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> buffer(4 << 20);
        while (readFd >= 0 && read(readFd, buffer.data(), buffer.size()) > 0) {
        }
        if (readFd >= 0) close(readFd);
        ok_ = written;
    }
    std::string path_;
    bool ok_ = false;
};

void BM_computeSHA256_1GiB(benchmark::State& state) {
    const auto& image = WarmImage::shared();
    if (!image.ok()) return state.SkipWithError("cannot make the 1 GiB image");
    const int fd = open(image.path().c_str(), O_RDONLY | O_CLOEXEC);
    const int block = lumbra::RawSourceReader::blockSize(fd);
    for (auto _ : state) {
        benchmark::DoNotOptimize(lumbra::RawSourceReader::computeSHA256(fd, 0, imageBytes, imageBytes, block));
    }
    close(fd);
    state.SetBytesProcessed(state.iterations() * imageBytes);
}
BENCHMARK(BM_computeSHA256_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_sha256sum_1GiB(benchmark::State& state) {
    const auto& image = WarmImage::shared();
    if (!image.ok()) return state.SkipWithError("cannot make the 1 GiB image");
    for (auto _ : state) {
        const pid_t child = fork();
        if (child == 0) {
            const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(devNull, STDOUT_FILENO);
            execlp("sha256sum", "sha256sum", image.path().c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return state.SkipWithError("sha256sum failed");
    }
    state.SetBytesProcessed(state.iterations() * imageBytes);
}
BENCHMARK(BM_sha256sum_1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
