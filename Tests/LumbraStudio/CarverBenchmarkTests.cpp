// Side-by-side measure of the carver tab's cost during a scan: the same image
// scanned by the view model alone and with the studio window drawing the tab's progress line
// and sector map, plus the longest main-thread turn; the app's scan beside the
// command line's on an image read from disk; the full preview of a very large
// picture and of one long line; "Resume from Map…" given a 4 GiB image. Prints
// numbers and asserts no timing; run on demand:
//   LumbraStudioTests --gtest_also_run_disabled_tests --gtest_filter='CarverBench*'
// LUMBRA_CARVER_BENCH_MIB sets the image size (default 2048).

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <random>
#include <thread>

#include <unistd.h>

#include "IvraKit/UI/Chrome/IvraWindowChrome.hpp"
#include "LumbraApp/Controllers/RescueStudioWindowController.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/Views/Carver/DeepCarveView.hpp"
#include "LumbraApp/Views/Carver/FullPreviewWindow.hpp"
#include "LumbraApp/Views/Carver/SectorHeatmapCanvas.hpp"
#include "LumbraApp/Views/Shell/MainRescueStudioView.hpp"
#include "StudioViewHarness.hpp"

using namespace lumbra::app;
using namespace lumbra::app::testing;
using Clock = std::chrono::steady_clock;
using lumbra::RecoverableFileItem;
using lumbra::RescueFileCategory;

namespace {

/// The longest main-thread turn of a run and what it held: the main queue's
/// work (the view model's publishes) and the event loop's (the views).
struct LongestTurn {
    // The sum of the two parts below. A turn that drains the queue for 3 ms and handles events for
    // 7 ms has `ms` 10, `queueMs` 3 and `eventsMs` 7.
    double ms = 0;
    double queueMs = 0;
    double eventsMs = 0;
    // Counts from 0, since it is taken before the turn counter goes up.
    int index = 0;
    // When the turn began, in seconds after the scan was started.
    double atSeconds = 0;
    // Read when the turn is over, like `items`, so a turn that finished the scan shows false.
    bool carving = false;
    std::size_t items = 0;
};

// `longestTurnMs` equals `longest.ms` and is the value new turns are compared with. `rereads` and
// `paints` stay 0 in a run without the window.
struct RunResult {
    double seconds = 0;
    double longestTurnMs = 0;
    LongestTurn longest;
    int turns = 0;
    int rereads = 0;
    int paints = 0;
    std::size_t items = 0;
};

// Runs one scan to its end and plays the main loop by hand, so that each pass can be timed in two
// parts. With `demo` set, `source` is not used.
RunResult scan(const std::string& source, bool withView, bool demo) {
    StudioHarness harness([](StudioEnvironment& environment) {
        // A threaded executor and a steady clock let the scan work beside this thread in real
        // time, without which the turn times would say nothing.
        environment.executor = std::make_shared<ThreadExecutor>();
        environment.clock = ivra::Clock::steady();
    });
    // The carver's tab as the app shows it: inside the studio window at its first
    // size. (A bare tab shown as its own smaller window would be grown by Qt to
    // the tab's minimum height each time that changes, a repaint of the whole
    // window the app never makes.)
    std::unique_ptr<ivra::ui::IvraStudioWindow> window;
    DeepCarveView* view = nullptr;
    if (withView) {
        window = std::make_unique<ivra::ui::IvraStudioWindow>();
        window->resize(RescueStudioWindowController::contentWidth, RescueStudioWindowController::contentHeight);
        // The view is built on the harness's model. `window` is declared after `harness` and so
        // destroyed before it, while the model still exists.
        auto* studio = new MainRescueStudioView(*harness.model);
        window->setContent(studio);
        harness.model->activeTab = RescueStudioTab::deepCarve;
        window->show();
        processEvents();
        view = dynamic_cast<DeepCarveView*>(studio->tabPage(RescueStudioTab::deepCarve));
    }
    bool ended = false;
    const auto start = Clock::now();
    if (demo) {
        harness.model->runSyntheticDemoScan([&] { ended = true; });
    } else {
        harness.model->selectedCarveSourcePath = source;
        harness.model->startDeepCarveScan([&] { ended = true; });
    }
    RunResult result;
    // Set after the scan was started, so the starting call counts towards `seconds` but not
    // towards the first turn.
    auto turnStart = Clock::now();
    while (!ended) {
        harness.queue->drain();
        const auto drained = Clock::now();
        // The 5 ms limit is checked between events: a single slow paint can still run over it and
        // then shows up as a long turn. The call returns when nothing is pending, so the loop
        // polls instead of sleeping.
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        const auto now = Clock::now();
        const double turnMs = std::chrono::duration<double, std::milli>(now - turnStart).count();
        // The strict comparison keeps the earlier of two equally long turns.
        if (turnMs > result.longestTurnMs) {
            result.longestTurnMs = turnMs;
            result.longest = {turnMs,
                              std::chrono::duration<double, std::milli>(drained - turnStart).count(),
                              std::chrono::duration<double, std::milli>(now - drained).count(),
                              result.turns,
                              std::chrono::duration<double>(turnStart - start).count(),
                              harness.model->isCarving.get(),
                              harness.model->carvedItems->size()};
        }
        ++result.turns;
        // The next turn begins at the moment this one ended, so the time spent on the bookkeeping
        // above is charged to it and no gap is left.
        turnStart = now;
        // Gives up on a scan that does not end within ten minutes; `ended` is then still false and
        // the check below fails.
        if (now - start > std::chrono::minutes(10)) break;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.items = harness.model->carvedItems.get().size();
    if (view) {
        result.rereads = view->rereadCount();
        result.paints = view->heatmap()->paintCount();
    }
    EXPECT_TRUE(ended);
    return result;
}

// The ratio divides the run with the tab by the bare one: 2.2 s against 2.0 s gives 1.100, so the
// drawing costs a tenth more.
void report(const char* what, const RunResult& bare, const RunResult& drawn) {
    std::printf("%s: view model alone %.3f s (longest turn %.1f ms); with the carver tab %.3f s (longest turn %.1f ms, "
                "%d re-reads, %d map paints); ratio %.3f\n",
                what, bare.seconds, bare.longestTurnMs, drawn.seconds, drawn.longestTurnMs, drawn.rereads, drawn.paints,
                drawn.seconds / bare.seconds);
}

TEST(CarverBench, DISABLED_DemoScanAndALargeImageSideBySide) {
    RunResult bareDemo, drawnDemo;
    for (int round = 0; round < 3; ++round) {
        const auto bare = scan({}, false, true);
        const auto drawn = scan({}, true, true);
        // Keeps the whole result of the fastest round, so its turns and paints belong to the
        // printed time. Round 0 must be taken as it is, because the initial 0 seconds could not be
        // beaten.
        if (round == 0 || bare.seconds < bareDemo.seconds) bareDemo = bare;
        if (round == 0 || drawn.seconds < drawnDemo.seconds) drawnDemo = drawn;
    }
    report("demo scan (best of 3)", bareDemo, drawnDemo);

    // The size is in MiB. Text that is not a number turns into 0, which writes an empty image.
    const long mib = std::getenv("LUMBRA_CARVER_BENCH_MIB") ? std::atol(std::getenv("LUMBRA_CARVER_BENCH_MIB")) : 2048;
    const std::string image = "/var/tmp/lumbra-carver-bench.img";
    {
        std::string block(1 << 20, '\0');
        // Fills the block with a repeatable pattern: each byte is made of bits 13 to 20 of the
        // product, so offset 0 gives 0 and offset 1 gives 187.
        for (std::size_t offset = 0; offset < block.size(); ++offset)
            block[offset] = static_cast<char>((offset * 2654435761u) >> 13);
        // Plants a JPEG start at four places in each block: 0, 262,144, 524,288 and 786,432. An
        // image of 2048 MiB thus holds 8192 of them.
        for (std::size_t offset = 0; offset + 8192 <= block.size(); offset += 262144) {
            const char jpeg[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00";
            // Copies 11 bytes, the header up to and including the zero after "JFIF", and leaves
            // out the terminator that the compiler adds to the literal.
            std::copy(jpeg, jpeg + 11, block.begin() + static_cast<long>(offset));
            // The end-of-image marker FF D9 closes the picture 8002 bytes after its start, within
            // the 8192 bytes the loop condition keeps free.
            block[offset + 8000] = '\xFF';
            block[offset + 8001] = '\xD9';
        }
        std::FILE* out = std::fopen(image.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // The same block is written again and again, so the image repeats every MiB.
        for (long index = 0; index < mib; ++index) std::fwrite(block.data(), 1, block.size(), out);
        std::fclose(out);
    }
    scan(image, false, false);  // warms the page cache for both sides
    const auto bare = scan(image, false, false);
    const auto drawn = scan(image, true, false);
    // The second pair follows the first instead of being grouped by kind, so a slow change in the
    // machine's load touches both sides.
    const auto bare2 = scan(image, false, false);
    const auto drawn2 = scan(image, true, false);
    std::printf("image %ld MiB\n", mib);
    report("image run 1", bare, drawn);
    report("image run 2", bare2, drawn2);
    std::remove(image.c_str());
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The highest resident size the process has reached so far. `substr(6)` skips the six characters
// of the key, and `stol` skips the blanks and stops before the unit. Returns -1 when the line is
// not found.
long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// The resident size at this moment; unlike the peak above, it can go down again.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

/// Drops the page cache (root only); says whether it could.
bool dropPageCache() {
    ::sync();
    // The `sync` before this matters: the kernel drops only clean pages, so data not yet written
    // to disk would stay cached.
    std::ofstream drop("/proc/sys/vm/drop_caches");
    // The value 3 asks for the page cache and also the cached directory entries and inodes.
    drop << "3\n";
    // A refused write shows up only when the buffer reaches the kernel, so the stream is flushed
    // before its state is read. Without root the open already fails and the result is false.
    drop.flush();
    return static_cast<bool>(drop);
}

// Takes a copy because it sorts. With an even count it returns the upper of the two middle values:
// 1, 2, 3, 4 gives 3. An empty list gives 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The app's scan of an image beside `lumbra-cli scan <image> --json`, each read
// from disk (cache dropped before every run): random bytes with a few real files.
TEST(CarverBench, DISABLED_GuiScanBesideTheCommandLine) {
    const long mib = std::getenv("LUMBRA_CARVER_BENCH_MIB") ? std::atol(std::getenv("LUMBRA_CARVER_BENCH_MIB")) : 2048;
    // The process id keeps two runs on one machine from writing to the same image.
    const std::string image = "/var/tmp/lumbra-gui-cli-bench-" + std::to_string(::getpid()) + ".img";
    {
        std::FILE* out = std::fopen(image.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // The fixed seed makes the same bytes on each run, so results for one size can be
        // compared.
        std::mt19937_64 random(46);
        // 131,072 words of 8 bytes make 1 MiB. The block is refilled for each MiB, so unlike the
        // image of the first benchmark this one does not repeat.
        std::vector<std::uint64_t> block((1 << 20) / 8);
        for (long index = 0; index < mib; ++index) {
            for (auto& word : block) word = random();
            std::fwrite(block.data(), 1, block.size() * 8, out);
        }
        std::fclose(out);
        const std::string data = std::string(LUMBRA_TEST_DATA_DIR) + "/carving/";
        const char* const placed[] = {"photo.jpg", "picture.png", "document.pdf"};
        for (int index = 0; index < 9; ++index) {
            const std::string bytes = lumbra::testing::readFile(data + placed[index % 3]);
            // Opened for reading and writing, because output alone would empty the image just
            // written.
            std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
            // Spreads nine files over the image, each of the three samples three times. With 2048
            // MiB, index 1 lands at 227 + 3 = 230 MiB plus 4096 bytes; the growing 4096-byte part
            // varies the place within the MiB.
            file.seekp(static_cast<std::streamoff>((static_cast<long>(index) * mib / 9 + 3) << 20) + 4096 * index);
            file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
    const std::string cli = std::string(LUMBRA_BINARY_DIR) + "/lumbra-cli";
    std::vector<double> ratios;
    bool dropped = true;
    for (int round = 0; round < 3; ++round) {
        // The call stands left of `&&` so that it runs in each round, even after an earlier
        // failure. One failure is enough to have the summary say "NOT dropped".
        dropped = dropPageCache() && dropped;
        const auto cliStart = Clock::now();
        // The measured time covers the start of the process and the collecting of its JSON output,
        // not the scan alone.
        const auto result = lumbra::testing::runProgram({cli, "scan", image, "--json"});
        const double cliSeconds = millisecondsSince(cliStart) / 1000;
        EXPECT_EQ(result.exitCode, 0);
        dropped = dropPageCache() && dropped;
        // The app's clock starts once its window is up, so opening the window is not part of
        // `gui.seconds`.
        const auto gui = scan(image, true, false);
        ratios.push_back(gui.seconds / cliSeconds);
        std::size_t cliItems = 0;
        // Counts items by the key "byteOffset", which works as long as the JSON holds it once per
        // item. The search resumes one character after each hit.
        for (auto at = result.out.find("\"byteOffset\""); at != std::string::npos; at = result.out.find("\"byteOffset\"", at + 1))
            ++cliItems;
        EXPECT_EQ(gui.items, cliItems) << "both sides must find the same items";
        std::printf("run %d: lumbra-cli scan %.3f s (%zu items); app with the carver tab %.3f s (%zu items, longest "
                    "main-thread turn %.1f ms); ratio %.3f\n",
                    round + 1, cliSeconds, cliItems, gui.seconds, gui.items, gui.longestTurnMs, gui.seconds / cliSeconds);
        std::printf("  longest turn: #%d of %d at %.3f s, main queue %.1f ms + events %.1f ms, %s, %zu items listed\n",
                    gui.longest.index, gui.turns, gui.longest.atSeconds, gui.longest.queueMs, gui.longest.eventsMs,
                    gui.longest.carving ? "scanning" : "scan ended", gui.longest.items);
    }
    std::printf("image %ld MiB, page cache %s; median ratio %.3f\n", mib, dropped ? "dropped before each run" : "NOT dropped",
                median(ratios));
    std::remove(image.c_str());
}

// The full preview of a 12,000 × 9,000 JPEG and of a 1 MiB text of one line:
// the work off the main thread, the longest main-thread turn while the window
// takes and shows it, and screenshots of the picture (English and Turkish).
TEST(CarverBench, DISABLED_FullPreviewOfALargePictureAndALongLine) {
    QByteArray jpeg;
    {
        // The raw pixels take 12,000 × 9,000 × 3 = 324,000,000 bytes. The inner scope frees them
        // before anything is timed, and only the compressed JPEG is kept.
        QImage picture(12'000, 9'000, QImage::Format_RGB888);
        for (int y = 0; y < picture.height(); ++y) {
            uchar* row = picture.scanLine(y);
            for (int x = 0; x < picture.width(); ++x) {
                // Red rises from 40 at the left edge to 219 at the right, green from 60 to 179
                // downwards. Blue alternates between 90 and 200 in squares of 600 pixels.
                row[3 * x] = static_cast<uchar>(40 + 180 * x / picture.width());
                row[3 * x + 1] = static_cast<uchar>(60 + 120 * y / picture.height());
                row[3 * x + 2] = static_cast<uchar>(((x / 600 + y / 600) % 2) ? 200 : 90);
            }
        }
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, "JPEG", 85));
    }
    const QByteArray line(1'048'576, 'x');
    // The cases hold pointers to `jpeg` and `line`, which therefore have to outlive the loop.
    const struct {
        const char* what;
        const char* name;
        RescueFileCategory category;
        const QByteArray* bytes;
    } cases[] = {{"12000 x 9000 JPEG", "Panorama_12000x9000.jpg", RescueFileCategory::photo, &jpeg},
                 {"1 MiB one-line text", "one-line.log", RescueFileCategory::document, &line}};
    for (const auto& c : cases) {
        RecoverableFileItem item;
        item.id = lumbra::Uuid::random();
        item.displayName = c.name;
        item.fileExtension = std::string(c.name).substr(std::string(c.name).rfind('.') + 1);
        item.category = c.category;
        item.byteLength = c.bytes->size();
        const auto built = Clock::now();
        // Built on this thread but timed apart from the window's turns; the printed line reports
        // it as the work done off the main thread.
        const CarvedFullPreview preview = makeCarvedFullPreview(
            item, std::span(reinterpret_cast<const std::uint8_t*>(c.bytes->constData()),
                            static_cast<std::size_t>(c.bytes->size())));
        const double offMainMs = millisecondsSince(built);
        for (const auto language : {ivra::IvraLanguage::en, ivra::IvraLanguage::tr}) {
            // Each language gets a new window, so the second run cannot profit from what the first
            // has laid out or painted. The decoded preview is shared by both.
            FullPreviewWindow window({});
            window.show();
            processEvents();
            const auto set = Clock::now();
            window.setPreview(preview, ivra::IvraLanguage(language));
            double longest = millisecondsSince(set);
            for (int round = 0; round < 5; ++round) {
                const auto turn = Clock::now();
                QApplication::processEvents();
                longest = std::max(longest, millisecondsSince(turn));
            }
            const auto painted = Clock::now();
            // `repaint` paints at once instead of queueing an event, so the full cost of drawing
            // falls inside the measured span.
            window.repaint();
            longest = std::max(longest, millisecondsSince(painted));
            std::printf("%s (%s): decoded and laid out off the main thread in %.1f ms; longest main-thread turn %.1f ms; "
                        "shows %s; caption \"%s\"\n",
                        c.what, language == ivra::IvraLanguage::tr ? "tr" : "en", offMainMs, longest,
                        window.imageLabels().empty() ? "no picture" : "the picture",
                        window.captionLabel()->text().toStdString().c_str());
            if (c.category == RescueFileCategory::photo) {
                // The resize comes after the figures are printed, so neither it nor the screenshot
                // counts in them.
                window.resize(1100, 760);
                processEvents();
                writeScreenshot(window, "full-preview-large-picture", ivra::IvraLanguage(language));
            }
        }
    }
}

// "Resume from Map…" given the 4 GiB image that lies beside its map (sparse here):
// the main thread's turns, the memory taken and the error.
TEST(CarverBench, DISABLED_ResumeFromMapGivenAFourGiBImage) {
    StudioHarness harness([](StudioEnvironment& environment) {
        environment.executor = std::make_shared<ThreadExecutor>();
        environment.clock = ivra::Clock::steady();
    });
    const std::string image = harness.path("card.img");
    lumbra::testing::writeFile(image, "");
    // Extends the empty file to 4,294,967,296 bytes without writing data. The `ULL` is needed, as
    // the value does not fit a 32-bit integer.
    std::filesystem::resize_file(image, 4ULL << 30);
    const long residentBefore = residentKiB();
    harness.panels->answers = {image};
    bool ended = false;
    const auto start = Clock::now();
    harness.model->resumeForensicCloneFromMap([&] { ended = true; });
    // The call itself runs on the main thread, so it counts as the first turn.
    double longest = millisecondsSince(start);
    // Only the queue is drained, since no window is open here. After 60 seconds the loop gives up
    // and the final check fails.
    while (!ended && Clock::now() - start < std::chrono::seconds(60)) {
        const auto turn = Clock::now();
        harness.queue->drain();
        longest = std::max(longest, millisecondsSince(turn));
        // The pause lies outside the timed part, and it leaves the processor to the worker thread.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The peak covers the whole life of the process, so tests run earlier in the same process can
    // have set it; the values before and after belong to this test.
    std::printf("resume from a 4 GiB image: ended %s after %.1f ms; longest main-thread turn %.2f ms; resident memory "
                "%ld KiB before, %ld KiB after (peak %ld KiB); toast \"%s\"\n",
                ended ? "yes" : "no", millisecondsSince(start), longest, residentBefore, residentKiB(), peakResidentKiB(),
                harness.toast().c_str());
    EXPECT_TRUE(ended);
}

}  // namespace
