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

// The in-app full preview: "Pages shown: 12 / 40".
inline constexpr Pair fullPreviewPagesShown{"Pages shown: ", "Gösterilen sayfa: "};

}  // namespace lumbra::app::linuxWording
