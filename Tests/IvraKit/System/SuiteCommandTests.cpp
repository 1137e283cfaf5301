// Command kinds, the envelope and the sibling command-line bridge.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/System/IvraSuiteCLIBridge.hpp"
#include "IvraKit/System/IvraSuiteCommand.hpp"
#include "IvraKit/System/ProcessError.hpp"
#include "IvraKit/System/SuiteTestSupport.hpp"
#include "IvraKit/TestSupport.hpp"

namespace ivra {
namespace {

namespace fs = std::filesystem;
using Kind = IvraSuiteCommandKind;
using Strings = std::vector<std::string>;

// Builds an envelope from Lumbra to Tessul whatever the kind is. The bridge takes the app whose
// tool to run from the kind, not from this target, which some tests below rely on.
IvraSuiteCommandEnvelope envelope(Kind kind, std::optional<std::string> payload = std::nullopt,
                                  std::optional<std::string> name = std::nullopt,
                                  std::optional<std::int32_t> pid = std::nullopt) {
    return {Uuid::random(), testing::wholeNow(), IvraSuiteApp::lumbra, IvraSuiteApp::tessul, kind, pid, name, payload};
}

// Gives only the arguments of the command line, or nothing when the bridge has no line for these
// inputs, so that the tables can compare both outcomes in one expression.
std::optional<Strings> arguments(Kind kind, std::optional<std::string> payload = std::nullopt,
                                 std::optional<std::string> name = std::nullopt,
                                 std::optional<std::int32_t> pid = std::nullopt) {
    const auto line = IvraSuiteCLIBridge::invocation(envelope(kind, payload, name, pid));
    if (!line) return std::nullopt;
    return line->arguments;
}

// Goes through the whole catalogue of kinds and pins its size, the split into styles and the
// number of command lines. Adding a kind or a command line means changing these totals.
TEST(SuiteCommandKinds, StyleTableCountsAndThisAppsKinds) {
    std::size_t counts[3] = {};
    std::size_t rows = 0;
    for (const Kind kind : suitecommand::allKinds()) {
        // The style's number serves as the index, so it must lie between 0 and 2.
        ++counts[static_cast<int>(suitecommand::executionStyle(kind))];
        // Each raw name must lead back to its own kind, which also rules out two kinds sharing a
        // name.
        EXPECT_EQ(suitecommand::kindFromRawValue(suitecommand::rawValue(kind)), kind);
        // Only headless kinds have command lines; a row with every input given yields one.
        const auto line = IvraSuiteCLIBridge::invocation(envelope(kind, "x", "y", 4242));
        if (line) {
            ++rows;
            EXPECT_TRUE(suitecommand::isHeadlessFeature(kind)) << suitecommand::rawValue(kind);
        }
    }
    // The three totals add up to 148, which fits a numbering from 0 to 147; the next test pins the
    // last of its kinds at 147.
    EXPECT_EQ(counts[0], 78U);
    EXPECT_EQ(counts[1], 17U);
    EXPECT_EQ(counts[2], 53U);
    // Every input was given, so no row drops out for want of a payload, a name or a process id.
    EXPECT_EQ(rows, 53U);
    EXPECT_TRUE(suitecommand::isHeadlessFeature(Kind::lumbraScanSnapshots));
    for (Kind kind : {Kind::lumbraStartCarve, Kind::lumbraOpenRepair, Kind::lumbraOpenDiskImage}) {
        EXPECT_EQ(suitecommand::executionStyle(kind), IvraSuiteCommandExecutionStyle::openUI);
        // A payload makes no difference here: kinds that open the UI have no command line at all.
        EXPECT_EQ(arguments(kind, "/dev/sdb"), std::nullopt);
    }
    EXPECT_EQ(suitecommand::styleFromRawValue("overlayOrMiniUI"), IvraSuiteCommandExecutionStyle::overlayOrMiniUI);
    // Raw values are matched with case: "OpenUI" is not accepted for openUI.
    EXPECT_EQ(suitecommand::styleFromRawValue("OpenUI"), std::nullopt);
}

// The kinds the suite status widgets send came after the original catalog:
// files written by older peers must still read, so earlier raw values keep
// their numbers and the new ones follow.
TEST(SuiteCommandKinds, StatusWidgetKindsAreAppendedWithTheirStylesAndCommandLines) {
    using Style = IvraSuiteCommandExecutionStyle;
    // Pins the last of the earlier numbers, so a kind inserted anywhere before it fails here.
    EXPECT_EQ(static_cast<int>(Kind::morvantOpenGauges), 138);
    struct Case {
        Kind kind;
        std::string_view raw;
        Style style;
        // Empty when the kind has no command line.
        std::optional<Strings> line;
    };
    const Case cases[] = {
        {Kind::pellixSmartOffload, "pellixSmartOffload", Style::headlessFeature, Strings{"offload", "--mode", "gentle", "--json"}},
        {Kind::pellixThawAll, "pellixThawAll", Style::headlessFeature, Strings{"thaw", "--all", "--json"}},
        {Kind::pellixOpenDiskLab, "pellixOpenDiskLab", Style::openUI, std::nullopt},
        {Kind::zantroAllFrozen, "zantroAllFrozen", Style::headlessFeature, Strings{"kill", "--frozen", "--json"}},
        {Kind::zantroOpenCrosshair, "zantroOpenCrosshair", Style::overlayOrMiniUI, std::nullopt},
        {Kind::zantroToggleQuickHUD, "zantroToggleQuickHUD", Style::overlayOrMiniUI, std::nullopt},
        {Kind::zantroOpenAnalytics24h, "zantroOpenAnalytics24h", Style::openUI, std::nullopt},
        {Kind::dravinToggleHUD, "dravinToggleHUD", Style::overlayOrMiniUI, std::nullopt},
        {Kind::dravinOpenThermalsPower, "dravinOpenThermalsPower", Style::openUI, std::nullopt},
    };
    // Counts on from 138, so the table has to list the kinds in their numbered order. Its nine
    // rows take up 139 to 147.
    int index = 139;
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<int>(c.kind), index++) << c.raw;
        EXPECT_EQ(suitecommand::rawValue(c.kind), c.raw);
        EXPECT_EQ(suitecommand::kindFromRawValue(c.raw), c.kind);
        EXPECT_EQ(suitecommand::executionStyle(c.kind), c.style) << c.raw;
        // Payload and name are ignored by these fixed command lines.
        EXPECT_EQ(arguments(c.kind, "x", "y"), c.line) << c.raw;
        if (c.line) {
            // The envelope names Tessul as its target, yet the invocation names the app that the
            // kind belongs to. It also carries no payload or name, which shows that these lines
            // need none. Only kinds of two apps have a line in this table, so one prefix check is
            // enough.
            EXPECT_EQ(IvraSuiteCLIBridge::invocation(envelope(c.kind))->targetApp,
                      c.raw.starts_with("pellix") ? IvraSuiteApp::pellix : IvraSuiteApp::zantro);
        }
    }
    // An envelope of a new kind round-trips through its JSON form.
    const auto sent = envelope(Kind::zantroOpenAnalytics24h);
    EXPECT_EQ(IvraSuiteCommandEnvelope::fromJson(sent.toJson()), sent);
}

TEST(SuiteCommandEnvelope, ReadsRequiredKeysAndOptionalOnesMissingOrNull) {
    // The closing brace is left off on purpose, so that each case can append further keys before
    // ending the object.
    const std::string base =
        R"({"id":"0E4B5C1A-2F3D-4E5F-8A9B-0C1D2E3F4A5B","timestamp":"2026-12-13T08:00:00Z","sourceApp":"Tessul","targetApp":"Lumbra","kind":"lumbraOpenRepair")";
    const auto minimal = IvraSuiteCommandEnvelope::fromJson(base + "}");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(minimal->targetApp, IvraSuiteApp::lumbra);
    // The expression is false only if all three optional fields are empty.
    EXPECT_FALSE(minimal->payload || minimal->targetName || minimal->targetPID);
    // An explicit null must give an envelope equal to the one without the key.
    EXPECT_EQ(IvraSuiteCommandEnvelope::fromJson(base + R"(,"targetPID":null})"), minimal);

    // Each text breaks one rule: a timestamp with a fraction, an app name in the wrong case, an
    // unknown kind, a process id too large for 32 bits, a payload that is not a string, and an
    // array in place of the object. The id 4294967296 is 2 to the power of 32, which would turn
    // into 0 if it were merely cut to 32 bits.
    for (const std::string& bad : {
             std::string(R"({"id":"0E4B5C1A-2F3D-4E5F-8A9B-0C1D2E3F4A5B","timestamp":"2026-12-13T08:00:00.250Z","sourceApp":"Tessul","targetApp":"Lumbra","kind":"lumbraOpenRepair"})"),
             std::string(R"({"id":"0E4B5C1A-2F3D-4E5F-8A9B-0C1D2E3F4A5B","timestamp":"2026-12-13T08:00:00Z","sourceApp":"Tessul","targetApp":"LUMBRA","kind":"lumbraOpenRepair"})"),
             std::string(R"({"id":"0E4B5C1A-2F3D-4E5F-8A9B-0C1D2E3F4A5B","timestamp":"2026-12-13T08:00:00Z","sourceApp":"Tessul","targetApp":"Lumbra","kind":"lumbraFormatDisk"})"),
             base + R"(,"targetPID":4294967296})", base + R"(,"payload":5})", std::string("[]")}) {
        EXPECT_FALSE(IvraSuiteCommandEnvelope::fromJson(bad)) << bad;
    }
    const auto full = envelope(Kind::lumbraStartCarve, "/dev/sdb", "disk", 77);
    const auto text = full.toJson();
    // A line break inside the JSON would also be found here, so the whole envelope has to fit on
    // one line.
    EXPECT_EQ(text.find('\n'), std::string::npos);  // compact
    EXPECT_EQ(IvraSuiteCommandEnvelope::fromJson(text), full);
    EXPECT_NE(json::parse(text)["id"].get<std::string>().find_first_of("ABCDEF0123456789"), std::string::npos);

    const IvraSuiteCommandResult a{true, 0, "", "", IvraSuiteCommandTransport::cli("tessul"), ""};
    IvraSuiteCommandResult b = a;
    b.transport = IvraSuiteCommandTransport::cli("tessul-cli");
    // Two results that differ only in the name of the tool are not equal, so comparing whole
    // results, as the other tests do, also checks which tool ran.
    EXPECT_NE(a, b);
}

// Runs the rules for building arguments as a table: where an operand comes from, what replaces a
// missing one, and when no command line is given at all.
TEST(SuiteCLIBridge, CommandLinesFollowTheirPatterns) {
    struct Case {
        const char* what;
        Kind kind;
        std::optional<std::string> payload, name;
        // The number must be above 1 to be used. With 1, freezing yields no command line, while
        // sampling falls back to the name.
        std::optional<std::int32_t> pid;
        // Empty means that the bridge must refuse to build a line.
        std::optional<Strings> expected;
    };
    const std::optional<std::string> none;
    // Operands are trimmed before they are judged, so a payload of blanks counts as missing: a
    // scan then takes "/", a switch becomes "toggle", and a kind that needs its payload gives no
    // line. The path and query row splits at the first "::" only, so "/db.sqlite :: select 1 :: x"
    // gives "/db.sqlite" and "select 1 :: x". The check for a leading "-" applies to names,
    // titles, paths and queries as well as to plain payloads.
    const Case cases[] = {
        {"payload trimmed", Kind::lumbraScanSnapshots, "  /media/user/Data \n", none, {}, Strings{"snapshots", "/media/user/Data", "--json"}},
        {"blank payload takes the default", Kind::lumbraScanSnapshots, "   ", none, {}, Strings{"snapshots", "/", "--json"}},
        {"no payload takes the default", Kind::lumbraScanSnapshots, none, none, {}, Strings{"snapshots", "/", "--json"}},
        {"fixed", Kind::pellixPurgeMemory, "ignored", none, {}, Strings{"purge", "--mode", "gentle", "--json"}},
        {"fixed without --json", Kind::zantroListPorts, none, none, {}, Strings{"ports", "--all"}},
        {"toggle any case", Kind::ostrelShield, "EnAbLeD", none, {}, Strings{"shield", "on", "--json"}},
        {"toggle zero", Kind::ostrelShield, "0", none, {}, Strings{"shield", "off", "--json"}},
        {"toggle other word", Kind::ostrelShield, "maybe", none, {}, Strings{"shield", "toggle", "--json"}},
        {"toggle absent", Kind::ostrelShield, none, none, {}, Strings{"shield", "toggle", "--json"}},
        // The payload is trimmed first: a request to switch off never becomes a toggle.
        {"toggle leading blank", Kind::ostrelShield, " on", none, {}, Strings{"shield", "on", "--json"}},
        {"toggle upper case and line break", Kind::ostrelShield, "ON\n", none, {}, Strings{"shield", "on", "--json"}},
        {"toggle padded off", Kind::ostrelShield, "  off  ", none, {}, Strings{"shield", "off", "--json"}},
        {"toggle no-break spaces", Kind::ostrelShield, "\u00A0disabled\u3000", none, {}, Strings{"shield", "off", "--json"}},
        {"toggle blank", Kind::ostrelShield, " \n", none, {}, Strings{"shield", "toggle", "--json"}},
        {"payload trimmed of Unicode blanks", Kind::lumbraScanSnapshots, "\u3000/media/user/Data\u2003", none, {},
         Strings{"snapshots", "/media/user/Data", "--json"}},
        {"payload else name, option pair", Kind::dravinTopProcesses, none, "Safari", {}, Strings{"top", "Safari", "--limit", "25", "--json"}},
        {"payload else name, neither", Kind::dravinTopProcesses, " ", "", {}, std::nullopt},
        {"name else payload, second operand", Kind::fennickSetVolume, "0.5", "Music", {}, Strings{"volume", "Music", "0.5", "--json"}},
        {"name else payload, headless", Kind::sarkonCompleteTask, "T-1", none, {}, Strings{"complete", "T-1", "--headless"}},
        {"payload required", Kind::tessulEjectVolume, none, "disk", {}, std::nullopt},
        {"payload required, no --json", Kind::elvantiSummarize, "/tmp/a.txt", none, {}, Strings{"summarize", "/tmp/a.txt"}},
        {"default all", Kind::norvishCompress, none, none, {}, Strings{"pack", "all"}},
        {"optional operand absent", Kind::tessulSmartReport, none, none, {}, Strings{"smart", "--json"}},
        {"optional operand prefers name", Kind::joraltAgenda, "today", "work", {}, Strings{"agenda", "work", "--json"}},
        {"path and query", Kind::elvantiQueryDatabase, "/db.sqlite :: select 1 :: x", none, {}, Strings{"query", "/db.sqlite", "select 1 :: x", "--json"}},
        {"process id with name", Kind::pellixFreezeApp, none, "Mail", 4242, Strings{"freeze", "4242", "--json", "--name", "Mail"}},
        {"process id needed", Kind::pellixFreezeApp, none, "Mail", 1, std::nullopt},
        {"process id else name", Kind::dravinSampleProcess, "p", "Mail", 1, Strings{"sample", "Mail", "--json"}},
        {"payload or clipboard", Kind::sarkonAddTask, none, "x", {}, Strings{"add", "--clipboard", "--json"}},
        {"payload with title", Kind::sarkonAddTask, "Buy milk", "Inbox", {}, Strings{"add", "Buy milk", "--json", "--title", "Inbox"}},
        {"payload or all", Kind::arvessaCapture, none, none, {}, Strings{"capture", "--all"}},
        // Operands that begin with "-" would be read as options by the tool.
        {"option-like payload", Kind::lumbraScanSnapshots, "--delete-all", none, {}, std::nullopt},
        {"option-like name", Kind::pellixFreezeApp, none, "-rf", 4242, std::nullopt},
        {"option-like title", Kind::sarkonAddTask, "Buy milk", "--force", {}, std::nullopt},
        {"option-like path", Kind::quessinSearch, R"({"path":"-o","sql":"x"})", none, {}, std::nullopt},
        {"option-like query", Kind::quessinSearch, "/a :: --exec", none, {}, std::nullopt},
        {"overlay kind", Kind::pellixShowGauge, "x", "y", {}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(arguments(c.kind, c.payload, c.name, c.pid), c.expected) << c.what;
    // Lumbra is the answer although the envelope is addressed to Tessul, since the kind decides.
    EXPECT_EQ(IvraSuiteCLIBridge::invocation(envelope(Kind::lumbraScanSnapshots))->targetApp, IvraSuiteApp::lumbra);
}

// Splits one payload into a path and a query. A JSON object that holds both is used first, then
// text divided by "::", and last the name as the path with the whole payload as the query.
TEST(SuiteCLIBridge, PathAndQueryRules) {
    using Pair = std::optional<std::pair<std::string, std::string>>;
    const std::optional<std::string> none;
    struct Case {
        std::optional<std::string> payload, name;
        Pair expected;
    };
    // The object with only a path has no query and no "::", so it yields nothing. With "::q" added
    // it is no longer valid JSON and is split as plain text. "::select 1" has nothing before the
    // separator: with a name, the name becomes the path and the query keeps its "::"; without one
    // there is no result. A name alone never suffices, as the query has to come from the payload.
    const Case cases[] = {
        {R"({"file":" /a.db ","query":"select 2"})", none, std::pair{std::string("/a.db"), std::string("select 2")}},
        {R"({"path":"/only.db"})", none, std::nullopt},
        {R"({"path":"/only.db"}::q)", none, std::pair{std::string(R"({"path":"/only.db"})"), std::string("q")}},
        {"/a::b::c", none, std::pair{std::string("/a"), std::string("b::c")}},
        {"::select 1", "/named.db", std::pair{std::string("/named.db"), std::string("::select 1")}},
        {"::select 1", none, std::nullopt},
        {none, "/named.db", std::nullopt},
    };
    // A missing payload appears as "-" in the failure message.
    for (const Case& c : cases) EXPECT_EQ(IvraSuiteCLIBridge::parsePathAndSQL(c.payload, c.name), c.expected) << c.payload.value_or("-");
}

// Pins how one line of summary is chosen from a tool's output: JSON on standard output first, then
// the first line that is not blank, and a fixed sentence with the tool's name if there is no text
// at all.
TEST(SuiteCLIBridge, SummaryRules) {
    struct Case {
        const char* out;
        const char* err;
        std::int32_t code;
        const char* expected;
    };
    // An array is reported by its length. In an object an empty summary gives way to message, and
    // a summary with text is returned with its blanks. One that is a number does not count, so the
    // raw text itself becomes the summary. The last row begins with the UTF-8 bytes of U+2028 and
    // U+0085, which must pass as line breaks or blanks for "second" to be found.
    const Case cases[] = {
        {"[1,2,3]", "", 0, "tool: 3 item(s)"},
        {R"({"summary":"","message":"Done well"})", "", 0, "Done well"},
        {R"({"summary":"  padded "})", "", 0, "  padded "},
        {R"({"summary":5})", "", 0, R"({"summary":5})"},
        {"", "\n  \nfirst line\nsecond line", 3, "first line"},
        {"only line", "", 3, "only line"},
        {"", "", 0, "tool completed."},
        {"", "", 2, "tool exited with code 2."},
        {"\xE2\x80\xA8 \t \xC2\x85  second\r\nthird", "", 0, "second"},
    };
    for (const Case& c : cases) EXPECT_EQ(IvraSuiteCLIBridge::extractSummary(c.out, c.err, "tool", c.code), c.expected) << c.out;
}

// Runs real scripts from a scratch folder. PATH points elsewhere, so a test hands over the bin
// folder or the script's path itself.
class SuiteCLIRuns : public ::testing::Test {
protected:
    // Returns the path for tests that run the script directly. The stream closes at the end of its
    // statement, before the script can be run.
    fs::path script(const std::string& name, const std::string& body) {
        const auto path = scratch_ / "bin" / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n" << body;
        chmod(path.c_str(), 0755);
        return path;
    }
    testing::ScratchFolder scratch_;
    testing::ScopedEnvironment home_{"HOME", (scratch_ / "home").string()};
    testing::ScopedEnvironment dataHome_{"XDG_DATA_HOME", (scratch_ / "home/.local/share").string()};
    testing::ScopedEnvironment path_{"PATH", (scratch_ / "empty").string()};
};

TEST_F(SuiteCLIRuns, ToolResultsCarryStatusOutputAndSummary) {
    script("tessul-cli", "echo \"  $1 $2 $3 \"\necho 'warn' >&2\nexit 4\n");
    // The third argument is the time limit in seconds.
    const auto ran = IvraSuiteCLIBridge::runCLI(envelope(Kind::tessulEjectVolume, "/media/x"), {scratch_ / "bin"}, 45);
    ASSERT_TRUE(ran);
    // The script prints its arguments with blanks around them, and they arrive trimmed. Both
    // streams hold text here, and with exit code 4 the summary comes from standard error.
    EXPECT_EQ(*ran, (IvraSuiteCommandResult{false, 4, "eject /media/x --json", "warn",
                                            IvraSuiteCommandTransport::cli("tessul-cli"), "warn"}));
    // Ejecting needs a payload. Without one there is no command line, so the call gives no result
    // at all, not a failed one.
    EXPECT_EQ(IvraSuiteCLIBridge::runCLI(envelope(Kind::tessulEjectVolume), {scratch_ / "bin"}, 45), std::nullopt);
    EXPECT_EQ(IvraSuiteCLIBridge::runCLI(envelope(Kind::pellixStatus), {scratch_ / "bin"}, 45), std::nullopt);

    // Unlike runCLI, this call reports a tool that cannot be found as a result of its own, with
    // code 127.
    const auto missing = IvraSuiteCLIBridge::runRawCLI(IvraSuiteApp::nessaly, {"x"}, {}, 45);
    EXPECT_EQ(missing.exitCode, 127);
    EXPECT_EQ(missing.transport, IvraSuiteCommandTransport::unavailable());
    EXPECT_EQ(missing.stderr, "Nessaly CLI binary not found.");
    EXPECT_EQ(missing.summary, ivraText("Nessaly CLI is not installed.", "Nessaly CLI aracı kurulu değil."));
}

TEST_F(SuiteCLIRuns, TimeLimitStopsTheToolAndItsProcessIsGone) {
    const auto pidFile = scratch_ / "pid";
    // The shell writes its own process id and is then replaced by sleep through exec, which keeps
    // that id. The file therefore names the very process that the runner has to stop.
    const auto tool = script("slow", "echo $$ > '" + pidFile.string() + "'\nexec /bin/sleep 30\n");
    // 0.2 s counts as 1 s.
    const auto result = IvraSuiteCLIBridge::runExecutable(tool, {}, 0.2);
    // The process did not exit by itself, so there is no status of its own to report, and -1
    // stands in its place.
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.stderr, IvraProcessError::cancelled().what());
    EXPECT_EQ(result.summary, result.stderr);
    EXPECT_EQ(result.transport, IvraSuiteCommandTransport::cli("slow"));
    std::string pidText;
    std::ifstream(pidFile) >> pidText;
    // The script had time to write its id before it was stopped, because the short limit is raised
    // to a full second.
    ASSERT_FALSE(pidText.empty());
    // Signal 0 sends nothing and only asks whether the process exists. A zombie would still count
    // as existing, so the failure shows that it was also waited for.
    EXPECT_NE(kill(std::stoi(pidText), 0), 0);  // reaped by the runner: no such process
}

TEST_F(SuiteCLIRuns, OutputBeyondSixteenMebibytesStopsTheTool) {
    // The bound is 16,777,216 bytes. The 20,000,000 asked for here exceed it, while the 16,000,000
    // of the second script stay below. With exec, head takes the place of the shell, so stopping
    // the tool stops the writer itself.
    const auto tool = script("flood", "exec /usr/bin/head -c 20000000 /dev/zero\n");
    const auto result = IvraSuiteCLIBridge::runExecutable(tool, {}, 45);
    EXPECT_EQ(result.exitCode, -1);
    // Output that went over the bound is dropped entirely and not handed on in part.
    EXPECT_TRUE(result.stdout.empty());
    EXPECT_NE(result.stderr.find("16 MiB"), std::string::npos) << result.stderr;
    // Just below the bound the output is kept whole.
    const auto below = IvraSuiteCLIBridge::runExecutable(script("big", "/usr/bin/head -c 16000000 /dev/zero | /usr/bin/tr '\\0' 'a'\n"), {}, 45);
    EXPECT_EQ(below.exitCode, 0);
    // Comparing the full size shows that nothing was lost, even though the output arrives through
    // a pipe in many pieces.
    EXPECT_EQ(below.stdout.size(), 16000000U);
}

TEST(SuiteCLIBridgeNames, DataChangedIsBroadcast) {
    // Takes the place of the session bus within this test and records what is posted.
    testing::ScopedFakeSessionBus bus;
    EXPECT_EQ(IvraSuiteCLIBridge::dataChangedNotificationName(IvraSuiteApp::lumbra), "com.velloro.suite.datachanged.lumbra");
    IvraSuiteCLIBridge::postDataChanged(IvraSuiteApp::tessul);
    // Checked with ASSERT because the lines below read the first entry, which must exist.
    ASSERT_EQ(bus->posts().size(), 1U);
    EXPECT_EQ(bus->posts()[0].name, "com.velloro.suite.datachanged.tessul");
    EXPECT_EQ(bus->posts()[0].object, "");
}

}  // namespace
}  // namespace ivra
