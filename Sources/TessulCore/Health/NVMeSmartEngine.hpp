#pragma once
// Health of the machine's NVMe controllers: the SMART / Health Information log
// (log page 02h) of each, decoded into a report with a 0-100 score.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "IvraKit/Foundation/Json.hpp"
#include "Platform/Devices/NVMeAdmin.hpp"

namespace tessul {

struct NVMeSmartReport {
    std::string id;
    bool isAvailable = false;
    std::string modelName;
    std::uint8_t criticalWarning = 0;
    std::int64_t percentageUsed = 0;
    std::int64_t availableSparePercent = 0;
    std::int64_t availableSpareThreshold = 0;
    std::int64_t temperatureCelsius = 0;
    double totalBytesRead = 0;
    double totalBytesWritten = 0;
    std::uint64_t powerCycles = 0;
    std::uint64_t powerOnHours = 0;
    std::uint64_t unsafeShutdowns = 0;
    std::uint64_t mediaErrors = 0;
    std::chrono::system_clock::time_point sampledAt{};

    NVMeSmartReport() = default;
    /// Every field in order; the three percentages are clamped to 0...100 and a
    /// negative or not-a-number byte total is stored as 0.
    NVMeSmartReport(std::string id, bool isAvailable, std::string modelName, std::uint8_t criticalWarning,
                    std::int64_t percentageUsed, std::int64_t availableSparePercent,
                    std::int64_t availableSpareThreshold, std::int64_t temperatureCelsius, double totalBytesRead,
                    double totalBytesWritten, std::uint64_t powerCycles, std::uint64_t powerOnHours,
                    std::uint64_t unsafeShutdowns, std::uint64_t mediaErrors,
                    std::chrono::system_clock::time_point sampledAt);

    /// 0...100. Computed in wide arithmetic: a decoded report holds its
    /// numbers unclamped.
    int healthScore() const;
    double totalTerabytesWritten() const { return totalBytesWritten / 1e12; }
    double totalTerabytesRead() const { return totalBytesRead / 1e12; }

    bool operator==(const NVMeSmartReport&) const = default;
};

ivra::json::Value toJson(const NVMeSmartReport& report);
/// Strict reader; the stored values are taken as written. Throws ivra::json::JsonError.
NVMeSmartReport nvmeSmartReportFromJson(const ivra::json::Value& value);

class NVMeSmartEngine {
public:
    /// The live machine: /sys/class/nvme and the admin ioctl.
    NVMeSmartEngine();
    NVMeSmartEngine(std::filesystem::path sysClassNVMe, std::filesystem::path deviceFolder,
                    std::shared_ptr<const platform::NVMeAdminChannel> channel);

    /// One report per controller whose log could be read, in the controllers'
    /// numeric order; empty when there is none or none can be read (without
    /// root the admin command is refused, and nobody is asked for a password).
    std::vector<NVMeSmartReport> readAllNVMeReports() const;

    /// A report from log bytes; none for fewer than 176 bytes.
    static std::optional<NVMeSmartReport> parseNVMeSmartLog(std::span<const std::uint8_t> bytes,
                                                            const std::string& id, const std::string& modelName);

    /// The controller names ("nvme0", "nvme1", "nvme10") below a sysfs class folder, in numeric order.
    static std::vector<std::string> controllerNames(const std::filesystem::path& sysClassNVMe);

private:
    std::string modelName(const std::string& controller) const;

    std::filesystem::path sysClassNVMe_;
    std::filesystem::path deviceFolder_;
    std::shared_ptr<const platform::NVMeAdminChannel> channel_;
};

}  // namespace tessul
