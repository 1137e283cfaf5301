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

}  // namespace lumbra::app::linuxWording
