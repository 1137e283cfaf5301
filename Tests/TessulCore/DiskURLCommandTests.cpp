/*
 * Runs a table of URL texts through the parser and compares the outcome with the expected command,
 * or with no value where the text must be refused. The rows pin the command words, the way the
 * query supplies an optional path, and how far letter case is ignored.
 */
#include <gtest/gtest.h>

#include "TessulCore/Models/DiskURLCommand.hpp"

namespace tessul {
namespace {

using Command = DiskURLCommand;

TEST(DiskURLCommand, Table) {
    struct Case {
        const char* url;
        std::optional<Command> expected;
    };
    // In the flash row image beats path, so /b wins over /a; of two equal keys the first wins,
    // even when spelt Path and pATH. A key without "=" gives no path, while "path=" gives an empty
    // one. A plus sign stays as it is, %20 becomes a space, and a lone % refuses the URL.
    const Case cases[] = {
        {"TESSUL://VAULTS", Command::openVaults()},
        {"tessul://vault", Command::openVaults()},
        {"tessul:", Command::refresh()},
        {"tessul://", Command::refresh()},
        {"tessul://drives", Command::refresh()},
        {"tessul://refresh", Command::refresh()},
        {"tessul://unknown", std::nullopt},
        {"lumbra://refresh", std::nullopt},
        {"https://example.com", std::nullopt},
        {"tessul://eject-all", Command::ejectAll()},
        {"tessul://EjectAll", Command::ejectAll()},
        {"tessul://flash?path=/a&image=/b", Command::openFlasher("/b")},
        {"tessul://flasher?path=/a", Command::openFlasher("/a")},
        {"tessul://flash", Command::openFlasher(std::nullopt)},
        {"tessul://flash?image&path=/a", Command::openFlasher("/a")},       // "image" without "=" is dropped
        {"tessul://locks?PATH=/Volumes/X", Command::inspectLocks("/Volumes/X")},
        {"tessul://unlock?path", Command::inspectLocks(std::nullopt)},
        {"tessul://locks?path=", Command::inspectLocks("")},
        {"tessul://benchmark?path=/a&path=/b", Command::openBenchmark("/a")},
        {"tessul://speed?Path=/a&pATH=/b", Command::openBenchmark("/a")},
        {"tessul://benchmark?path=/media/me/My+Disk", Command::openBenchmark("/media/me/My+Disk")},
        {"tessul://benchmark?path=/media/me/My%20Disk#x", Command::openBenchmark("/media/me/My Disk")},
        {"tessul://benchmark?path=%", std::nullopt},
    };
    for (const auto& testCase : cases) EXPECT_EQ(Command::parse(testCase.url), testCase.expected) << testCase.url;
}

}  // namespace
}  // namespace tessul
