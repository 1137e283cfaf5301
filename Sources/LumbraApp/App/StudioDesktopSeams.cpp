/*
 * Carries the view model's requests for files, the clipboard, help and background work over to Qt
 * and threads. desktopStudioEnvironment bundles the panels, clipboard, workspace and live tile
 * sink into one environment, and the workspace's help callback leads to AccessHelpPresenter, which
 * takes its words from accessHelpText. The panels ask for their parent window at each call, so
 * they follow a window that is created or replaced later. A dismissed panel comes back as an empty
 * optional or an empty list.
 */
#include "LumbraApp/App/StudioDesktopSeams.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "IvraKit/Localization/IvraText.hpp"
#include "IvraKit/UI/Binding/IvraQtMainQueue.hpp"
#include "IvraKit/UI/Theme/IvraAccessibleName.hpp"
#include "LumbraApp/Views/Shared/RescueQuestionBox.hpp"

namespace lumbra::app {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Qt's static dialogs return an empty string when the user cancels; turning it into nullopt keeps
// callers from taking "" for a path.
std::optional<std::string> answer(const QString& path) {
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

}  // namespace

QFileDialog::Options saveLocationDialogOptions() { return QFileDialog::DontConfirmOverwrite; }

QtStudioPanels::QtStudioPanels(std::function<QWidget*()> parent) : parent_(std::move(parent)) {}

std::optional<std::string> QtStudioPanels::chooseFile(const std::string& title) {
    // Calling an empty std::function throws, so each panel tests parent_ first and falls back to a
    // null parent.
    return answer(QFileDialog::getOpenFileName(parent_ ? parent_() : nullptr, qt(title)));
}

std::optional<std::string> QtStudioPanels::chooseFileOfTypes(const std::string& title,
                                                             const std::vector<PanelFileType>& types) {
    // Qt's filter list: "Name (*.a *.b);;Other (*)", the first one shown.
    QStringList filters;
    // The patterns must bring their own wildcard, since nothing adds "*." here: "Images" with
    // "*.img" and "*.raw" becomes "Images (*.img *.raw)". With no types the filter is empty and Qt
    // lists all files.
    for (const auto& type : types) {
        QStringList patterns;
        for (const auto& pattern : type.patterns) patterns << qt(pattern);
        filters << qt(type.name) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return answer(QFileDialog::getOpenFileName(parent_ ? parent_() : nullptr, qt(title), QString(),
                                               filters.join(QStringLiteral(";;"))));
}

std::optional<std::string> QtStudioPanels::chooseFolder(const std::string& title, bool canCreateFolders) {
    // Qt's own dialog: the desktop's portal dialog cannot be told to refuse new folders.
    QFileDialog::Options options = QFileDialog::ShowDirsOnly;
    // ReadOnly is what takes away creating, renaming and deleting inside the dialog; it does not
    // test whether the chosen folder can be written.
    if (!canCreateFolders) options |= QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog;
    return answer(QFileDialog::getExistingDirectory(parent_ ? parent_() : nullptr, qt(title), QString(), options));
}

std::optional<std::string> QtStudioPanels::chooseSaveLocation(const std::string& proposedName) {
    // Qt's own overwrite box is light, English only and its yes would be taken
    // as agreement; the app asks in its own question box, which can offer more
    // than replacing (a clone's "Resume from Map").
    return answer(QFileDialog::getSaveFileName(parent_ ? parent_() : nullptr, QString(), qt(proposedName), QString(),
                                               nullptr, saveLocationDialogOptions()));
}

bool QtStudioPanels::confirmReplace(const ReplaceQuestion& question) {
    // The position in this list is the answer: keep is 0 and replace is 1. Swapping them would
    // turn "keep" into a replacement, as the result is compared with 1; every other result counts
    // as keep.
    const std::vector<RescueQuestionChoice> choices{{question.keep, ivra::ui::IvraQuestionRole::cancel, {}},
                                                    {question.replace, ivra::ui::IvraQuestionRole::destructive, {}}};
    return RescueQuestionBox::ask(parent_ ? parent_() : nullptr, QStringLiteral("replaceFileQuestion"), question.title,
                                  question.message, choices, 0) == 1;
}

std::vector<std::string> QtStudioPanels::chooseFiles(const std::string& title) {
    std::vector<std::string> paths;
    for (const QString& path : QFileDialog::getOpenFileNames(parent_ ? parent_() : nullptr, qt(title)))
        paths.push_back(path.toStdString());
    return paths;
}

void QtClipboard::setText(const std::string& text) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(qt(text));
}

AccessHelpText accessHelpText(AccessHelpTopic topic, ivra::IvraLanguage language) {
    const auto t = [language](std::string_view en, std::string_view tr) {
        return ivra::ivraText(en, tr, std::nullopt, language);
    };
    switch (topic) {
    case AccessHelpTopic::fullDiskAccess:
        return {t("Reading Disks and Protected Folders", "Disklerin ve Korumalı Klasörlerin Okunması"),
                t("Lumbra reads disks read-only. Opening a whole disk asks for your administrator password "
                  "through the system's authentication dialog (polkit); nothing else needs to be granted. "
                  "A folder that your user cannot read stays unreadable: run the scan on a folder you own, "
                  "or on the disk itself.",
                  "Lumbra diskleri salt-okunur okur. Bir diskin tamamını açmak, sistemin kimlik doğrulama "
                  "penceresi (polkit) üzerinden yönetici parolanızı ister; başka bir izin gerekmez. "
                  "Kullanıcınızın okuyamadığı bir klasör okunamaz kalır: taramayı size ait bir klasörde "
                  "veya diskin kendisinde çalıştırın.")};
    case AccessHelpTopic::removableVolumes:
        return {t("Reading Removable Drives", "Çıkarılabilir Sürücülerin Okunması"),
                t("Removable drives and memory cards are read through their device node (/dev/…). When the "
                  "drive is listed but cannot be opened, confirm the administrator prompt, or check that the "
                  "card reader's write-protect or the cable is not at fault.",
                  "Çıkarılabilir sürücüler ve hafıza kartları aygıt dosyaları (/dev/…) üzerinden okunur. Sürücü "
                  "listelenip açılamıyorsa yönetici onayını verin veya kart okuyucunun yazma korumasını ve "
                  "kabloyu kontrol edin.")};
    }
    // Reached by a topic with no case above, which gets an empty title and body. Leaving out a
    // default label lets the compiler warn when a topic is added without words.
    return {};
}

AccessHelpPresenter::AccessHelpPresenter(std::function<ivra::IvraLanguage()> language,
                                         std::function<QWidget*()> parent)
    : language_(std::move(language)), parent_(std::move(parent)) {}

// Builds the page on first use or after it was closed, then sets the words on every call, so an
// open page changes to the new topic and language. The parent is asked for only while building.
void AccessHelpPresenter::show(AccessHelpTopic topic) {
    const AccessHelpText text = accessHelpText(topic, language_ ? language_() : ivra::IvraLanguage::current());
    if (!page_) {
        auto* page = new QWidget(parent_ ? parent_() : nullptr, Qt::Dialog);
        // Closing deletes the widget, which resets the QPointer page_ to null, so the next call
        // builds a new page. A plain pointer would still look set after the deletion.
        page->setAttribute(Qt::WA_DeleteOnClose);
        page->setObjectName("accessHelpPage");
        auto* layout = new QVBoxLayout(page);
        auto* body = new QLabel(page);
        body->setObjectName("accessHelpText");
        body->setWordWrap(true);
        body->setMinimumWidth(420);
        layout->addWidget(body);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, page);
        QObject::connect(buttons, &QDialogButtonBox::accepted, page, &QWidget::close);
        layout->addWidget(buttons);
        page_ = page;
    }
    page_->setWindowTitle(qt(text.title));
    // Found by object name, so this must stay the same string as the one set while building;
    // otherwise findChild returns null and the next call uses it.
    auto* body = page_->findChild<QLabel*>("accessHelpText");
    body->setText(qt(text.body));
    ivra::ui::ivraSetAccessibleName(body, qt(text.title));
    // A page that is already visible may lie behind other windows, where show() alone changes
    // nothing.
    page_->show();
    page_->raise();
    page_->activateWindow();
}

// The priority is applied inside the new thread because it acts on the thread that calls it;
// outside the closure it would change the caller's. The task is moved into the closure, so its
// captures live until the counted thread lets go of them.
void CountedThreadExecutor::run(TaskPriority priority, std::function<void()> work) {
    threads_.run([priority, work = std::move(work)]() mutable {
        applyTaskPriorityToThisThread(priority);
        work();
    });
}

StudioEnvironment desktopStudioEnvironment(std::function<QWidget*()> dialogParent,
                                           std::shared_ptr<AccessHelpPresenter> help) {
    // Fields not assigned below keep the defaults StudioEnvironment gives them.
    StudioEnvironment environment;
    environment.mainQueue = ivra::MainQueue::shared();
    environment.panels = std::make_shared<QtStudioPanels>(std::move(dialogParent));
    environment.clipboard = std::make_shared<QtClipboard>();
    // The callback owns a share of the presenter, which therefore lives at least as long as the
    // callback. With a null presenter a help request does nothing.
    environment.workspace = std::make_shared<DesktopStudioWorkspace>(
        [help = std::move(help)](AccessHelpTopic topic) {
            if (help) help->show(topic);
        });
    environment.liveTiles = std::make_shared<SuiteLiveTileSink>();
    return environment;
}

}  // namespace lumbra::app
