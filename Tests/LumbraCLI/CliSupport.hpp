#pragma once
// Running one command of the tool in-process and collecting what it printed.

#include <sstream>
#include <string>
#include <vector>

#include "LumbraCLI/Dispatcher.hpp"

namespace lumbra::cli::testing {

struct CliOutcome {
    int status;
    std::string out;
    std::string err;
};

inline CliOutcome invoke(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    const int status = lumbra::cli::runCommand(arguments, out, err);
    return {status, out.str(), err.str()};
}

}  // namespace lumbra::cli::testing
