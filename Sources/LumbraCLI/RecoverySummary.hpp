#pragma once
// What `scan --out` prints when the recovery run returns: the summary line,
// the items not recovered in full, what happened to the run's records, and the
// exit status that lets a script tell a complete recovery from another.

#include "LumbraCLI/Output.hpp"
#include "LumbraCore/Models/ForensicRecords.hpp"

namespace lumbra::cli {

/// Prints the run's account and returns the exit status: exitSuccess only
/// when every item was recovered whole (or skipped because its file is gone)
/// and both records were written; exitFailure when any item failed or is
/// partial, or the manifest or the report could not be written. Standard output gets the
/// summary line and, when the manifest could not be written, its lines (so the
/// files that were written are still listed); standard error gets one line per
/// failed or partial item and each note on the records.
int printRecoveryOutcome(const RecoveryBatchResult& result, const Console& console);

}  // namespace lumbra::cli
