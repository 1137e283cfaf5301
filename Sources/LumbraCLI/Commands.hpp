#pragma once
// One function per command; each returns the exit status.

#include <string>

#include "LumbraCLI/Arguments.hpp"
#include "LumbraCLI/Output.hpp"

namespace lumbra {
struct DiscoveredVolumeCandidate;
}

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
int runSnapshots(const Arguments& arguments, const Console& console);
int runVault(const Arguments& arguments, const Console& console);
int runRepair(const Arguments& arguments, const Console& console);
/// "NTFS [Lost / Deleted] @ 0x200000": a hunted volume in one phrase.
std::string candidateSummary(const DiscoveredVolumeCandidate& candidate);

}  // namespace lumbra::cli
