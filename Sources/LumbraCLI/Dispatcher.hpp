#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace lumbra::cli {

/// The fixed help text (without its trailing line feed).
const std::string& helpText();
/// The fixed version line.
const std::string& versionLine();

/// Runs one command. `arguments` excludes the program path. Output goes to
/// `out`, misuse messages to `err`; the return value is the exit status.
int runCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace lumbra::cli
