#pragma once
// One function per command; each returns the exit status.

#include "LumbraCLI/Arguments.hpp"
#include "LumbraCLI/Output.hpp"

namespace lumbra::cli {

int runScan(const Arguments& arguments, const Console& console);
int runPartitions(const Arguments& arguments, const Console& console);
/// `partitions --deep`: the lost-partition hunt over `source`.
int runDeepPartitionHunt(const std::string& source, const Arguments& arguments, const Console& console);
int runGrep(const Arguments& arguments, const Console& console);
int runDemo(const Arguments& arguments, const Console& console);
int runGrantReadOnlyFD(const Arguments& arguments, const Console& console);
int runClone(const Arguments& arguments, const Console& console);
int runResumeClone(const Arguments& arguments, const Console& console);
/// Commands whose engines this build does not have (snapshots, vault, repair).
int runUnavailable(const Arguments& arguments, const Console& console);

}  // namespace lumbra::cli
