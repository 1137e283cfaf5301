#include "LumbraCLI/Dispatcher.hpp"

#include <ostream>

namespace lumbra::cli {

namespace {

std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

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

int runCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) {
        out << helpText() << '\n';
        return 0;
    }
    const std::string command = asciiLower(arguments.front());
    if (command == "-h" || command == "--help" || command == "help") {
        out << helpText() << '\n';
        return 0;
    }
    if (command == "--version" || command == "version") {
        out << versionLine() << '\n';
        return 0;
    }
    err << "Unknown command '" << command << "'. Run `lumbra --help`.\n";
    return 2;
}

}  // namespace lumbra::cli
