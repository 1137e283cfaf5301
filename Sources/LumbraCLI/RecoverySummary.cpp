/*
 * Reports a finished recovery batch on the console and gives the matching exit status. One summary
 * line comes first, with the shortfall counts appended to it; errors and record notices then go to
 * the error stream, and a manifest that could not be written is printed line by line. The status
 * is worked out last from the batch itself, so nothing printed here changes it.
 */
#include "LumbraCLI/RecoverySummary.hpp"

#include <ostream>

#include "IvraKit/Formatting/IvraByteFormatter.hpp"
#include "IvraKit/Localization/IvraText.hpp"

namespace lumbra::cli {

namespace {

// "; 2 partial, 1 failed, 1 skipped", naming only the counts above 0.
std::string shortfall(const RecoveryBatchResult& result) {
    std::string text;
    auto add = [&](std::int64_t count, std::string_view en, std::string_view tr) {
        if (count <= 0) return;
        // The still empty text marks the first count named: 0 partial, 1 failed and 2 skipped give
        // "; 1 failed, 2 skipped". With no count above 0 the text stays empty and the summary line
        // ends at the destination.
        text += text.empty() ? "; " : ", ";
        text += std::to_string(count) + " " + ivra::ivraText(en, tr);
    };
    add(result.partialCount, "partial", "kısmi");
    add(result.failedCount, "failed", "başarısız");
    add(result.skippedCount, "skipped", "atlandı");
    add(result.uncopiedCount, "not copied (the run was stopped)", "kopyalanmadı (çalışma durduruldu)");
    return text;
}

}  // namespace

int printRecoveryOutcome(const RecoveryBatchResult& result, const Console& console) {
    const std::string count = std::to_string(result.recoveredCount);
    const std::string bytes = ivra::IvraByteFormatter::format(result.totalRecoveredBytes);
    const std::string destination = terminalSafe(result.destinationDirectory);
    console.line(ivra::ivraText("Recovered " + count + " file(s) (" + bytes + ") -> " + destination,
                                count + " dosya kurtarıldı (" + bytes + ") -> " + destination) +
                 shortfall(result));
    for (const std::string& failure : result.errors) console.err << terminalSafe(failure) << '\n';
    for (const std::string& notice : result.recordNotices) console.err << terminalSafe(notice) << '\n';
    if (result.unwrittenManifest) {
        console.err << ivra::ivraText("The manifest of the files written follows on standard output.",
                                      "Yazılan dosyaların manifestosu standart çıktıda aşağıdadır.")
                    << '\n';
        std::size_t begin = 0;
        const std::string& text = *result.unwrittenManifest;
        // The bound is <= so that text after the last newline is printed too. "a\nb" gives "a" and
        // "b", then begin is 4, past the size of 3, and the loop ends; "a\n" gives "a" and one
        // blank line.
        while (begin <= text.size()) {
            std::size_t end = text.find('\n', begin);
            if (end == std::string::npos) end = text.size();
            console.line(terminalSafe(std::string_view(text).substr(begin, end - begin)));
            begin = end + 1;
        }
    }
    // A run whose records were not written is no plain success; the notes above say why.
    return result.isComplete() && !result.unwrittenManifest && result.htmlReportPath ? exitSuccess : exitFailure;
}

}  // namespace lumbra::cli
