/*
 * Checks the HTML audit report as text, by searching the finished page for exact fragments of
 * markup. The first tests cover escaping and pages built in one call from rows and totals. The
 * last one follows a report that grows over several runs: a section is made for a run, wrapped
 * into a page, read back from that page, joined by a second section and written again. Because the
 * fragments are literal, a change in the builder's markup or spacing has to be repeated here.
 */
#include <gtest/gtest.h>

#include <regex>

#include "LumbraCore/Services/AuditReport/ForensicHTMLReportBuilder.hpp"

namespace lumbra {
namespace {

using ForensicHTMLReportBuilder::build;
using ForensicHTMLReportBuilder::htmlEscape;

// Path, size and destination are fixed, so rows differ only in what a test is about. The 1500
// bytes appear as "1.5 KB", since units are decimal, and the default digest has the 64 characters
// of a SHA-256 in hex.
ForensicAuditRow row(std::string name, RescueFileCategory category, RescueIntegrity integrity,
                     std::string digest = std::string(64, 'a')) {
    return ForensicAuditRow{std::move(name), "DCIM/100/x.jpg", category, integrity, 1500, std::move(digest),
                            "/out/Photos/x.jpg"};
}

// The search resumes one character after each hit, so overlapping matches would count too. The
// needle must not be empty.
std::size_t count(const std::string& text, const std::string& needle) {
    std::size_t found = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++found;
    return found;
}

TEST(ForensicHTMLReport, Escaping) {
    EXPECT_EQ(htmlEscape("a & b < c > d \"e\" 'f'"), "a &amp; b &lt; c &gt; d &quot;e&quot; &#39;f&#39;");
    // Text that already looks escaped is escaped again, so a file name containing "&lt;" is
    // displayed literally.
    EXPECT_EQ(htmlEscape("&lt;"), "&amp;lt;");
    EXPECT_EQ(htmlEscape(""), "");
}

TEST(ForensicHTMLReport, EmptyRunShowsItsCounts) {
    // The numbers are recovered, skipped, failed and total bytes.
    const std::string page = build("/dev/sdb", "/home/u/out", {}, 0, 3, 1, 0);
    // Searching backwards from position 0 can match only at the very start, so this tests what the
    // page begins with.
    EXPECT_EQ(page.rfind("<!doctype html>\n<html lang=\"en\">", 0), 0u);
    EXPECT_NE(page.find("<title>Lumbra Forensic Audit Report</title>"), std::string::npos);
    EXPECT_NE(page.find("<h1>Lumbra Forensic Recovery Report</h1>"), std::string::npos);
    // The time of generation changes with each run, so only its form is matched: UTC to the
    // second, with a closing Z.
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
    // The page must stand on its own: no scripts, and not even the text "http", which rules out
    // absolute web links to styles, fonts or images.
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
    // 17 files and 2500000 bytes deliberately disagree with the four rows of 1500 bytes, which
    // shows that the cards print the totals passed in and do not add up the rows.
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
    // Three pills for four rows, because the two photos share one.
    EXPECT_EQ(count(page, "class=\"pill\""), 3u);
    EXPECT_EQ(count(page, "<tr><td class=\"num\">"), 4u);
    // Rows keep the order given: the document is number 1 although its pill comes last. The name
    // is escaped inside the cell.
    EXPECT_NE(page.find("<tr><td class=\"num\">1</td><td><strong>&lt;b&gt;&quot;A&amp;B&quot;&lt;/b&gt;.pdf</strong>"
                        "<div class=\"sub\">DCIM/100/x.jpg</div></td><td>Documents</td><td><span class=\"badge ok\">"
                        "Excellent</span></td><td class=\"num\">1.5 KB</td><td class=\"mono\">" +
                        std::string(64, 'a') + "</td><td class=\"mono sub\">/out/Photos/x.jpg</td></tr>"),
              std::string::npos);
    // A row with an empty digest shows a dash (the three bytes are U+2014 in UTF-8) in place of a
    // blank cell.
    EXPECT_NE(page.find("<span class=\"badge warn\">Partial</span></td><td class=\"num\">1.5 KB</td>"
                        "<td class=\"mono\">\xE2\x80\x94</td>"),
              std::string::npos);
    EXPECT_NE(page.find("<span class=\"badge good\">Good</span>"), std::string::npos);
}

TEST(ForensicHTMLReport, RunsAddTheirSectionsAndNamesCannotForgeOne) {
    // A name written as markup of a section must stay text: the page still
    // reads back as exactly the sections the runs wrote.
    ForensicRunSummary first;
    first.sourcePath = "/first.img";
    first.destinationDirectory = "/out";
    first.rows = {row("<section class=\"run\">x</section>.jpg", RescueFileCategory::photo, RescueIntegrity::partial)};
    first.recoveredCount = 0;
    first.partialCount = 1;
    first.failedCount = 2;
    // The first problem starts with a closing section tag, which would end the section early if it
    // were written unescaped.
    first.problems = {"</section><b>a.jpg: No space left on device", "b.jpg: read 0 of 10 bytes"};
    ForensicRunSummary second;
    second.sourcePath = "/second.img";
    second.destinationDirectory = "/out";
    second.recoveredCount = 3;

    const std::string once = ForensicHTMLReportBuilder::page({ForensicHTMLReportBuilder::runSection(first)});
    const auto read = ForensicHTMLReportBuilder::runSections(once);
    ASSERT_TRUE(read);
    // One section, although both the row's name and a problem contain section tags.
    ASSERT_EQ(read->size(), 1u);
    auto sections = *read;
    sections.push_back(ForensicHTMLReportBuilder::runSection(second));
    const std::string twice = ForensicHTMLReportBuilder::page(sections);
    const auto both = ForensicHTMLReportBuilder::runSections(twice);
    ASSERT_TRUE(both);
    ASSERT_EQ(both->size(), 2u);
    // The first section has to survive being read and written again without any change, or a
    // report would drift with every run added to it.
    EXPECT_EQ((*both)[0], (*read)[0]);
    // The heading belongs to the page and not to a section, so it does not repeat as runs are
    // added.
    EXPECT_EQ(count(twice, "<h1>"), 1u);
    EXPECT_LT(twice.find("/first.img"), twice.find("/second.img"));
    EXPECT_NE(once.find("<div class=\"kpi warn\"><div class=\"label\">Partial Files</div><div class=\"value\">1</div>"),
              std::string::npos);
    // The card joins skipped and failed; the two failures are enough to mark it as a warning.
    EXPECT_NE(once.find("<div class=\"kpi warn\"><div class=\"label\">Skipped / Failed</div><div class=\"value\">0 / "
                        "2</div>"),
              std::string::npos);
    EXPECT_NE(once.find("<li>&lt;/section&gt;&lt;b&gt;a.jpg: No space left on device</li>"), std::string::npos);
    // A clean run names no problems and marks no card.
    EXPECT_EQ((*both)[1].find("problems"), std::string::npos);
    EXPECT_EQ((*both)[1].find("kpi warn"), std::string::npos);

    // A table in text form, an HTML page of other origin and a report missing its last 10
    // characters. Each must give no result at all, not an empty or shortened list, so that a
    // caller can tell such a file from a report it may extend.
    for (const std::string& foreign : {std::string("Name;Size\nx;1"), std::string("<!doctype html>\n<p>mine</p>"),
                                       twice.substr(0, twice.size() - 10)})
        EXPECT_FALSE(ForensicHTMLReportBuilder::runSections(foreign)) << foreign;
}

}  // namespace
}  // namespace lumbra
