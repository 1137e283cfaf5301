/*
 * Runs the command line through `invoke` and compares exit status, standard output and standard
 * error with exact values, so any change to the wording or the status codes must be repeated here.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "LumbraCLI/CliSupport.hpp"
#include "LumbraCLI/Dispatcher.hpp"

namespace {

using lumbra::cli::testing::CliOutcome;
using lumbra::cli::testing::invoke;

TEST(Dispatcher, HelpWordsInAnyCasePrintTheHelpText) {
    // The three escaped bytes are the UTF-8 form of the dash, so the comparison does not depend on
    // the encoding of this source.
    const std::string expected =
        "Lumbra CLI (lumbra) \xE2\x80\x94 Offline Linux Data Recovery & Media Repair\n"
        "\n"
        "USAGE:\n"
        "  lumbra snapshots [mountPoint] [--json]\n"
        "  lumbra partitions <image-or-device> [--deep] [--json]\n"
        "  lumbra scan <image-or-folder> [--offset <bytes>] [--out <dir>] [--preserve-tree] [--json]\n"
        "  lumbra grep <image-or-device> <text-or-hex> [--hex] [--exact] [--json]\n"
        "  lumbra vault <status|protect <folder>|snapshot> [--json]\n"
        "  lumbra repair <damaged-file> [--ref <healthy.mp4>] --out <repaired-file>\n"
        "  lumbra clone <source> <output.img>\n"
        "  lumbra resume-clone <image.lumbra.map.json>\n"
        "  lumbra demo\n"
        "  lumbra --version\n";
    // The empty list stands for a call with no arguments, which counts as success; in the last row
    // the word after `Help` changes nothing.
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"help"}, {"-h"}, {"--HELP"}, {"Help", "scan"}}) {
        const CliOutcome result = invoke(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, expected);
        EXPECT_EQ(result.err, "");
    }
}

TEST(Dispatcher, VersionInCapitalsPrintsTheVersionLine) {
    for (const char* word : {"version", "VERSION", "--version"}) {
        const CliOutcome result = invoke({word});
        EXPECT_EQ(result.status, 0);
        // Holds the release number, so it has to change with it.
        EXPECT_EQ(result.out, "lumbra 1.4.8 (Velloro Data Recovery CLI)\n");
    }
}

TEST(Dispatcher, UnknownCommandIsEchoedLowerCasedOnStandardError) {
    const CliOutcome result = invoke({"FrobNicate", "x"});
    // Status 2 sets a mistyped command apart from the 0 of help, and standard output stays empty
    // for scripts that read it.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Unknown command 'frobnicate'. Run `lumbra --help`.\n");
}

}  // namespace
