#include "LumbraCore/Services/AuditReport/ForensicHTMLReportBuilder.hpp"

#include <array>
#include <chrono>

#include "IvraKit/Foundation/IsoDate.hpp"
#include "IvraKit/Formatting/IvraByteFormatter.hpp"

namespace lumbra::ForensicHTMLReportBuilder {

namespace {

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
    "    .badge.warn { background:rgba(251,191,36,.16); color:var(--warn); }\n";

std::string_view gradeClass(RescueIntegrity integrity) {
    switch (integrity) {
    case RescueIntegrity::excellent: return "ok";
    case RescueIntegrity::good: return "good";
    case RescueIntegrity::partial: return "warn";
    }
    return "warn";
}

void appendCard(std::string& page, std::string_view label, const std::string& value) {
    page += "      <div class=\"kpi\"><div class=\"label\">";
    page += label;
    page += "</div><div class=\"value\">";
    page += value;
    page += "</div></div>\n";
}

}  // namespace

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

std::string build(const std::string& sourcePath, const std::string& destinationDirectory,
                  const std::vector<ForensicAuditRow>& rows, std::int64_t recoveredCount, std::int64_t skippedCount,
                  std::int64_t failedCount, std::int64_t totalBytes) {
    std::array<std::int64_t, allRescueFileCategories.size()> perCategory{};
    for (const ForensicAuditRow& row : rows) ++perCategory[static_cast<std::size_t>(row.category)];

    std::string page;
    page.reserve(4096 + rows.size() * 512);
    page += "<!doctype html>\n<html lang=\"en\">\n<head>\n";
    page += "  <meta charset=\"utf-8\">\n";
    page += "  <meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n";
    page += "  <title>Lumbra Forensic Audit Report</title>\n";
    page += "  <style>\n";
    page += styleSheet;
    page += "  </style>\n</head>\n<body>\n<div class=\"wrap\">\n";
    page += "  <h1>Lumbra Forensic Recovery Report</h1>\n";
    page += "  <div class=\"meta\">Generated: ";
    page += htmlEscape(ivra::formatIsoDate(std::chrono::system_clock::now()));
    page += " &middot; Source: <code>" + htmlEscape(sourcePath) + "</code>";
    page += " &middot; Output: <code>" + htmlEscape(destinationDirectory) + "</code></div>\n";

    page += "  <div class=\"kpis\">\n";
    appendCard(page, "Recovered Files", std::to_string(recoveredCount));
    appendCard(page, "Total Size", htmlEscape(ivra::IvraByteFormatter::format(totalBytes)));
    appendCard(page, "Skipped / Failed", std::to_string(skippedCount) + " / " + std::to_string(failedCount));
    appendCard(page, "Integrity Hash", "SHA-256");
    page += "  </div>\n";

    page += "  <div class=\"pills\">\n";
    for (RescueFileCategory category : allRescueFileCategories) {
        const std::int64_t count = perCategory[static_cast<std::size_t>(category)];
        if (count == 0) continue;
        page += "    <span class=\"pill\">" + htmlEscape(rawValue(category)) + ": <strong>" +
                std::to_string(count) + "</strong></span>\n";
    }
    page += "  </div>\n";

    page += "  <table>\n    <thead>\n      <tr><th class=\"num\">#</th><th>File &amp; Original Path</th>"
            "<th>Category</th><th>Integrity</th><th class=\"num\">Size</th><th>SHA-256 Digest</th>"
            "<th>Recovered Destination</th></tr>\n    </thead>\n    <tbody>\n";
    std::int64_t number = 0;
    for (const ForensicAuditRow& row : rows) {
        ++number;
        page += "      <tr>";
        page += "<td class=\"num\">" + std::to_string(number) + "</td>";
        page += "<td><strong>" + htmlEscape(row.displayName) + "</strong><div class=\"sub\">" +
                htmlEscape(row.originalPath) + "</div></td>";
        page += "<td>" + htmlEscape(rawValue(row.category)) + "</td>";
        page += "<td><span class=\"badge " + std::string(gradeClass(row.integrity)) + "\">" +
                htmlEscape(rawValue(row.integrity)) + "</span></td>";
        page += "<td class=\"num\">" + htmlEscape(ivra::IvraByteFormatter::format(row.writtenBytes)) + "</td>";
        page += "<td class=\"mono\">" + htmlEscape(row.sha256.empty() ? "\xE2\x80\x94" : row.sha256) + "</td>";
        page += "<td class=\"mono sub\">" + htmlEscape(row.destinationPath) + "</td>";
        page += "</tr>\n";
    }
    page += "    </tbody>\n  </table>\n</div>\n</body>\n</html>\n";
    return page;
}

}  // namespace lumbra::ForensicHTMLReportBuilder
