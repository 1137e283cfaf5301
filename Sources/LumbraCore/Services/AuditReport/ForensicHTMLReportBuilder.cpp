/*
 * Builds the HTML audit page and takes it apart again, so that a later run can be added to it.
 * runSection renders one run, page wraps the sections in a fixed head and closing, and runSections
 * cuts the sections back out byte for byte. To extend a report, a caller reads the old page with
 * runSections, appends a new runSection and hands the list to page. This works because writer and
 * reader share the section tags and the closing text, and because the run's texts go through
 * htmlEscape before they reach the page.
 */
#include "LumbraCore/Services/AuditReport/ForensicHTMLReportBuilder.hpp"

#include <array>
#include <chrono>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Formatting/IvraByteFormatter.hpp"

namespace lumbra::ForensicHTMLReportBuilder {

namespace {

// Goes into the page unescaped and in front of the sections, so it must hold neither "</style>"
// nor the section tags that runSections searches for. The class names are shared with the code
// below: ok, good and warn come from gradeClass, and "kpi warn" from appendCard. The print rule
// replaces the dark colours with light ones by redefining the variables.
constexpr std::string_view styleSheet =
    "    :root { color-scheme: dark light; --bg:#16080f; --card:#22101a; --border:#4a2335; --fg:#f8eef3; "
    "--muted:#b89aa8; --accent:#ff4d7d; --ok:#34d399; --good:#60a5fa; --warn:#fbbf24; }\n"
    "    @media print { :root { --bg:#fff; --card:#fafafa; --border:#ddd; --fg:#111; --muted:#555; "
    "--accent:#c2185b; } }\n"
    "    body { margin:0; padding:32px; background:var(--bg); color:var(--fg); "
    "font:14px/1.5 -apple-system, BlinkMacSystemFont, \"SF Pro Text\", system-ui, sans-serif; }\n"
    "    .wrap { max-width:1280px; margin:0 auto; }\n"
    "    h1 { margin:0 0 6px; font-size:24px; letter-spacing:-0.02em; }\n"
    "    .meta { color:var(--muted); font-size:12px; margin-bottom:20px; }\n"
    "    .kpis { display:grid; grid-template-columns:repeat(auto-fit,minmax(180px,1fr)); gap:12px; "
    "margin-bottom:18px; }\n"
    "    .kpi { background:var(--card); border:1px solid var(--border); border-radius:12px; padding:14px 16px; }\n"
    "    .kpi .label { color:var(--muted); font-size:11px; text-transform:uppercase; letter-spacing:0.06em; }\n"
    "    .kpi .value { font-size:22px; font-weight:700; margin-top:4px; }\n"
    "    .pills { display:flex; flex-wrap:wrap; gap:8px; margin-bottom:18px; }\n"
    "    .pill { background:var(--card); border:1px solid var(--border); border-radius:999px; padding:4px 12px; "
    "font-size:12px; }\n"
    "    table { width:100%; border-collapse:collapse; background:var(--card); border:1px solid var(--border); "
    "border-radius:12px; overflow:hidden; font-size:12px; }\n"
    "    th, td { text-align:left; padding:10px 12px; border-bottom:1px solid var(--border); vertical-align:top; }\n"
    "    th { font-size:11px; text-transform:uppercase; letter-spacing:0.05em; color:var(--muted); }\n"
    "    .num { text-align:right; font-variant-numeric:tabular-nums; white-space:nowrap; }\n"
    "    .mono { font-family:ui-monospace,SFMono-Regular,Menlo,monospace; font-size:11px; word-break:break-all; }\n"
    "    .sub { color:var(--muted); font-size:11px; margin-top:2px; }\n"
    "    .badge { display:inline-block; padding:2px 8px; border-radius:999px; font-weight:600; font-size:11px; }\n"
    "    .badge.ok { background:rgba(52,211,153,.16); color:var(--ok); }\n"
    "    .badge.good { background:rgba(96,165,250,.16); color:var(--good); }\n"
    "    .badge.warn { background:rgba(251,191,36,.16); color:var(--warn); }\n"
    "    .run { display:block; margin-bottom:36px; }\n"
    "    .kpi.warn .value { color:var(--warn); }\n"
    "    .problems { background:var(--card); border:1px solid var(--warn); border-radius:12px; padding:12px 16px; "
    "margin-bottom:18px; font-size:12px; }\n"
    "    .problems .label { color:var(--warn); font-size:11px; text-transform:uppercase; letter-spacing:0.06em; }\n"
    "    .problems ul { margin:6px 0 0; padding-left:18px; }\n";

// Every run a folder received has one section; a later run reads the page back
// by these two tags (data on the page is escaped and cannot hold them).
constexpr std::string_view sectionOpening = "<section class=\"run\">";
// No other element on the page may use this tag, since the reader takes the first one after an
// opening as the end of that run.
constexpr std::string_view sectionClosing = "</section>";
// Written by page and required by runSections at the very end of the text. Changing it makes
// reports already on disk unrecognisable, so a later run could not add to them.
constexpr std::string_view pageClosing = "</div>\n</body>\n</html>\n";

// Maps a grade to the badge class of the style sheet.
std::string_view gradeClass(RescueIntegrity integrity) {
    switch (integrity) {
    case RescueIntegrity::excellent: return "ok";
    case RescueIntegrity::good: return "good";
    case RescueIntegrity::partial: return "warn";
    }
    // Reached only by a value outside the cases above, which then shows as a warning and not as a
    // good grade.
    return "warn";
}

// Inserts its arguments as they are, so a caller has to escape any text that is not fixed.
// extraClass must begin with a space: " warn" gives class="kpi warn", while "warn" would give
// "kpiwarn", which no style rule matches.
void appendCard(std::string& page, std::string_view label, const std::string& value,
                std::string_view extraClass = {}) {
    page += "      <div class=\"kpi";
    page += extraClass;
    page += "\"><div class=\"label\">";
    page += label;
    page += "</div><div class=\"value\">";
    page += value;
    page += "</div></div>\n";
}

}  // namespace

// Works in one pass over the input, so the ampersand of an entity it has just written is not
// escaped again: a<b&c becomes a&lt;b&amp;c. Bytes of multi-byte UTF-8 characters are copied
// unchanged. With both quote characters covered, the result also fits inside a quoted attribute.
std::string htmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped.push_back(c);
        }
    }
    return escaped;
}

std::string runSection(const ForensicRunSummary& run) {
    // Counts rows by the numeric value of their category, so those values must run from 0 to one
    // less than the size of allRescueFileCategories.
    std::array<std::int64_t, allRescueFileCategories.size()> perCategory{};
    for (const ForensicAuditRow& row : run.rows) ++perCategory[static_cast<std::size_t>(row.category)];

    std::string page;
    // A guess that saves reallocations, not a limit: 2 rows and 1 problem reserve 2048 + 1024 +
    // 128 = 3200 bytes, and the string still grows if more is needed.
    page.reserve(2048 + run.rows.size() * 512 + run.problems.size() * 128);
    page += std::string(sectionOpening) + "\n";
    page += "  <div class=\"meta\">Generated: ";
    // The time of rendering, fixed in the section's text. Sections taken from an older page keep
    // their own time.
    page += htmlEscape(ivra::formatIsoDate(std::chrono::system_clock::now()));
    page += " &middot; Source: <code>" + htmlEscape(run.sourcePath) + "</code>";
    page += " &middot; Output: <code>" + htmlEscape(run.destinationDirectory) + "</code></div>\n";

    page += "  <div class=\"kpis\">\n";
    // The counts on the cards are taken from the run as given and are not checked against the
    // number of rows.
    appendCard(page, "Recovered Files", std::to_string(run.recoveredCount));
    appendCard(page, "Partial Files", std::to_string(run.partialCount),
               run.partialCount > 0 ? " warn" : "");
    appendCard(page, "Total Size", htmlEscape(ivra::IvraByteFormatter::format(run.totalBytes)));
    // Failures alone colour this card; skipped files do not.
    appendCard(page, "Skipped / Failed", std::to_string(run.skippedCount) + " / " + std::to_string(run.failedCount),
               run.failedCount > 0 ? " warn" : "");
    appendCard(page, "Integrity Hash", "SHA-256");
    page += "  </div>\n";

    page += "  <div class=\"pills\">\n";
    // Follows the fixed order of the category list, not the order of the rows, and leaves out
    // categories without a file.
    for (RescueFileCategory category : allRescueFileCategories) {
        const std::int64_t count = perCategory[static_cast<std::size_t>(category)];
        if (count == 0) continue;
        page += "    <span class=\"pill\">" + htmlEscape(rawValue(category)) + ": <strong>" +
                std::to_string(count) + "</strong></span>\n";
    }
    page += "  </div>\n";

    // Without problems the whole box is dropped, so no empty frame is shown.
    if (!run.problems.empty()) {
        page += "  <div class=\"problems\"><div class=\"label\">Not recovered in full</div>\n    <ul>\n";
        for (const std::string& problem : run.problems) page += "      <li>" + htmlEscape(problem) + "</li>\n";
        page += "    </ul>\n  </div>\n";
    }

    page += "  <table>\n    <thead>\n      <tr><th class=\"num\">#</th><th>File &amp; Original Path</th>"
            "<th>Category</th><th>Integrity</th><th class=\"num\">Size</th><th>SHA-256 Digest</th>"
            "<th>Recovered Destination</th></tr>\n    </thead>\n    <tbody>\n";
    // Numbering starts at 1 in each section, so a page with several runs repeats the numbers.
    std::int64_t number = 0;
    for (const ForensicAuditRow& row : run.rows) {
        ++number;
        page += "      <tr>";
        page += "<td class=\"num\">" + std::to_string(number) + "</td>";
        page += "<td><strong>" + htmlEscape(row.displayName) + "</strong><div class=\"sub\">" +
                htmlEscape(row.originalPath) + "</div></td>";
        page += "<td>" + htmlEscape(rawValue(row.category)) + "</td>";
        page += "<td><span class=\"badge " + std::string(gradeClass(row.integrity)) + "\">" +
                htmlEscape(rawValue(row.integrity)) + "</span></td>";
        page += "<td class=\"num\">" + htmlEscape(ivra::IvraByteFormatter::format(row.writtenBytes)) + "</td>";
        // An empty digest shows as an em dash, given here as its three UTF-8 bytes, which
        // htmlEscape leaves alone.
        page += "<td class=\"mono\">" + htmlEscape(row.sha256.empty() ? "\xE2\x80\x94" : row.sha256) + "</td>";
        page += "<td class=\"mono sub\">" + htmlEscape(row.destinationPath) + "</td>";
        page += "</tr>\n";
    }
    page += "    </tbody>\n  </table>\n";
    // Ends exactly at the closing tag without a line break; page adds that break. This is why a
    // section cut out by runSections equals the one written here.
    page += sectionClosing;
    return page;
}

// The sections are inserted as finished HTML in the order given and are not escaped again. An
// empty list still gives a complete page, but one that runSections answers with nullopt.
std::string page(const std::vector<std::string>& sections) {
    std::string page;
    std::size_t size = 4096;
    // The extra 1 is the line break after each section: two sections of 1000 bytes reserve 4096 +
    // 2002 = 6098.
    for (const std::string& section : sections) size += section.size() + 1;
    page.reserve(size);
    page += "<!doctype html>\n<html lang=\"en\">\n<head>\n";
    page += "  <meta charset=\"utf-8\">\n";
    page += "  <meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
    page += "  <title>Lumbra Forensic Audit Report</title>\n";
    page += "  <style>\n";
    page += styleSheet;
    page += "  </style>\n</head>\n<body>\n<div class=\"wrap\">\n";
    page += "  <h1>Lumbra Forensic Recovery Report</h1>\n";
    for (const std::string& section : sections) {
        page += section;
        page += "\n";
    }
    page += pageClosing;
    return page;
}

// Accepts a page by its exact first lines, its exact closing and its heading, then collects the
// sections. One malformed section rejects the whole page, so a caller never gets part of the
// earlier runs as if it were everything.
std::optional<std::vector<std::string>> runSections(std::string_view page) {
    if (!page.starts_with("<!doctype html>\n<html lang=\"en\">\n") || !page.ends_with(pageClosing) ||
        page.find("<h1>Lumbra Forensic Recovery Report</h1>\n") == std::string_view::npos)
        return std::nullopt;
    std::vector<std::string> sections;
    std::size_t at = 0;
    while ((at = page.find(sectionOpening, at)) != std::string_view::npos) {
        // Searching from the opening tag skips any closing tag that stands before it.
        const std::size_t end = page.find(sectionClosing, at);
        if (end == std::string_view::npos) return std::nullopt;
        // A section never holds another: an opening before this closing means a damaged page.
        const std::size_t nested = page.find(sectionOpening, at + sectionOpening.size());
        if (nested != std::string_view::npos && nested < end) return std::nullopt;
        // With an opening at 100 and a closing at 500, the closing tag's 10 characters give a
        // length of 500 + 10 - 100 = 410. The piece is copied into its own string, so the result
        // does not depend on the page's buffer.
        sections.emplace_back(page.substr(at, end + sectionClosing.size() - at));
        // Continues behind the closing tag, at 510 in that example, which also guarantees that the
        // loop moves forward.
        at = end + sectionClosing.size();
    }
    if (sections.empty()) return std::nullopt;
    return sections;
}

// Shortcut for a page with a single run. It takes neither a partial count nor problems, so those
// keep their defaults: the card shows 0 and the problem box is absent. A caller that has them
// fills a ForensicRunSummary and uses runSection and page.
std::string build(const std::string& sourcePath, const std::string& destinationDirectory,
                  const std::vector<ForensicAuditRow>& rows, std::int64_t recoveredCount, std::int64_t skippedCount,
                  std::int64_t failedCount, std::int64_t totalBytes) {
    ForensicRunSummary run;
    run.sourcePath = sourcePath;
    run.destinationDirectory = destinationDirectory;
    run.rows = rows;
    run.recoveredCount = recoveredCount;
    run.skippedCount = skippedCount;
    run.failedCount = failedCount;
    run.totalBytes = totalBytes;
    return page({runSection(run)});
}

}  // namespace lumbra::ForensicHTMLReportBuilder
