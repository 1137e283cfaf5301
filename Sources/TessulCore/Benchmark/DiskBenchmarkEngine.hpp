#pragma once
// Speed of the volume that holds a folder: sequential 1 MiB writes and reads,
// then random 4 KiB writes and reads, through one temporary file that is
// written through to the device one write at a time, read past the page cache,
// flushed and dropped from the page cache between phases and removed afterwards.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Foundation/Uuid.hpp"
#include "IvraKit/System/ProcessCancellation.hpp"

namespace tessul {

struct DiskBenchmarkProgress {
    double fraction = 0;
    std::string phaseEN;
    std::string phaseTR;
    double currentMBps = 0;

    DiskBenchmarkProgress() = default;
    /// `fraction` clamped to 0...1 (NaN gives 0); a negative or NaN rate gives 0.
    DiskBenchmarkProgress(double fraction, std::string phaseEN, std::string phaseTR, double currentMBps);
    bool operator==(const DiskBenchmarkProgress&) const = default;
};

struct DiskBenchmarkResult {
    ivra::Uuid id;
    std::string volumeName;
    std::string targetPath;
    std::int64_t sampleSizeMB = 0;
    double sequentialWriteMBps = 0;
    double sequentialReadMBps = 0;
    double random4KWriteMBps = 0;
    double random4KReadMBps = 0;
    double random4KWriteIOPS = 0;
    double random4KReadIOPS = 0;
    double elapsedSeconds = 0;
    std::chrono::system_clock::time_point timestamp{};

    DiskBenchmarkResult() = default;
    /// Every field in order; a negative or NaN figure is stored as 0.
    DiskBenchmarkResult(ivra::Uuid id, std::string volumeName, std::string targetPath, std::int64_t sampleSizeMB,
                        double sequentialWriteMBps, double sequentialReadMBps, double random4KWriteMBps,
                        double random4KReadMBps, double random4KWriteIOPS, double random4KReadIOPS,
                        double elapsedSeconds, std::chrono::system_clock::time_point timestamp);
    bool operator==(const DiskBenchmarkResult&) const = default;
};

ivra::json::Value toJson(const DiskBenchmarkResult& result);
DiskBenchmarkResult diskBenchmarkResultFromJson(const ivra::json::Value& value);

class DiskBenchmarkEngine {
public:
    /// Bytes available to the caller on the volume holding a folder; throws
    /// std::system_error with the query's errno.
    using CapacityQuery = std::function<std::int64_t(const std::filesystem::path& folder)>;

    DiskBenchmarkEngine();
    explicit DiskBenchmarkEngine(CapacityQuery capacity) : capacity_(std::move(capacity)) {}

    /// statvfs: f_bavail × f_frsize.
    static std::int64_t availableCapacity(const std::filesystem::path& folder);
    /// The sample size used for a requested one: 8...4096 MiB.
    static std::int64_t effectiveSampleSize(std::int64_t requestedMB);
    /// Number of random operations for a sample size.
    static std::size_t randomOperationCount(std::int64_t sampleSizeMB);

    /// Throws std::system_error (the capacity query's error; a failed or short
    /// write or read: its errno, EIO when short), DiskOperationError
    /// (insufficient space) or IvraProcessError::cancelled. The temporary file
    /// is removed on every way out.
    DiskBenchmarkResult runBenchmark(const std::filesystem::path& targetDirectory, const std::string& volumeName,
                                     std::int64_t sampleSizeMB,
                                     const std::shared_ptr<ivra::IvraProcessCancellation>& cancellation = nullptr,
                                     const std::function<void(const DiskBenchmarkProgress&)>& onProgress = nullptr) const;

private:
    CapacityQuery capacity_;
};

}  // namespace tessul
