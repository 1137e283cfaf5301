#pragma once
// What the feedback sheet holds while it is open: the kind, the contact and
// message fields, the attached screenshots, the submission flag, the error
// row, the status hint and the receipt. Nothing of it is stored. The rules
// that change it (adding and removing screenshots, starting and ending a
// submission, starting another note) are plain functions beside it, so they
// can be checked without a window.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "IvraKit/Foundation/CountedThreads.hpp"
#include "IvraKit/Foundation/MainQueue.hpp"
#include "IvraKit/Foundation/Published.hpp"
#include "IvraKit/Localization/IvraLanguage.hpp"
#include "IvraKit/System/IvraFeedbackService.hpp"
#include "Platform/Http/HttpSession.hpp"

namespace ivra::ui {

class IvraFeedbackSheetState {
public:
    IvraFeedbackSheetState() = default;
    IvraFeedbackSheetState(const IvraFeedbackSheetState&) = delete;
    IvraFeedbackSheetState& operator=(const IvraFeedbackSheetState&) = delete;

    /// Fires before any field below changes.
    ChangeSignal objectWillChange;
    Published<IvraFeedbackKind> kind{objectWillChange, IvraFeedbackKind::feature};
    Published<std::string> email{objectWillChange, ""};
    Published<std::string> senderName{objectWillChange, ""};
    Published<std::string> subject{objectWillChange, ""};
    Published<std::string> message{objectWillChange, ""};
    Published<std::vector<IvraFeedbackScreenshot>> screenshots{objectWillChange, {}};
    Published<bool> isSubmitting{objectWillChange, false};
    Published<std::optional<std::string>> errorMessage{objectWillChange, std::nullopt};
    Published<std::optional<std::string>> statusHint{objectWillChange, std::nullopt};
    Published<std::optional<IvraFeedbackReceipt>> receipt{objectWillChange, std::nullopt};
};

namespace feedbacksheet {

/// Pixels a screenshot may decode to (a row of three 4K screens fits); more is
/// refused as too large before any pixel memory is taken.
inline constexpr std::int64_t maxScreenshotPixels = 40'000'000;

/// `tooLarge`: more bytes than the service takes; `tooManyPixels`: a header giving more than
/// `maxScreenshotPixels`.
enum class ScreenshotCheck { accepted, tooLarge, tooManyPixels, notAnImage };

/// Whether bytes may be attached: at most `IvraFeedbackService::maxScreenshotBytes`,
/// a PNG, JPEG, WebP or GIF by its content (not its name), whose header gives
/// a size within `maxScreenshotPixels`, and which then decodes whole.
ScreenshotCheck checkScreenshotData(const std::vector<std::uint8_t>& data);

/// "image/jpeg", "image/webp", "image/gif" by the extension in any case, else "image/png".
std::string mimeTypeForFilename(std::string_view filename);

/// The error row's texts: the service's messages in the kit's current language.
std::string tooManyScreenshotsMessage();
std::string screenshotTooLargeMessage();
/// A picture of more pixels than `maxScreenshotPixels`, in `language`.
std::string screenshotTooManyPixelsMessage(IvraLanguage language);

/// The clipboard's screenshot, if it holds one.
using ClipboardReader = std::function<std::optional<IvraFeedbackScreenshot>()>;

/// A screenshot from the clipboard with the verdict on it (`notAnImage` when there is none).
struct CheckedScreenshot {
    std::optional<IvraFeedbackScreenshot> screenshot;
    ScreenshotCheck check = ScreenshotCheck::notAnImage;
};

/// Makes the clipboard's picture into a checked screenshot; runs on any thread.
using ClipboardConversion = std::function<CheckedScreenshot()>;

/// Takes the clipboard's picture on the UI thread without decoding it: its
/// bytes are copied (or the toolkit's own image kept). The conversion returned
/// reads the picture's size from its header and refuses more than
/// `maxScreenshotPixels` before any decoding; otherwise PNG stays as it is and
/// any other picture is decoded and encoded as PNG, and the result is checked.
/// Empty when the clipboard holds no picture.
ClipboardConversion takeClipboardPicture();

/// "Paste Clipboard": the count is checked before the clipboard is read; a
/// clipboard without a usable image sets the no-image hint; a refusal keeps
/// the hint as it was.
void pasteFromClipboard(IvraFeedbackSheetState& state, IvraLanguage language, const ClipboardReader& readClipboard);

/// The two ends of a paste whose picture is made ready elsewhere. `beginPaste`
/// clears the error row and says whether another screenshot may be added (if
/// not, the too-many error is set); `finishPaste` attaches or refuses the
/// result and checks the count again, since files may have been added meanwhile.
bool beginPaste(IvraFeedbackSheetState& state);
void finishPaste(IvraFeedbackSheetState& state, IvraLanguage language, CheckedScreenshot pasted);

/// Runs `conversion` on one of `threads` (which a quit waits on) and finishes
/// the paste on `mainQueue`, then calls `done` there. Like a submission, the
/// work owns `state` until it has finished.
void pasteInBackground(std::shared_ptr<IvraFeedbackSheetState> state, IvraLanguage language,
                       ClipboardConversion conversion, std::shared_ptr<MainQueue> mainQueue,
                       std::shared_ptr<CountedThreads> threads, std::function<void()> done);

/// Called, when set, on the thread about to decode and encode a pasted
/// picture: tests see there that this is never the UI thread.
void setPictureConversionObserver(std::function<void()> observer);

/// "Choose Image…" after the user confirmed `files`: each is read and checked
/// in order. Unreadable, empty and undecodable files are skipped without a
/// message; a too-large one sets the error and the next file is tried; the
/// first file beyond five sets the too-many error and ends the pick.
void addScreenshotFiles(IvraFeedbackSheetState& state, const std::vector<std::filesystem::path>& files);

/// Removes every screenshot with this id.
void removeScreenshot(IvraFeedbackSheetState& state, const Uuid& id);

/// "Send Another Note": back to an empty note with the same kind and sender.
void sendAnotherNote(IvraFeedbackSheetState& state);

/// What one submission sends, taken when Send was pressed.
struct FeedbackSubmission {
    std::string appName;
    std::string version;
    IvraFeedbackKind kind = IvraFeedbackKind::feature;
    std::string email;
    std::string senderName;
    std::string subject;
    std::string message;
    std::vector<IvraFeedbackScreenshot> screenshots;
    IvraLanguage language = IvraLanguage::en;
    std::optional<std::string> baseURL;
};

/// Clears the error row, sets `isSubmitting` and returns the snapshot to send.
FeedbackSubmission beginSubmission(IvraFeedbackSheetState& state, const std::string& appName,
                                   const std::string& version, IvraLanguage language,
                                   const std::optional<std::string>& baseURL);

/// The service's answer: a receipt, or the text of its error.
using SubmissionOutcome = std::variant<IvraFeedbackReceipt, std::string>;

/// Sends through the service and turns any failure into its message in the kit's current language.
SubmissionOutcome runSubmission(const FeedbackSubmission& submission,
                                const std::shared_ptr<platform::HttpSession>& session);

/// Clears `isSubmitting`, then sets the receipt or the error row.
void finishSubmission(IvraFeedbackSheetState& state, const SubmissionOutcome& outcome);

/// Runs `begin`'s snapshot on a thread of its own and finishes on `mainQueue`.
/// The work owns `state` until it has finished: a sheet closed meanwhile
/// leaves the state alive, and the outcome is written into it unseen.
void submitInBackground(std::shared_ptr<IvraFeedbackSheetState> state, FeedbackSubmission submission,
                        std::shared_ptr<platform::HttpSession> session, std::shared_ptr<MainQueue> mainQueue);

}  // namespace feedbacksheet
}  // namespace ivra::ui
