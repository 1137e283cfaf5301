#pragma once
// Password-protected container images: LUKS2 inside a sparse or fully
// allocated file, formatted ext4. Root runs cryptsetup itself; an ordinary
// user goes through the disk daemon on the system bus (UDisks2), which polkit
// authorises. The password reaches cryptsetup on its standard input and the
// daemon inside a method call only; it is never stored, logged, put on a
// command line or into an error text.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Process/ChildProcess.hpp"
#include "Platform/Process/InputProcess.hpp"
#include "Platform/Udisks/UdisksClient.hpp"

namespace tessul {

enum class DiskVaultType { sparseBundle, udifDMG };
inline constexpr std::array<DiskVaultType, 2> allDiskVaultTypes = {DiskVaultType::sparseBundle,
                                                                   DiskVaultType::udifDMG};
std::string_view rawValue(DiskVaultType type);
std::optional<DiskVaultType> diskVaultTypeFromRawValue(std::string_view text);
std::string_view fileExtension(DiskVaultType type);
std::string_view displayName(DiskVaultType type);

enum class DiskVaultEncryption { aes256, aes128 };
inline constexpr std::array<DiskVaultEncryption, 2> allDiskVaultEncryptions = {DiskVaultEncryption::aes256,
                                                                               DiskVaultEncryption::aes128};
std::string_view rawValue(DiskVaultEncryption encryption);
std::optional<DiskVaultEncryption> diskVaultEncryptionFromRawValue(std::string_view text);

struct DiskVaultSpec {
    std::string volumeName;
    std::filesystem::path destinationDirectory;
    std::int64_t sizeGB = 1;
    DiskVaultType vaultType = DiskVaultType::sparseBundle;
    DiskVaultEncryption encryption = DiskVaultEncryption::aes256;
    /// Kept as given; the ext4 inside is always case-sensitive (see README).
    bool caseSensitive = false;

    /// `sizeGB` is clamped to 1...4096.
    DiskVaultSpec(std::string volumeName, std::filesystem::path destinationDirectory, std::int64_t sizeGB,
                  DiskVaultType vaultType, DiskVaultEncryption encryption, bool caseSensitive);

    /// The trimmed volume name with "/" and ":" made "-" ("IvraVault" when
    /// empty), the type's extension, in the destination folder.
    std::filesystem::path outputURL() const;
    /// The name inside the image: as given, or "IvraVault" when blank.
    std::string effectiveVolumeName() const;

    bool operator==(const DiskVaultSpec&) const = default;
};

/// The engine's tools; tests replace any of them.
struct VaultToolSetup {
    platform::CommandRunner runner;
    platform::InputCommandRunner inputRunner;
    std::string cryptsetupPath = "/usr/sbin/cryptsetup";
    std::string mkfsPath = "/usr/sbin/mkfs.ext4";
    std::string losetupPath = "/usr/sbin/losetup";
    std::string mountPath = "/usr/bin/mount";
    /// Attached images are mounted in a folder below this one.
    std::filesystem::path mountRoot = "/mnt";
    /// Extra key-derivation arguments of luksFormat (cryptsetup's own
    /// benchmark-tuned defaults when empty).
    std::vector<std::string> keyDerivationArguments;
    /// Whether the engine may run cryptsetup, mkfs and mount itself (root);
    /// otherwise every privileged step goes through the disk daemon.
    bool privileged = false;
    /// Reaches the disk daemon when it is needed; null when it does not answer.
    std::function<std::shared_ptr<platform::UdisksClient>()> connectDiskDaemon;

    /// The system's tools, privileged when the process runs as root.
    static VaultToolSetup live();
};

class EncryptedVaultEngine {
public:
    EncryptedVaultEngine() : EncryptedVaultEngine(VaultToolSetup::live()) {}
    explicit EncryptedVaultEngine(VaultToolSetup setup) : setup_(std::move(setup)) {}

    /// Creates the container file (never over an existing file), formats it
    /// LUKS2 and puts an ext4 file system inside (both routes need the kernel's
    /// device-mapper). A fixed-size image is refused with insufficientDiskSpace
    /// when the folder lacks the room, before anything is written. On any
    /// failure the file made here is removed. Throws DiskOperationError.
    std::filesystem::path createEncryptedVault(const DiskVaultSpec& spec, const std::string& password) const;
    /// Opens and mounts an encrypted image (a plain image when the password is
    /// empty); returns "<device>\t<mount point>\n". What was set up before a
    /// failing step is taken down again.
    std::string attachImage(const std::filesystem::path& url, const std::optional<std::string>& password) const;
    /// cryptsetup's header dump, trimmed.
    std::string verifyImage(const std::filesystem::path& url) const;
    /// No equivalent for these containers: always throws.
    std::string compactSparseImage(const std::filesystem::path& url) const;
    /// "UDRW": a fully allocated copy; "UDSP": a sparse copy; "UDZO" and
    /// "UDTO" have no equivalent; any other name is refused. The copy is
    /// created new, never over a file. Returns the destination's path.
    std::string convertImage(const std::filesystem::path& sourceURL, const std::filesystem::path& destinationURL,
                             const std::string& format) const;

private:
    platform::CommandResult runWithPassword(const std::vector<std::string>& arguments,
                                            const std::string& password) const;
    std::string runChecked(const std::string& executable, const std::vector<std::string>& arguments) const;
    /// The route of every operation that needs privileges: null when the
    /// engine runs the tools itself, else the disk daemon; throws when the
    /// daemon is needed and does not answer.
    std::shared_ptr<platform::UdisksClient> diskDaemonRoute() const;
    void formatWithCryptsetup(const std::filesystem::path& container, const DiskVaultSpec& spec,
                              const std::string& password) const;
    void formatWithDiskDaemon(platform::UdisksClient& daemon, int containerFd, const DiskVaultSpec& spec,
                              const std::string& password) const;
    std::string attachWithCryptsetup(const std::filesystem::path& url, const std::optional<std::string>& password) const;
    std::string attachWithDiskDaemon(platform::UdisksClient& daemon, const std::filesystem::path& url,
                                     const std::optional<std::string>& password) const;

    VaultToolSetup setup_;
};

}  // namespace tessul
