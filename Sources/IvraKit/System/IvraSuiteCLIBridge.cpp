/*
 * Turns a command envelope into a command line for the target app's tool, runs the tool and
 * condenses the outcome into one result. A static table gives each supported kind its app, its
 * verb and a pattern, and the pattern decides which of payload, target name and process id become
 * arguments. The tool is then looked up on this machine and run under a time limit and an output
 * limit. Callers with a ready argument list skip the table and share the rest of the path. The
 * summary of a result comes from the tool's JSON if it offers one, otherwise from its first line
 * of text.
 */
#include "IvraKit/System/IvraSuiteCLIBridge.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

#include "IvraKit/Formatting/TrimmedText.hpp"
#include "IvraKit/Foundation/Clock.hpp"
#include "IvraKit/Foundation/Json.hpp"
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/System/IvraSuiteFiles.hpp"
#include "IvraKit/System/ProcessRunner.hpp"
#include "Platform/Bus/SessionBus.hpp"

namespace ivra {

namespace {

// The ten ways a row builds its arguments from the envelope.
enum class Pattern : unsigned char {
    fixed,               // verb + fixed list
    toggle,              // verb on|off|toggle --json
    payloadElseName,     // verb <payload|name> [option value] --json
    nameElsePayload,     // verb <name|payload> [suffix]; variant 1 adds the payload as a second operand
    payloadRequired,     // verb <payload> [--json]
    payloadWithDefault,  // verb <payload|default> [--json]
    optionalOperand,     // verb [operand] --json; variant 1 prefers the name
    pathAndQuery,        // verb <path> <query> --json
    processID,           // variant 0: verb <pid> --json [--name n]; variant 1: verb <pid|name|payload> --json
    payloadOrFixed,      // variant 0: verb <payload> --json [--title n] | verb --clipboard --json;
                         // variant 1: verb <payload|name> | verb --all
};

struct Row {
    IvraSuiteCommandKind kind;
    IvraSuiteApp tool;
    Pattern pattern;
    std::string_view verb;
    // What these words mean depends on the pattern. payloadWithDefault reads the first one and so
    // needs at least one; optionalOperand, toggle and payloadRequired do not read them.
    std::vector<std::string_view> extra;  // the fixed list, option pair, suffix or default
    // Read by payloadRequired and payloadWithDefault. The other patterns settle "--json"
    // themselves, so a `fixed` row that wants the flag lists it in `extra`, and changing this
    // field there has no effect.
    bool json;
    // Read by nameElsePayload, optionalOperand, processID and payloadOrFixed; the comments on
    // Pattern tell the two forms apart.
    int variant;
};

const std::vector<Row>& rows() {
    // Rows are found by kind, so their order is free; if a kind had two rows, the first would be
    // used.
    static const std::vector<Row> table = {
        {IvraSuiteCommandKind::lumbraScanSnapshots, IvraSuiteApp::lumbra, Pattern::payloadWithDefault, "snapshots", {"/"}, true, 0},
        {IvraSuiteCommandKind::tessulListDisks, IvraSuiteApp::tessul, Pattern::fixed, "list", {"--json"}, false, 0},
        {IvraSuiteCommandKind::tessulSmartReport, IvraSuiteApp::tessul, Pattern::optionalOperand, "smart", {}, true, 0},
        {IvraSuiteCommandKind::tessulEjectVolume, IvraSuiteApp::tessul, Pattern::payloadRequired, "eject", {}, true, 0},
        {IvraSuiteCommandKind::tessulVerifyVolume, IvraSuiteApp::tessul, Pattern::payloadRequired, "verify", {}, true, 0},
        {IvraSuiteCommandKind::tessulBusyVolumes, IvraSuiteApp::tessul, Pattern::fixed, "busy", {"--all", "--json"}, false, 0},
        {IvraSuiteCommandKind::pellixStatus, IvraSuiteApp::pellix, Pattern::fixed, "status", {"--json"}, false, 0},
        {IvraSuiteCommandKind::pellixPurgeMemory, IvraSuiteApp::pellix, Pattern::fixed, "purge", {"--mode", "gentle", "--json"}, false, 0},
        {IvraSuiteCommandKind::pellixFreezeApp, IvraSuiteApp::pellix, Pattern::processID, "freeze", {}, true, 0},
        {IvraSuiteCommandKind::pellixListPools, IvraSuiteApp::pellix, Pattern::fixed, "pools", {"--json"}, false, 0},
        {IvraSuiteCommandKind::pellixMountPool, IvraSuiteApp::pellix, Pattern::payloadElseName, "mount", {}, true, 0},
        {IvraSuiteCommandKind::dravinSnapshot, IvraSuiteApp::dravin, Pattern::fixed, "snapshot", {"--json"}, false, 0},
        {IvraSuiteCommandKind::dravinTopProcesses, IvraSuiteApp::dravin, Pattern::payloadElseName, "top", {"--limit", "25"}, true, 0},
        {IvraSuiteCommandKind::dravinSampleProcess, IvraSuiteApp::dravin, Pattern::processID, "sample", {}, true, 1},
        {IvraSuiteCommandKind::zantroListUnresponsive, IvraSuiteApp::zantro, Pattern::fixed, "hung", {"--json"}, false, 0},
        {IvraSuiteCommandKind::zantroQuitApp, IvraSuiteApp::zantro, Pattern::nameElsePayload, "quit", {"--json"}, false, 0},
        {IvraSuiteCommandKind::zantroFocusProfile, IvraSuiteApp::zantro, Pattern::toggle, "focus", {}, true, 0},
        {IvraSuiteCommandKind::zantroListPorts, IvraSuiteApp::zantro, Pattern::fixed, "ports", {"--all"}, false, 0},
        {IvraSuiteCommandKind::ostrelStartSession, IvraSuiteApp::ostrel, Pattern::optionalOperand, "start", {}, true, 0},
        {IvraSuiteCommandKind::ostrelStopSession, IvraSuiteApp::ostrel, Pattern::fixed, "stop", {"--json"}, false, 0},
        {IvraSuiteCommandKind::ostrelShield, IvraSuiteApp::ostrel, Pattern::toggle, "shield", {}, true, 0},
        {IvraSuiteCommandKind::ostrelStatus, IvraSuiteApp::ostrel, Pattern::fixed, "status", {"--json"}, false, 0},
        {IvraSuiteCommandKind::fennickSetVolume, IvraSuiteApp::fennick, Pattern::nameElsePayload, "volume", {"--json"}, false, 1},
        {IvraSuiteCommandKind::fennickMuteAll, IvraSuiteApp::fennick, Pattern::toggle, "mute-all", {}, true, 0},
        {IvraSuiteCommandKind::fennickListChannels, IvraSuiteApp::fennick, Pattern::fixed, "channels", {"--json"}, false, 0},
        {IvraSuiteCommandKind::taveloPlayPause, IvraSuiteApp::tavelo, Pattern::fixed, "toggle", {"--json"}, false, 0},
        {IvraSuiteCommandKind::taveloSearch, IvraSuiteApp::tavelo, Pattern::payloadElseName, "search", {}, true, 0},
        {IvraSuiteCommandKind::taveloPlayFile, IvraSuiteApp::tavelo, Pattern::payloadRequired, "play", {}, true, 0},
        {IvraSuiteCommandKind::taveloShuffle, IvraSuiteApp::tavelo, Pattern::toggle, "shuffle", {}, true, 0},
        {IvraSuiteCommandKind::sarkonAddTask, IvraSuiteApp::sarkon, Pattern::payloadOrFixed, "add", {}, true, 0},
        {IvraSuiteCommandKind::sarkonCompleteTask, IvraSuiteApp::sarkon, Pattern::nameElsePayload, "complete", {"--headless"}, false, 0},
        {IvraSuiteCommandKind::sarkonNextTask, IvraSuiteApp::sarkon, Pattern::fixed, "next", {"--json"}, false, 0},
        {IvraSuiteCommandKind::sarkonPlanDay, IvraSuiteApp::sarkon, Pattern::fixed, "plan", {"--mode", "auto", "--json"}, false, 0},
        {IvraSuiteCommandKind::elvantiAsk, IvraSuiteApp::elvanti, Pattern::payloadRequired, "ask", {}, true, 0},
        {IvraSuiteCommandKind::elvantiSummarize, IvraSuiteApp::elvanti, Pattern::payloadRequired, "summarize", {}, false, 0},
        {IvraSuiteCommandKind::elvantiQueryDatabase, IvraSuiteApp::elvanti, Pattern::pathAndQuery, "query", {}, true, 0},
        {IvraSuiteCommandKind::elvantiModels, IvraSuiteApp::elvanti, Pattern::fixed, "models", {"--json"}, false, 0},
        {IvraSuiteCommandKind::arvessaCapture, IvraSuiteApp::arvessa, Pattern::payloadOrFixed, "capture", {}, false, 1},
        {IvraSuiteCommandKind::belquinFindFiles, IvraSuiteApp::belquin, Pattern::payloadElseName, "find", {}, true, 0},
        {IvraSuiteCommandKind::corvaneListConnections, IvraSuiteApp::corvane, Pattern::fixed, "connections", {"--json"}, false, 0},
        {IvraSuiteCommandKind::delmiroScanFile, IvraSuiteApp::delmiro, Pattern::payloadElseName, "scan", {}, true, 0},
        {IvraSuiteCommandKind::farnelOrganize, IvraSuiteApp::farnel, Pattern::payloadRequired, "organize", {}, false, 0},
        {IvraSuiteCommandKind::gildoraResize, IvraSuiteApp::gildora, Pattern::payloadElseName, "resize", {"--scale", "2"}, true, 0},
        {IvraSuiteCommandKind::harvellExpand, IvraSuiteApp::harvell, Pattern::optionalOperand, "expand", {}, true, 0},
        {IvraSuiteCommandKind::joraltAgenda, IvraSuiteApp::joralt, Pattern::optionalOperand, "agenda", {}, true, 1},
        {IvraSuiteCommandKind::kelvashRunScript, IvraSuiteApp::kelvash, Pattern::nameElsePayload, "run", {}, false, 0},
        {IvraSuiteCommandKind::mirvaneArrange, IvraSuiteApp::mirvane, Pattern::toggle, "arrange", {}, true, 0},
        {IvraSuiteCommandKind::norvishCompress, IvraSuiteApp::norvish, Pattern::payloadWithDefault, "pack", {"all"}, false, 0},
        {IvraSuiteCommandKind::orlantaTranslate, IvraSuiteApp::orlanta, Pattern::optionalOperand, "translate", {}, true, 0},
        {IvraSuiteCommandKind::quessinSearch, IvraSuiteApp::quessin, Pattern::pathAndQuery, "grep", {}, true, 0},
        {IvraSuiteCommandKind::pellixSmartOffload, IvraSuiteApp::pellix, Pattern::fixed, "offload", {"--mode", "gentle", "--json"}, false, 0},
        {IvraSuiteCommandKind::pellixThawAll, IvraSuiteApp::pellix, Pattern::fixed, "thaw", {"--all", "--json"}, false, 0},
        {IvraSuiteCommandKind::zantroAllFrozen, IvraSuiteApp::zantro, Pattern::fixed, "kill", {"--frozen", "--json"}, false, 0},
    };
    return table;
}

// The pointer goes into the static table and stays valid for the life of the program. Null means
// the kind has no command line form, which invocation() hands on as nullopt.
const Row* rowFor(IvraSuiteCommandKind kind) {
    for (const Row& row : rows()) {
        if (row.kind == kind) return &row;
    }
    return nullptr;
}

/// A trimmed input; empty counts as absent.
std::optional<std::string> input(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    // Text of nothing but blanks is dropped after trimming, so a payload of spaces lets a pattern
    // move on to the name, or fail, just as a missing one does.
    std::string text = trimmedText(*value);
    if (text.empty()) return std::nullopt;
    return text;
}


/// Builds the argument list; operands are checked once at the end.
class Arguments {
public:
    // For the words of the table, the normalized toggle word and process ids. These may start with
    // a dash, so nothing is checked.
    void add(std::string_view word) { words_.emplace_back(word); }
    // For text that comes from the envelope. A tool would read a leading dash as an option, so one
    // such operand spoils the whole list: a payload of "--all" makes take() return nullopt, and no
    // shortened command is built.
    void operand(const std::string& text) {
        if (text.starts_with('-')) unsafe_ = true;
        words_.push_back(text);
    }
    // Moves the words out, so it is called once, at the end.
    std::optional<std::vector<std::string>> take() {
        if (unsafe_) return std::nullopt;
        return std::move(words_);
    }

private:
    std::vector<std::string> words_;
    bool unsafe_ = false;
};

std::optional<std::vector<std::string>> build(const Row& row, const IvraSuiteCommandEnvelope& envelope) {
    const auto payload = input(envelope.payload);
    const auto name = input(envelope.targetName);
    // Process ids 1 and below name no process a command may be about.
    const std::int32_t pid = envelope.targetPID.value_or(0);
    // A missing process id has become 0 and fails here as well.
    const bool hasPid = pid > 1;
    const auto either = [](const std::optional<std::string>& first, const std::optional<std::string>& second) {
        return first ? first : second;
    };
    Arguments arguments;
    arguments.add(row.verb);
    switch (row.pattern) {
        case Pattern::fixed:
            // Payload, name and process id are ignored by this pattern.
            for (auto word : row.extra) arguments.add(word);
            break;
        case Pattern::toggle:
            // The result is one of three fixed words, so no text of the payload itself reaches the
            // tool.
            arguments.add(IvraSuiteCLIBridge::normalizeToggleAction(payload));
            arguments.add("--json");
            break;
        case Pattern::payloadElseName: {
            // The payload "cpu" for dravinTopProcesses gives: top cpu --limit 25 --json. With
            // neither input there is no command.
            const auto operand = either(payload, name);
            if (!operand) return std::nullopt;
            arguments.operand(*operand);
            for (auto word : row.extra) arguments.add(word);
            arguments.add("--json");
            break;
        }
        case Pattern::nameElsePayload: {
            const auto operand = either(name, payload);
            if (!operand) return std::nullopt;
            arguments.operand(*operand);
            // The payload becomes a second operand just when the name already took the first
            // place. For fennickSetVolume, the name "Music" and the payload "40" give: volume
            // Music 40 --json. The payload alone gives: volume 40 --json.
            if (row.variant == 1 && name && payload) arguments.operand(*payload);
            for (auto word : row.extra) arguments.add(word);
            break;
        }
        case Pattern::payloadRequired:
            // The target name is no substitute here, even when it is given.
            if (!payload) return std::nullopt;
            arguments.operand(*payload);
            if (row.json) arguments.add("--json");
            break;
        case Pattern::payloadWithDefault:
            // Without a payload lumbraScanSnapshots runs: snapshots / --json. norvishCompress,
            // whose `json` is false, runs: pack all.
            arguments.operand(payload.value_or(std::string(row.extra.front())));
            if (row.json) arguments.add("--json");
            break;
        case Pattern::optionalOperand: {
            // Variant 1, used by joraltAgenda, looks at the name first. With neither input the
            // verb runs without an operand.
            const auto operand = row.variant == 1 ? either(name, payload) : either(payload, name);
            if (operand) arguments.operand(*operand);
            arguments.add("--json");
            break;
        }
        case Pattern::pathAndQuery: {
            // Gets the envelope's own values, as parsePathAndSQL trims them itself. Both halves
            // count as operands, so a query that begins with a dash is refused too.
            const auto pathAndQuery = IvraSuiteCLIBridge::parsePathAndSQL(envelope.payload, envelope.targetName);
            if (!pathAndQuery) return std::nullopt;
            arguments.operand(pathAndQuery->first);
            arguments.operand(pathAndQuery->second);
            arguments.add("--json");
            break;
        }
        case Pattern::processID:
            if (row.variant == 0) {
                // Variant 0 insists on the process id; a name cannot replace it.
                if (!hasPid) return std::nullopt;
                arguments.add(std::to_string(pid));
                arguments.add("--json");
                // The name is an addition: process id 412 with the name "Notes" gives: freeze 412
                // --json --name Notes. It is still checked as an operand, so a name with a leading
                // dash rejects the command although the id was good.
                if (name) {
                    arguments.add("--name");
                    arguments.operand(*name);
                }
            } else {
                // Variant 1 takes the most exact input it has: the process id, then the name, then
                // the payload.
                if (hasPid) {
                    arguments.add(std::to_string(pid));
                } else if (const auto operand = either(name, payload)) {
                    arguments.operand(*operand);
                } else {
                    return std::nullopt;
                }
                arguments.add("--json");
            }
            break;
        case Pattern::payloadOrFixed:
            if (row.variant == 0) {
                // For sarkonAddTask, the payload "Buy milk" and the name "Home" give the operand
                // "Buy milk" followed by: --json --title Home.
                if (payload) {
                    arguments.operand(*payload);
                    arguments.add("--json");
                    if (name) {
                        arguments.add("--title");
                        arguments.operand(*name);
                    }
                } else {
                    // Without a payload the name is not used, not even as a title.
                    arguments.add("--clipboard");
                    arguments.add("--json");
                }
            } else if (const auto operand = either(payload, name)) {
                arguments.operand(*operand);
            } else {
                // With neither input arvessaCapture runs: capture --all.
                arguments.add("--all");
            }
            break;
    }
    return arguments.take();
}

std::string fileName(const std::filesystem::path& path) { return path.filename().string(); }

// Describes a run without a usable exit code: -1 stands in its place, and the message serves as
// both the error text and the summary. The transport still names the tool, as opposed to the
// result for a tool that was not found.
IvraSuiteCommandResult failedRun(const std::string& binaryName, const std::string& message) {
    return {false, -1, "", message, IvraSuiteCommandTransport::cli(binaryName), message};
}

/// Splits at every line break the summary rule knows (LF, CR, CR LF, VT, FF,
/// NEL, U+2028, U+2029), dropping empty pieces.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> pieces;
    std::string current;
    for (std::size_t index = 0; index < text.size();) {
        std::size_t width = 0;
        const unsigned char byte = static_cast<unsigned char>(text[index]);
        // CR LF needs no case of its own: it counts as two breaks with an empty piece between
        // them, and empty pieces are dropped. The wider breaks are matched by their UTF-8 bytes.
        if (byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f') width = 1;
        else if (text.substr(index).starts_with("\xC2\x85")) width = 2;
        else if (text.substr(index).starts_with("\xE2\x80\xA8") || text.substr(index).starts_with("\xE2\x80\xA9"))
            width = 3;
        if (width == 0) {
            current += text[index++];
            continue;
        }
        if (!current.empty()) pieces.push_back(std::move(current));
        // A moved-from string holds unspecified text, so it must be cleared before the next piece
        // is collected.
        current.clear();
        index += width;
    }
    if (!current.empty()) pieces.push_back(std::move(current));
    return pieces;
}

}  // namespace

// Three things end in nullopt here: a kind without a row, an input that the pattern needs but did
// not get, and an operand with a leading dash. The caller cannot tell them apart.
std::optional<IvraSuiteCLIInvocation> IvraSuiteCLIBridge::invocation(const IvraSuiteCommandEnvelope& envelope) {
    const Row* row = rowFor(envelope.kind);
    if (row == nullptr) return std::nullopt;
    auto arguments = build(*row, envelope);
    if (!arguments) return std::nullopt;
    return IvraSuiteCLIInvocation{row->tool, std::move(*arguments)};
}

std::optional<IvraSuiteCommandResult> IvraSuiteCLIBridge::runCLI(
    const IvraSuiteCommandEnvelope& envelope, const std::vector<std::filesystem::path>& extraSearchDirectories,
    double timeoutSeconds) {
    // nullopt from here on means that nothing was run, whether no command could be built or no
    // tool was found. Once a tool is found, the caller gets a result, even for a failed run.
    const auto commandLine = invocation(envelope);
    if (!commandLine) return std::nullopt;
    const auto tool = suiteapp::cliExecutableURL(commandLine->targetApp, extraSearchDirectories);
    if (!tool) return std::nullopt;
    return runExecutable(*tool, commandLine->arguments, timeoutSeconds);
}

IvraSuiteCommandResult IvraSuiteCLIBridge::runRawCLI(IvraSuiteApp app, const std::vector<std::string>& arguments,
                                                     const std::vector<std::filesystem::path>& extraSearchDirectories,
                                                     double timeoutSeconds) {
    // The arguments are passed on as given, without the dash check that operands from an envelope
    // go through.
    const auto tool = suiteapp::cliExecutableURL(app, extraSearchDirectories);
    if (!tool) {
        const std::string name(suiteapp::rawValue(app));
        // A missing tool is a result here, not nullopt as in runCLI. 127 is the code shells use
        // for a command that was not found.
        return {false, 127, "", name + " CLI binary not found.", IvraSuiteCommandTransport::unavailable(),
                ivraText(name + " CLI is not installed.", name + " CLI aracı kurulu değil.")};
    }
    return runExecutable(*tool, arguments, timeoutSeconds);
}

IvraSuiteCommandResult IvraSuiteCLIBridge::runExecutable(const std::filesystem::path& executable,
                                                         const std::vector<std::string>& arguments,
                                                         double timeoutSeconds) {
    const std::string binaryName = fileName(executable);
    // Shared between the run and the timer's callback, so the token lives as long as either still
    // holds it.
    auto token = std::make_shared<IvraProcessCancellation>();
    Timer limit;
    // Positive infinity means no limit, and no timer is set. Negative infinity goes into the
    // branch and ends up as one second.
    if (!(std::isinf(timeoutSeconds) && timeoutSeconds > 0)) {
        // One second is the least: 0, -5 and 0.2 all become 1.0. NaN needs its own case because
        // std::max(NaN, 1.0) returns NaN, which has no defined conversion to the clock's
        // whole-number duration.
        const double seconds = std::isnan(timeoutSeconds) ? 1.0 : std::max(timeoutSeconds, 1.0);
        limit = Clock::steady()->schedule(
            std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(seconds)),
            [token] { token->cancel(); });
    }
    try {
        const IvraProcessResult run = IvraProcessRunner::run(executable, arguments, std::nullopt, std::nullopt,
                                                             /*captureFullStdout=*/true, token, nullptr,
                                                             stdoutLimitBytes);
        // The run is over, so the timer has nothing left to stop.
        limit.cancel();
        // Checked before anything else in the result: the partial output is dropped and the run is
        // reported as failed, whatever its exit code.
        if (run.stdoutLimitExceeded) {
            return failedRun(binaryName, ivraText(binaryName + " wrote more than 16 MiB of output and was stopped.",
                                                  binaryName + " 16 MiB'tan fazla çıktı yazdı ve durduruldu."));
        }
        // Trimmed once here; the result and the summary are both made from the trimmed text.
        const std::string out = trimmedText(run.stdoutString());
        const std::string err = trimmedText(run.stderrString());
        // The exit code alone decides success. Text on stderr, or an "error" key in the JSON, does
        // not turn an exit code of 0 into a failure.
        return {run.exitCode == 0, run.exitCode, out, err, IvraSuiteCommandTransport::cli(binaryName),
                extractSummary(out, err, binaryName, run.exitCode)};
    } catch (const std::exception& error) {
        // An exception from the run, for example when the program cannot be started, becomes a
        // failed result, so callers handle one kind of outcome.
        return failedRun(binaryName, error.what());
    }
}

std::string IvraSuiteCLIBridge::extractSummary(std::string_view stdout, std::string_view stderr,
                                               std::string_view binaryName, std::int32_t exitCode) {
    try {
        // Plain text makes the parser throw, which is the normal way to the line rule below and no
        // failure. JSON that is neither an object nor an array ends up there too.
        const json::Value value = json::parse(stdout);
        if (value.is_object()) {
            // The order is the preference: an object with both "error" and "message" gives the
            // message. A key whose value is empty or not a string is passed over, and an object
            // without a usable key falls through to the line rule.
            for (const char* key : {"summary", "message", "error"}) {
                const auto found = value.find(key);
                if (found != value.end() && found->is_string() && !found->get_ref<const std::string&>().empty())
                    return found->get<std::string>();
            }
        } else if (value.is_array()) {
            // An array has no text of its own to show, so its length is given: three elements from
            // "tessul-cli" read "tessul-cli: 3 item(s)".
            return std::string(binaryName) + ": " + std::to_string(value.size()) + " item(s)";
        }
    } catch (const std::exception&) {
    }
    // stderr is preferred just for a failed run that wrote something there. Warnings from a
    // successful run do not push its output aside.
    const std::string_view source = exitCode != 0 && !stderr.empty() ? stderr : stdout;
    for (const std::string& line : lines(source)) {
        // lines() drops empty pieces but keeps those made of blanks, which would give an empty
        // summary.
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        return trimmedText(line);
    }
    // Reached when the chosen text has no line to show.
    if (exitCode != 0) return std::string(binaryName) + " exited with code " + std::to_string(exitCode) + ".";
    return std::string(binaryName) + " completed.";
}

// Reduces free text to the three words the toggle commands take. "Enabled" gives "on" and "0"
// gives "off"; a missing payload and an unknown word such as "maybe" both give "toggle", so a
// misspelt "on" flips the state.
std::string IvraSuiteCLIBridge::normalizeToggleAction(const std::optional<std::string>& payload) {
    if (!payload) return "toggle";
    // " on" or "OFF\n" from a script is still a request to switch on or off.
    const std::string word = asciiLowercased(trimmedText(*payload));
    for (std::string_view on : {"on", "enable", "enabled", "true", "1"}) {
        if (word == on) return "on";
    }
    for (std::string_view off : {"off", "disable", "disabled", "false", "0"}) {
        if (word == off) return "off";
    }
    return "toggle";
}

std::optional<std::pair<std::string, std::string>> IvraSuiteCLIBridge::parsePathAndSQL(
    const std::optional<std::string>& payloadInput, const std::optional<std::string>& targetNameInput) {
    // Three forms are tried in turn: a JSON object, "path::query", and a plain query with the
    // target name as its path. A form that lacks one half hands over to the next. With no payload
    // at all the target name is not looked at.
    const auto payload = input(payloadInput);
    if (!payload) return std::nullopt;
    // The brace is just a hint. If the text does not parse, or the object lacks a path or a query,
    // the same payload still goes through the two forms below.
    if (payload->starts_with('{')) {
        try {
            const json::Value object = json::parse(*payload);
            if (object.is_object()) {
                // The first key that holds a string decides, even an empty one: {"path": "",
                // "file": "a.db"} gives an empty path. The second key is looked at when the first
                // is missing or not a string.
                const auto text = [&](const char* first, const char* second) -> std::string {
                    for (const char* key : {first, second}) {
                        const auto found = object.find(key);
                        if (found != object.end() && found->is_string()) return trimmedText(found->get<std::string>());
                    }
                    return {};
                };
                std::string path = text("path", "file");
                std::string query = text("sql", "query");
                if (!path.empty() && !query.empty()) return std::pair{std::move(path), std::move(query)};
            }
        } catch (const std::exception&) {
        }
    }
    // Splits at the first "::" and leaves later ones in the query: "/a.db::SELECT 1::int" gives
    // "/a.db" and "SELECT 1::int". The 2 added below is the length of the separator.
    if (const auto separator = payload->find("::"); separator != std::string::npos) {
        std::string path = trimmedText(std::string_view(*payload).substr(0, separator));
        std::string query = trimmedText(std::string_view(*payload).substr(separator + 2));
        if (!path.empty() && !query.empty()) return std::pair{std::move(path), std::move(query)};
    }
    // The whole payload is the query here: the name "/data/a.db" and the payload "SELECT 1" give
    // that pair.
    if (const auto name = input(targetNameInput)) return std::pair{*name, *payload};
    return std::nullopt;
}

// For tessul this gives "com.velloro.suite.datachanged.tessul". The app is part of the name
// itself, so the post below needs no further data to say whose data changed.
std::string IvraSuiteCLIBridge::dataChangedNotificationName(IvraSuiteApp app) {
    return "com.velloro.suite.datachanged." + suiteapp::lowercasedName(app);
}

void IvraSuiteCLIBridge::postDataChanged(IvraSuiteApp app) {
    platform::SessionBus::shared()->post(dataChangedNotificationName(app));
}

}  // namespace ivra
