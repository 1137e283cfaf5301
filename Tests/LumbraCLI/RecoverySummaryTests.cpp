// The account `scan --out` gives of a recovery run, and its exit status.

#include <gtest/gtest.h>

#include <sstream>

#include "LumbraCLI/RecoverySummary.hpp"

namespace {

using lumbra::RecoveryBatchResult;

// Builds recovery results by hand and checks what printRecoveryOutcome makes of them: the text on
// each of the two streams and the returned status. Standard output gets the one-line summary,
// followed by the manifest itself when it could not be written; the error stream gets the messages
// and notices. The status is 0 when every wanted file and record was written, and skipped files
// alone do not change that.
TEST(RecoverySummary, OnlyACompleteRecoveryEndsWithStatusZero) {
    auto run = [](std::int64_t recovered, std::int64_t partial, std::int64_t failed, std::int64_t skipped) {
        RecoveryBatchResult result;
        result.destinationDirectory = "/out";
        result.recoveredCount = recovered;
        result.partialCount = partial;
        result.failedCount = failed;
        result.skippedCount = skipped;
        // The summary counts in units of 1024, so 2048 bytes print as "2.0 KB"; the tests below
        // use 3 bytes, printed as "3 B".
        result.totalRecoveredBytes = 2048;
        result.manifestPath = "/out/Lumbra-Manifest.csv";
        result.htmlReportPath = "/out/Lumbra-Report.html";
        // Each partial or failed file brings one message, while a skipped one brings none. The
        // "all three" case, run(1, 2, 3, 1), thus holds five: p0, p1, f0, f1, f2.
        for (std::int64_t k = 0; k < partial; ++k)
            result.errors.push_back("p" + std::to_string(k) + ".jpg: read 5 of 9 bytes");
        for (std::int64_t k = 0; k < failed; ++k)
            result.errors.push_back("f" + std::to_string(k) + ".jpg: No space left on device");
        return result;
    };
    const struct {
        const char* name;
        RecoveryBatchResult result;
        int status;
        std::string out;
    } cases[] = {
        {"complete", run(4, 0, 0, 0), 0, "Recovered 4 file(s) (2.0 KB) -> /out\n"},
        {"skipped files are gone, not lost here", run(4, 0, 0, 1), 0,
         "Recovered 4 file(s) (2.0 KB) -> /out; 1 skipped\n"},
        {"partial", run(3, 1, 0, 0), 1, "Recovered 3 file(s) (2.0 KB) -> /out; 1 partial\n"},
        {"failed", run(0, 0, 4, 0), 1, "Recovered 0 file(s) (2.0 KB) -> /out; 4 failed\n"},
        {"all three", run(1, 2, 3, 1), 1, "Recovered 1 file(s) (2.0 KB) -> /out; 2 partial, 3 failed, 1 skipped\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(lumbra::cli::printRecoveryOutcome(c.result, {out, err}), c.status) << c.name;
        EXPECT_EQ(out.str(), c.out) << c.name;
        // The error stream must repeat the messages in their order, one per line. For the complete
        // and skipped cases this string stays empty, so any output there fails the test.
        std::string named;
        for (const std::string& error : c.result.errors) named += error + "\n";
        EXPECT_EQ(err.str(), named) << c.name;
    }
}

TEST(RecoverySummary, AnUnwrittenManifestIsPrintedAndFailsTheCommand) {
    RecoveryBatchResult result;
    result.destinationDirectory = "/out";
    result.recoveredCount = 1;
    result.totalRecoveredBytes = 3;
    result.recordNotices = {"The manifest was not written (cannot create a temporary file in /out: Read-only file "
                            "system)."};
    // The last row has no line break, yet the expected output ends with one: the printer has to
    // add it.
    result.unwrittenManifest = "Name,Category,Source,Bytes,Integrity,SHA256,Destination\n"
                               "\"a\x1B[2J.txt\",\"Other\",\"rawCarve\",3,\"Excellent\",\"\",\"/out/Other/a.txt\"";
    std::ostringstream out, err;
    EXPECT_EQ(lumbra::cli::printRecoveryOutcome(result, {out, err}), 1);
    // A name from the disk reaches the terminal with its controls made visible.
    EXPECT_EQ(out.str(), "Recovered 1 file(s) (3 B) -> /out\n"
                         "Name,Category,Source,Bytes,Integrity,SHA256,Destination\n"
                         "\"a\\x1B[2J.txt\",\"Other\",\"rawCarve\",3,\"Excellent\",\"\",\"/out/Other/a.txt\"\n");
    EXPECT_EQ(err.str(), result.recordNotices[0] + "\nThe manifest of the files written follows on standard output.\n");
}

TEST(RecoverySummary, AnUnwrittenReportFailsTheCommandAndSaysWhy) {
    RecoveryBatchResult result;
    result.destinationDirectory = "/out";
    result.recoveredCount = 2;
    result.totalRecoveredBytes = 3;
    // With the manifest on disk and unwrittenManifest left empty, the summary line stands alone on
    // standard output. The missing report still makes the status 1.
    result.manifestPath = "/out/Lumbra-Manifest.csv";
    result.recordNotices = {"The audit report was not written (cannot write /out/Lumbra-Report.html: No space left on "
                            "device)."};
    std::ostringstream out, err;
    EXPECT_EQ(lumbra::cli::printRecoveryOutcome(result, {out, err}), 1);
    EXPECT_EQ(out.str(), "Recovered 2 file(s) (3 B) -> /out\n");
    EXPECT_EQ(err.str(), result.recordNotices[0] + "\n");
}

}  // namespace
