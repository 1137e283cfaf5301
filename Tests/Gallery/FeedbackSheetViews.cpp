// Gallery states of the feedback sheet: driven through its own actions with a
// fake clipboard and a fake feedback service, and once against the loopback
// feedback receiver. The second view draws the same states in Arabic to show
// the mirrored layout; no Arabic catalog ships, so its texts are English.

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <signal.h>

#include "Gallery/GalleryRegistry.hpp"
#include "IvraKit/System/FeedbackReceiver.hpp"
#include "IvraKit/TestSupport.hpp"
#include "IvraKit/UI/Feedback/IvraFeedbackSheet.hpp"
#include "Platform/LocalPythonServer.hpp"

namespace ivra::gallery {
namespace {

using ui::IvraFeedbackSheet;
using ui::IvraFeedbackSheetServices;

/// A screenshot-like picture: a window with a title bar and a few rows.
IvraFeedbackScreenshot screenshot(QColor tint, int width, int height, const char* name) {
    // A new QImage has undefined pixels, so the gradient has to cover the whole area before
    // anything else is drawn.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient ground(0, 0, width, height);
    // darker(250) divides the brightness by 2.5 and darker(160) by 1.6, so the ground grows
    // lighter from the top left to the bottom right and the bar in the plain tint stands out.
    ground.setColorAt(0, tint.darker(250));
    ground.setColorAt(1, tint.darker(160));
    painter.fillRect(image.rect(), ground);
    painter.fillRect(QRect(0, 0, width, height / 7), tint);
    // All measures are shares of the picture, so portrait sizes work as well. At 1280 by 800 the
    // bars start at x 128, are 896, 768, 640 and 512 wide and 50 high, and have their tops at 200,
    // 314, 428 and 542.
    for (int row = 0; row < 4; ++row) {
        painter.fillRect(QRect(width / 10, height / 4 + row * height / 7, width * (7 - row) / 10, height / 16),
                         QColor(255, 255, 255, 150));
    }
    // Ended by hand so that the drawing is complete before the image is encoded; the painter would
    // otherwise stay active until the function returns.
    painter.end();
    QByteArray bytes;
    // The buffer writes the PNG into `bytes`, whose contents are then copied into the screenshot,
    // so nothing returned refers to these locals.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    IvraFeedbackScreenshot shot;
    shot.filename = outside(name);
    shot.mimeType = "image/png";
    shot.data.assign(bytes.begin(), bytes.end());
    return shot;
}

// Runs the event loop until the condition holds or 15 seconds have passed, so that replies can
// reach the sheet while the caller waits. It doesn't tell which of the two happened; a caller that
// needs to know tests the condition again.
void waitFor(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 15000) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Puts a complete report into the form, with a non-ASCII letter in the name and a line break in
// the message. A state that needs one field to differ changes it afterwards, because this call
// overwrites all five.
void fill(ui::IvraFeedbackSheetState& state) {
    state.kind.set(IvraFeedbackKind::bug);
    state.email.set("ada@example.org");
    state.senderName.set("Ada Yılmaz");
    state.subject.set("Scan stops at 40 %");
    state.message.set("Scanning my USB stick stops at 40 % every time, with no message.\nIt is a 64 GB exFAT stick.");
}

// The states below fill this by position, as in {true, false, action}, so the order of the fields
// matters: swapping the two flags would still compile.
struct Setup {
    // False hands the sheet an empty function and not one that does nothing, which is how it is
    // told that there is no close action.
    bool withClose = true;
    bool emptyClipboard = false;
    /// Runs on the built sheet (its actions, its state) before it is drawn.
    std::function<void(IvraFeedbackSheet&, std::shared_ptr<platform::FakeHttpSession>&)> drive;
};

GalleryState sheetState(std::string name, Setup setup, std::optional<IvraLanguage> pinned) {
    return {std::move(name),
            [setup, pinned](IvraLanguage language) -> QWidget* {
                // Made anew for each drawing and shared by the sheet and the drive callback, so a
                // reply queued by the callback is the one the sheet's request receives, and no
                // reply is left over for another state.
                auto session = std::make_shared<platform::FakeHttpSession>();
                IvraFeedbackSheetServices services;
                services.session = session;
                // Copies the flag alone, so the reader stays valid for as long as the sheet keeps
                // it, without a reference to the setup.
                services.readClipboard = [empty = setup.emptyClipboard]() -> std::optional<IvraFeedbackScreenshot> {
                    if (empty) return std::nullopt;
                    return screenshot(QColor(90, 120, 220), 1280, 800, "clipboard.png");
                };
                // Acts like a file dialog closed without a choice, so no state can block on a real
                // one.
                services.chooseFiles = [](QWidget*) { return std::vector<std::filesystem::path>{}; };
                services.openInBrowser = [](const std::string&, const IvraAppVersion&, IvraFeedbackKind, IvraLanguage,
                                            const std::optional<std::string>&) {};
                auto* sheet = new IvraFeedbackSheet(
                    outside("Lumbra"), IvraAppVersion{"2.4.1", "310"}, IvraProductPalette::deepViolet, pinned.value_or(language),
                    std::nullopt, setup.withClose ? std::function<void()>([] {}) : std::function<void()>(), nullptr,
                    services);
                // The actions run on the finished sheet, and the reread after them brings its
                // widgets up to date before the drawing. States without a callback show the sheet
                // as built.
                if (setup.drive) setup.drive(*sheet, session);
                sheet->rereadNow();
                return sheet;
            },
            640};
}

/// The real road: the process's HTTP session posting to the feedback receiver on loopback.
GalleryState loopbackReceipt(std::optional<IvraLanguage> pinned) {
    // Sends a filled form with one screenshot through a real HTTP exchange and draws the sheet
    // after the answer.
    return {"loopback-receipt",
            [pinned](IvraLanguage language) -> QWidget* {
                // The folder and the receiver last only as long as this function, so the whole
                // exchange has to be over before the sheet is returned.
                ivra::testing::ScratchFolder folder;
                testsupport::LocalPythonServer receiver(feedbacktest::feedbackReceiverScript, folder.path());
                // The session is left unset here, unlike in sheetState(), so the request takes the
                // default way and not a fake one.
                IvraFeedbackSheetServices services;
                services.readClipboard = [] { return screenshot(QColor(40, 170, 140), 1440, 900, "clipboard.png"); };
                auto* sheet = new IvraFeedbackSheet(outside("Lumbra"), IvraAppVersion{"2.4.1", "310"},
                                                    IvraProductPalette::deepViolet, pinned.value_or(language),
                                                    receiver.url("/ok"), [] {}, nullptr, services);
                // The receiver prints each request (the screenshot in hex) to a pipe: it is read
                // alongside, or a large form would fill the pipe and hold up the reply.
                std::thread reader([&receiver] { receiver.readLine(); });
                fill(sheet->uiState());
                sheet->pasteFromClipboard();
                sheet->submitFeedback();
                // submitFeedback() returns before the reply is in, so the event loop has to run
                // until the flag drops. If it is still set after the wait, the receiver is
                // stopped; otherwise readLine() might never return and the join below would hang.
                waitFor([&] { return !sheet->uiState().isSubmitting.get(); });
                if (sheet->uiState().isSubmitting.get()) kill(receiver.pid(), SIGTERM);  // the reader then sees the end
                // The thread uses the receiver by reference and so must end before the receiver
                // does. Destroying a std::thread that is still joinable would also terminate the
                // program.
                reader.join();
                sheet->rereadNow();
                return sheet;
            },
            640};
}

// Builds the list that both views share. With no pinned language each state follows the one the
// gallery asks for; a pinned language replaces it in every state.
std::vector<GalleryState> states(std::optional<IvraLanguage> pinned) {
    using Session = std::shared_ptr<platform::FakeHttpSession>;
    std::vector<GalleryState> list;
    list.push_back(sheetState("empty", {}, pinned));
    // Differs from the state before it only in lacking the close action.
    list.push_back(sheetState("empty-noClose", {false, false, {}}, pinned));
    list.push_back(sheetState("filled", {true, false, [](IvraFeedbackSheet& sheet, Session&) { fill(sheet.uiState()); }}, pinned));
    list.push_back(sheetState("pasted-screenshots", {true, false, [](IvraFeedbackSheet& sheet, Session&) {
                                                         fill(sheet.uiState());
                                                         sheet.pasteFromClipboard();
                                                         sheet.pasteFromClipboard();
                                                         // The fake clipboard gives the same landscape
                                                         // picture each time, so the portrait one is added to
                                                         // the list directly. Two landscape pictures and one
                                                         // of 900 by 1400 then show how the previews cope
                                                         // with mixed shapes.
                                                         auto& shots = sheet.uiState().screenshots;
                                                         shots.mutate([](auto& list) {
                                                             list.push_back(screenshot(QColor(220, 120, 60), 900, 1400,
                                                                                       "portrait.png"));
                                                         });
                                                     }},
                                 pinned));
    // The second flag empties the clipboard, so the paste finds no picture and the sheet shows its
    // own response to that.
    list.push_back(sheetState("no-image-on-clipboard", {true, true, [](IvraFeedbackSheet& sheet, Session&) {
                                                             fill(sheet.uiState());
                                                             sheet.pasteFromClipboard();
                                                         }},
                                 pinned));
    list.push_back(sheetState("error-invalid-email", {true, false, [](IvraFeedbackSheet& sheet, Session&) {
                                                           fill(sheet.uiState());
                                                           // Replaces the valid address from fill(), and so has
                                                           // to come after it. The domain has no dot, and no
                                                           // reply is queued for this state.
                                                           sheet.uiState().email.set("ada@example");
                                                           sheet.submitFeedback();
                                                           // If the sheet turns the address down before
                                                           // sending, the flag is already false and this
                                                           // returns at once.
                                                           waitFor([&] { return !sheet.uiState().isSubmitting.get(); });
                                                       }},
                                 pinned));
    list.push_back(sheetState("error-network", {true, false, [](IvraFeedbackSheet& sheet, Session& session) {
                                                     // Installed before the form is sent, so the request
                                                     // meets a timeout straight away and the state
                                                     // needn't wait for a real one.
                                                     session->setHandler([](const platform::HttpRequest&)
                                                                             -> platform::FakeHttpSession::Reply {
                                                         throw platform::HttpTransportError(
                                                             platform::HttpTransportError::Kind::timedOut,
                                                             "connection timed out");
                                                     });
                                                     fill(sheet.uiState());
                                                     sheet.submitFeedback();
                                                     waitFor([&] { return !sheet.uiState().isSubmitting.get(); });
                                                 }},
                                 pinned));
    list.push_back(sheetState("submitting", {true, false, [](IvraFeedbackSheet& sheet, Session&) {
                                                  fill(sheet.uiState());
                                                  sheet.pasteFromClipboard();
                                                  // Drawn mid-flight: the flag as Send sets it, no request made.
                                                  sheet.uiState().isSubmitting.set(true);
                                              }},
                                 pinned));
    list.push_back(sheetState("receipt", {true, false, [](IvraFeedbackSheet& sheet, Session& session) {
                                               // Queued before the form is sent, so that the answer
                                               // is there when the request arrives. Its count of 2
                                               // matches the two pastes below.
                                               session->enqueue({201, {}, {R"({"reference_code":"FB-2026-0417",)"
                                                                           R"("attachments_count":2})"}});
                                               fill(sheet.uiState());
                                               sheet.pasteFromClipboard();
                                               sheet.pasteFromClipboard();
                                               sheet.submitFeedback();
                                               // Waits for the receipt itself and not for the end
                                               // of sending, as the receipt is what this state has
                                               // to show.
                                               waitFor([&] { return sheet.uiState().receipt->has_value(); });
                                           }},
                                 pinned));
    list.push_back(sheetState("receipt-noClose-noAttachments", {false, false, [](IvraFeedbackSheet& sheet, Session& session) {
                                                                     // The counterpart of the receipt above: status 200
                                                                     // in place of 201, no attachments, a message from
                                                                     // the service and a sheet without a close action.
                                                                     session->enqueue(
                                                                         {200, {}, {R"({"reference_code":"FB-2026-0418",)"
                                                                                    R"("attachments_count":0,)"
                                                                                    R"("message":"We read every note )"
                                                                                    R"(and answer within two days."})"}});
                                                                     fill(sheet.uiState());
                                                                     sheet.submitFeedback();
                                                                     waitFor([&] { return sheet.uiState().receipt->has_value(); });
                                                                 }},
                                 pinned));
    list.push_back(loopbackReceipt(pinned));
    return list;
}

// Static initialization only collects names and draw functions; the sheets, the sessions and the
// loopback server are made when a state is drawn.
const GalleryRegistration sheetViews(GalleryView{"IvraFeedbackSheet", states(std::nullopt)});
// Arabic is given twice: the argument of states() sets the language of the sheets, while the list
// in the last field belongs to the view. A change to one needs the same change in the other.
const GalleryRegistration mirroredViews(GalleryView{"IvraFeedbackSheet", states(IvraLanguage::ar), {IvraLanguage::ar}});

}  // namespace
}  // namespace ivra::gallery
