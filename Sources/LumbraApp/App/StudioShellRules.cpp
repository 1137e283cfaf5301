/*
 * Turns what reaches the studio from outside its views (opened files, URLs, suite commands, menu
 * items, a quit) into view model changes and texts. normalizeOpenedArgument makes an argument
 * absolute, openedArgumentForBus escapes it for the bus, and routeOpenedArgument sends paths to
 * routeOpenedPath and other URLs to handleURLCommand. Routes that select a scan source ask
 * refuseSourceChangeWhileScanning first. The functions keep no state; the menu and suite actions
 * hold the view model by pointer or reference, so it must outlive them.
 */
#include "LumbraApp/App/StudioShellRules.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/UrlQuery.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "LumbraApp/App/StudioOpenedPaths.hpp"
#include "LumbraApp/ViewModels/RescueStudioViewModel.hpp"
#include "LumbraApp/ViewModels/StudioText.hpp"
#include "LumbraApp/ViewModels/StudioLinuxWording.hpp"
#include "Platform/Devices/MountTable.hpp"

namespace lumbra::app {

namespace {

// Entries are lowercase and have no dot, to match what lowercasedExtension returns.
constexpr std::array<std::string_view, 5> diskImageExtensions{"img", "raw", "dmg", "dd", "iso"};
constexpr std::array<std::string_view, 10> mediaExtensions{"mp4", "mov", "jpg", "jpeg", "png",
                                                           "cr2", "cr3", "arw", "nef", "dng"};

// "/a/Photo.JPG" gives "jpg" and "/a/x.tar.gz" gives "gz". A name without an extension, or a dot
// file such as ".img", gives an empty string and matches neither list.
std::string lowercasedExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    // Folding A to Z by hand does not depend on the locale and leaves bytes above ASCII as they
    // are.
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// Absent and empty arguments count alike, so a command without a target switches the tab and
// leaves the earlier choice in place.
bool usable(const std::optional<std::string>& text) { return text.has_value() && !text->empty(); }

void refreshWithPlaceholders(RescueStudioViewModel& viewModel) { viewModel.refreshAll(true); }

}  // namespace

OpenedPathKind classifyOpenedPath(const std::string& path, bool isDirectory) {
    // The directory test comes first, so a folder named "backup.img" is scanned as a folder.
    if (isDirectory) return OpenedPathKind::folder;
    const std::string extension = lowercasedExtension(path);
    if (std::ranges::find(diskImageExtensions, extension) != diskImageExtensions.end()) return OpenedPathKind::diskImage;
    if (std::ranges::find(mediaExtensions, extension) != mediaExtensions.end()) return OpenedPathKind::media;
    return OpenedPathKind::other;
}

// Returns true when the change is refused, and shows the toast as a side effect. Call it only when
// a new source is really at hand, or the user is told of a refusal for something never asked.
bool refuseSourceChangeWhileScanning(RescueStudioViewModel& viewModel) {
    if (!viewModel.isCarving.get()) return false;
    // The same words the view model uses when a second scan is refused.
    viewModel.showToast(viewModel.text("A scan is already running: wait for it to finish or cancel it.",
                                       "Bir tarama zaten sürüyor: bitmesini bekleyin veya iptal edin."),
                        true);
    return true;
}

void routeOpenedPath(RescueStudioViewModel& viewModel, const std::string& path) {
    // Each goes through the view model's one source-change step, which also
    // keeps a scan that is still opening its source.
    switch (classifyOpenedPath(path, RescueStudioViewModel::isDirectoryPath(path))) {
    case OpenedPathKind::folder:
        if (refuseSourceChangeWhileScanning(viewModel)) return;
        viewModel.selectFolderForScan(path);
        viewModel.activeTab = RescueStudioTab::deepCarve;
        return;
    case OpenedPathKind::diskImage:
        if (refuseSourceChangeWhileScanning(viewModel)) return;
        viewModel.selectCarveDevice(path);
        viewModel.activeTab = RescueStudioTab::deepCarve;
        return;
    case OpenedPathKind::media:
        // Filling the repair field does not touch the scan source, so a media file is accepted
        // while a scan runs.
        viewModel.repairInputPath = path;
        viewModel.activeTab = RescueStudioTab::mediaRepair;
        return;
    case OpenedPathKind::other:
        return;
    }
}

std::optional<std::string> localPathOfFileURL(std::string_view url) {
    constexpr std::string_view scheme = "file:";
    if (url.size() < scheme.size() || ivra::asciiLowercased(std::string(url.substr(0, scheme.size()))) != scheme)
        return std::nullopt;
    std::string_view rest = url.substr(scheme.size());
    // The query and fragment are cut before decoding, so an escaped "%3F" or "%23" stays part of
    // the file name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        const std::string host = ivra::asciiLowercased(std::string(rest.substr(0, slash)));
        if (slash == std::string_view::npos || (!host.empty() && host != "localhost")) return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (!rest.starts_with('/')) return std::nullopt;
    const auto path = ivra::url::percentDecodeBytes(rest);
    // A decoded "%00" would end the name early in a C file call and so name a different file.
    if (!path || path->find('\0') != std::string::npos) return std::nullopt;
    return path;
}

std::string openedArgumentForBus(const std::string& argument) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const bool path = argument.starts_with('/');
    std::string out = path ? "file://" : "";
    for (const char c : argument) {
        // As a signed char, a byte above ASCII could be negative, which isalnum does not accept
        // and which would index hex out of range. The byte 0xC3 becomes "%C3".
        const auto byte = static_cast<unsigned char>(c);
        const bool keep = path ? (std::isalnum(byte) != 0 && byte < 0x80) || std::string_view("/-._~").find(c) != std::string_view::npos
                               : byte < 0x80;
        if (keep) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

void routeOpenedArgument(RescueStudioViewModel& viewModel, const std::string& argument,
                         const std::function<void()>& openStudio) {
    std::string path;
    if (argument.starts_with('/')) {
        path = argument;
    } else if (const auto local = localPathOfFileURL(argument)) {
        path = *local;
    } else if (ivra::asciiLowercased(argument.substr(0, 5)) == "file:") {
        return;  // another host's file, or a malformed one: nothing here to open
    } else {
        // handleURLCommand asks for the window itself, so openStudio is not called on this branch.
        // An argument that does not parse changes nothing.
        if (const auto command = RescueURLCommand::parse(argument)) handleURLCommand(viewModel, *command);
        return;
    }
    // The window opens before the path is classified, so it also comes up for a file that
    // routeOpenedPath then ignores.
    if (openStudio) openStudio();
    routeOpenedPath(viewModel, path);
}

void handleURLCommand(RescueStudioViewModel& viewModel, const RescueURLCommand& command) {
    if (viewModel.onOpenStudioRequested) viewModel.onOpenStudioRequested();
    using Kind = RescueURLCommand::Kind;
    switch (command.kind) {
    case Kind::scan:
        viewModel.activeTab = RescueStudioTab::deepCarve;
        // The tab has already switched, even if the source is refused. Testing the argument first
        // keeps a bare scan command from showing the refusal toast.
        if (usable(command.argument) && !refuseSourceChangeWhileScanning(viewModel))
            viewModel.selectCarveDevice(*command.argument);
        return;
    case Kind::snapshots:
    case Kind::scavenge:
        viewModel.activeTab = RescueStudioTab::snapshots;
        refreshWithPlaceholders(viewModel);
        return;
    case Kind::repair:
        viewModel.activeTab = RescueStudioTab::mediaRepair;
        if (usable(command.argument)) viewModel.repairInputPath = *command.argument;
        return;
    case Kind::image:
        viewModel.activeTab = RescueStudioTab::forensicClone;
        // A disk identifier is a kernel name here: the device node is /dev/<name>.
        // Anything that is not a plain name (a "/" or "..") is not a disk.
        if (usable(command.argument) && command.argument->find('/') == std::string::npos &&
            *command.argument != "." && *command.argument != "..") {
            // "sdb" becomes "/dev/sdb". For "mapper/root" the tab still switches, but the clone
            // source keeps its former value.
            viewModel.cloneSourcePath = "/dev/" + *command.argument;
        }
        return;
    // Opening the window, done above, is this command's whole effect.
    case Kind::open:
        return;
    }
}

// With the working directory "/home/u", "pics/../a.img" becomes "/home/u/a.img". Only the text is
// worked on: the file need not exist and symbolic links are not resolved.
std::string normalizeOpenedArgument(const std::string& argument, const std::string& workingDirectory) {
    // A scheme ("lumbra:", "file:") makes a URL; anything else is a path of the caller's folder.
    const auto colon = argument.find(':');
    // "a:b.img" counts as a URL because "a" is a valid scheme, while "./a:b.img" is a path.
    // Requiring colon > 0 also guarantees that argument[0] exists.
    const bool hasScheme = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(argument[0])) &&
                           std::all_of(argument.begin(), argument.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                               return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
                           });
    if (hasScheme) return argument;
    // Joined to the working directory, an empty argument would name that directory itself and open
    // it as a folder.
    if (argument.empty()) return argument;
    // Byte for byte: a name that is not UTF-8 must still name its file.
    const std::filesystem::path given(argument);
    // Normalising keeps a trailing slash, so "pics/" ends as "/home/u/pics/" until the loop below
    // trims it. The size test there leaves the root "/" whole.
    std::string path = (given.is_absolute() ? given : std::filesystem::path(workingDirectory) / given)
                           .lexically_normal()
                           .string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The tab actions do not open the window themselves; that is left to openStudioWindow.
LumbraSuiteCommandActions suiteCommandActions(RescueStudioViewModel& viewModel, std::function<void()> openStudio) {
    LumbraSuiteCommandActions actions;
    actions.openStudioWindow = std::move(openStudio);
    actions.showSnapshotsAndRefresh = [&viewModel] {
        viewModel.activeTab = RescueStudioTab::snapshots;
        refreshWithPlaceholders(viewModel);
    };
    actions.showDeepCarve = [&viewModel](const std::optional<std::string>& source) {
        viewModel.activeTab = RescueStudioTab::deepCarve;
        if (usable(source) && !refuseSourceChangeWhileScanning(viewModel)) {
            // A suite carve leaves the image flag as it was.
            const bool imageFlag = viewModel.sourceIsImageFile.get();
            // The flag is read before this call and written back after it, so whatever the
            // selection does to it is undone. The scan URL command restores nothing.
            viewModel.selectCarveDevice(*source);
            viewModel.sourceIsImageFile = imageFlag;
        }
    };
    actions.showMediaRepair = [&viewModel](const std::optional<std::string>& file) {
        viewModel.activeTab = RescueStudioTab::mediaRepair;
        if (usable(file)) viewModel.repairInputPath = *file;
    };
    actions.showForensicClone = [&viewModel] { viewModel.activeTab = RescueStudioTab::forensicClone; };
    return actions;
}

// A running scan with progress wins over the item count: 512 of 2048 bytes gives " 25%". Rounding
// means 999 of 1000 already shows " 100%".
std::string statusTitle(bool isCarving, const std::optional<CarveScanProgress>& progress,
                        std::size_t carvedItemCount) {
    if (isCarving && progress) {
        double fraction = 0;
        // An unknown total of zero shows " 0%" instead of dividing by zero, and the cap keeps a
        // count that runs past the total at 100%.
        if (progress->totalBytes != 0) {
            fraction = std::min(1.0, static_cast<double>(progress->bytesScanned) /
                                         static_cast<double>(progress->totalBytes));
        }
        return " " + std::to_string(static_cast<long long>(std::round(fraction * 100))) + "%";
    }
    // A scan that has not reported progress yet also lands here and shows the items found so far,
    // if there are any.
    if (carvedItemCount != 0) return " " + std::to_string(carvedItemCount);
    return "";
}

bool quitNeedsConfirmation(const RescueStudioViewModel& viewModel) { return viewModel.hasActiveLongRunningWork(); }

// A save on its own gets the wording that promises to wait. Other work gets the wording that stops
// it, with a sentence added when a save runs as well. Both flags false also gives the stopping
// words.
QuitConfirmationTexts quitConfirmationTexts(ivra::IvraLanguage language, bool sessionBeingSaved, bool otherWork) {
    const auto t = [language](std::string_view en, std::string_view tr) {
        return ivra::ivraText(en, tr, std::nullopt, language);
    };
    if (sessionBeingSaved && !otherWork) {
        return {t("A Session Is Being Saved", "Bir Oturum Kaydediliyor"),
                t("A session is being saved. Quitting now waits until its file is completely written, then quits. "
                  "Do you want to quit?",
                  "Bir oturum kaydediliyor. Şimdi çıkarsanız, dosyası tamamen yazılana kadar beklenir, ardından "
                  "çıkılır. Çıkmak istiyor musunuz?"),
                t("Keep Running", "Devam Et"), t("Quit After Saving", "Kaydettikten Sonra Çık")};
    }
    QuitConfirmationTexts texts{
        t("Active Recovery or Cloning in Progress", "Aktif Kurtarma veya Klonlama İşlemi Sürüyor"),
        t("Quitting now will cancel the active scan/clone/recovery job and safely release any read-only device "
          "handles. Do you want to quit anyway?",
          "Şimdi çıkarsanız devam eden tarama/klonlama/kurtarma işlemi durdurulacak ve salt-okunur disk "
          "bağlantıları güvenle kapatılacaktır. Yine de çıkmak istiyor musunuz?"),
        t("Keep Running", "Devam Et"), t("Stop & Quit", "Durdur ve Çık")};
    if (sessionBeingSaved) {
        texts.informativeText += t(" A session is being saved: quitting waits until its file is completely written.",
                                   " Bir oturum kaydediliyor: çıkış, dosyası tamamen yazılana kadar bekler.");
    }
    return texts;
}

// The order of this list is the order of the run, whatever the order of the fields in
// TerminationSteps.
void runTerminationSteps(const TerminationSteps& steps) {
    // Every step runs whatever the earlier ones found; the running work stops
    // (with its bounded wait) before the device sessions it reads are closed.
    for (const auto* step : {&steps.unregisterHotkeys, &steps.stopVaultWatcher, &steps.unmountTrackedSnapshots,
                             &steps.stopActiveWork, &steps.releaseRawSessions, &steps.stopSuiteListener,
                             &steps.stopMountObservers, &steps.clearLiveTile, &steps.tearDownTrayItem}) {
        // A step left empty is skipped; calling it would throw and keep the later steps from
        // running.
        if (*step) (*step)();
    }
}

ivra::ui::IvraAppMenuOptions studioMenuOptions(RescueStudioViewModel& viewModel, std::function<void()> openStudio,
                                               std::function<void()> sendFeedback) {
    using ivra::ui::IvraKeyModifiers;
    using ivra::ui::IvraMenuElement;
    RescueStudioViewModel* model = &viewModel;
    // The words are looked up each time the closure is called, so a language change reaches the
    // menu titles without building these options again.
    const auto title = [model](std::string en, std::string tr) {
        return [model, en = std::move(en), tr = std::move(tr)] { return model->text(en, tr); };
    };
    // Capturing title by reference is enough, since adapted is used only inside this function and
    // the closure it returns owns its strings.
    const auto adapted = [&title](linuxWording::Pair pair) { return title(std::string(pair.en), std::string(pair.tr)); };
    const auto showFirst = [openStudio](std::function<void()> then) {
        return [openStudio, then = std::move(then)] {
            if (openStudio) openStudio();
            then();
        };
    };
    const auto tab = [model, showFirst](RescueStudioTab target) {
        return showFirst([model, target] { model->activeTab = target; });
    };
    const auto item = [](ivra::ui::IvraTitleClosure itemTitle, std::string key, std::uint32_t modifiers,
                         ivra::ui::IvraAction action) {
        return IvraMenuElement::item(std::move(itemTitle), std::move(key), modifiers, nullptr, nullptr, false,
                                     std::move(action));
    };

    ivra::ui::IvraAppMenuOptions options;
    options.appName = "Lumbra";
    options.language = [model] { return model->language.get(); };
    options.onOpenSettings = tab(RescueStudioTab::settings);
    options.fileMenuItems = {
        // The picker replaces the scan source: not under a running scan.
        item(title("Open Disk Image (.img/.raw/.dmg)…", "Disk İmajı Aç (.img/.raw/.dmg)…"), "o",
             IvraKeyModifiers::command, showFirst([model] {
                 // Tested when the item is chosen, not when the menu is built, so it reflects the
                 // scan state at that moment.
                 if (!refuseSourceChangeWhileScanning(*model)) model->pickSourceImageForCarve();
             })),
        item(title("Run Instant Demo Scan", "Anlık Demo Kurtarma Taraması"), "d",
             IvraKeyModifiers::command | IvraKeyModifiers::shift,
             showFirst([model] { model->runSyntheticDemoScan(); })),
    };
    // Refresh runs without opening the window; the five tab items open it first. Their keys 1 to 5
    // follow the order of the entries.
    options.customMenus.emplace_back(
        title("Rescue", "Kurtarma"),
        std::vector<IvraMenuElement>{
            item(adapted(linuxWording::refreshMenuItem), "r",
                 IvraKeyModifiers::command, [model] { model->refreshAll(true); }),
            IvraMenuElement::divider(),
            item(adapted(linuxWording::snapshotsMenuItem), "1",
                 IvraKeyModifiers::command, tab(RescueStudioTab::snapshots)),
            item(adapted(linuxWording::vaultMenuItem), "2", IvraKeyModifiers::command,
                 tab(RescueStudioTab::recoveryVault)),
            item(title("Deep Raw Carver", "Derin Ham Kazıma"), "3", IvraKeyModifiers::command,
                 tab(RescueStudioTab::deepCarve)),
            item(title("Corrupted Media Repair", "Bozuk Medya Onarım"), "4", IvraKeyModifiers::command,
                 tab(RescueStudioTab::mediaRepair)),
            item(title("Forensic Disk Cloner", "Adli Disk Klonlayıcı"), "5", IvraKeyModifiers::command,
                 tab(RescueStudioTab::forensicClone)),
        });
    options.closeWindowKeyEquivalent = "w";
    options.closeWindowModifiers = IvraKeyModifiers::command;
    options.onSendFeedback = std::move(sendFeedback);
    return options;
}

// Lists mounts as text, for example "8:1 /dev/sda1 /mnt/usb". A proc mount with device 0:22 is
// dropped, while a Btrfs mount with 0:45 and the source "/dev/sdb1" stays.
std::vector<std::string> volumeMounts(std::string_view mountInfo) {
    std::vector<std::string> volumes;
    for (const platform::MountEntry& mount : platform::parseMountInfo(mountInfo)) {
        // Anonymous device numbers (major 0) are those of tmpfs, proc, FUSE,
        // overlays and Btrfs subvolumes; a Btrfs volume still names its device.
        if (mount.major == 0 && !mount.source.starts_with("/dev/")) continue;
        volumes.push_back(std::to_string(mount.major) + ":" + std::to_string(mount.minor) + " " + mount.source + " " +
                          mount.mountPoint);
    }
    // Sorting makes two lists of the same mounts equal even if the kernel reports them in another
    // order. It compares text, so device numbers are not in numeric order.
    std::sort(volumes.begin(), volumes.end());
    return volumes;
}

}  // namespace lumbra::app
