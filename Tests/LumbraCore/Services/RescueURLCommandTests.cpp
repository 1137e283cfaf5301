/*
 * Feeds a table of strings to RescueURLCommand::parse and compares each result with the expected
 * command, or with std::nullopt where the string must be refused. The rows settle which strings
 * count as lumbra URLs, how the host picks the command, and which query parameter supplies its
 * argument. An unknown host such as vault still gives the open command, so std::nullopt is kept
 * for a foreign or absent scheme and for a malformed URL.
 */
#include <gtest/gtest.h>

#include "LumbraCore/Services/RescueURLCommand.hpp"

namespace lumbra {
namespace {

using Command = RescueURLCommand;

TEST(RescueURLCommand, Table) {
    struct Case {
        const char* url;
        std::optional<Command> expected;
    };
    // Scheme, host and parameter names match in either case, while values keep theirs. Where two
    // accepted names appear, precedence decides and not position: path beats target, file beats
    // path, volume beats mount and disk beats id, although the winner stands second in those rows.
    // An empty value still counts as given, so "path=" yields an empty string, but "path" without
    // "=" lets target take over.
    const Case cases[] = {
        {"LUMBRA://SCAN?PATH=/tmp/a.img", Command::scan("/tmp/a.img")},
        {"lumbra://scan?path=/Tmp/A.IMG", Command::scan("/Tmp/A.IMG")},
        {"lumbra:", Command::open()},
        {"lumbra://", Command::open()},
        {"lumbra://open", Command::open()},
        {"lumbra:scan?path=/a", Command::open()},  // no "//": no host
        {"https://example.com/scan?path=/a", std::nullopt},
        {"file:///tmp/a.img", std::nullopt},
        {"/tmp/a.img", std::nullopt},
        {"lumbra2://scan", std::nullopt},
        {"lumbra://carve?target=/t&path=/p", Command::scan("/p")},
        {"lumbra://carve?target=/t", Command::scan("/t")},
        {"lumbra://scan", Command::scan(std::nullopt)},
        {"lumbra://scan?path=", Command::scan("")},
        {"lumbra://scan?path", Command::scan(std::nullopt)},                 // no "=": missing
        {"lumbra://scan?path&target=/t", Command::scan("/t")},
        {"lumbra://scan?path=/a+b.img", Command::scan("/a+b.img")},          // "+" is not a space
        {"lumbra://scan?path=/a%2Bb%20c.img", Command::scan("/a+b c.img")},
        {"lumbra://scan?path=/a&path=/b", Command::scan("/a")},              // repeats: the first wins
        {"lumbra://scan?PATH=/a&path=/b", Command::scan("/a")},
        {"lumbra://scan?path=/a=b", Command::scan("/a=b")},
        {"lumbra://scan?path=%C3%A7%C4%B1k", Command::scan("\xC3\xA7\xC4\xB1k")},
        {"lumbra://scan?path=/card%FF.img&target=/t", Command::scan("/card\xFF.img")},  // a name's bytes, UTF-8 or not
        {"lumbra://repair?file=/a%00b", Command::repair(std::nullopt)},      // a NUL names no file
        {"lumbra://scan?path=/a#fragment", Command::scan("/a")},
        {"lumbra://scan/ignored/path?path=/a", Command::scan("/a")},
        {"lumbra://user@scan:99?path=/a", Command::scan("/a")},
        {"lumbra://fix?file=file%20name", Command::repair("file name")},
        {"lumbra://repair?path=/r&file=/f", Command::repair("/f")},
        {"lumbra://repair?path=/r", Command::repair("/r")},
        {"lumbra://apfs", Command::snapshots(std::nullopt)},
        {"lumbra://snapshots?mount=/m", Command::snapshots("/m")},
        {"lumbra://snapshots?mount=/m&volume=/v", Command::snapshots("/v")},
        {"lumbra://snapshot?volume=/v", Command::open()},
        {"lumbra://vault", Command::open()},
        {"lumbra://image?id=disk4", Command::image("disk4")},
        {"lumbra://clone?id=sdb&disk=sdc", Command::image("sdc")},
        {"lumbra://scavenge?path=/x", Command::scavenge()},
        {"lumbra://TRASH", Command::scavenge()},
        {"lumbra://scan?path=%zz", std::nullopt},                            // malformed escape: not a URL
        {"lumbra://scan?path=/a b", std::nullopt},                           // raw blank: not a URL
    };
    // The URL goes into the failure message because every row is checked by this one statement.
    for (const auto& testCase : cases) EXPECT_EQ(Command::parse(testCase.url), testCase.expected) << testCase.url;
}

}  // namespace
}  // namespace lumbra
