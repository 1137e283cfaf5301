// Commands over raw sectors: the lost-partition hunt, the pattern search and
// forensic cloning.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Foundation/AtomicFile.hpp"
#include "IvraKit/Foundation/NumberFormat.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraCLI/Commands.hpp"
#include "LumbraCLI/SourceOpening.hpp"
#include "LumbraCLI/StopSignals.hpp"
#include "LumbraCore/Engine/FileCarvingError.hpp"
#include "LumbraCore/Engine/Hunter/LostPartitionHunter.hpp"
#include "LumbraCore/Engine/Imaging/ForensicImageEngine.hpp"
#include "LumbraCore/Engine/Search/RawPatternSearchEngine.hpp"

namespace lumbra::cli {

namespace {

constexpr std::uint64_t huntScanLimitBytes = 17'179'869'184;  // 16 GiB
constexpr int grepContextBytes = 4096;
constexpr int grepMaxMatches = 200;
constexpr int cloneFastBlockBytes = 1'048'576;
constexpr int cloneRetryBlockBytes = 4096;

// Builds the closing line of a finished clone or resume. The bad block figure counts ranges, not
// bytes, so one long unreadable stretch adds 1; with the suffix " left" three ranges read "3 bad
// blocks left". A map without a hash shows "-".
std::string mapLine(const char* verb, const char* badSuffix, const ForensicImageMap& map) {
    return std::string(verb) + " " + ivra::numberformat::fixed(map.rescuePercentage(), 2) + "% (" +
           std::to_string(map.rescuedBytes) + " / " + std::to_string(map.totalBytes) + " bytes, " +
           std::to_string(map.badRanges.size()) + " bad blocks" + badSuffix + ") SHA-256=" + map.sha256.value_or("-");
}

}  // namespace

// The text is returned unescaped, so a caller that prints it passes it through terminalSafe, as
// the demo does.
std::string candidateSummary(const DiscoveredVolumeCandidate& candidate) {
    return candidate.fileSystem + " [" + std::string(labelEN(candidate.status)) + "] @ 0x" +
           ivra::numberformat::upperHex(candidate.byteOffset);
}

int runDeepPartitionHunt(const std::string& source, const Arguments& arguments, const Console& console) {
    // Kept as a named object so that the descriptor's owner outlives the hunt.
    const OpenedSource opened(source);
    const auto candidates = LostPartitionHunter::hunt(source, opened.fd(), huntScanLimitBytes);
    // Tested before the empty case, so with --json a hunt without results still prints an array,
    // an empty one, and not the sentence below.
    if (arguments.hasFlag("--json")) {
        ivra::json::Value list = ivra::json::Value::array();
        for (const auto& candidate : candidates) list.push_back(toJson(candidate));
        return console.json(list);
    }
    if (candidates.empty()) {
        console.line("No active, backup GPT, or lost partitions found in " + terminalSafe(source) + ".");
        return exitSuccess;
    }
    for (const auto& candidate : candidates) {
        // The estimate is capped before the cast for the same reason as in runPartitions: above
        // INT64_MAX it would become a negative size.
        const auto size = static_cast<std::int64_t>(std::min<std::uint64_t>(candidate.estimatedBytes, INT64_MAX));
        console.line("[" + std::string(labelEN(candidate.status)) + "] " + terminalSafe(candidate.fileSystem) + "\t" +
                     terminalSafe(candidate.label) + "\toffset=" + std::to_string(candidate.byteOffset) +
                     "\tsize=" + ivra::IvraByteFormatter::format(size) + "\t" + terminalSafe(candidate.notes));
    }
    return exitSuccess;
}

int runGrep(const Arguments& arguments, const Console& console) {
    const auto positionals = arguments.positionals();
    // Both the source and the query are needed. They are taken by order among the elements without
    // a leading "-", so flags may stand before, between or after them.
    if (positionals.size() < 2)
        return console.usage("Usage: lumbra grep <image-or-device> <text-or-hex> [--hex] [--exact] [--json]");
    const std::string& source = positionals[0];
    const std::string& query = positionals[1];
    // --hex is tested first and wins when --exact is given too; with neither, the search ignores
    // case.
    const RawSearchMode mode = arguments.hasFlag("--hex")     ? RawSearchMode::hexBytes
                               : arguments.hasFlag("--exact") ? RawSearchMode::utf8Exact
                                                              : RawSearchMode::utf8CaseInsensitive;
    const OpenedSource opened(source);
    const auto matches = RawPatternSearchEngine::search(source, opened.fd(), query, mode, 0, std::nullopt,
                                                        grepContextBytes, grepMaxMatches);
    if (arguments.hasFlag("--json")) {
        ivra::json::Value list = ivra::json::Value::array();
        for (const auto& match : matches) list.push_back(toJson(match));
        return console.json(list);
    }
    if (matches.empty()) {
        console.line("No raw sector matches found for '" + terminalSafe(query) + "'.");
        return exitSuccess;
    }
    console.line("Found " + std::to_string(matches.size()) + " raw sector match(es):");
    for (const auto& match : matches)
        console.line("  0x" + ivra::numberformat::upperHex(match.matchOffset) + "\t" +
                     terminalSafe(match.snippetPreview));
    return exitSuccess;
}

namespace {

// Runs `work` (a clone or a resume) with Ctrl-C, SIGTERM and SIGHUP as its
// stop: the engine stops at the read under way and writes the map at
// `mapPath`, which is then summed up, and the command ends with 128 + the
// signal's number.
int runStoppable(const std::function<int(const ForensicImageEngine::ShouldCancel&)>& work, const std::string& mapPath,
                 const Console& console) {
    // Must be constructed before the work starts and stay alive until the return, because the
    // clone polls it and the exit status below is taken from it.
    const StopSignals stop;
    try {
        return work(&StopSignals::received);
    } catch (const FileCarvingError& error) {
        // Only a cancellation that came with a received signal goes on to the summary. Every other
        // carving error is rethrown and ends as the dispatcher's error line with exitFailure.
        if (error.kind() != FileCarvingError::Kind::cancelled || !StopSignals::received()) throw;
    }
    std::string text;
    // The summary is a bonus: if the map cannot be read within the byte limit, or its JSON does
    // not decode, the "Stopped at" line is left out and the message and exit status below still
    // follow.
    if (ivra::readRegularFileUpTo(mapPath, forensicMapByteLimit, text) == ivra::BoundedReadResult::read) {
        try {
            const ForensicImageMap map = decodeForensicImageMap(text);
            std::uint64_t pending = 0;
            // Pending ranges were never tried, unlike bad ones, so their bytes are added up
            // separately. Ranges of 4096 and 8192 bytes give "12288 bytes not read yet".
            for (const auto& range : map.pendingRanges) pending += range.length;
            console.line("Stopped at " + ivra::numberformat::fixed(map.rescuePercentage(), 2) + "% (" +
                         std::to_string(map.rescuedBytes) + " / " + std::to_string(map.totalBytes) + " bytes, " +
                         std::to_string(map.badRanges.size()) + " bad blocks, " + std::to_string(pending) +
                         " bytes not read yet)");
        } catch (const ivra::json::JsonError&) {
        }
    }
    const std::string shown = terminalSafe(mapPath);
    // Goes to standard error, apart from the progress line on standard output. The path is escaped
    // once and used in both languages and in the suggested command.
    console.err << ivra::ivraText("The clone was stopped; its map " + shown +
                                     " lists what was read and what was not. `lumbra resume-clone " + shown +
                                     "` completes it.",
                                 "Klonlama durduruldu; haritası " + shown +
                                     " okunanları ve okunmayanları listeler. `lumbra resume-clone " + shown +
                                     "` onu tamamlar.")
                << '\n';
    // For Ctrl-C, which is SIGINT with number 2, this is 130.
    return StopSignals::exitStatus();
}

}  // namespace

int runClone(const Arguments& arguments, const Console& console) {
    // Source and output are read by position, as elements 1 and 2, after the command word at 0;
    // hence the minimum of three.
    if (arguments.size() < 3) return console.usage("Usage: lumbra clone <source> <output.img>");
    const OpenedSource opened(arguments[1]);
    // The lambda captures by reference, which holds because runStoppable calls it before
    // returning, while `opened` and `arguments` are still alive. The map path given at the end
    // must belong to the same output file, or a stop would sum up some other clone.
    return runStoppable(
        [&](const ForensicImageEngine::ShouldCancel& stopAsked) {
            const ForensicImageMap map = ForensicImageEngine().cloneImage(
                arguments[1], opened.fd(), arguments[2], cloneFastBlockBytes, cloneRetryBlockBytes, true, stopAsked);
            // Reached only when the clone returns normally; a stopped one throws out of
            // cloneImage, so "Cloned" is not printed for it.
            console.line(mapLine("Cloned", "", map));
            return exitSuccess;
        },
        forensicMapPath(arguments[2]), console);
}

int runResumeClone(const Arguments& arguments, const Console& console) {
    const auto mapPath = arguments.positional();
    // The size test alone is not enough: a lone flag after the command word makes two elements but
    // no positional, and *mapPath would then be read while empty.
    if (arguments.size() < 2 || !mapPath) return console.usage("Usage: lumbra resume-clone <image.lumbra.map.json>");
    return runStoppable(
        [&](const ForensicImageEngine::ShouldCancel& stopAsked) {
            // Unlike runClone, no source is opened here: the engine starts from the map's path.
            // The same path goes to runStoppable, so a second stop reports on the map being
            // resumed and can be resumed again.
            const ForensicImageMap map =
                ForensicImageEngine().resumeBadBlocks(*mapPath, std::nullopt, cloneRetryBlockBytes, stopAsked);
            console.line(mapLine("Resumed", " left", map));
            return exitSuccess;
        },
        *mapPath, console);
}

}  // namespace lumbra::cli
