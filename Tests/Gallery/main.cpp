// ivra-kit-gallery: draws a registered kit view in a named state and language
// on the offscreen platform and writes a screenshot.
//
//   ivra-kit-gallery --view NAME --state NAME --lang en|tr|… --screenshot FILE [--expect-text TEXT]
//                                               --expect-text: fails unless a label or button
//                                               of the drawn view shows TEXT exactly
//   ivra-kit-gallery --all [--out FOLDER]   every view, state and language
//   ivra-kit-gallery --list
//   ivra-kit-gallery --markup-sweep             every view, state and language with its
//                                               outside texts made to look like markup: lists
//                                               each label or tooltip Qt would render as markup

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "Gallery/GalleryRegistry.hpp"
#include "IvraKit/Identity/IvraProgramName.hpp"
#include "IvraKitUI/HostileText.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Components/IvraGroundBackground.hpp"
#include "IvraKit/UI/Theme/IvraApplicationStyle.hpp"
#include "IvraKit/UI/Theme/IvraTextStyles.hpp"

namespace ivra::gallery {

// Turns the registered views into PNG files, a plain listing or a markup check. main() prepares
// the application, parses the flags and runs one mode; both screenshot modes go through
// writeScreenshot(), while markupSweep() builds its own hosts. Two function-local statics hold the
// shared state: the view list, created on first use so that registrations work in whatever order
// source files are initialized, and the text form that outside() applies, which the sweep sets and
// clears. Each build runs under a CurrentLanguage guard, since a view may read the process-wide
// language besides the one it is handed.
std::vector<GalleryView>& galleryViews() {
    static std::vector<GalleryView> views;
    return views;
}

namespace {

// An empty function means "leave texts as they are". The reference lets markupSweep() assign the
// form directly.
std::function<std::string(const std::string&)>& outsideForm() {
    static std::function<std::string(const std::string&)> form;
    return form;
}

}  // namespace

// The emptiness test is needed because calling an empty std::function throws. With the heading
// form set, "Mail" comes back as "<h1>Mail</h1>"; with none set it stays "Mail".
std::string outside(const std::string& text) { return outsideForm() ? outsideForm()(text) : text; }

namespace {

/// The process's current language for one state, the one before it afterwards.
class CurrentLanguage {
public:
    // previous_ is read in the initializer list, before the body switches the language; read
    // afterwards, it would hold the new one and the destructor would restore nothing.
    explicit CurrentLanguage(IvraLanguage language) : previous_(IvraLanguage::current()) {
        IvraLanguage::setCurrent(language);
    }
    ~CurrentLanguage() { IvraLanguage::setCurrent(previous_); }
    // A copy would run the destructor a second time and could put an old language back while
    // another guard is active.
    CurrentLanguage(const CurrentLanguage&) = delete;
    CurrentLanguage& operator=(const CurrentLanguage&) = delete;

private:
    IvraLanguage previous_;
};

/// Whether a label or button under `root` shows `text` exactly.
bool showsText(const QWidget& root, const QString& text) {
    // findChildren() searches all depths but leaves out `root` itself. isVisibleTo() asks about
    // visibility relative to `root`, so explicitly hidden labels do not count.
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&root) && label->text() == text) return true;
    }
    for (const QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
        // text() is the raw string, so a button's mnemonic "&" is part of the comparison.
        if (button->isVisibleTo(&root) && button->text() == text) return true;
    }
    return false;
}

int usage(const char* message) {
    std::cerr << "Error: " << message << "\n"
              << "usage: ivra-kit-gallery --view NAME --state NAME --lang en|tr|… --screenshot FILE [--expect-text TEXT]\n"
              << "       ivra-kit-gallery --all [--out FOLDER]\n"
              << "       ivra-kit-gallery --list\n";
    // 2 marks a bad command line; failures while drawing or sweeping end with 1.
    return 2;
}

const GalleryState* findState(const std::string& view, const std::string& state, IvraLanguage language) {
    for (const auto& v : galleryViews()) {
        // A name match alone does not settle it: the same view may be registered again for other
        // languages, so the search goes on to the next entry of that name.
        if (v.name != view || std::find(v.languages.begin(), v.languages.end(), language) == v.languages.end()) continue;
        for (const auto& s : v.states) {
            // Points into the registry's own vectors, so it stays valid only while nothing more is
            // registered.
            if (s.name == state) return &s;
        }
    }
    return nullptr;
}

/// The view on the product's dark ground, padded, at the state's width. With
/// `expectedText`, fails (writing nothing) unless the view shows it.
bool writeScreenshot(const GalleryState& state, IvraLanguage language, const QString& file,
                     const std::optional<QString>& expectedText = std::nullopt) {
    // Declared before the host so that it is destroyed after it: the widgets are also torn down
    // under the state's language.
    const CurrentLanguage current(language);
    ui::IvraGroundBackground host(IvraProductPalette::deepViolet);
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(16, 16, 16, 16);
    QWidget* view = state.make(language);
    // The layout makes the view a child of `host`, which deletes it when the function returns.
    layout->addWidget(view);
    if (language.isRTL()) host.setLayoutDirection(Qt::RightToLeft);
    // show() then polishes and lays out the widgets without putting a window on a screen.
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    // The two 16-pixel margins come on top, so the view itself gets the full state width: 640
    // makes a host of 672.
    const int width = state.width + 32;
    // Wrapped text gets taller as it gets narrower, so a layout with such content must be asked
    // for its height at the final width; its size hint assumes another width.
    int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width) : layout->totalSizeHint().height();
    host.resize(width, std::max(height, 24));
    // Applies the new geometry now, and the event pass delivers what was posted meanwhile, so that
    // the text check and the rendering see the settled view.
    layout->activate();
    QApplication::processEvents();
    if (expectedText && !showsText(*view, *expectedText)) {
        std::cerr << "Error: the view does not show \"" << expectedText->toStdString() << "\"\n";
        return false;
    }
    // Twice the pixels at a device pixel ratio of 2: a 672 by 200 host gives a 1344 by 400 image,
    // still painted in logical coordinates.
    QImage image(host.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // A new QImage holds undefined pixels, so whatever the host leaves unpainted must be cleared
    // first.
    image.fill(Qt::transparent);
    host.render(&image);
    // The result is not checked here; if the folder cannot be made, save() fails and reports it.
    QDir().mkpath(QFileInfo(file).absolutePath());
    return image.save(file, "PNG");
}

/// Builds every state in every language twice, its outside texts once an image
/// tag on a FIFO and once a heading, and lists each label and tooltip Qt would
/// render as markup. Fails as well when anything opened the FIFO.
int markupSweep() {
    ui::testing::HostileFifo fifo;
    if (!fifo.ready()) {
        std::cerr << "Error: could not make the FIFO\n";
        return 1;
    }
    // The tag's source is the FIFO, so loading the image opens it. That catches rendering through
    // its effect, besides the scan of labels and tooltips.
    const std::string image = "<img src=\"" + fifo.path() + "\">";
    const std::vector<std::function<std::string(const std::string&)>> forms = {
        [image](const std::string& text) { return image + text; },
        [](const std::string& text) { return "<h1>" + text + "</h1>"; },
    };
    int states = 0, found = 0;
    for (const auto& form : forms) {
        // Must be set before any make() call, since views fetch their outside texts while they are
        // being built.
        outsideForm() = form;
        for (const auto& v : galleryViews()) {
            for (const auto& s : v.states) {
                for (const IvraLanguage language : v.languages) {
                    const CurrentLanguage current(language);
                    ui::IvraGroundBackground host(IvraProductPalette::deepViolet);
                    auto* layout = new QVBoxLayout(&host);
                    layout->addWidget(s.make(language));
                    host.setAttribute(Qt::WA_DontShowOnScreen);
                    // Nothing is saved, so a fixed height will do; the width still follows the
                    // state.
                    host.resize(s.width + 32, 900);
                    host.show();
                    layout->activate();
                    QApplication::processEvents();
                    // Counts builds, not distinct states: five banner states in two languages
                    // under two forms add 20.
                    ++states;
                    for (const QString& place : ui::testing::markupRenderedUnder(&host)) {
                        ++found;
                        std::cout << v.name << " " << s.name << " " << language.rawValue() << ": "
                                  << place.toStdString() << "\n";
                    }
                }
            }
        }
    }
    // Clears the form, then lets pending events run so that a late image load is still counted
    // before opens() is read.
    outsideForm() = {};
    QApplication::processEvents();
    std::cout << states << " states swept, " << found << " rendered as markup, the FIFO opened " << fifo.opens()
              << " time(s)\n";
    // An empty registry fails too; otherwise a sweep that looked at nothing would pass.
    return found == 0 && fifo.opens() == 0 && states > 0 ? 0 : 1;
}

}  // namespace
}  // namespace ivra::gallery

int main(int argc, char** argv) {
    using namespace ivra::gallery;
    // Has to come before QApplication, whose constructor picks the platform plugin. A value
    // already set by the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A test program of the kit, not the product: the views it draws name it so.
    ivra::setProgramDisplayName("Ivra Kit Gallery");
    // Configuration looked up through XDG_CONFIG_HOME from here on lands in an empty folder, so a
    // user's own settings do not alter the pictures. The folder is removed when main() returns.
    const QTemporaryDir config;
    if (!config.isValid()) {
        std::cerr << "Error: could not make a private defaults folder\n";
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    ivra::QtMainQueue::installForApplication();
    ivra::ui::ivraInstallApplicationFont();
    ivra::ui::ivraInstallApplicationStyle();

    std::optional<std::string> view, state, lang, screenshot, out, expectText;
    bool all = false, list = false, sweep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and moves `i` past it, so the loop does not read it as a flag.
        // With "--view" as the last word, `view` stays empty and the check for required options
        // reports it.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--view") view = value();
        else if (arg == "--state") state = value();
        else if (arg == "--lang") lang = value();
        else if (arg == "--screenshot") screenshot = value();
        else if (arg == "--out") out = value();
        else if (arg == "--expect-text") expectText = value();
        else if (arg == "--all") all = true;
        else if (arg == "--list") list = true;
        else if (arg == "--markup-sweep") sweep = true;
        else return usage(("unknown argument " + arg).c_str());
    }
    // When several modes are given, the order of these tests decides: sweep, then list, then all,
    // then a single screenshot.
    if (sweep) return markupSweep();
    if (list) {
        for (const auto& v : galleryViews()) {
            for (const auto& s : v.states) {
                for (const auto& language : v.languages) std::cout << v.name << " " << s.name << " " << language.rawValue() << "\n";
            }
        }
        return 0;
    }
    if (all) {
        // The default path is joined at compile time, so LUMBRA_BINARY_DIR has to be defined as a
        // string literal.
        const QString folder = out ? QString::fromStdString(*out) : QStringLiteral(LUMBRA_BINARY_DIR "/rendered/IvraKitGallery");
        int written = 0;
        for (const auto& v : galleryViews()) {
            for (const auto& s : v.states) {
                for (const ivra::IvraLanguage language : v.languages) {
                    // Gives names such as IvraOffloadProgressBanner-running-en.png. The language
                    // is part of the name, so a view registered again for another language does
                    // not overwrite the first. The three-argument arg() replaces all places in one
                    // pass, so a "%" in a name is not expanded again.
                    const QString file = folder + QStringLiteral("/%1-%2-%3.png")
                                                      .arg(QString::fromStdString(v.name), QString::fromStdString(s.name),
                                                           QString::fromUtf8(language.rawValue().data(),
                                                                             static_cast<qsizetype>(language.rawValue().size())));
                    if (!writeScreenshot(s, language, file)) {
                        std::cerr << "Error: could not write " << file.toStdString() << "\n";
                        return 1;
                    }
                    ++written;
                }
            }
        }
        std::cout << written << " screenshots in " << folder.toStdString() << "\n";
        // No views at all counts as failure, as in the sweep.
        return written > 0 ? 0 : 1;
    }
    if (!view || !state || !lang || !screenshot) return usage("--view, --state, --lang and --screenshot are required");
    const auto language = ivra::IvraLanguage::fromRawValue(*lang);
    if (!language) return usage("--lang takes a language code such as en or tr");
    const GalleryState* found = findState(*view, *state, *language);
    if (found == nullptr)
        return usage(("no view " + *view + " in state " + *state + " and language " + *lang + " (see --list)").c_str());
    std::optional<QString> expected;
    if (expectText) expected = QString::fromStdString(*expectText);
    // Also false when the expected text is missing; the reason is then printed by
    // writeScreenshot() and this line follows it.
    if (!writeScreenshot(*found, *language, QString::fromStdString(*screenshot), expected)) {
        std::cerr << "Error: could not draw " << *view << " " << *state << " into " << *screenshot << "\n";
        return 1;
    }
    return 0;
}
