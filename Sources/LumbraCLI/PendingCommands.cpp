#include "LumbraCLI/Commands.hpp"

namespace lumbra::cli {

// Commands whose engines land next; each moves to its own file with its engine.
int runDeepPartitionHunt(const std::string&, const Arguments& a, const Console& c) { return runUnavailable(a, c); }
int runGrep(const Arguments& a, const Console& c) { return runUnavailable(a, c); }
int runDemo(const Arguments& a, const Console& c) { return runUnavailable(a, c); }
int runClone(const Arguments& a, const Console& c) { return runUnavailable(a, c); }
int runResumeClone(const Arguments& a, const Console& c) { return runUnavailable(a, c); }

}  // namespace lumbra::cli
