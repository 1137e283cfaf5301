/*
 * Creates, attaches, checks and converts encrypted disk images. Creating and attaching first pick
 * a route: a privileged process runs cryptsetup, mkfs, losetup and mount as commands, while any
 * other process drives the UDisks2 daemon. A new image starts as an exclusively created file of
 * the requested size, becomes a LUKS container with a labelled filesystem inside, and is deleted
 * again if a step throws. Attaching returns one line of text, device and mount point separated by
 * a tab, on either route. Tool, daemon and file failures are thrown as DiskOperationError.
 */
#include "TessulCore/Vaults/EncryptedVaultEngine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "IvraKit/Foundation/TextEncoding.hpp"
#include "IvraKit/Foundation/Unicode.hpp"
#include "IvraKit/Foundation/Uuid.hpp"
#include "IvraKit/Localization/IvraText.hpp"
#include "Platform/Devices/DeviceNames.hpp"
#include "TessulCore/Disks/DiskOperationError.hpp"
#include "TessulCore/Disks/DiskToolRunner.hpp"
#include "TessulCore/Vaults/LuksHeader.hpp"

namespace tessul {
namespace {

constexpr std::int64_t gibibyte = 1LL << 30;
// Read size in convertImage, 1048576 bytes. A hole is left only where a whole read is zero, so a
// smaller value finds more holes but costs more system calls.
constexpr std::size_t copyChunk = 1 << 20;
// ext4 labels hold at most 16 bytes.
constexpr std::size_t ext4LabelBytes = 16;

// Standard error wins, and standard output is used only when the former is blank after trimming.
// Tool output may hold invalid UTF-8, so it is sanitised before it goes into a message.
std::string combinedError(const platform::CommandResult& result) {
    const std::string error = platform::trimmed(ivra::sanitizeUtf8(result.standardError));
    return error.empty() ? platform::trimmed(ivra::sanitizeUtf8(result.standardOutput)) : error;
}

// Makes the same choice as combinedError, but the standard output fallback keeps its surrounding
// whitespace.
std::string toolFailure(const platform::CommandResult& result) {
    const std::string error = platform::trimmed(ivra::sanitizeUtf8(result.standardError));
    return error.empty() ? ivra::sanitizeUtf8(result.standardOutput) : error;
}

// Takes the error number as a parameter so that callers can save errno before a cleanup call such
// as close overwrites it.
DiskOperationError fileFailure(const std::filesystem::path& path, int error) {
    return DiskOperationError::vaultOperationFailed(path.string() + ": " + std::generic_category().message(error));
}

/// A new file that did not exist before, never followed through a link. Open
/// for reading too: a loop device reads its backing file through this descriptor.
int createExclusive(const std::filesystem::path& path) {
    // With O_EXCL an existing name fails with EEXIST instead of being opened. Mode 0600 limits the
    // file to its owner, and O_CLOEXEC keeps the descriptor out of the programs run later.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw fileFailure(path, errno);
    return fd;
}

/// The container being made: removed again unless kept, and only while the
/// path still names the very file created here (never one put there since).
class NewContainer {
public:
    // When createExclusive throws, the object was never constructed and its destructor does not
    // run, so a file that already had this name is left in place.
    explicit NewContainer(std::filesystem::path path) : path_(std::move(path)), fd_(createExclusive(path_)) {
        struct stat info {};
        if (::fstat(fd_, &info) == 0) {
            device_ = info.st_dev;
            inode_ = info.st_ino;
        }
    }
    // A copy would close the same descriptor and unlink the same file a second time.
    NewContainer(const NewContainer&) = delete;
    NewContainer& operator=(const NewContainer&) = delete;
    ~NewContainer() {
        ::close(fd_);
        if (kept_) return;
        struct stat info {};
        // lstat looks at the path itself, so a symbolic link put there is compared as a link and
        // not as its target.
        if (::lstat(path_.c_str(), &info) == 0 && info.st_dev == device_ && info.st_ino == inode_)
            ::unlink(path_.c_str());
    }

    // Borrowed: the destructor closes it, so callers must not, and it is valid only while this
    // object lives.
    int fd() const { return fd_; }
    /// A sparse file of `bytes`, or one with every block allocated.
    void allocate(std::int64_t bytes, bool sparse) const {
        const off_t size = static_cast<off_t>(bytes);
        // ftruncate reports through errno, while posix_fallocate returns the error number itself,
        // hence the two forms. Extending with ftruncate sets the length without reserving blocks.
        const int error = sparse ? (::ftruncate(fd_, size) == 0 ? 0 : errno) : ::posix_fallocate(fd_, 0, size);
        if (error != 0) throw fileFailure(path_, error);
    }
    void keep() { kept_ = true; }

private:
    // Must stay declared before fd_: members are initialised in declaration order, and fd_ is
    // opened from path_.
    std::filesystem::path path_;
    int fd_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    bool kept_ = false;
};

/// A fixed-size image is allocated in full, so the folder must hold it first.
/// When the folder cannot be examined the creation reports the folder's own error.
void ensureFreeSpace(const std::filesystem::path& folder, std::int64_t requiredBytes) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return;
    const auto blockBytes = static_cast<unsigned long long>(info.f_frsize);
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. With 4096-byte
    // blocks, 1000000 free ones make 4096000000 bytes, which is short of the 4294967296 needed for
    // a size of 4.
    const auto freeBlocks = static_cast<unsigned long long>(info.f_bavail);
    const auto limit = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
    // Compares by division so that the product cannot overflow; a larger amount is capped at the
    // int64 maximum. The zero test guards the division, and a zero block size yields 0 available
    // bytes.
    const std::int64_t availableBytes =
        blockBytes != 0 && freeBlocks > limit / blockBytes ? std::numeric_limits<std::int64_t>::max()
                                                           : static_cast<std::int64_t>(freeBlocks * blockBytes);
    if (availableBytes < requiredBytes) throw DiskOperationError::insufficientDiskSpace(requiredBytes, availableBytes);
}

DiskOperationError noDiskDaemon() {
    return DiskOperationError::vaultOperationFailed(
        ivra::ivraText("Encrypted images need root or the UDisks2 disk service on the system bus.",
                       "Şifreli kalıplar root yetkisi ya da sistem veri yolunda UDisks2 disk hizmeti gerektirir."));
}

// Cuts at a byte limit without splitting a UTF-8 character. Fifteen ASCII letters followed by a
// two-byte character are 17 bytes; the byte at index 16 is a continuation byte, so the cut moves
// back to 15 and the whole character is dropped.
std::string labelFor(const std::string& name) {
    if (name.size() <= ext4LabelBytes) return name;
    std::size_t cut = ext4LabelBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

// Names under /dev/mapper are shared by the whole machine, so each mapping gets 12 random-UUID hex
// digits to keep vaults from colliding.
std::string newMappingName() {
    std::string text = ivra::asciiLowercased(ivra::Uuid::random().string());
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return "lumbra-vault-" + text.substr(0, 12);
}

bool allZero(const char* data, std::size_t size) {
    return std::all_of(data, data + size, [](char c) { return c == 0; });
}

}  // namespace

std::string_view rawValue(DiskVaultType type) {
    return type == DiskVaultType::sparseBundle ? "SPARSEBUNDLE" : "UDRW";
}
// Searches with rawValue, so both directions share one set of strings. The match is exact: "UDRW"
// is found, "udrw" is not.
std::optional<DiskVaultType> diskVaultTypeFromRawValue(std::string_view text) {
    for (const auto type : allDiskVaultTypes)
        if (rawValue(type) == text) return type;
    return std::nullopt;
}
std::string_view fileExtension(DiskVaultType type) {
    return type == DiskVaultType::sparseBundle ? "sparsebundle" : "dmg";
}
std::string_view displayName(DiskVaultType type) {
    return type == DiskVaultType::sparseBundle ? "Encrypted Sparse Image (Dynamic)" : "Fixed Encrypted Image";
}
std::string_view rawValue(DiskVaultEncryption encryption) {
    return encryption == DiskVaultEncryption::aes256 ? "AES-256" : "AES-128";
}
std::optional<DiskVaultEncryption> diskVaultEncryptionFromRawValue(std::string_view text) {
    for (const auto encryption : allDiskVaultEncryptions)
        if (rawValue(encryption) == text) return encryption;
    return std::nullopt;
}

// The size is brought into 1...4096, so 0 becomes 1 and 5000 becomes 4096. At the top value the
// byte count is 2^42, well inside int64.
DiskVaultSpec::DiskVaultSpec(std::string volumeName, std::filesystem::path destinationDirectory, std::int64_t sizeGB,
                             DiskVaultType vaultType, DiskVaultEncryption encryption, bool caseSensitive)
    : volumeName(std::move(volumeName)),
      destinationDirectory(std::move(destinationDirectory)),
      sizeGB(std::clamp<std::int64_t>(sizeGB, 1, 4096)),
      vaultType(vaultType),
      encryption(encryption),
      caseSensitive(caseSensitive) {}

// Only the blank test trims; a name with other characters is returned with its outer spaces,
// unlike the file name built by outputURL.
std::string DiskVaultSpec::effectiveVolumeName() const {
    return platform::trimmed(volumeName).empty() ? "IvraVault" : volumeName;
}

// Replaces slashes and colons so that the name stays one path component inside the destination
// directory. A fixed image named " a/b:c " becomes a-b-c.dmg.
std::filesystem::path DiskVaultSpec::outputURL() const {
    std::string base = platform::trimmed(volumeName);
    std::replace(base.begin(), base.end(), '/', '-');
    std::replace(base.begin(), base.end(), ':', '-');
    if (base.empty()) base = "IvraVault";
    return destinationDirectory / (base + "." + std::string(fileExtension(vaultType)));
}

VaultToolSetup VaultToolSetup::live() {
    VaultToolSetup setup;
    setup.runner = defaultCommandRunner();
    setup.inputRunner = &platform::runWithInput;
    // The effective user id decides the route, and it is read once here, not at each operation.
    setup.privileged = ::geteuid() == 0;
    setup.connectDiskDaemon = &platform::UdisksClient::connectSystem;
    return setup;
}

platform::CommandResult EncryptedVaultEngine::runWithPassword(const std::vector<std::string>& arguments,
                                                              const std::string& password) const {
    // --key-file=- reads standard input to its end, byte for byte: nothing
    // is added, so the passphrase is exactly the UTF-8 bytes given.
    return setup_.inputRunner(setup_.cryptsetupPath, arguments, password);
}

// Trimming matters to callers that reuse the output as a value: losetup prints a device path
// followed by a newline, which must not reach the mount command.
std::string EncryptedVaultEngine::runChecked(const std::string& executable,
                                             const std::vector<std::string>& arguments) const {
    const auto result = setup_.runner(executable, arguments);
    if (result.exitCode != 0) throw DiskOperationError::vaultOperationFailed(toolFailure(result));
    return platform::trimmed(result.standardOutput);
}

std::shared_ptr<platform::UdisksClient> EncryptedVaultEngine::diskDaemonRoute() const {
    // Root runs cryptsetup, mkfs and mount itself; anyone else asks the disk
    // daemon, which polkit authorises, and is reached before anything is made.
    if (setup_.privileged) return nullptr;
    auto daemon = setup_.connectDiskDaemon ? setup_.connectDiskDaemon() : nullptr;
    if (!daemon) throw noDiskDaemon();
    return daemon;
}

// The password, free space and daemon checks come before the file is made, so failing one leaves
// nothing behind. After that, NewContainer removes the file on any exception until keep is called.
std::filesystem::path EncryptedVaultEngine::createEncryptedVault(const DiskVaultSpec& spec,
                                                                 const std::string& password) const {
    // Counts user-perceived characters, not bytes: a letter with a combining accent counts as one.
    if (ivra::unicode::graphemeCount(password) < 6)
        throw DiskOperationError::vaultOperationFailed(
            ivra::ivraText("Vault password must be at least 6 characters.", "Kasa parolası en az 6 karakter olmalıdır."));
    const auto output = spec.outputURL();
    const std::int64_t sizeBytes = spec.sizeGB * gibibyte;
    const bool sparse = spec.vaultType == DiskVaultType::sparseBundle;
    // A sparse image reserves no blocks when created, so only the fixed type is checked.
    if (!sparse) ensureFreeSpace(spec.destinationDirectory, sizeBytes);
    const auto daemon = diskDaemonRoute();
    NewContainer container(output);
    container.allocate(sizeBytes, sparse);
    if (daemon) formatWithDiskDaemon(*daemon, container.fd(), spec, password);
    else formatWithCryptsetup(output, spec, password);
    container.keep();
    return output;
}

void EncryptedVaultEngine::formatWithCryptsetup(const std::filesystem::path& container, const DiskVaultSpec& spec,
                                                const std::string& password) const {
    // XTS splits its key into two halves, so 512 bits gives AES-256 and 256 bits gives AES-128.
    std::vector<std::string> format{"luksFormat", "--batch-mode", "--type", "luks2", "--cipher", "aes-xts-plain64",
                                    "--key-size", spec.encryption == DiskVaultEncryption::aes256 ? "512" : "256"};
    format.insert(format.end(), setup_.keyDerivationArguments.begin(), setup_.keyDerivationArguments.end());
    format.insert(format.end(), {"--key-file=-", container.string()});
    const auto formatted = runWithPassword(format, password);
    if (formatted.exitCode != 0) throw DiskOperationError::vaultOperationFailed(combinedError(formatted));

    const std::string mapping = newMappingName();
    const auto opened =
        runWithPassword({"open", "--type", "luks2", "--key-file=-", container.string(), mapping}, password);
    if (opened.exitCode != 0) throw DiskOperationError::vaultOperationFailed(combinedError(opened));
    // The mapping is open from here on, so the mkfs result is held back until close has run;
    // throwing at once would leave the container unlocked.
    const auto made =
        setup_.runner(setup_.mkfsPath, {"-q", "-L", labelFor(spec.effectiveVolumeName()), "/dev/mapper/" + mapping});
    const auto closed = setup_.runner(setup_.cryptsetupPath, {"close", mapping});
    // The mkfs error is reported ahead of a close error, as it came first.
    if (made.exitCode != 0) throw DiskOperationError::vaultOperationFailed(combinedError(made));
    if (closed.exitCode != 0) throw DiskOperationError::vaultOperationFailed(combinedError(closed));
}

void EncryptedVaultEngine::formatWithDiskDaemon(platform::UdisksClient& daemon, int containerFd,
                                                const DiskVaultSpec& spec, const std::string& password) const {
    const auto loop = daemon.loopSetup(containerFd, false);
    if (!loop.ok) throw DiskOperationError::vaultOperationFailed(loop.error);
    // Only the first failure is reported, but lock and deleteLoop both run before any result is
    // tested, so no early throw skips the cleanup.
    const auto formatted = daemon.format(loop.value, "ext4", labelFor(spec.effectiveVolumeName()), password);
    // A format leaves the new container unlocked, and a failed one may have
    // got that far: lock it either way before the loop device goes.
    const auto locked = daemon.lock(loop.value);
    const auto deleted = daemon.deleteLoop(loop.value);
    if (!formatted.ok) throw DiskOperationError::vaultOperationFailed(formatted.error);
    if (!locked.ok) throw DiskOperationError::vaultOperationFailed(locked.error);
    if (!deleted.ok) throw DiskOperationError::vaultOperationFailed(deleted.error);

    // The daemon takes no cipher choice: it formats with its own LUKS2
    // defaults, and some versions give XTS a 256-bit key (AES-128). A container
    // weaker than the one asked for is not handed back as if it were that one.
    const auto key = readLuks2VolumeKey(containerFd);
    if (!key)
        throw DiskOperationError::vaultOperationFailed(
            ivra::ivraText("The disk service left no LUKS2 container in the image.",
                           "Disk hizmeti kalıpta LUKS2 kapsayıcısı bırakmadı."));
    const int askedBits = spec.encryption == DiskVaultEncryption::aes256 ? 256 : 128;
    // rfind with position 0 is a prefix test: aes-xts-plain64 passes and serpent-xts-plain64 does
    // not. A stronger key than asked for is accepted, so 256 bits satisfies a request for 128.
    if (key->cipher.rfind("aes-", 0) != 0 || key->cipherKeyBits() < askedBits) {
        const std::string made = key->cipher + ", " + std::to_string(key->keyBits);
        const std::string asked(rawValue(spec.encryption));
        throw DiskOperationError::vaultOperationFailed(
            ivra::ivraText("The disk service made a weaker container (" + made + "-bit key) than the " + asked +
                               " asked for.",
                           "Disk hizmeti istenen " + asked + " yerine daha zayıf bir kapsayıcı oluşturdu (" + made +
                               " bit anahtar)."));
    }
}

// A null daemon means the privileged route, since diskDaemonRoute throws when a daemon is needed
// and none answers.
std::string EncryptedVaultEngine::attachImage(const std::filesystem::path& url,
                                              const std::optional<std::string>& password) const {
    const auto daemon = diskDaemonRoute();
    return daemon ? attachWithDiskDaemon(*daemon, url, password) : attachWithCryptsetup(url, password);
}

std::string EncryptedVaultEngine::attachWithDiskDaemon(platform::UdisksClient& daemon,
                                                       const std::filesystem::path& url,
                                                       const std::optional<std::string>& password) const {
    const int fd = ::open(url.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) throw fileFailure(url, errno);
    // The descriptor is closed before the result is examined, so the throw that follows a failed
    // setup does not leak it.
    const auto loop = daemon.loopSetup(fd, false);
    ::close(fd);
    if (!loop.ok) throw DiskOperationError::vaultOperationFailed(loop.error);
    const bool encrypted = password && !password->empty();
    // Undoes the attachment in reverse order: the unlocked container sits on the loop device and
    // has to be locked first. Results are ignored so that the caller sees the original error.
    const auto takeDown = [&] {
        if (encrypted) daemon.lock(loop.value);
        daemon.deleteLoop(loop.value);
    };
    // Without a password the loop device itself is mounted; after an unlock it is the object the
    // daemon returned for the opened container.
    std::string filesystemObject = loop.value;
    if (encrypted) {
        const auto unlocked = daemon.unlock(loop.value, *password);
        if (!unlocked.ok) {
            // Nothing was unlocked here, so only the loop device is removed.
            daemon.deleteLoop(loop.value);
            throw DiskOperationError::vaultOperationFailed(unlocked.error);
        }
        filesystemObject = unlocked.value;
    }
    const auto device = daemon.deviceFile(filesystemObject);
    if (!device.ok) {
        takeDown();
        throw DiskOperationError::vaultOperationFailed(device.error);
    }
    const auto mounted = daemon.mount(filesystemObject);
    if (!mounted.ok) {
        takeDown();
        throw DiskOperationError::vaultOperationFailed(mounted.error);
    }
    return device.value + "\t" + mounted.value + "\n";
}

// An empty mapping marks an image attached without a password. It selects both the mount folder's
// name and the cleanup command, so it must be set only on the cryptsetup branch.
std::string EncryptedVaultEngine::attachWithCryptsetup(const std::filesystem::path& url,
                                                       const std::optional<std::string>& password) const {
    std::string device;
    std::string mapping;
    if (password && !password->empty()) {
        mapping = newMappingName();
        const auto opened = runWithPassword({"open", "--key-file=-", url.string(), mapping}, *password);
        if (opened.exitCode != 0) throw DiskOperationError::vaultOperationFailed(combinedError(opened));
        device = "/dev/mapper/" + mapping;
    } else {
        device = runChecked(setup_.losetupPath, {"--find", "--show", url.string()});
    }
    // The folder is named after the mapping, or after the loop device: /dev/loop3 is mounted on
    // loop3 under mountRoot.
    const auto mountPoint = setup_.mountRoot / (mapping.empty() ? std::filesystem::path(device).filename().string() : mapping);
    std::error_code ignored;
    // An error is not examined here; if the folder is absent, the mount below fails and its
    // message is reported.
    std::filesystem::create_directories(mountPoint, ignored);
    // The "--" ends option parsing, so neither path can be read as an option.
    const auto mounted = setup_.runner(setup_.mountPath, {"--", device, mountPoint.string()});
    if (mounted.exitCode != 0) {
        if (!mapping.empty()) setup_.runner(setup_.cryptsetupPath, {"close", mapping});
        else setup_.runner(setup_.losetupPath, {"-d", device});
        throw DiskOperationError::vaultOperationFailed(toolFailure(mounted));
    }
    return device + "\t" + mountPoint.string() + "\n";
}

// luksDump prints the header without asking for a passphrase, and a non-zero exit becomes an
// exception in runChecked.
std::string EncryptedVaultEngine::verifyImage(const std::filesystem::path& url) const {
    return runChecked(setup_.cryptsetupPath, {"luksDump", url.string()});
}

// Throws for any path, so callers must be ready for the exception.
std::string EncryptedVaultEngine::compactSparseImage(const std::filesystem::path&) const {
    throw DiskOperationError::vaultOperationFailed(
        ivra::ivraText("Compacting has no equivalent for encrypted container images on this system.",
                       "Şifreli kapsayıcı kalıpları için sıkıştırmanın bu sistemde karşılığı yok."));
}

// Copies the image's bytes unchanged; the format only decides whether zero chunks are written or
// left as holes. An existing destination makes createExclusive throw before the copy, so the
// unlink at the end applies only after this call has created a file there.
std::string EncryptedVaultEngine::convertImage(const std::filesystem::path& sourceURL,
                                               const std::filesystem::path& destinationURL,
                                               const std::string& format) const {
    if (format != "UDRW" && format != "UDSP") throw DiskOperationError::vaultOperationFailed("Unsupported hdiutil format: " + format);
    const bool sparse = format == "UDSP";
    const int source = ::open(sourceURL.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) throw fileFailure(sourceURL, errno);
    struct stat info {};
    // Only regular files are accepted, because st_size bounds the copy loop. The code is saved
    // before close can change errno.
    const int statError = ::fstat(source, &info) != 0 ? errno : (S_ISREG(info.st_mode) ? 0 : EINVAL);
    if (statError != 0) {
        ::close(source);
        throw fileFailure(sourceURL, statError);
    }
    int destination = -1;
    // The source is a bare descriptor without an owner, so it must be closed by hand before the
    // exception goes on.
    try {
        destination = createExclusive(destinationURL);
    } catch (...) {
        ::close(source);
        throw;
    }
    std::vector<char> buffer(copyChunk);
    int failure = 0;
    off_t offset = 0;
    while (failure == 0 && offset < info.st_size) {
        const ssize_t got = ::pread(source, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            // An interrupted read leaves both failure and offset unchanged, so the loop repeats
            // the same read.
            if (errno != EINTR) failure = errno;
            continue;
        }
        // The source became shorter during the copy; offset then holds the length really read.
        if (got == 0) break;
        const auto count = static_cast<std::size_t>(got);
        if (!sparse || !allZero(buffer.data(), count)) {
            std::size_t done = 0;
            // pwrite may accept fewer bytes than asked, so the rest is sent again from where it
            // stopped.
            while (done < count) {
                const ssize_t wrote = ::pwrite(destination, buffer.data() + done, count - done, offset + static_cast<off_t>(done));
                if (wrote < 0) {
                    if (errno == EINTR) continue;
                    failure = errno;
                    break;
                }
                done += static_cast<std::size_t>(wrote);
            }
        }
        offset += got;
    }
    // Sets the length that skipped zeros at the end would otherwise lose. If only the first of
    // three 1 MiB chunks holds data, the writes end at 1 MiB and this extends the file to 3 MiB.
    if (failure == 0 && ::ftruncate(destination, offset) != 0) failure = errno;
    if (failure == 0 && ::fsync(destination) != 0) failure = errno;
    ::close(source);
    // Some filesystems report a delayed write error only at close, so it counts as a failure
    // unless an earlier one is already recorded.
    if (::close(destination) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        ::unlink(destinationURL.c_str());
        throw fileFailure(destinationURL, failure);
    }
    return destinationURL.string();
}

}  // namespace tessul
