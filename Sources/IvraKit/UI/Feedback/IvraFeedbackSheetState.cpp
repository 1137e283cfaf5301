/*
 * Carries out the feedback sheet's actions on its state: pictures from files or the clipboard are
 * checked and attached, and a note is copied out, sent and its outcome written back. Pastes and
 * submissions have a first step that clears the error row, a middle step that does the slow work
 * without touching the state, and a finishing step that writes the result. The background variants
 * run the middle step on another thread and post the finishing one to the main queue. Failures end
 * as text in the error row or the status hint.
 */
#include "IvraKit/UI/Feedback/IvraFeedbackSheetState.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "IvraKit/Localization/IvraText.hpp"

namespace ivra::ui::feedbacksheet {

namespace {

// Feeds the message text only. The limit enforced is `IvraFeedbackService::maxScreenshotBytes`, so
// the two have to change together.
constexpr int screenshotLimitMegabytes = 5;

// The comparison is exact, so the caller must pass the name in lower case.
bool isAcceptedFormat(const QByteArray& format) {
    return format == "png" || format == "jpeg" || format == "jpg" || format == "webp" || format == "gif";
}

/// The whole file, or none when it cannot be read. Reading stops one byte past
/// the limit: that is enough to refuse it, and a huge file is never held whole.
std::optional<std::vector<std::uint8_t>> readUpToLimit(const std::filesystem::path& file) {
    std::error_code error;
    // The `error_code` overload reports a missing path as false instead of throwing; folders and
    // devices are turned away here too.
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    // The extra byte is what makes an oversized file visible: it fills the buffer, and
    // `checkScreenshotData` then sees a size above the limit.
    std::vector<std::uint8_t> data(IvraFeedbackService::maxScreenshotBytes + 1);
    stream.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A file shorter than the buffer ends the read with the eof and fail bits set, which is normal
    // here; only `bad` means a real read error.
    if (stream.bad()) return std::nullopt;
    data.resize(static_cast<std::size_t>(stream.gcount()));
    return data;
}

}  // namespace

ScreenshotCheck checkScreenshotData(const std::vector<std::uint8_t>& data) {
    if (data.size() > IvraFeedbackService::maxScreenshotBytes) return ScreenshotCheck::tooLarge;
    if (data.empty()) return ScreenshotCheck::notAnImage;
    // `fromRawData` copies nothing, so `data` must outlive the buffer and the reader. Both are
    // locals, which keeps that true.
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size()));
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    // The content decides the decoder, and only the four picture types the
    // form accepts get one: a file named .png that is something else is no image.
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead() || !isAcceptedFormat(reader.format().toLower())) return ScreenshotCheck::notAnImage;
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) return ScreenshotCheck::notAnImage;
    // One side is widened first because 65535 x 65535 does not fit in a 32-bit int. The bound is
    // inclusive: 8000 x 5000 is exactly 40,000,000 and passes.
    if (static_cast<std::int64_t>(size.width()) * size.height() > maxScreenshotPixels) return ScreenshotCheck::tooManyPixels;
    // The header's size is within bounds; the decoder may take what that needs and no more.
    reader.setAllocationLimit(static_cast<int>(maxScreenshotPixels * 4 / (1024 * 1024)) + 1);
    // A good header does not prove the rest, so the picture is decoded once and thrown away. The
    // limit set above is 160,000,000 / 1,048,576 = 152, plus 1 for the part rounded off, so 153
    // MB. Only one frame is read, so later frames of an animated GIF are not tested.
    const QImage image = reader.read();
    return image.isNull() ? ScreenshotCheck::notAnImage : ScreenshotCheck::accepted;
}

// Goes by the name alone and never sees the bytes: "Shot.JPG" gives ".JPG", then ".jpg", then
// "image/jpeg". A name without an extension falls through to PNG.
std::string mimeTypeForFilename(std::string_view filename) {
    const std::string extension = std::filesystem::path(std::string(filename)).extension().string();
    std::string lower;
    // Lowers ASCII letters by hand, so the result does not depend on the locale.
    for (char c : extension) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == ".jpg" || lower == ".jpeg") return "image/jpeg";
    if (lower == ".webp") return "image/webp";
    if (lower == ".gif") return "image/gif";
    return "image/png";
}

std::string tooManyScreenshotsMessage() {
    return IvraFeedbackError::tooManyScreenshots(IvraFeedbackService::maxScreenshots)
        .errorDescription(IvraLanguage::current());
}

std::string screenshotTooLargeMessage() {
    return IvraFeedbackError::screenshotTooLarge(screenshotLimitMegabytes).errorDescription(IvraLanguage::current());
}

std::string screenshotTooManyPixelsMessage(IvraLanguage language) {
    // Whole-number division: 40,000,000 gives "40". A limit that is not a whole number of millions
    // would be shown rounded down.
    const std::string megapixels = std::to_string(maxScreenshotPixels / 1'000'000);
    return ivraText("Each screenshot must be at most " + megapixels + " megapixels.",
                    "Her ekran görüntüsü en fazla " + megapixels + " megapiksel olabilir.", std::nullopt, language);
}

bool beginPaste(IvraFeedbackSheetState& state) {
    state.errorMessage.set(std::nullopt);
    if (state.screenshots->size() >= static_cast<std::size_t>(IvraFeedbackService::maxScreenshots)) {
        state.errorMessage.set(tooManyScreenshotsMessage());
        return false;
    }
    return true;
}

void finishPaste(IvraFeedbackSheetState& state, IvraLanguage language, CheckedScreenshot pasted) {
    if (pasted.check == ScreenshotCheck::notAnImage) {
        // Bytes that only claim to be a picture are no more use than none.
        state.statusHint.set(ivraText("No image found on the clipboard right now. Take a screenshot first, then click Paste.",
                                      "Panoda görsel bulunamadı. Önce ekran görüntüsü alıp ardından Panodan Yapıştır'a tıklayın.",
                                      std::nullopt, language));
        return;
    }
    // Refusals are worded in the kit's current language, while the hints in this function use
    // `language`.
    if (pasted.check == ScreenshotCheck::tooLarge || pasted.check == ScreenshotCheck::tooManyPixels) {
        state.errorMessage.set(pasted.check == ScreenshotCheck::tooLarge
                                   ? screenshotTooLargeMessage()
                                   : screenshotTooManyPixelsMessage(IvraLanguage::current()));
        return;
    }
    // Only an accepted verdict gets this far; the test covers a result that carries the verdict
    // but no picture, which the move below would dereference.
    if (!pasted.screenshot) return;
    if (state.screenshots->size() >= static_cast<std::size_t>(IvraFeedbackService::maxScreenshots)) {
        state.errorMessage.set(tooManyScreenshotsMessage());
        return;
    }
    state.screenshots.mutate([&](auto& list) { list.push_back(std::move(*pasted.screenshot)); });
    state.statusHint.set(
        ivraText("Screenshot pasted from clipboard.", "Panodaki ekran görüntüsü eklendi.", std::nullopt, language));
}

void pasteFromClipboard(IvraFeedbackSheetState& state, IvraLanguage language, const ClipboardReader& readClipboard) {
    if (!beginPaste(state)) return;
    CheckedScreenshot pasted;
    // An empty reader counts as an empty clipboard. `check` then keeps its `notAnImage` default,
    // and `finishPaste` shows the no-image hint.
    pasted.screenshot = readClipboard ? readClipboard() : std::nullopt;
    if (pasted.screenshot) pasted.check = checkScreenshotData(pasted.screenshot->data);
    finishPaste(state, language, std::move(pasted));
}

// Does not call `beginPaste`: the caller does so first if an old error is to be cleared and a full
// list refused before any work. `mainQueue` is used untested and must not be null, whereas a null
// `threads` falls back to the shared set.
void pasteInBackground(std::shared_ptr<IvraFeedbackSheetState> state, IvraLanguage language,
                       ClipboardConversion conversion, std::shared_ptr<MainQueue> mainQueue,
                       std::shared_ptr<CountedThreads> threads, std::function<void()> done) {
    if (!threads) threads = CountedThreads::shared();
    threads->run([state = std::move(state), language, conversion = std::move(conversion),
                  mainQueue = std::move(mainQueue), done = std::move(done)]() mutable {
        CheckedScreenshot pasted = conversion ? conversion() : CheckedScreenshot{};
        conversion = nullptr;  // the clipboard's bytes go with it, here rather than on the main thread
        // Moving `state` into the posted task leaves the worker without a reference, so the worker
        // cannot be the one to destroy the state.
        mainQueue->post([state = std::move(state), language, pasted = std::move(pasted), done = std::move(done)]() mutable {
            finishPaste(*state, language, std::move(pasted));
            if (done) done();
        });
    });
}

void addScreenshotFiles(IvraFeedbackSheetState& state, const std::vector<std::filesystem::path>& files) {
    state.errorMessage.set(std::nullopt);
    for (const auto& file : files) {
        // Tested before the file is read. With one slot left and three good files picked, the
        // first is attached and the second ends the loop with the error; filling the last slot
        // exactly is no error.
        if (state.screenshots->size() >= static_cast<std::size_t>(IvraFeedbackService::maxScreenshots)) {
            state.errorMessage.set(tooManyScreenshotsMessage());
            return;
        }
        auto data = readUpToLimit(file);
        if (!data || data->empty()) continue;
        const ScreenshotCheck check = checkScreenshotData(*data);
        if (check == ScreenshotCheck::notAnImage) continue;  // as unreadable: nothing to attach, nothing to say
        // The error stays while the loop goes on: a later good file is still attached and does not
        // clear it, and a later refusal replaces it.
        if (check == ScreenshotCheck::tooLarge || check == ScreenshotCheck::tooManyPixels) {
            state.errorMessage.set(check == ScreenshotCheck::tooLarge ? screenshotTooLargeMessage()
                                                                      : screenshotTooManyPixelsMessage(IvraLanguage::current()));
            continue;
        }
        IvraFeedbackScreenshot screenshot;
        // Keeps the last path component only, so the user's folder names do not go into the
        // screenshot.
        screenshot.filename = file.filename().string();
        screenshot.mimeType = mimeTypeForFilename(screenshot.filename);
        screenshot.data = std::move(*data);
        state.screenshots.mutate([&](auto& list) { list.push_back(std::move(screenshot)); });
    }
}

void removeScreenshot(IvraFeedbackSheetState& state, const Uuid& id) {
    state.screenshots.mutate([&](auto& list) {
        list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& shot) { return shot.id == id; }),
                   list.end());
    });
}

void sendAnotherNote(IvraFeedbackSheetState& state) {
    state.receipt.set(std::nullopt);
    state.subject.set("");
    state.message.set("");
    state.screenshots.set({});
    state.errorMessage.set(std::nullopt);
}

FeedbackSubmission beginSubmission(IvraFeedbackSheetState& state, const std::string& appName,
                                   const std::string& version, IvraLanguage language,
                                   const std::optional<std::string>& baseURL) {
    state.errorMessage.set(std::nullopt);
    state.isSubmitting.set(true);
    // These are copies, so edits made while sending do not reach the submission. The order must
    // follow the members of `FeedbackSubmission`: several neighbours are strings, and a swapped
    // pair would still compile.
    return {appName,        version,         state.kind.get(),        state.email.get(),
            state.senderName.get(), state.subject.get(), state.message.get(), state.screenshots.get(),
            language,       baseURL};
}

// Works on the snapshot alone and touches no sheet state, which is why it may run off the main
// thread. A null `session` means the shared one.
SubmissionOutcome runSubmission(const FeedbackSubmission& submission,
                                const std::shared_ptr<platform::HttpSession>& session) {
    // The service's own errors keep their text, and other standard exceptions are shown as a
    // network failure. Catching them matters on the thread of `submitInBackground`, where an
    // escaping exception would end the program.
    try {
        return IvraFeedbackService::submit(submission.appName, submission.version, submission.kind, submission.email,
                                           submission.senderName, submission.subject, submission.message,
                                           submission.screenshots, submission.language, submission.baseURL,
                                           session ? session : platform::HttpSession::shared());
    } catch (const IvraFeedbackError& error) {
        return error.errorDescription(IvraLanguage::current());
    } catch (const std::exception& error) {
        return IvraFeedbackError::networkFailure(error.what()).errorDescription(IvraLanguage::current());
    }
}

void finishSubmission(IvraFeedbackSheetState& state, const SubmissionOutcome& outcome) {
    state.isSubmitting.set(false);
    if (const auto* receipt = std::get_if<IvraFeedbackReceipt>(&outcome)) {
        state.receipt.set(*receipt);
    } else {
        // The variant has two alternatives, so an outcome that is no receipt holds the error text.
        state.errorMessage.set(std::get<std::string>(outcome));
    }
}

// Expects the snapshot from `beginSubmission`, which has already set `isSubmitting`;
// `finishSubmission` clears it on the main queue. The thread is detached, so unlike a paste
// nothing here waits for it.
void submitInBackground(std::shared_ptr<IvraFeedbackSheetState> state, FeedbackSubmission submission,
                        std::shared_ptr<platform::HttpSession> session, std::shared_ptr<MainQueue> mainQueue) {
    std::thread([state = std::move(state), submission = std::move(submission), session = std::move(session),
                 mainQueue = std::move(mainQueue)]() mutable {
        SubmissionOutcome outcome = runSubmission(submission, session);
        // The state is handed on to the main thread with the outcome; this
        // thread keeps no reference that could end the state's life off it.
        mainQueue->post([state = std::move(state), outcome = std::move(outcome)] { finishSubmission(*state, outcome); });
    }).detach();
}

}  // namespace feedbacksheet
