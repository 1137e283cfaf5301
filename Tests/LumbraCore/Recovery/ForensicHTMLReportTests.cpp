#include <gtest/gtest.h>

#include <regex>

#include "LumbraCore/Services/AuditReport/ForensicHTMLReportBuilder.hpp"

namespace lumbra {
namespace {

using ForensicHTMLReportBuilder::build;
using ForensicHTMLReportBuilder::htmlEscape;

ForensicAuditRow row(std::string name, RescueFileCategory category, RescueIntegrity integrity,
                     std::string digest = std::string(64, 'a')) {
    return ForensicAuditRow{std::move(name), "DCIM/100/x.jpg", category, integrity, 1500, std::move(digest),
                            "/out/Photos/x.jpg"};
}

std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t found = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++found;
    return found;
}

TEST(ForensicHTMLReport, Escaping) {
    EXPECT_EQ(htmlEscape("a & b < c > d \"e\" 'f'"), "a &amp; b &lt; c &gt; d &quot;e&quot; &#39;f&#39;");
    EXPECT_EQ(htmlEscape("&lt;"), "&amp;lt;");
    EXPECT_EQ(htmlEscape(""), "");
}

TEST(ForensicHTMLReport, EmptyRunShowsItsCounts) {
    const std::string page = build("/dev/sdb", "/home/u/out", {}, 0, 3, 1, 0);
    EXPECT_EQ(page.rfind("<!doctype html>\n<html lang=\"en\">", 0), 0u);
    EXPECT_NE(page.find("<title>Lumbra Forensic Audit Report</title>"), std::string::npos);
    EXPECT_NE(page.find("<h1>Lumbra Forensic Recovery Report</h1>"), std::string::npos);
    EXPECT_TRUE(std::regex_search(page, std::regex("<div class=\"meta\">Generated: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ "
                                                   "&middot; Source: <code>/dev/sdb</code> &middot; Output: "
                                                   "<code>/home/u/out</code></div>")));
    EXPECT_NE(page.find("<div class=\"label\">Recovered Files</div><div class=\"value\">0</div>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"label\">Total Size</div><div class=\"value\">0 B</div>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"label\">Skipped / Failed</div><div class=\"value\">3 / 1</div>"),
              std::string::npos);
    EXPECT_NE(page.find("<div class=\"label\">Integrity Hash</div><div class=\"value\">SHA-256</div>"),
              std::string::npos);
    EXPECT_NE(page.find("<div class=\"pills\">\n  </div>"), std::string::npos);
    EXPECT_NE(page.find("<tbody>\n    </tbody>"), std::string::npos);
    EXPECT_NE(page.find("<th>File &amp; Original Path</th>"), std::string::npos);
    EXPECT_NE(page.find(".badge.warn { background:rgba(251,191,36,.16); color:var(--warn); }"), std::string::npos);
    EXPECT_NE(page.find("@media print { :root { --bg:#fff;"), std::string::npos);
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos);
}

TEST(ForensicHTMLReport, RowsPillsAndBadges) {
    const std::vector<ForensicAuditRow> rows = {
        row("<b>\"A&B\"</b>.pdf", RescueFileCategory::document, RescueIntegrity::excellent),
        row("clip.mp4", RescueFileCategory::video, RescueIntegrity::partial, ""),
        row("b.jpg", RescueFileCategory::photo, RescueIntegrity::good),
        row("c.jpg", RescueFileCategory::photo, RescueIntegrity::excellent),
    };
    const std::string page = build("/img", "/out", rows, 17, 0, 0, 2'500'000);
    EXPECT_NE(page.find("<div class=\"value\">17</div>"), std::string::npos);
    EXPECT_NE(page.find("<div class=\"value\">2.5 MB</div>"), std::string::npos);
    // Pills follow the category order, one per category with rows.
    const std::size_t photos = page.find("<span class=\"pill\">Photos: <strong>2</strong></span>");
    const std::size_t videos = page.find("<span class=\"pill\">Videos: <strong>1</strong></span>");
    const std::size_t documents = page.find("<span class=\"pill\">Documents: <strong>1</strong></span>");
    ASSERT_NE(photos, std::string::npos);
    ASSERT_NE(videos, std::string::npos);
    ASSERT_NE(documents, std::string::npos);
    EXPECT_LT(photos, videos);
    EXPECT_LT(videos, documents);
    EXPECT_EQ(count(page, "class=\"pill\""), 3u);
    EXPECT_EQ(count(page, "<tr><td class=\"num\">"), 4u);
    EXPECT_NE(page.find("<tr><td class=\"num\">1</td><td><strong>&lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;.pdf</strong>"
                        "<div class=\"sub\">DCIM/100/x.jpg</div></td><td>Documents</td><td><span class=\"badge ok\">"
                        "Excellent</span></td><td class=\"num\">1.5 KB</td><td class=\"mono\">" +
                        std::string(64, 'a') + "</td><td class=\"mono sub\">/out/Photos/x.jpg</td></tr>"),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"badge warn\">Partial</span></td><td class=\"num\">1.5 KB</td>"
                        "<td class=\"mono\">\xE2\x80\x94</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"badge good\">Good</span>"), std::string::npos);
}

}  // namespace
}  // namespace lumbra
