/*
 * Feeds hand-made 512-byte SMART logs to NVMeSmartEngine and checks the decoded fields, the health
 * score, the JSON form and the listing of controllers. Raw bytes become a report through
 * parseNVMeSmartLog, and healthScore is then worked out from the report's fields. The constructor
 * clamps what it is given while JSON decoding keeps numbers as stored, so the score has to cope
 * with extreme values. The listing tests combine a scratch folder laid out like /sys/class/nvme
 * with a fake admin channel; the last test reads the machine's own controllers.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/TestSupport.hpp"
#include "TessulCore/Health/NVMeSmartEngine.hpp"

namespace {

using tessul::NVMeSmartEngine;
using tessul::NVMeSmartReport;

std::vector<std::uint8_t> zeroLog(std::size_t size = 512) { return std::vector<std::uint8_t>(size, 0); }

// Writes the lowest byte first, so 310 (0x0136) in two bytes becomes 0x36 and then 0x01. There is
// no bounds check: offset + bytes must fit in the log, and bytes may not exceed 8.
void putLittleEndian(std::vector<std::uint8_t>& log, std::size_t offset, std::uint64_t value, int bytes = 8) {
    for (int i = 0; i < bytes; ++i) log[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Dereferences the result unchecked, so the log must be long enough to parse, which means at least
// 176 bytes.
NVMeSmartReport reportFrom(const std::vector<std::uint8_t>& log) {
    return *NVMeSmartEngine::parseNVMeSmartLog(log, "nvme0", "Model");
}

TEST(NVMeSmartLog, EveryFieldComesFromItsOwnOffset) {
    // Each byte holds its own offset (wrapping at 256), so a field read from
    // the wrong place or in the wrong byte order shows.
    std::vector<std::uint8_t> log(512);
    for (std::size_t i = 0; i < log.size(); ++i) log[i] = static_cast<std::uint8_t>(i);
    const auto report = reportFrom(log);
    EXPECT_EQ(report.criticalWarning, 0);
    // Bytes 1 and 2 read low byte first give 0x0201, which is 513 K and so 240 degrees Celsius.
    EXPECT_EQ(report.temperatureCelsius, 0x0201 - 273);
    EXPECT_EQ(report.availableSparePercent, 3);
    EXPECT_EQ(report.availableSpareThreshold, 4);
    EXPECT_EQ(report.percentageUsed, 5);
    // The counter starts at byte 32 (0x20), and one unit stands for 1000 blocks of 512 bytes,
    // hence the factor 512000. The field is 16 bytes wide in the log, but the expected value uses
    // just its low eight.
    EXPECT_EQ(report.totalBytesRead, static_cast<double>(0x2726252423222120ULL) * 512000.0);
    EXPECT_EQ(report.totalBytesWritten, static_cast<double>(0x3736353433323130ULL) * 512000.0);
    EXPECT_EQ(report.powerCycles, 0x7776757473727170ULL);
    EXPECT_EQ(report.powerOnHours, 0x8786858483828180ULL);
    EXPECT_EQ(report.unsafeShutdowns, 0x9796959493929190ULL);
    EXPECT_EQ(report.mediaErrors, 0xA7A6A5A4A3A2A1A0ULL);
    EXPECT_TRUE(report.isAvailable);
    EXPECT_EQ(report.id, "nvme0");
    EXPECT_EQ(report.modelName, "Model");

    // In the pattern above the warning byte is 0 and the percentages are small, so a second log is
    // needed to show the limits. The three percentages stop at 100, while the warning byte is a
    // set of flags and must come through unchanged.
    std::vector<std::uint8_t> high(512, 0);
    high[0] = 0xFF;
    high[3] = 250;
    high[4] = 101;
    high[5] = 255;
    const auto clamped = reportFrom(high);
    EXPECT_EQ(clamped.criticalWarning, 0xFF);
    EXPECT_EQ(clamped.availableSparePercent, 100);
    EXPECT_EQ(clamped.availableSpareThreshold, 100);
    EXPECT_EQ(clamped.percentageUsed, 100);
}

TEST(NVMeSmartLog, LengthAndTemperatureBoundaries) {
    // The last counter used starts at byte 160 and is 16 bytes wide, so 176 is the shortest log
    // that holds it.
    EXPECT_FALSE(NVMeSmartEngine::parseNVMeSmartLog(zeroLog(175), "nvme0", "M"));
    EXPECT_TRUE(NVMeSmartEngine::parseNVMeSmartLog(zeroLog(176), "nvme0", "M"));
    // Readings up to 200 K are taken as no real measurement and give 0; from 201 K on, 273 is
    // subtracted, so 201 becomes -72 and 310 becomes 37.
    for (const auto& [kelvin, celsius] : std::vector<std::pair<unsigned, int>>{{0, 0}, {200, 0}, {201, -72}, {310, 37}}) {
        auto log = zeroLog();
        putLittleEndian(log, 1, kelvin, 2);
        EXPECT_EQ(reportFrom(log).temperatureCelsius, celsius) << kelvin;
    }
}

TEST(NVMeSmartLog, HealthScore) {
    struct Case {
        const char* name;
        std::uint8_t warning;
        std::uint8_t used;
        std::uint8_t spare;
        std::uint8_t threshold;
        unsigned kelvin;
        std::uint64_t mediaErrors;
        int score;
    };
    // The score starts at 100 and loses the used percentage, 10 for each media error up to 30, 25
    // when the spare is below its threshold and 10 from 75 C on. The third row works out as 100 -
    // 10 - 20 - 10 = 60. The huge error counts check that the cap comes before the multiplication:
    // 2^63 times 10 wraps to 0 in 64 bits and would cost nothing.
    const Case cases[] = {
        {"all zero", 0, 0, 0, 0, 0, 0, 100},
        {"worn out with a warning", 1, 100, 0, 0, 0, 0, 0},
        {"used 10, two errors, 80 C", 0, 10, 100, 10, 353, 2, 60},
        {"spare below threshold", 0, 0, 5, 10, 0, 0, 75},
        {"spare at threshold", 0, 0, 10, 10, 0, 0, 100},
        {"one media error", 0, 0, 0, 0, 0, 1, 90},
        {"many media errors", 0, 0, 0, 0, 0, 1000, 70},
        {"2^63 media errors", 0, 0, 0, 0, 0, 1ULL << 63, 70},
        {"all 64 bits set", 0, 0, 0, 0, 0, ~0ULL, 70},
        {"74 C", 0, 0, 0, 0, 347, 0, 100},
        {"75 C", 0, 0, 0, 0, 348, 0, 90},
    };
    for (const auto& c : cases) {
        auto log = zeroLog();
        log[0] = c.warning;
        log[3] = c.spare;
        log[4] = c.threshold;
        log[5] = c.used;
        putLittleEndian(log, 1, c.kelvin, 2);
        putLittleEndian(log, 160, c.mediaErrors);
        EXPECT_EQ(reportFrom(log).healthScore(), c.score) << c.name;
    }
    auto unavailable = reportFrom(zeroLog());
    // The same zero log scores 100 while available, so the 0 comes from this flag alone.
    unavailable.isAvailable = false;
    EXPECT_EQ(unavailable.healthScore(), 0);
}

TEST(NVMeSmartLog, DecodedReportsKeepStoredNumbersAndStillScoreSafely) {
    auto report = reportFrom(zeroLog());
    // Fractions of a second are dropped before the round trip, so that they cannot make the two
    // reports differ.
    report.sampledAt = ivra::wholeSeconds(report.sampledAt);
    const auto roundTrip = tessul::nvmeSmartReportFromJson(tessul::toJson(report));
    EXPECT_EQ(roundTrip, report);

    auto stored = tessul::toJson(report);
    // Taking this minimum away from 100 would overflow a signed 64-bit integer, so the score has
    // to guard its arithmetic. The largest value, tried further down, pushes the other way and
    // must end at 0.
    stored["percentageUsed"] = std::numeric_limits<std::int64_t>::min();
    stored["temperatureCelsius"] = std::numeric_limits<std::int64_t>::max();
    stored["mediaErrors"] = std::numeric_limits<std::uint64_t>::max();
    const auto extreme = tessul::nvmeSmartReportFromJson(stored);
    EXPECT_EQ(extreme.percentageUsed, std::numeric_limits<std::int64_t>::min()) << "kept as written";
    EXPECT_EQ(extreme.healthScore(), 100) << "huge start, 30 and 10 off, clamped";
    stored["percentageUsed"] = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(tessul::nvmeSmartReportFromJson(stored).healthScore(), 0);

    // The sample time is required: a stored report without it is rejected, not filled in with some
    // default.
    stored.erase("sampledAt");
    EXPECT_THROW(tessul::nvmeSmartReportFromJson(stored), ivra::json::JsonError);

    // Unlike decoding, the constructor brings values into range: 150 and 101 become 100, -3
    // becomes 0, and so do the negative and NaN byte totals. NaN compares false with every number,
    // so a plain comparison with 0 may let it slip through.
    const NVMeSmartReport built("nvme1", true, "M", 0, 150, -3, 101, 20, -1.0, std::nan(""), 1, 2, 3, 4, {});
    EXPECT_EQ(built.percentageUsed, 100);
    EXPECT_EQ(built.availableSparePercent, 0);
    EXPECT_EQ(built.availableSpareThreshold, 100);
    EXPECT_EQ(built.totalBytesRead, 0);
    EXPECT_EQ(built.totalBytesWritten, 0);
}

class FakeControllers {
public:
    FakeControllers() { std::filesystem::create_directories(classFolder()); }
    std::filesystem::path classFolder() const { return folder_.path() / "class" / "nvme"; }
    void add(const std::string& name, const std::optional<std::string>& model) {
        std::filesystem::create_directories(classFolder() / name);
        // Passing no model leaves the file out altogether, which is a different case from a file
        // that holds blanks.
        if (model) std::ofstream(classFolder() / name / "model") << *model;
    }

private:
    ivra::testing::ScratchFolder folder_;
};

TEST(NVMeSmartEngine, ControllersInNumericOrderFailuresLeftOut) {
    FakeControllers sysfs;
    // The controllers are added out of order, and nvme10 would sort before nvme2 as text, so a
    // listing by plain name order would fail below. The names nvme0n1 and nvme-subsys0 must be
    // passed over, since they are not controllers.
    sysfs.add("nvme10", std::string("Ten\n"));
    sysfs.add("nvme2", std::string("   \n"));
    sysfs.add("nvme1", std::nullopt);
    sysfs.add("nvme0", std::string("Failing\n"));
    sysfs.add("nvme0n1", std::string("namespace\n"));
    sysfs.add("nvme-subsys0", std::string("subsystem\n"));
    auto channel = std::make_shared<platform::FakeNVMeAdminChannel>();
    auto log = zeroLog();
    log[5] = 7;
    channel->answers["/dev/nvme0"] = platform::LinuxNVMeAdminChannel::interpretIoctlResult(0x4002, 0, log);
    channel->answers["/dev/nvme1"] = platform::LinuxNVMeAdminChannel::interpretIoctlResult(0, 0, log);
    channel->answers["/dev/nvme2"] = platform::LinuxNVMeAdminChannel::interpretIoctlResult(0, 0, log);
    channel->answers["/dev/nvme10"] = platform::LinuxNVMeAdminChannel::interpretIoctlResult(0, 0, log);

    const NVMeSmartEngine engine(sysfs.classFolder(), "/dev", channel);
    const auto reports = engine.readAllNVMeReports();
    // All four controllers were asked, nvme0 included, so one failing device does not stop the
    // ones after it.
    EXPECT_EQ(channel->requested,
              (std::vector<std::string>{"/dev/nvme0", "/dev/nvme1", "/dev/nvme2", "/dev/nvme10"}));
    ASSERT_EQ(reports.size(), 3u) << "a positive ioctl result is an NVMe status: no report";
    EXPECT_EQ(reports[0].id, "nvme1");
    // Without a model file the general name is used, whereas a file of blanks gives the empty
    // string checked below.
    EXPECT_EQ(reports[0].modelName, "NVMe SSD");
    EXPECT_EQ(reports[1].id, "nvme2");
    EXPECT_EQ(reports[1].modelName, "") << "a model of blanks is present but empty";
    EXPECT_EQ(reports[2].id, "nvme10");
    EXPECT_EQ(reports[2].modelName, "Ten");
    EXPECT_EQ(reports[2].percentageUsed, 7);

    // This channel has no answers prepared, so every read fails and the result is an empty list
    // rather than an exception. A missing class folder ends the same way.
    const NVMeSmartEngine denied(sysfs.classFolder(), "/dev", std::make_shared<platform::FakeNVMeAdminChannel>());
    EXPECT_TRUE(denied.readAllNVMeReports().empty());
    EXPECT_TRUE(NVMeSmartEngine(sysfs.classFolder() / "missing", "/dev", channel).readAllNVMeReports().empty());
}

TEST(NVMeSmartEngine, IoctlResultsAndCommandWord) {
    // The length is given in 4-byte words, less one: 512 / 4 - 1 = 127, placed in the upper 16
    // bits, with the page number 0x02 at the bottom.
    EXPECT_EQ(platform::LinuxNVMeAdminChannel::getLogPageDword10(0x02, 512), (127u << 16) | 0x02u);
    // A result of -1 is a system error and keeps its errno, while a positive result is a status
    // from the device. Neither counts as ok; that takes a 0.
    EXPECT_EQ(platform::LinuxNVMeAdminChannel::interpretIoctlResult(-1, EACCES, {}).errorNumber, EACCES);
    EXPECT_FALSE(platform::LinuxNVMeAdminChannel::interpretIoctlResult(2, 0, zeroLog()).ok());
    EXPECT_TRUE(platform::LinuxNVMeAdminChannel::interpretIoctlResult(0, 0, zeroLog()).ok());
}

TEST(NVMeSmartEngine, LiveControllers) {
    std::error_code error;
    // The error_code form of exists keeps an unreadable path from throwing, so the test is skipped
    // instead of failing.
    if (!std::filesystem::exists("/sys/class/nvme", error) ||
        NVMeSmartEngine::controllerNames("/sys/class/nvme").empty())
        GTEST_SKIP() << "this machine has no NVMe controller";
    const auto reports = NVMeSmartEngine().readAllNVMeReports();
    if (geteuid() != 0) {
        EXPECT_TRUE(reports.empty()) << "the admin command needs root";
        return;
    }
    for (const auto& report : reports) {
        EXPECT_TRUE(report.isAvailable);
        EXPECT_GE(report.healthScore(), 0);
        EXPECT_LE(report.healthScore(), 100);
    }
}

}  // namespace
