// The longest main-thread turn of two things that once held the UI thread:
//   - the full preview of a 12-page PDF, from the moment the window takes the
//     preview (its pages decoded off the main thread) until every page has been
//     painted once;
//   - the Version & Logs sheet's Folder button with slow desktop tools: fake
//     gdbus and dbus-send on PATH that sleep before failing, so the reveal ends
//     by opening the folder (a fake xdg-open that notes it was run).
//
//   lumbra-studio-turns-bench [rounds = 5] [seconds each fake tool sleeps = 2]
//
// Built as its own program, `lumbra-studio-turns-bench`.

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IvraKit/Logging/AppLogger.hpp"
#include "IvraKit/UI/Version/IvraGlassSymbolButton.hpp"
#include "IvraKit/UI/Version/IvraVersionAndLogsView.hpp"
#include "LumbraApp/ViewModels/CarvedFullPreview.hpp"
#include "LumbraApp/Views/Carver/FullPreviewWindow.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A floating-point duration keeps the fractions of a millisecond that whole milliseconds would cut
// off.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// One turn of the event loop, timed.
double timedTurn() {
    const auto start = Clock::now();
    // Handles what is pending and returns without waiting for more, so an idle turn costs almost
    // nothing.
    QApplication::processEvents();
    return millisecondsSince(start);
}

// Draws the test document in memory, so no sample file is needed.
QByteArray twelvePagePdf() {
    QByteArray pdf;
    QBuffer buffer(&pdf);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A4));
    // At 72 dots per inch one painter unit is one point, so the coordinates below are in points.
    // The last line of text sits at 130 + 13 * 49 = 767, and A4 is about 842 points high.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    for (int page = 0; page < 12; ++page) {
        // The writer begins with a page already open; asking for one at page 0 would leave a blank
        // page in front.
        if (page > 0) writer.newPage();
        // The red part grows from 30 to 195, giving each page a colour of its own.
        painter.fillRect(QRect(40, 40, 515, 60), QColor(30 + 15 * page, 80, 160));
        for (int line = 0; line < 50; ++line)
            painter.drawText(QPoint(40, 130 + 13 * line),
                             QStringLiteral("Page %1, line %2: statement of account, balance carried forward")
                                 .arg(page + 1)
                                 .arg(line + 1));
    }
    // Ending the painter writes the closing part of the PDF. The bytes are incomplete until then,
    // so this must come before the return.
    painter.end();
    return pdf;
}

// Works on a copy and returns 0 for an empty list.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Keeps two figures per round: the time to decode the pages, and the longest single stretch spent
// showing them. The second is the largest of setPreview, the turns after it and each page's scroll
// and paint; it is not their sum.
void benchmarkPdfPreview(int rounds) {
    const QByteArray pdf = twelvePagePdf();
    lumbra::RecoverableFileItem item;
    item.id = lumbra::Uuid::random();
    item.displayName = "Statement_2024.pdf";
    item.fileExtension = "pdf";
    item.category = lumbra::RescueFileCategory::document;
    item.byteLength = pdf.size();
    std::vector<double> longest, offMain;
    for (int round = 0; round < rounds; ++round) {
        // Decoding runs in line here, but its time goes to offMain and is left out of the longest
        // turn.
        const auto built = Clock::now();
        const lumbra::app::CarvedFullPreview preview = lumbra::app::makeCarvedFullPreview(
            item, std::span(reinterpret_cast<const std::uint8_t*>(pdf.constData()), static_cast<std::size_t>(pdf.size())));
        offMain.push_back(millisecondsSince(built));
        // A new window each round, so nothing laid out or painted earlier makes a later round
        // cheaper.
        lumbra::app::FullPreviewWindow window({});
        window.resize(1100, 800);
        window.show();
        // Gets the cost of first showing the empty window out of the way before the clock starts.
        for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();

        const auto set = Clock::now();
        window.setPreview(preview, ivra::IvraLanguage::en);
        double worst = millisecondsSince(set);
        // Picks up work that setPreview left in the event queue, such as layout and the first
        // paint.
        for (int turn = 0; turn < 5; ++turn) worst = std::max(worst, timedTurn());
        // Scroll through the pages so that each is painted once.
        auto* scroll = window.findChild<QScrollArea*>();
        for (QLabel* page : window.imageLabels()) {
            const auto turn = Clock::now();
            scroll->ensureWidgetVisible(page, 0, 0);
            // repaint() paints at once instead of queueing, so the page's painting falls within
            // this measurement. The timed turn after it catches whatever scrolling has posted.
            window.repaint();
            worst = std::max(worst, millisecondsSince(turn));
            worst = std::max(worst, timedTurn());
        }
        longest.push_back(worst);
        std::printf("12-page PDF, round %d: %zu pages decoded off the main thread in %.1f ms; longest main-thread "
                    "turn %.1f ms\n",
                    round + 1, preview.pages.size(), offMain.back(), worst);
    }
    std::printf("12-page PDF preview: longest main-thread turn median %.1f ms, worst %.1f ms (%d rounds)\n",
                median(longest), *std::max_element(longest.begin(), longest.end()), rounds);
}

// The stream is a temporary that closes at the end of its statement, so the script is complete and
// no longer open for writing when it is made executable.
void writeTool(const fs::path& file, const std::string& body) {
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
}

// Puts the fake tools first on PATH, clicks the Folder button and turns the event loop by hand
// until the fake xdg-open leaves its marker file. The longest turn shows whether the slow tools
// held up the main thread.
void benchmarkReveal(int rounds, int toolSeconds) {
    std::string pattern = (fs::temp_directory_path() / "lumbra-turns-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so the pattern holds the real folder name only after
    // this call.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::printf("reveal: no scratch folder\n");
        return;
    }
    const fs::path scratch = pattern;
    const fs::path tools = scratch / "tools";
    fs::create_directories(tools);
    const fs::path opened = scratch / "opened.txt";
    // Exit status 1 makes both tools fail after their sleep, which sends the reveal on to its next
    // way of opening the folder.
    const std::string sleep = "sleep " + std::to_string(toolSeconds) + "; exit 1";
    writeTool(tools / "gdbus", sleep);
    writeTool(tools / "dbus-send", sleep);
    // Creates the marker file that the loop below waits for. The single quotes keep a path with
    // spaces in one piece.
    writeTool(tools / "xdg-open", "echo \"$1\" >> '" + opened.string() + "'");
    // Copied into a string, because the pointer from getenv may no longer hold once setenv changes
    // the variable.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // The fakes are found before the real tools. The old PATH stays behind them, since the scripts
    // themselves need to find sleep.
    setenv("PATH", (tools.string() + ":" + path).c_str(), 1);

    auto logger = std::make_shared<ivra::IvraAppLogger>("Lumbra", scratch / "logs");
    logger->info("Lumbra launched", "lifecycle");
    ivra::ui::IvraVersionAndLogsOptions options;
    options.appName = "Lumbra";
    options.version = ivra::IvraAppVersion::current();
    options.logger = logger;
    ivra::ui::IvraVersionAndLogsView page(options);
    page.resize(760, 600);
    page.show();
    for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();

    std::vector<double> longest;
    for (int round = 0; round < rounds; ++round) {
        // The last round's marker has to go, or the loop below would end at once.
        fs::remove(opened);
        const auto clicked = Clock::now();
        page.folderButton()->click();
        const double click = millisecondsSince(clicked);
        // The click counts as the first turn, so a handler that waited for the tools would show up
        // here.
        double worst = click;
        // The limit leaves room for both tools to run out one after the other: with 2 s tools it
        // is 4 * 2 + 10 = 18 s. If it passes, the round prints "no".
        while (!fs::exists(opened) && Clock::now() - clicked < std::chrono::seconds(4 * toolSeconds + 10)) {
            worst = std::max(worst, timedTurn());
            // Keeps the loop from spinning. The pause lies outside the timed turn, so it adds to
            // the total but not to the longest turn.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double total = millisecondsSince(clicked);
        longest.push_back(worst);
        std::printf("reveal, round %d: click returned after %.2f ms; folder opened after %.0f ms (%s); longest "
                    "main-thread turn %.2f ms\n",
                    round + 1, click, total, fs::exists(opened) ? "yes" : "no", worst);
    }
    std::printf("Version & Logs reveal with %d s tools: longest main-thread turn median %.2f ms, worst %.2f ms "
                "(%d rounds)\n",
                toolSeconds, median(longest), *std::max_element(longest.begin(), longest.end()), rounds);
    // Restores the search path before the folder with the fake tools is deleted.
    setenv("PATH", path.c_str(), 1);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
}

}  // namespace

int main(int argc, char** argv) {
    // Runs without a display unless the caller has chosen a platform. It must come before the
    // QApplication, which reads the variable.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // At least one round, because both summaries read the largest element of their list, which
    // must exist.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    // Zero is allowed here: the fake tools then fail without a delay.
    const int toolSeconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 2;
    benchmarkPdfPreview(rounds);
    benchmarkReveal(rounds, toolSeconds);
    return 0;
}
