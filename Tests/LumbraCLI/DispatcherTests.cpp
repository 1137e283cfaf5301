#include <gtest/gtest.h>

#include <sstream>

#include "LumbraCLI/Dispatcher.hpp"

namespace {

struct CliOutcome {
    int status;
    std::string out;
    std::string err;
};

CliOutcome invoke(std::vector<std::string> arguments) {
    std::ostringstream out, err;
    const int status = lumbra::cli::runCommand(arguments, out, err);
    return {status, out.str(), err.str()};
}

TEST(Dispatcher, HelpWordsInAnyCasePrintTheHelpText) {
    const std::string expected = lumbra::cli::helpText() + "\n";
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"help"}, {"-h"}, {"--HELP"}, {"Help", "scan"}}) {
        const CliOutcome result = invoke(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 13);
    EXPECT_EQ(expected.rfind("  lumbra --version\n"), expected.size() - 19);
}

TEST(Dispatcher, VersionInCapitalsPrintsTheVersionLine) {
    for (const char* word : {"version", "VERSION", "--version"}) {
        const CliOutcome result = invoke({word});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "lumbra 1.4.8 (Velloro Data Recovery CLI)\n");
    }
}

TEST(Dispatcher, UnknownCommandIsEchoedLowerCasedOnStandardError) {
    const CliOutcome result = invoke({"FrobNicate", "x"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Unknown command 'frobnicate'. Run `lumbra --help`.\n");
}

}  // namespace
