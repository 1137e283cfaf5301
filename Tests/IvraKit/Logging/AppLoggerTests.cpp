#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "IvraKit/Foundation/Uuid.hpp"
#include "IvraKit/Logging/AppLogger.hpp"
#include "IvraKit/TestSupport.hpp"

namespace {

using ivra::IvraAppLogger;
using ivra::IvraLogEntry;
using ivra::IvraLogLevel;

class AppLoggerTest : public testing::Test {
protected:
    std::unique_ptr<IvraAppLogger> makeLogger(std::uint64_t maxFileBytes = IvraAppLogger::defaultMaxFileBytes,
                                              std::int64_t maxRotatedFiles = 5) {
        return std::make_unique<IvraAppLogger>("Lumbra", folder_, maxFileBytes, maxRotatedFiles,
                                               [] { return ivra::IvraLogVersion{"1.4.8", "42"}; }, fileManager_);
    }

    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream stream(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    }
    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) result.push_back(line);
        return result;
    }

    ivra::testing::ScratchFolder scratch_;
    const std::filesystem::path folder_ = scratch_.path() / "logs";
    std::shared_ptr<platform::FakeFileManagerReveal> fileManager_ = std::make_shared<platform::FakeFileManagerReveal>();
};

TEST_F(AppLoggerTest, EachEntryIsOneCompactJsonLineWithTheSevenKeys) {
    auto logger = makeLogger();
    logger->info("Lumbra v1.4.8 (42) launched at /home/user", "lifecycle");
    logger->error("second", "disk");

    const std::string text = readFile(folder_ / "lumbra.log");
    ASSERT_EQ(text.back(), '\n');
    const auto fileLines = lines(text);
    ASSERT_EQ(fileLines.size(), 2u);
    const nlohmann::json object = nlohmann::json::parse(fileLines[0]);
    // Sorted keys, no white space between tokens, "/" written as "\/".
    std::string expectedLine;
    for (char character : object.dump()) expectedLine += character == '/' ? std::string("\\/") : std::string(1, character);
    EXPECT_EQ(fileLines[0], expectedLine);
    EXPECT_EQ(fileLines[0].rfind("{\"build\":\"42\",\"category\":\"lifecycle\",\"id\":\"", 0), 0u);
    EXPECT_NE(fileLines[0].find("at \\/home\\/user"), std::string::npos);

    std::set<std::string> keys;
    for (const auto& item : object.items()) keys.insert(item.key());
    EXPECT_EQ(keys, (std::set<std::string>{"build", "category", "id", "level", "message", "timestamp", "version"}));
    EXPECT_EQ(object["level"], "info");
    EXPECT_EQ(object["message"], "Lumbra v1.4.8 (42) launched at /home/user");
    EXPECT_EQ(object["version"], "1.4.8");
    const std::string id = object["id"];
    ASSERT_TRUE(ivra::Uuid::parse(id));
    EXPECT_EQ(ivra::Uuid::parse(id)->string(), id);
    // "2026-12-13T08:13:26.123Z": every "9" stands for a digit.
    std::string shape = object["timestamp"];
    for (char& character : shape) character = std::isdigit(static_cast<unsigned char>(character)) ? '9' : character;
    EXPECT_EQ(shape, "9999-99-99T99:99:99.999Z");

    const auto entries = logger->recentEntries(10, IvraLogLevel::debug);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].message, "second");
    EXPECT_EQ(entries[1].id, id);
}

TEST_F(AppLoggerTest, LimitsAreClampedToTheirMinimums) {
    const struct {
        std::uint64_t bytes;
        std::int64_t rotations;
        std::uint64_t expectedBytes;
        std::int64_t expectedRotations;
    } cases[] = {{0, 0, 4096, 1}, {1, -3, 4096, 1}, {4096, 1, 4096, 1}, {4097, 2, 4097, 2}};
    for (const auto& example : cases) {
        IvraAppLogger logger("Lumbra", folder_, example.bytes, example.rotations);
        EXPECT_EQ(logger.maxFileBytes(), example.expectedBytes);
        EXPECT_EQ(logger.maxRotatedFiles(), example.expectedRotations);
    }
}

TEST_F(AppLoggerTest, RotationAtTheCapKeepsAtMostFiveNumberedFilesNewestFirst) {
    auto logger = makeLogger(/*maxFileBytes=*/4096, /*maxRotatedFiles=*/5);
    const std::string padding(300, 'x');
    for (int number = 0; number < 150; ++number) logger->info(std::to_string(number) + " " + padding, "test");

    std::set<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(folder_)) names.insert(item.path().filename());
    EXPECT_EQ(names, (std::set<std::string>{"lumbra.log", "lumbra.log.1", "lumbra.log.2", "lumbra.log.3",
                                            "lumbra.log.4", "lumbra.log.5"}));
    // The first number of each file rises from .5 (oldest) to the current file.
    int previous = -1;
    for (const char* name : {"lumbra.log.5", "lumbra.log.4", "lumbra.log.3", "lumbra.log.2", "lumbra.log.1", "lumbra.log"}) {
        const auto fileLines = lines(readFile(folder_ / name));
        ASSERT_FALSE(fileLines.empty()) << name;
        const int first = std::stoi(nlohmann::json::parse(fileLines.front())["message"].get<std::string>());
        EXPECT_GT(first, previous) << name;
        previous = first;
        if (std::string(name) != "lumbra.log") {
            EXPECT_GE(std::filesystem::file_size(folder_ / name), 4096u) << name;
        }
    }
    // Rotated files are not read back.
    EXPECT_EQ(logger->recentEntries(1000, IvraLogLevel::debug).size(), lines(readFile(folder_ / "lumbra.log")).size());
}

TEST_F(AppLoggerTest, AFileOfExactlyTheCapIsRotatedBeforeTheNextEntry) {
    auto logger = makeLogger(4096, 2);
    std::filesystem::create_directories(folder_);
    std::ofstream(folder_ / "lumbra.log") << std::string(4095, 'a') << '\n';
    std::ofstream(folder_ / "lumbra.log.2") << "oldest\n";
    logger->warn("after", "test");
    EXPECT_EQ(std::filesystem::file_size(folder_ / "lumbra.log.1"), 4096u);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "lumbra.log.3"));
    EXPECT_EQ(lines(readFile(folder_ / "lumbra.log")).size(), 1u);
}

TEST_F(AppLoggerTest, SecretsOfEveryFormAreMasked) {
    const struct {
        const char* input;
        const char* masked;
    } cases[] = {
        {"Authorization: Bearer abcdefgh", "Authorization: Bearer [REDACTED]"},
        {"BEARER\t\tabc.def_gh-ij rest", "BEARER\t\t[REDACTED] rest"},
        {"bearer abcdefg", "bearer abcdefg"},  // seven characters stay
        {"key sk-abcdefghij0123 used", "key [REDACTED_KEY] used"},
        {"id AKIAABCDEFGHIJKLMNOP.", "id [REDACTED_KEY]."},
        {"password=hunter2, next", "password=[REDACTED], next"},
        {"API-KEY : abc;def", "API-KEY : [REDACTED];def"},
        {"api_key=1 apikey=2", "api_key=[REDACTED] apikey=[REDACTED]"},
        {"refreshtoken:xyz", "refreshtoken:[REDACTED]"},
        {R"({"password":"x"})", R"({"password":"[REDACTED]"})"},
        {R"({"token": "a b \"c\" d", "user": "me"})", R"({"token": "[REDACTED]", "user": "me"})"},
        {R"({"api_key": 12345})", R"({"api_key": [REDACTED]})"},
        {"secret: 'two words'", "secret: '[REDACTED]'"},
        {"Authorization: Basic dXNlcjpwYXNz", "Authorization: Basic [REDACTED]"},
        {R"({"authorization": "basic dXNlcjpwYXNz"})", R"({"authorization": "basic [REDACTED]"})"},
        {"Cookie: session=abc; theme=dark\nnext line", "Cookie: [REDACTED]\nnext line"},
        {"set-cookie:id=1", "set-cookie:[REDACTED]"},
        {"nothing secret here", "nothing secret here"},
    };
    for (const auto& example : cases) {
        EXPECT_EQ(IvraAppLogger::redactSecrets(example.input), example.masked) << example.input;
    }
    // A very long token is masked without exhausting the stack.
    EXPECT_EQ(IvraAppLogger::redactSecrets("token=" + std::string(1'000'000, 'z')), "token=[REDACTED]");

    auto logger = makeLogger();
    logger->info("login password=hunter2", "token=abc");
    const auto entries = logger->recentEntries(1, IvraLogLevel::debug);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].message, "login password=[REDACTED]");
    EXPECT_EQ(entries[0].category, "token=abc");  // categories are not masked
    EXPECT_EQ(readFile(folder_ / "lumbra.log").find("hunter2"), std::string::npos);
}

TEST_F(AppLoggerTest, ExportListsTheSelectedEntriesOldestFirstInThePlainForm) {
    auto logger = makeLogger();
    EXPECT_EQ(logger->exportPlainText(250, IvraLogLevel::debug), "");
    logger->debug("noise", "scan");
    logger->warn("disk slow", "disk");
    logger->error("read failed", "disk");
    logger->info("done", "scan");

    const auto entries = logger->recentEntries(250, IvraLogLevel::warn);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(logger->exportPlainText(250, IvraLogLevel::warn),
              "[" + entries[1].timestamp + "] [WARN] [v1.4.8#42] [disk] disk slow\n[" + entries[0].timestamp +
                  "] [ERROR] [v1.4.8#42] [disk] read failed");
    EXPECT_EQ(logger->exportPlainText(1, IvraLogLevel::debug).find("[INFO] [v1.4.8#42] [scan] done"), 27u);
}

TEST_F(AppLoggerTest, DamagedLinesAreSkippedAndHideNothingElse) {
    auto logger = makeLogger();
    logger->info("first", "test");
    const std::string good = lines(readFile(folder_ / "lumbra.log"))[0];
    {
        std::ofstream file(folder_ / "lumbra.log", std::ios::app | std::ios::binary);
        file << R"({"build":"1","category":"c","id":"x","level":"info","message":"m","version":"1"})" << '\n'  // no timestamp
             << R"({"build":"1","category":"c","id":"x","level":"fatal","message":"m","timestamp":"t","version":"1"})"
             << '\n'
             << "{\"build\":\"1\",\"category\":\"c\",\"id\":\"x\",\"level\":\"info\",\"message\":\"\xC3\",\"timestamp\":"
                "\"t\",\"version\":\"1\"}\n"  // a multi-byte character cut short
             << "\n"
             << good.substr(0, good.size() / 2);  // cut by a crash
    }
    auto messages = [&] {
        std::vector<std::string> result;
        for (const auto& entry : logger->recentEntries(10, IvraLogLevel::debug)) result.push_back(entry.message);
        return result;
    };
    EXPECT_EQ(messages(), std::vector<std::string>{"first"});
    // The next entry starts on a line of its own instead of continuing the cut one.
    logger->info("after restart", "test");
    EXPECT_EQ(messages(), (std::vector<std::string>{"after restart", "first"}));
}

TEST_F(AppLoggerTest, ClearRemovesEveryFileAndRevealPicksFileOrFolder) {
    auto logger = makeLogger(4096, 2);
    logger->revealInFinder();
    EXPECT_EQ(fileManager_->openedFolders, std::vector<std::filesystem::path>{folder_});
    for (int number = 0; number < 60; ++number) logger->info(std::string(200, 'y'), "test");
    ASSERT_TRUE(std::filesystem::exists(folder_ / "lumbra.log.2"));
    logger->revealInFinder();
    EXPECT_EQ(fileManager_->revealedFiles, std::vector<std::filesystem::path>{folder_ / "lumbra.log"});
    logger->clear();
    EXPECT_TRUE(std::filesystem::is_empty(folder_));
    EXPECT_TRUE(logger->recentEntries(10, IvraLogLevel::debug).empty());
}

TEST_F(AppLoggerTest, RegistryKeepsOneLoggerPerExactNameInTheDataFolder) {
    ivra::testing::ScopedEnvironment dataHome("XDG_DATA_HOME", folder_.string());
    const auto first = IvraAppLogger::shared("Ivra Test App");
    const auto again = IvraAppLogger::shared("Ivra Test App", [] { return ivra::IvraLogVersion{"9", "9"}; });
    const auto otherCase = IvraAppLogger::shared("ivra test app");

    EXPECT_EQ(first, again);
    EXPECT_NE(first, otherCase);
    EXPECT_EQ(first->logDirectoryURL(), folder_ / "Velloro" / "Ivra Test App" / "logs");
    EXPECT_EQ(first->currentLogFileURL(), folder_ / "Velloro" / "Ivra Test App" / "logs" / "ivra-test-app.log");
    EXPECT_EQ(first->maxFileBytes(), 2097152u);
    EXPECT_EQ(first->maxRotatedFiles(), 5);
}

}  // namespace
