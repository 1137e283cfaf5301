#pragma once
// The studio's captions that would state something false on Linux, in one table.
// Each keeps the original's shape and changes only what is not so here: local
// snapshots are Btrfs snapshots (there is no APFS or Time Machine), and the
// vault's copies are reflink copy-on-write clones. Every other caption is shown
// exactly as written.
//
//   "APFS & Quick Scan"                  -> "Snapshots & Quick Scan"
//   "APFS & Hızlı Tarama"                -> "Snapshot & Hızlı Tarama"
//   "APFS Snapshots & Quick Scan"        -> "Btrfs Snapshots & Quick Scan"
//   "APFS Zaman Makinesi & Hızlı Tarama" -> "Btrfs Snapshot & Hızlı Tarama"
//   "Refresh Disks & APFS Snapshots"     -> "Refresh Disks & Btrfs Snapshots"
//   "Diskleri & APFS Snapshot'ları Yenile" -> "Diskleri & Btrfs Snapshot'ları Yenile"
//   "Recovery Vault (APFS CoW)"          -> "Recovery Vault (CoW)"   (also "Open Recovery Vault (APFS CoW)")
//   "Kurtarma Kasası (APFS CoW)"         -> "Kurtarma Kasası (CoW)"
//   popover figure "APFS"                -> "Btrfs"
//
// The deep carver: there is no macOS authorization dialog, no Full Disk Access
// pane and no /dev/rdisk node here. Raw devices open through pkexec, and the
// privacy buttons open the in-app help on disk access.
//
//   "Waiting for macOS administrator authorization to open raw device strictly read-only…"
//     -> "Waiting for administrator authorization (pkexec) to open raw device strictly read-only…"
//   "Ham aygıtı salt-okunur açmak için macOS yönetici yetkilendirmesi bekleniyor…"
//     -> "Ham aygıtı salt-okunur açmak için yönetici yetkilendirmesi (pkexec) bekleniyor…"
//   "Open Full Disk Access" / "Tam Disk Erişimini Aç"   -> "Disk Access Help" / "Disk Erişimi Yardımı"
//   "Grant Full Disk Access" / "Tam Disk Erişimini Aç"  -> "Disk Access Help" / "Disk Erişimi Yardımı"
//   "Files & Removable Volumes" / "Dosyalar & Çıkarılabilir Diskler"
//     -> "Removable Drives Help" / "Çıkarılabilir Diskler Yardımı"
//   folder notice "scans macOS Document Revisions, …" -> "scans Document Revisions, …"
//     ("macOS önceki sürümleri" -> "önceki sürümleri")
//   trash row "macOS Trash (`~/.Trash`) could not be read because Full Disk Access is off."
//     -> "Trash (`~/.local/share/Trash`) could not be read because access was denied."
//   idle text "External `/dev/rdisk*` drives prompt once via macOS authorization …"
//     -> "External `/dev/sd*` drives prompt once via administrator authorization (pkexec) …"
//   report title "Folder Access Blocked by macOS Privacy" -> "Folder Access Blocked by Permissions"
//   report rows "macOS Document Revisions (NSFileVersion)" -> "Document Revisions",
//     "macOS Trash & AutoSave caches" -> "Trash & AutoSave caches",
//     "APFS Local Snapshots (Time Machine)" -> "Btrfs Local Snapshots",
//     "Blocked (Full Disk Access off)" -> "Blocked (access denied)",
//     "None active on this Mac" -> "None active on this computer"
//   report note "Note: On Apple Silicon internal APFS SSDs, …" -> said of internal SSDs with TRIM and Btrfs snapshots
//
// The settings tab: there is no Dock (hiding it hides the window's taskbar
// entry while the tray icon stays), no Finder and no APFS.
//
//   "Hide Dock Icon (Menu Bar Mode)"         -> "Hide Taskbar Icon (Tray Mode)"
//   "Dock İkonunu Gizle (Menü Çubuğu Modu)"  -> "Görev Çubuğu İkonunu Gizle (Tepsi Modu)"
//   "Show Vault in Finder" / "Kasayı Finder'da Aç" -> "Show Vault in File Manager" / "Kasayı Dosya Yöneticisinde Aç"
//   retention note "APFS CoW clones of live files …" -> "Reflink CoW clones of live files …"
//
// The Recovery Vault: its clones are reflinks (FICLONE), which only some file
// systems make; elsewhere the vault copies the bytes. Its watcher is inotify.
//
//   "APFS Copy-on-Write Recovery Vault" -> "Copy-on-Write Recovery Vault"  ("APFS Copy-on-Write Kurtarma Kasası" likewise)
//   "… zero-extra-bytes APFS `clonefile(2)` links. …" -> "… zero-extra-bytes reflink (`FICLONE`) links
//     (a plain copy where the file system has none). …"  (Turkish likewise)
//   "Kernel DispatchSource watches changes …" -> "Kernel inotify watches changes …"  (the Turkish names no API)
//   figure "APFS CoW Clones" / "APFS CoW Klon" -> "CoW Clones" / "CoW Klon"; row badge "APFS CoW" -> "CoW"
//   toast "Protected '…' in Recovery Vault (N file(s) APFS-cloned)." -> "(N file(s) cloned)."
//     ("(N dosya APFS klonlandı)." -> "(N dosya klonlandı).")
//
// The forensic cloner shares the carver's authorization banner and privacy buttons; its source
// field names the Linux device form:
//   "Source file or /dev/rdiskX path…" / "Kaynak dosya veya /dev/rdiskX yolu…" -> "/dev/sdX"
//
// The drives and snapshots tab: disks are found through lsblk, the system disk
// is protected by the app itself (there is no SIP), local snapshots are Btrfs
// read-only snapshots made by snapper, and trash folders follow the
// freedesktop layout.
//
//   drives subtitle "Instant DiskArbitration discovery. …" -> "Instant lsblk discovery. …"
//   "macOS SIP protected — use APFS Snapshots & Quick Scavenger"
//     -> "System disk protected — use Btrfs Snapshots & Quick Scavenger"
//   folder rescue subtitle "… for macOS Document Revisions, …" -> "… for Document Revisions, …"
//   "APFS Local Snapshot Time-Machine (Zero-SIP)" -> "Btrfs Local Snapshot Time Travel (Read-Only)"
//   "APFS Yerel Snapshot Zaman Makinesi (SIP Kapatmadan)" -> "Btrfs Yerel Snapshot Zaman Makinesi (Salt-Okunur)"
//   snapshot subtitle "… from macOS's hidden 24-hour local APFS snapshots …" -> "… from the system's read-only Btrfs snapshots …"
//   snapshot empty text "No local APFS snapshots … created by Time Machine or macOS updates."
//     -> "No local Btrfs snapshots … created by snapper or system updates."
//   scavenger subtitle "… scan of macOS Trash, external `.Trashes`, …" -> "… scan of the Trash, external `.Trash-<uid>`, …"
//   scavenger banner "Grant Full Disk Access to let Quick Scavenger read macOS Trash (`~/.Trash`) automatically."
//     -> "Allow access so Quick Scavenger can read the Trash (`~/.local/share/Trash`) automatically."
//   "Open Privacy Settings" / "Tam Disk Erişimini Aç" -> "Disk Access Help" / "Disk Erişimi Yardımı" (as above)
//   toast "Read-only APFS mount command copied to clipboard." -> "Read-only snapshot mount command copied to clipboard."
//     ("Salt-okunur APFS bağlama komutu panoya kopyalandı." -> "Salt-okunur snapshot bağlama komutu panoya kopyalandı.")
//
// Quick Look: the desktop's previewer is replaced by the app's own window,
// which shows a PDF's first pages; its caption says how many of them.

#include <string_view>

namespace lumbra::app::linuxWording {

struct Pair {
    std::string_view en;
    std::string_view tr;
};

inline constexpr Pair snapshotsTab{"Snapshots & Quick Scan", "Snapshot & Hızlı Tarama"};
inline constexpr Pair snapshotsMenuItem{"Btrfs Snapshots & Quick Scan", "Btrfs Snapshot & Hızlı Tarama"};
inline constexpr Pair refreshMenuItem{"Refresh Disks & Btrfs Snapshots", "Diskleri & Btrfs Snapshot'ları Yenile"};
inline constexpr Pair vaultMenuItem{"Recovery Vault (CoW)", "Kurtarma Kasası (CoW)"};
inline constexpr Pair openVaultButton{"Open Recovery Vault (CoW)", "Kurtarma Kasası'nı Aç (CoW)"};
/// A figure's caption, the same in every language.
inline constexpr std::string_view snapshotsFigure = "Btrfs";

// The deep carver.
inline constexpr Pair carverAuthorizationWait{
    "Waiting for administrator authorization (pkexec) to open raw device strictly read-only…",
    "Ham aygıtı salt-okunur açmak için yönetici yetkilendirmesi (pkexec) bekleniyor…"};
// The Terminal command runs the installed command-line tool with sudo; where
// none is installed there is no command to copy, and the toast says so.
inline constexpr Pair commandLineToolMissing{
    "The command-line tool lumbra-cli is not installed on this system, so there is no Terminal command to copy.",
    "Komut satırı aracı lumbra-cli bu sistemde kurulu değil; bu yüzden kopyalanacak Terminal komutu yok."};
inline constexpr Pair diskAccessHelpButton{"Disk Access Help", "Disk Erişimi Yardımı"};
inline constexpr Pair removableDrivesHelpButton{"Removable Drives Help", "Çıkarılabilir Diskler Yardımı"};
inline constexpr Pair folderRescueModeNotice{
    "Folder Rescue Mode (Zero-Root): scans Document Revisions, hidden/backup files, editor Local History "
    "(Antigravity/VS Code/Cursor), volume Trash & damaged media.",
    "Klasör Kurtarma Modu (Yönetici İzni Gerekmez): önceki sürümleri, gizli/yedek dosyaları, editör yerel geçmişini "
    "(Antigravity/VS Code/Cursor), Çöp Kutusu'nu ve bozuk medyaları tarar."};
inline constexpr Pair folderTrashBlocked{
    "Trash (`~/.local/share/Trash`) could not be read because access was denied.",
    "Erişim reddedildiği için Çöp Kutusu (`~/.local/share/Trash`) okunamadı."};
inline constexpr Pair carverIdleText{
    "Folders scan immediately without administrator privileges. External `/dev/sd*` drives prompt once via "
    "administrator authorization (pkexec) to open strictly read-only.",
    "Klasörler yönetici izni gerekmeden anında taranır. Harici `/dev/sd*` diskleri salt-okunur açmak için yönetici "
    "yetkilendirmesi (pkexec) yalnızca bir kez istenir."};
inline constexpr Pair folderReportBlockedTitle{"Folder Access Blocked by Permissions",
                                               "Klasör Erişimi İzinler Tarafından Engellendi"};
inline constexpr Pair folderReportRevisionsRow{"Document Revisions", "Önceki Belge Sürümleri"};
inline constexpr Pair folderReportTrashRow{"Trash & AutoSave caches", "Çöp Kutusu & Oto-Kayıt önbellekleri"};
inline constexpr Pair folderReportSnapshotsRow{"Btrfs Local Snapshots", "Btrfs Yerel Snapshot'lar"};
inline constexpr Pair folderReportTrashBlocked{"Blocked (access denied)", "Engellendi (erişim reddedildi)"};
inline constexpr Pair folderReportNoSnapshots{"None active on this computer", "Bu bilgisayarda aktif snapshot yok"};
inline constexpr Pair folderReportNote{
    "Note: On internal SSDs with TRIM, files permanently emptied from Trash cannot be sector-carved without an "
    "active Btrfs snapshot or backup. External USB/SD drives support full raw sector carving.",
    "Not: TRIM kullanan dahili SSD'lerde Çöp Kutusu tamamen boşaltılmış dosyalar, aktif bir Btrfs snapshot'ı veya "
    "yedek yoksa sektörden kazınamaz. Harici USB/SD disklerde tam ham sektör kazıma desteklenir."};

// The settings tab.
inline constexpr Pair hideTaskbarIconToggle{"Hide Taskbar Icon (Tray Mode)", "Görev Çubuğu İkonunu Gizle (Tepsi Modu)"};
inline constexpr Pair showVaultButton{"Show Vault in File Manager", "Kasayı Dosya Yöneticisinde Aç"};
inline constexpr Pair vaultRetentionNote{
    "Reflink CoW clones of live files consume 0 extra bytes; limits apply to deleted retained snapshots.",
    "Canlı dosyaların reflink CoW klonları 0 ek alan harcar; limitler diskten silinip kasada tutulan yedeklere "
    "uygulanır."};
// The Recovery Vault.
inline constexpr Pair vaultTitle{"Copy-on-Write Recovery Vault", "Copy-on-Write Kurtarma Kasası"};
inline constexpr Pair vaultDescription{
    "Protects Desktop, Documents, or any custom folder with instant zero-extra-bytes reflink (`FICLONE`) links "
    "(a plain copy where the file system has none). Even after Empty Trash or `rm`, deleted files remain instantly "
    "restorable with 0% idle CPU.",
    "Masaüstü, Belgeler veya seçtiğiniz klasörleri ekstra disk alanı harcamayan reflink (`FICLONE`) klonlarıyla korur "
    "(reflink olmayan dosya sistemlerinde düz kopya). Çöp Kutusu boşaltılsa veya `rm` ile silinse bile dosyalar %0 "
    "boşta CPU ile tek tıkla geri döner."};
inline constexpr Pair vaultWatcherNote{
    "Kernel inotify watches changes with 0% idle CPU and clones new/edited files automatically.",
    "Çekirdek olay izleyici %0 boşta CPU ile değişiklikleri algılar ve yeni/değişen dosyaları otomatik klonlar."};
inline constexpr Pair vaultClonesFigure{"CoW Clones", "CoW Klon"};
/// The end of the toast after a folder is protected: "… (" N + this.
inline constexpr Pair vaultProtectedClonedCount{" file(s) cloned).", " dosya klonlandı)."};
/// A row's badge, the same in every language.
inline constexpr std::string_view vaultCloneBadge = "CoW";
// The forensic cloner.
inline constexpr Pair cloneSourcePlaceholder{"Source file or /dev/sdX path…", "Kaynak dosya veya /dev/sdX yolu…"};
// The drives and snapshots tab.
inline constexpr Pair drivesSubtitle{
    "Instant lsblk discovery. Select any external drive to raw-carve or create a forensic image.",
    "lsblk ile anlık disk keşfi. Harici diskleri tek tıkla ham taramaya veya adli klonlamaya gönderin."};
inline constexpr Pair systemDiskNote{"System disk protected — use Btrfs Snapshots & Quick Scavenger",
                                     "Sistem diski korumalı — Btrfs Snapshot & Hızlı Avcı kullanın"};
inline constexpr Pair folderRescueSubtitle{
    "Scan Desktop, Documents, Downloads, or any folder for Document Revisions, hidden/temp backups, VS Code/Cursor "
    "history, Trash, and damaged media.",
    "Masaüstü, Belgeler, İndirilenler veya seçtiğiniz herhangi bir klasördeki önceki sürümleri, gizli/yedek/geçici "
    "dosyaları, editör geçmişini, Çöp Kutusu'nu ve hasarlı medyaları tarayın."};
inline constexpr Pair snapshotSectionTitle{"Btrfs Local Snapshot Time Travel (Read-Only)",
                                           "Btrfs Yerel Snapshot Zaman Makinesi (Salt-Okunur)"};
inline constexpr Pair snapshotSectionSubtitle{
    "Recover accidentally deleted files from the system's read-only Btrfs snapshots with 100% original filenames.",
    "Sistemin salt-okunur Btrfs snapshot'larından dosya adları bozulmadan kurtarma."};
inline constexpr Pair snapshotEmptyText{
    "No local Btrfs snapshots currently exist on `/`. Snapshots are automatically created by snapper or system "
    "updates.",
    "`/` üzerinde şu an yerel Btrfs snapshot bulunamadı. snapper veya sistem güncellemeleri otomatik snapshot "
    "oluşturur."};
inline constexpr Pair scavengerSubtitle{
    "Instant zero-root scan of the Trash, external `.Trash-<uid>`, and Office/Adobe AutoRecover folders.",
    "Çöp Kutusu, harici disk `.Trash-<uid>` ve Office/Adobe oto-kayıt klasörlerinden anlık kurtarma."};
inline constexpr Pair scavengerAccessBanner{
    "Allow access so Quick Scavenger can read the Trash (`~/.local/share/Trash`) automatically.",
    "Hızlı Avcı'nın Çöp Kutusu'nu (`~/.local/share/Trash`) okuyabilmesi için erişim izni verin."};
inline constexpr Pair snapshotMountCommandCopied{"Read-only snapshot mount command copied to clipboard.",
                                                 "Salt-okunur snapshot bağlama komutu panoya kopyalandı."};
// The in-app full preview: "Pages shown: 12 / 40".
inline constexpr Pair fullPreviewPagesShown{"Pages shown: ", "Gösterilen sayfa: "};
// After the picture's own size: "12000 × 9000 px, shown at 3840 × 2880".
inline constexpr Pair fullPreviewShownAt{", shown at ", ", gösterilen boyut "};
// A text whose long lines were broken: "lines over 4096 characters broken".
inline constexpr Pair fullPreviewLinesBroken{"lines over %d characters broken", "%d karakterden uzun satırlar bölündü"};
inline constexpr Pair fullPreviewPictureFailed{
    "This picture could not be decoded. Its first bytes are shown below.",
    "Bu resim çözülemedi. İlk baytları aşağıda gösteriliyor."};

}  // namespace lumbra::app::linuxWording
