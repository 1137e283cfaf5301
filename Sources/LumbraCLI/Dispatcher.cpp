/*
 * Turns the words of the command line into one command run and its exit status. Help and version
 * are answered first, then a fixed table maps the word to its function, and an unknown word is a
 * usage error. Commands report misuse themselves through their return value, while what they throw
 * is turned into the error line here, so they need no catch of their own for that.
 */
#include "IvraKit/Foundation/TextEncoding.hpp"
#include "LumbraCLI/Dispatcher.hpp"

#include <ostream>

#include "LumbraCLI/Commands.hpp"

namespace lumbra::cli {

const std::string& helpText() {
    static const std::string text =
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
        "  lumbra --version";
    return text;
}

const std::string& versionLine() {
    static const std::string line = "lumbra 1.4.8 (Velloro Data Recovery CLI)";
    return line;
}

int runCommand(const std::vector<std::string>& elements, std::ostream& out, std::ostream& err) {
    const Console console{out, err};
    // Must come before elements.front(), which is undefined on an empty vector. Running without a
    // command shows the help and counts as success.
    if (elements.empty()) {
        console.line(helpText());
        return exitSuccess;
    }
    const Arguments arguments(elements);
    // Only the command word is lowercased: "SCAN Disk.IMG" runs scan, and the command still sees
    // "Disk.IMG" as typed.
    const std::string command = ivra::asciiLowercased(elements.front());
    using Runner = int (*)(const Arguments&, const Console&);
    struct Entry {
        const char* word;
        Runner run;
    };
    // Tested in this order; the first equal word runs.
    static const Entry table[] = {
        {"snapshots", runSnapshots},    {"partitions", runPartitions},      {"scan", runScan},
        {"repair", runRepair},          {"clone", runClone},                {"resume-clone", runResumeClone},
        {"grant-ro-fd", runGrantReadOnlyFD}, {"grep", runGrep},             {"vault", runVault},
        {"demo", runDemo},
    };
    if (command == "-h" || command == "--help" || command == "help") {
        console.line(helpText());
        return exitSuccess;
    }
    if (command == "--version" || command == "version") {
        console.line(versionLine());
        return exitSuccess;
    }
    for (const Entry& entry : table) {
        if (command == entry.word) {
            try {
                return entry.run(arguments, console);
            } catch (const std::exception& failure) {
                // The exception overload words library errors for the user and returns
                // exitFailure, so a thrown error ends with 1 and misuse with 2.
                return console.error(failure);
            }
        }
    }
    err << "Unknown command '" << terminalSafe(command) << "'. Run `lumbra --help`.\n";
    return exitUsage;
}

}  // namespace lumbra::cli
