/*
 * Reads the SMART log of the machine's NVMe controllers and turns its raw bytes into reports.
 * readAllNVMeReports lists controller names from the sysfs class folder, takes the model from
 * there too, asks the admin channel for the log of the device node with the same name, and hands
 * the bytes to parseNVMeSmartLog. Decoding goes through the clamping constructor, while a report
 * read back from JSON gets its fields assigned directly; healthScore therefore has to cope with
 * percentages outside 0 to 100.
 */
#include "TessulCore/Health/NVMeSmartEngine.hpp"

#include <algorithm>
#include <cmath>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "Platform/Devices/SmallFiles.hpp"
#include "TessulCore/Disks/DiskDiscoveryEngine.hpp"

namespace tessul {
namespace {

// The caller must guarantee 8 bytes from offset on. The cast to 64 bits comes before the shift,
// since a byte would otherwise be promoted to int, where a shift by 32 or more is undefined. Bytes
// 01 02 followed by zeros give 513.
std::uint64_t littleEndian64(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// NaN compares false with everything, so it needs its own test.
double nonNegative(double value) { return std::isnan(value) || value < 0 ? 0 : value; }

}  // namespace

NVMeSmartReport::NVMeSmartReport(std::string id, bool isAvailable, std::string modelName,
                                 std::uint8_t criticalWarning, std::int64_t percentageUsed,
                                 std::int64_t availableSparePercent, std::int64_t availableSpareThreshold,
                                 std::int64_t temperatureCelsius, double totalBytesRead, double totalBytesWritten,
                                 std::uint64_t powerCycles, std::uint64_t powerOnHours,
                                 std::uint64_t unsafeShutdowns, std::uint64_t mediaErrors,
                                 std::chrono::system_clock::time_point sampledAt)
    : id(std::move(id)),
      isAvailable(isAvailable),
      modelName(std::move(modelName)),
      criticalWarning(criticalWarning),
      percentageUsed(std::clamp<std::int64_t>(percentageUsed, 0, 100)),
      availableSparePercent(std::clamp<std::int64_t>(availableSparePercent, 0, 100)),
      availableSpareThreshold(std::clamp<std::int64_t>(availableSpareThreshold, 0, 100)),
      temperatureCelsius(temperatureCelsius),
      totalBytesRead(nonNegative(totalBytesRead)),
      totalBytesWritten(nonNegative(totalBytesWritten)),
      powerCycles(powerCycles),
      powerOnHours(powerOnHours),
      unsafeShutdowns(unsafeShutdowns),
      mediaErrors(mediaErrors),
      sampledAt(sampledAt) {}

// Starts from the unused share of the rated life and subtracts fixed penalties. 20 percent used,
// five media errors and 76 degrees, with spare above the threshold and no warning, give 80 - 30 -
// 10 = 40. An unavailable report scores 0, the same as the worst disk.
int NVMeSmartReport::healthScore() const {
    if (!isAvailable) return 0;
    // 128 bits: 100 - INT64_MIN and the penalties below cannot overflow.
    __int128 score = static_cast<__int128>(100) - percentageUsed;
    if (score < 0) score = 0;
    if (criticalWarning != 0) score -= 35;
    // Capped at three errors, so media errors take 30 points at most.
    score -= 10 * static_cast<__int128>(std::min<std::uint64_t>(mediaErrors, 3));
    if (availableSparePercent < availableSpareThreshold) score -= 25;
    if (temperatureCelsius >= 75) score -= 10;
    return static_cast<int>(std::clamp<__int128>(score, 0, 100));
}

// The key names must match those nvmeSmartReportFromJson requires, or stored reports stop loading.
// The score is left out because it can be worked out from these fields.
ivra::json::Value toJson(const NVMeSmartReport& report) {
    ivra::json::Value object = ivra::json::Value::object();
    object["id"] = report.id;
    object["isAvailable"] = report.isAvailable;
    object["modelName"] = report.modelName;
    object["criticalWarning"] = report.criticalWarning;
    object["percentageUsed"] = report.percentageUsed;
    object["availableSparePercent"] = report.availableSparePercent;
    object["availableSpareThreshold"] = report.availableSpareThreshold;
    object["temperatureCelsius"] = report.temperatureCelsius;
    object["totalBytesRead"] = report.totalBytesRead;
    object["totalBytesWritten"] = report.totalBytesWritten;
    object["powerCycles"] = report.powerCycles;
    object["powerOnHours"] = report.powerOnHours;
    object["unsafeShutdowns"] = report.unsafeShutdowns;
    object["mediaErrors"] = report.mediaErrors;
    object["sampledAt"] = ivra::formatIsoDate(report.sampledAt);
    return object;
}

NVMeSmartReport nvmeSmartReportFromJson(const ivra::json::Value& value) {
    namespace json = ivra::json;
    const auto& object = json::requireObject(value, "NVMeSmartReport");
    NVMeSmartReport report;
    report.id = json::requireString(object, "id");
    report.isAvailable = json::requireBool(object, "isAvailable");
    report.modelName = json::requireString(object, "modelName");
    const auto warning = json::requireUInt64(object, "criticalWarning");
    // Checked before narrowing: 256 cast to eight bits would become 0 and read as no warning.
    if (warning > 255) throw json::JsonError("criticalWarning: expected an unsigned 8-bit value");
    report.criticalWarning = static_cast<std::uint8_t>(warning);
    report.percentageUsed = json::requireInt64(object, "percentageUsed");
    report.availableSparePercent = json::requireInt64(object, "availableSparePercent");
    report.availableSpareThreshold = json::requireInt64(object, "availableSpareThreshold");
    report.temperatureCelsius = json::requireInt64(object, "temperatureCelsius");
    report.totalBytesRead = json::requireDouble(object, "totalBytesRead");
    report.totalBytesWritten = json::requireDouble(object, "totalBytesWritten");
    report.powerCycles = json::requireUInt64(object, "powerCycles");
    report.powerOnHours = json::requireUInt64(object, "powerOnHours");
    report.unsafeShutdowns = json::requireUInt64(object, "unsafeShutdowns");
    report.mediaErrors = json::requireUInt64(object, "mediaErrors");
    const auto date = ivra::parseIsoDate(json::requireString(object, "sampledAt"));
    if (!date) throw json::JsonError("sampledAt: expected an ISO-8601 date");
    report.sampledAt = *date;
    return report;
}

NVMeSmartEngine::NVMeSmartEngine()
    : NVMeSmartEngine("/sys/class/nvme", "/dev", std::make_shared<platform::LinuxNVMeAdminChannel>()) {}

NVMeSmartEngine::NVMeSmartEngine(std::filesystem::path sysClassNVMe, std::filesystem::path deviceFolder,
                                 std::shared_ptr<const platform::NVMeAdminChannel> channel)
    : sysClassNVMe_(std::move(sysClassNVMe)), deviceFolder_(std::move(deviceFolder)), channel_(std::move(channel)) {}

std::optional<NVMeSmartReport> NVMeSmartEngine::parseNVMeSmartLog(std::span<const std::uint8_t> bytes,
                                                                  const std::string& id,
                                                                  const std::string& modelName) {
    // The last counter starts at byte 160 and is 16 bytes wide, hence 176. The counters are read
    // by their low 8 bytes, which also keeps littleEndian64 within the span.
    if (bytes.size() < 176) return std::nullopt;
    // A 16-bit little-endian value at an odd offset, so it is put together byte by byte: 0x36 and
    // 0x01 give 310 kelvin, stored as 37 degrees. Values of 200 or less are stored as 0.
    const unsigned kelvin = bytes[1] | (static_cast<unsigned>(bytes[2]) << 8);
    // Data units count thousands of 512-byte blocks, hence 512000 bytes: 2000000 units are
    // 1.024e12 bytes. The product is formed in double because it could exceed 64 bits.
    return NVMeSmartReport(id, true, modelName, bytes[0], std::min<std::int64_t>(bytes[5], 100),
                           std::min<std::int64_t>(bytes[3], 100), std::min<std::int64_t>(bytes[4], 100),
                           kelvin > 200 ? static_cast<std::int64_t>(kelvin) - 273 : 0,
                           static_cast<double>(littleEndian64(bytes, 32)) * 512000.0,
                           static_cast<double>(littleEndian64(bytes, 48)) * 512000.0, littleEndian64(bytes, 112),
                           littleEndian64(bytes, 128), littleEndian64(bytes, 144), littleEndian64(bytes, 160),
                           std::chrono::system_clock::now());
}

std::vector<std::string> NVMeSmartEngine::controllerNames(const std::filesystem::path& sysClassNVMe) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms keep a missing folder from throwing: the loop does not start and the
    // list is empty. An error midway ends the loop with the names found so far.
    for (std::filesystem::directory_iterator entry(sysClassNVMe, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Controllers only: "nvme" and digits ("nvme0n1" is a namespace, "nvme-subsys0" a subsystem).
        if (name.size() > 4 && name.compare(0, 4, "nvme") == 0 &&
            std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            names.push_back(name);
    }
    // Plain text order would put nvme10 before nvme2.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return identifierPrecedes(a, b); });
    return names;
}

std::string NVMeSmartEngine::modelName(const std::string& controller) const {
    // A missing file, an empty one or a lone newline leads to the generic name.
    const auto text = platform::readSmallFile(sysClassNVMe_ / controller / "model", 4096);
    // The emptiness test comes before trimming: a model of blanks stays empty.
    if (text && !text->empty() && *text != "\n") return platform::trimmed(*text);
    return "NVMe SSD";
}

std::vector<NVMeSmartReport> NVMeSmartEngine::readAllNVMeReports() const {
    std::vector<NVMeSmartReport> reports;
    for (const auto& controller : controllerNames(sysClassNVMe_)) {
        const std::string model = modelName(controller);
        const auto log = channel_->readSmartLog((deviceFolder_ / controller).string());
        // One refused or failing controller is skipped and the others still report. A log too
        // short to decode is dropped on the next line in the same way.
        if (!log.ok()) continue;
        if (auto report = parseNVMeSmartLog(log.bytes, controller, model)) reports.push_back(std::move(*report));
    }
    return reports;
}

}  // namespace tessul
