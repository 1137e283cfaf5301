#include "Platform/Devices/DiskToolAdapter.hpp"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "Platform/Devices/BlockTopology.hpp"
#include "Platform/Devices/CheckedOpen.hpp"
#include "Platform/Devices/DeviceChild.hpp"
#include "Platform/Devices/DeviceNames.hpp"

namespace platform {
namespace {

constexpr const char* lsblkColumns =
    "NAME,KNAME,PKNAME,TYPE,SIZE,FSTYPE,LABEL,UUID,PTTYPE,PARTTYPE,PARTTYPENAME,MOUNTPOINT,MOUNTPOINTS,FSAVAIL,FSSIZE,RO,"
    "RM,"
    "HOTPLUG,TRAN,VENDOR,MODEL";

// The EFI system partition, by GPT type GUID and by MBR type byte.
constexpr const char* efiPartitionGuid = "c12a7328-f81f-11d2-ba4b-00a0c93ec93b";

// A-Z only, whatever the process locale: under a Turkish locale the C library
// lowers 'I' to a dotless i (or leaves it), which no keyword here would match.
std::string lowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// lsblk prints null for an unknown column; older versions print numbers and
// flags as strings ("1", "0"). Both forms are read.
std::string text(const nlohmann::json& node, const char* key) {
    const auto found = node.find(key);
    if (found == node.end() || !found->is_string()) return {};
    return trimmed(found->get<std::string>());
}

// The folder a volume is known by. A file system mounted at several places
// (bind mounts of its folders, a container's view) has one MOUNTPOINT that
// lsblk picks among them, which may be a bind mount's: where the running
// system's own folder ("/" first) is among its mount points, that one says
// what the volume is.
std::string volumeMountPoint(const nlohmann::json& node) {
    const auto points = node.find("mountpoints");
    if (points != node.end() && points->is_array())
        for (const char* system : {"/", "/boot/efi", "/boot", "/usr", "/var"})
            for (const auto& point : *points)
                if (point.is_string() && point.get_ref<const std::string&>() == system) return system;
    return text(node, "mountpoint");
}

std::optional<std::int64_t> number(const nlohmann::json& node, const char* key) {
    const auto found = node.find(key);
    if (found == node.end()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_string()) {
        const std::string value = trimmed(found->get<std::string>());
        std::int64_t parsed = 0;
        const auto result = std::from_chars(value.data(), value.data() + value.size(), parsed);
        if (result.ec == std::errc() && result.ptr == value.data() + value.size() && !value.empty()) return parsed;
    }
    return std::nullopt;
}

bool flag(const nlohmann::json& node, const char* key) {
    const auto found = node.find(key);
    if (found == node.end()) return false;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number_integer()) return found->get<std::int64_t>() != 0;
    if (found->is_string()) return trimmed(found->get<std::string>()) == "1";
    return false;
}

bool isWholeDiskType(std::string_view type) {
    return type == "disk" || type == "loop" || type == "rom" || type.starts_with("raid") || type == "linear";
}

bool isArrayType(std::string_view type) { return type.starts_with("raid") || type == "linear"; }

bool isStackedVolumeType(std::string_view type) {
    return type == "crypt" || type == "lvm" || type == "dm" || type == "mpath";
}

// A 128-bit UUID in canonical text, upper-cased; file systems with short
// serial numbers (FAT's "ABCD-1234") have none.
std::optional<std::string> canonicalUuid(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

// A vendor field that holds only a number names no maker: virtio disks report
// their PCI vendor id there ("0x1af4").
bool isVendorNumber(std::string_view vendor) {
    const bool hex = vendor.starts_with("0x") || vendor.starts_with("0X");
    if (hex) vendor.remove_prefix(2);
    return !vendor.empty() && std::all_of(vendor.begin(), vendor.end(), [hex](char c) {
        return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : c >= '0' && c <= '9';
    });
}

// A disk that reports no maker's name is called by its transport, as the disk
// tools do ("Virtio Disk"); lsblk leaves the transport of some buses empty, and
// then the kernel name tells it. Empty when neither does: the kernel name serves.
std::string transportDiskName(std::string_view transport, std::string_view kernelName) {
    struct Name {
        std::string_view transport;
        std::string_view kernelPrefix;
        std::string_view name;
    };
    static constexpr Name names[] = {
        {"nvme", "nvme", "NVMe Disk"}, {"virtio", "vd", "Virtio Disk"}, {"xen", "xvd", "Xen Disk"},
        {"mmc", "mmcblk", "SD/MMC Card"}, {"usb", "", "USB Disk"}, {"sata", "", "SATA Disk"},
        {"ata", "", "ATA Disk"}, {"sas", "", "SAS Disk"}, {"iscsi", "", "iSCSI Disk"},
        {"fc", "", "Fibre Channel Disk"}, {"ieee1394", "", "FireWire Disk"}, {"spi", "", "SCSI Disk"},
    };
    const std::string bus = lowercased(transport);
    for (const Name& entry : names)
        if (bus.empty() ? !entry.kernelPrefix.empty() && kernelName.starts_with(entry.kernelPrefix) : bus == entry.transport)
            return std::string(entry.name);
    return {};
}

// Maker and model as the device reports them, the maker left out where the model
// already says it or where it is only a number.
std::string diskMediaName(std::string_view vendor, std::string_view model, std::string_view transport,
                          std::string_view kernelName) {
    const std::string maker = isVendorNumber(vendor) ? std::string() : std::string(vendor);
    if (!maker.empty() && !model.empty() && lowercased(model).find(lowercased(maker)) == std::string::npos)
        return maker + " " + std::string(model);
    if (!model.empty()) return std::string(model);
    if (!maker.empty()) return maker;
    return transportDiskName(transport, kernelName);
}

std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A device that does not answer (a failing disk, a loop over a file whose
// server holds its reads) must not hold whoever lists the disks, nor the
// program that lists them: a read of a block device, or the close after it,
// may wait in the kernel where not even SIGKILL reaches it, and a thread so
// caught would keep the whole process (its windows and bus connections with
// it) alive after it quits. So
// libblkid runs in the device child (DeviceChild.hpp), given up after
// `probeSeconds`: killed, and left to end on its own when it cannot die yet.
// There is one probe of a device at a time: a listing that finds one under way
// takes its answer, and while a child given up still waits the device is not
// probed again, by this process (which reaps it once it has ended) nor by any
// other of the user's, which finds the device's lock held by that child.
constexpr int probeSeconds = 3;

struct PendingProbe {
    bool done = false;
    std::optional<FileSystemProbe> result;
    pid_t leftBehind = -1;
};

// Never destroyed: a listing may still be probing while the program ends.
std::mutex& probesLock() {
    static auto* lock = new std::mutex;
    return *lock;
}
std::condition_variable& probeEnded() {
    static auto* ended = new std::condition_variable;
    return *ended;
}
bool& probesGivenUp() {
    static bool givenUp = false;
    return givenUp;
}

std::map<std::string, std::shared_ptr<PendingProbe>>& pendingProbes() {
    static auto* probes = new std::map<std::string, std::shared_ptr<PendingProbe>>;
    return *probes;
}

// A program at work on a disk (a partitioner, an imaging or recovery tool
// that wants it to itself) holds an exclusive BSD lock on the disk's node, the
// convention udev's probes keep. A probe asks for a shared lock of that node
// and of the node probed without waiting, and leaves the device alone when
// either is held: a probe would read the disk under that program, and on a
// failing card add its failing reads to the ones that program is making.
// The locks are held while the probe reads, released when `held` closes.
bool takenByAnotherProgram(int fd, const std::string& devicePath, int& held) {
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return true;
    const std::string name = devicePath.substr(devicePath.rfind('/') + 1);
    const std::optional<std::string> disk = isAcceptedKernelName(name) ? BlockTopology().wholeDisk(name) : std::nullopt;
    if (!disk || *disk == name || !isAcceptedKernelName(*disk)) return false;
    held = ::open(("/dev/" + *disk).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    return held >= 0 && ::flock(held, LOCK_SH | LOCK_NB) != 0;
}

std::optional<FileSystemProbe> probeFileSystemNow(const std::string& devicePath) {
    const int fd = ::open(devicePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    int wholeDisk = -1;
    if (takenByAnotherProgram(fd, devicePath, wholeDisk)) {
        if (wholeDisk >= 0) ::close(wholeDisk);
        ::close(fd);
        return std::nullopt;
    }
    blkid_probe probe = blkid_new_probe();
    std::optional<FileSystemProbe> result;
    if (probe != nullptr && blkid_probe_set_device(probe, fd, 0, 0) == 0) {
        blkid_probe_enable_superblocks(probe, 1);
        blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
        blkid_probe_enable_partitions(probe, 1);
        if (blkid_do_safeprobe(probe) == 0) {
            FileSystemProbe found;
            const auto value = [&](const char* name) {
                const char* data = nullptr;
                return blkid_probe_lookup_value(probe, name, &data, nullptr) == 0 && data != nullptr
                           ? std::string(data)
                           : std::string();
            };
            found.type = value("TYPE");
            found.label = value("LABEL");
            found.uuid = value("UUID");
            found.partitionTableType = value("PTTYPE");
            result = found;
        }
    }
    if (probe != nullptr) blkid_free_probe(probe);
    if (wholeDisk >= 0) ::close(wholeDisk);
    ::close(fd);
    return result;
}

// The child's answer: a flag, then each field as a 16-bit length and its
// bytes. The whole fits one message of the bounded child (under 1 KiB): a
// field is cut, at a character's start, where the room ends.
constexpr std::size_t probeMessageRoom = 1000;

ChildMessage probeMessage(const std::optional<FileSystemProbe>& probe) {
    ChildMessage message;
    message.data.push_back(probe ? 1 : 0);
    if (!probe) return message;
    for (const std::string* field : {&probe->type, &probe->uuid, &probe->partitionTableType, &probe->label}) {
        const std::size_t room = probeMessageRoom - std::min(probeMessageRoom, message.data.size() + 2);
        std::size_t length = std::min(field->size(), room);
        while (length > 0 && length < field->size() && (static_cast<unsigned char>((*field)[length]) & 0xC0) == 0x80)
            --length;
        message.data.push_back(static_cast<std::uint8_t>(length & 0xFF));
        message.data.push_back(static_cast<std::uint8_t>(length >> 8));
        message.data.insert(message.data.end(), field->begin(), field->begin() + static_cast<std::ptrdiff_t>(length));
    }
    return message;
}

std::optional<FileSystemProbe> probeFromMessage(const std::vector<std::uint8_t>& data) {
    if (data.empty() || data[0] != 1) return std::nullopt;
    FileSystemProbe probe;
    std::size_t at = 1;
    for (std::string* field : {&probe.type, &probe.uuid, &probe.partitionTableType, &probe.label}) {
        if (data.size() - at < 2) return std::nullopt;
        const std::size_t length = data[at] | (std::size_t{data[at + 1]} << 8);
        at += 2;
        if (data.size() - at < length) return std::nullopt;
        field->assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                      data.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return probe;
}

}  // namespace

std::optional<FileSystemProbe> probeFileSystem(const std::string& devicePath) {
    std::unique_lock guard(probesLock());
    if (probesGivenUp()) return std::nullopt;
    auto& pending = pendingProbes();
    for (auto found = pending.find(devicePath); found != pending.end(); found = pending.find(devicePath)) {
        const std::shared_ptr<PendingProbe> earlier = found->second;
        if (!earlier->done) {
            // Under way for another listing, which waits at most its bound.
            probeEnded().wait_for(guard, std::chrono::seconds(2 * probeSeconds + 1),
                                  [&] { return earlier->done || probesGivenUp(); });
            return earlier->done ? earlier->result : std::nullopt;
        }
        // A child given up still waits on the device: it is not asked again.
        const pid_t ended = ::waitpid(earlier->leftBehind, nullptr, WNOHANG);
        if (ended == 0 || (ended < 0 && errno == EINTR)) return std::nullopt;
        pending.erase(found);
    }
    const auto mine = std::make_shared<PendingProbe>();
    pending.emplace(devicePath, mine);
    guard.unlock();

    ChildAnswer answer;
    struct stat device {};
    std::string why;
    bool leftBehind = false;
    // A stat asks the folder, never the device.
    const ChildLock lock = ::stat(devicePath.c_str(), &device) == 0 && S_ISBLK(device.st_mode)
                               ? lockForDeviceChild(device.st_rdev, probeSeconds, why, leftBehind)
                               : ChildLock();
    if (!lock && !why.empty()) {
        // Under probe by another process, or kept by a child left behind.
    } else if (const std::string& program = deviceChildProgram(); !program.empty()) {
        answer = runProgramInBoundedChild(program, {"probe", devicePath}, {}, probeSeconds, lock ? &lock : nullptr);
    } else {
        answer = runInBoundedChild(
            std::nullopt, {}, [&] { return fileSystemProbeMessage(devicePath); }, probeSeconds,
            lock ? &lock : nullptr);
    }
    if (answer.fd >= 0) ::close(answer.fd);
    const std::optional<FileSystemProbe> result = answer.answered ? probeFromMessage(answer.data) : std::nullopt;

    guard.lock();
    mine->done = true;
    mine->result = result;
    mine->leftBehind = answer.leftBehind;
    if (answer.leftBehind < 0) {
        const auto found = pending.find(devicePath);
        if (found != pending.end() && found->second == mine) pending.erase(found);
    }
    probeEnded().notify_all();
    return result;
}

ChildMessage fileSystemProbeMessage(const std::string& devicePath) { return probeMessage(probeFileSystemNow(devicePath)); }

void giveUpFileSystemProbes() {
    const std::lock_guard guard(probesLock());
    probesGivenUp() = true;
    probeEnded().notify_all();
}

DeviceEnvironment DeviceEnvironment::live() {
    DeviceEnvironment environment;
    environment.mounts = readMountTable();
    environment.probe = [](const std::string& kernelName) -> std::optional<FileSystemProbe> {
        if (!isAcceptedKernelName(kernelName)) return std::nullopt;
        return probeFileSystem("/dev/" + kernelName);
    };
    return environment;
}

std::vector<std::string> DiskToolAdapter::lsblkArguments(std::optional<std::string> kernelName) {
    std::vector<std::string> arguments = {"--json", "--bytes", "--output", lsblkColumns};
    if (kernelName) arguments.push_back("/dev/" + *kernelName);
    return arguments;
}

DiskToolAdapter::DiskToolAdapter(std::string_view lsblkJson, DeviceEnvironment environment)
    : environment_(std::move(environment)) {
    const auto document = nlohmann::json::parse(lsblkJson, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return;
    const auto devices = document.find("blockdevices");
    if (devices == document.end() || !devices->is_array()) return;
    std::unordered_map<std::string, std::size_t> seen;
    for (const auto& device : *devices) {
        if (!device.is_object()) continue;
        const std::size_t index = addNode(device, std::nullopt);
        if (index != static_cast<std::size_t>(-1) && std::find(roots_.begin(), roots_.end(), index) == roots_.end())
            roots_.push_back(index);
    }
    probes_.resize(nodes_.size());
    probed_.assign(nodes_.size(), false);
    valid_ = true;
}

// md arrays and LVM volumes over several devices appear once under each of
// them; they become one node with several parents.
std::size_t DiskToolAdapter::addNode(const nlohmann::json& node, std::optional<std::size_t> parent) {
    std::string name = text(node, "kname");
    if (name.empty()) name = text(node, "name");
    if (name.empty()) return static_cast<std::size_t>(-1);
    std::size_t index = nodes_.size();
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].name == name) index = i;
    if (index == nodes_.size()) nodes_.push_back(Node{name, text(node, "type"), node, {}, {}});
    nodes_[index].fields.erase("children");
    // A listing that names a device below itself (only a damaged or forged one
    // does) would make every walk down the tree endless: that link is dropped.
    if (parent && (index == *parent || isAncestor(index, *parent))) return index;
    if (parent) {
        auto& parents = nodes_[index].parents;
        if (std::find(parents.begin(), parents.end(), *parent) == parents.end()) parents.push_back(*parent);
        auto& siblings = nodes_[*parent].children;
        if (std::find(siblings.begin(), siblings.end(), index) == siblings.end()) siblings.push_back(index);
    }
    const auto children = node.find("children");
    if (children != node.end() && children->is_array() && nodes_.size() < 4096)
        for (const auto& child : *children)
            if (child.is_object()) addNode(child, index);
    return index;
}

bool DiskToolAdapter::isAncestor(std::size_t candidate, std::size_t of) const {
    std::vector<bool> visited(nodes_.size(), false);
    std::vector<std::size_t> pending = nodes_[of].parents;
    while (!pending.empty()) {
        const std::size_t at = pending.back();
        pending.pop_back();
        if (at == candidate) return true;
        if (visited[at]) continue;
        visited[at] = true;
        pending.insert(pending.end(), nodes_[at].parents.begin(), nodes_[at].parents.end());
    }
    return false;
}

std::optional<std::size_t> DiskToolAdapter::find(std::string_view identifier) const {
    for (std::size_t i = 0; i < nodes_.size(); ++i)
        if (nodes_[i].name == identifier) return i;
    return std::nullopt;
}

std::optional<std::size_t> DiskToolAdapter::carryingDisk(std::size_t index) const {
    std::size_t at = index;
    for (int depth = 0; depth < 16; ++depth) {
        if (isWholeDiskType(nodes_[at].type)) return at;
        if (nodes_[at].parents.empty()) return std::nullopt;
        at = nodes_[at].parents.front();
    }
    return std::nullopt;
}

std::vector<std::string> DiskToolAdapter::wholeDisks() const {
    std::vector<std::string> names;
    for (std::size_t root : roots_) {
        const Node& node = nodes_[root];
        if (!isWholeDiskType(node.type)) continue;
        if (node.name.starts_with("zram") || node.name.starts_with("ram")) continue;
        if (number(node.fields, "size").value_or(0) <= 0) continue;
        names.push_back(node.name);
    }
    for (const Node& node : nodes_)
        if (isArrayType(node.type) && std::find(names.begin(), names.end(), node.name) == names.end())
            names.push_back(node.name);
    return names;
}

void DiskToolAdapter::collectStackedVolumes(std::size_t index, std::vector<std::string>& into) const {
    for (std::size_t child : nodes_[index].children) {
        const Node& node = nodes_[child];
        if (isArrayType(node.type)) continue;  // an array is a disk of its own
        if (isStackedVolumeType(node.type) && std::find(into.begin(), into.end(), node.name) == into.end())
            into.push_back(node.name);
        collectStackedVolumes(child, into);
    }
}

struct DiskToolAdapter::Facts {
    std::string name;
    std::string type;
    bool isWholeDisk = false;
    std::optional<std::string> wholeDisk;
    std::string fileSystemType;
    std::string label;
    std::string uuid;
    std::string content;
    std::optional<std::string> mountPoint;
    bool mountedReadOnly = false;
    std::int64_t sizeBytes = 0;
    std::optional<std::int64_t> availableBytes;
    bool deviceReadOnly = false;
    bool removable = false;
    bool hotplug = false;
    bool isInternal = false;
    bool isEjectable = false;
    bool isVirtual = false;
    std::string busText;
    std::string vendor;
    std::string model;
    std::string mediaName;
    std::optional<std::string> imageFileName;  ///< a loop's backing file, empty when it names none
    std::vector<std::string> physicalStores;
};

void DiskToolAdapter::probeTheUnprobed() const {
    std::vector<std::size_t> wanted;
    for (std::size_t index = 0; index < nodes_.size(); ++index)
        if (!probed_[index] && text(nodes_[index].fields, "fstype").empty()) wanted.push_back(index);
    // Each probe waits at most its bound. Side by side, a listing beside
    // several devices that do not answer waits about one bound, not one for
    // each of them.
    constexpr std::size_t mostAtOnce = 8;
    std::atomic<std::size_t> next = 0;
    const auto probeNext = [&] {
        for (std::size_t taken = next++; taken < wanted.size(); taken = next++)
            probes_[wanted[taken]] = environment_.probe(nodes_[wanted[taken]].name);
    };
    std::vector<std::thread> beside;
    try {
        while (beside.size() + 1 < std::min(mostAtOnce, wanted.size())) beside.emplace_back(probeNext);
    } catch (const std::system_error&) {
        // No thread to spare: the ones started and this one probe them all.
    }
    probeNext();
    for (std::thread& thread : beside) thread.join();
    for (const std::size_t index : wanted) probed_[index] = true;
}

DiskToolAdapter::Facts DiskToolAdapter::factsFor(std::size_t index) const {
    const Node& node = nodes_[index];
    Facts facts;
    facts.name = node.name;
    facts.type = node.type;
    facts.isWholeDisk = isWholeDiskType(node.type);
    facts.fileSystemType = text(node.fields, "fstype");
    facts.label = text(node.fields, "label");
    facts.uuid = text(node.fields, "uuid");
    facts.sizeBytes = std::max<std::int64_t>(0, number(node.fields, "size").value_or(0));
    facts.deviceReadOnly = flag(node.fields, "ro");

    // lsblk leaves file-system columns empty when udev has not recorded them
    // (containers, early boot); libblkid reads the superblock instead.
    if (facts.fileSystemType.empty() && environment_.probe) {
        if (!probed_[index]) probeTheUnprobed();
        if (const auto& probe = probes_[index]) {
            facts.fileSystemType = probe->type;
            if (facts.label.empty()) facts.label = probe->label;
            if (facts.uuid.empty()) facts.uuid = probe->uuid;
        }
    }

    const std::string mountPoint = volumeMountPoint(node.fields);
    if (!mountPoint.empty()) facts.mountPoint = mountPoint;
    if (facts.mountPoint) {
        facts.availableBytes = number(node.fields, "fsavail");
        for (const auto& mount : environment_.mounts)
            if (mount.mountPoint == *facts.mountPoint) facts.mountedReadOnly = mount.isReadOnly();
    }

    if (facts.isWholeDisk) {
        facts.wholeDisk = node.name;
    } else if (const auto disk = carryingDisk(index)) {
        facts.wholeDisk = nodes_[*disk].name;
    } else {
        const std::string parent = text(node.fields, "pkname");
        if (node.type == "part" && !parent.empty()) {
            facts.wholeDisk = parent;
        } else {
            const auto disks = environment_.topology.physicalDisks(node.name);
            if (disks.size() == 1) facts.wholeDisk = *disks.begin();
        }
    }

    // Content: the partition-table type of a disk; "EFI" for an EFI system
    // partition (the discovery hides it while unmounted); otherwise the
    // partition type's name.
    if (facts.isWholeDisk) {
        facts.content = text(node.fields, "pttype");
        if (facts.content.empty() && probed_[index] && probes_[index]) facts.content = probes_[index]->partitionTableType;
    } else if (node.type == "part") {
        const std::string partitionType = lowercased(text(node.fields, "parttype"));
        if (partitionType == efiPartitionGuid || partitionType == "0xef")
            facts.content = "EFI";
        else
            facts.content = !text(node.fields, "parttypename").empty() ? text(node.fields, "parttypename") : partitionType;
    } else {
        facts.content = node.type;
    }

    // The carrying physical device decides bus, removability and placement.
    std::optional<std::size_t> physical = facts.isWholeDisk ? std::optional<std::size_t>(index) : carryingDisk(index);
    for (int depth = 0; physical && isArrayType(nodes_[*physical].type) && depth < 8; ++depth) {
        const auto& parents = nodes_[*physical].parents;
        physical = parents.empty() ? std::nullopt : carryingDisk(parents.front());
    }
    const nlohmann::json& device = physical ? nodes_[*physical].fields : node.fields;
    const std::string deviceType = physical ? nodes_[*physical].type : node.type;
    facts.removable = flag(device, "rm") || flag(node.fields, "rm");
    facts.hotplug = flag(device, "hotplug") || flag(node.fields, "hotplug");
    const std::string transport = lowercased(text(device, "tran"));
    facts.vendor = text(device, "vendor");
    facts.model = text(device, "model");
    const bool isLoop = deviceType == "loop";
    const bool externalTransport = transport == "usb" || transport == "ieee1394" || transport == "mmc";
    facts.isInternal = !isLoop && !facts.removable && !facts.hotplug && !externalTransport;
    facts.isEjectable = facts.removable || facts.hotplug || externalTransport;
    facts.busText = isLoop ? "Disk Image" : text(device, "tran");
    facts.isVirtual = facts.isWholeDisk && (isLoop || isArrayType(node.type));

    if (facts.isWholeDisk) {
        if (node.type == "loop") {
            const auto backing = environment_.topology.attribute(node.name, "loop/backing_file");
            facts.imageFileName = backing && !backing->empty() ? baseName(*backing) : std::string();
            facts.mediaName = facts.imageFileName->empty() ? "Disk Image" : "Disk Image (" + *facts.imageFileName + ")";
        } else if (isArrayType(node.type)) {
            facts.mediaName = "Linux Software RAID (" + node.type + ")";
            for (std::size_t parent : node.parents) facts.physicalStores.push_back(nodes_[parent].name);
        } else {
            facts.mediaName = diskMediaName(facts.vendor, facts.model, transport, node.name);
        }
    }
    return facts;
}

DiskToolDictionary DiskToolAdapter::listDictionary() const {
    DiskToolDictionary list = DiskToolDictionary::object();
    if (!valid_) return list;
    list["WholeDisks"] = DiskToolDictionary::array();
    list["AllDisksAndPartitions"] = DiskToolDictionary::array();
    for (const auto& diskName : wholeDisks()) {
        const std::size_t index = *find(diskName);
        const Facts facts = factsFor(index);
        DiskToolDictionary entry = {{"DeviceIdentifier", facts.name},
                                    {"Content", facts.content},
                                    {"Size", facts.sizeBytes},
                                    {"Partitions", DiskToolDictionary::array()},
                                    {"APFSVolumes", DiskToolDictionary::array()}};
        if (facts.mountPoint) entry["MountPoint"] = *facts.mountPoint;
        if (!facts.label.empty()) entry["VolumeName"] = facts.label;
        if (!facts.physicalStores.empty()) {
            entry["APFSPhysicalStores"] = DiskToolDictionary::array();
            for (const auto& store : facts.physicalStores)
                entry["APFSPhysicalStores"].push_back({{"DeviceIdentifier", store}});
        }
        std::vector<std::string> stacked;
        collectStackedVolumes(index, stacked);
        for (std::size_t child : nodes_[index].children) {
            if (nodes_[child].type != "part") continue;
            const Facts part = factsFor(child);
            DiskToolDictionary partition = {
                {"DeviceIdentifier", part.name}, {"Content", part.content}, {"Size", part.sizeBytes}};
            if (part.mountPoint) partition["MountPoint"] = *part.mountPoint;
            if (!part.label.empty()) partition["VolumeName"] = part.label;
            entry["Partitions"].push_back(partition);
        }
        for (const auto& volumeName : stacked) {
            const Facts volume = factsFor(*find(volumeName));
            DiskToolDictionary stackedVolume = {{"DeviceIdentifier", volume.name}, {"Size", volume.sizeBytes}};
            if (volume.mountPoint) stackedVolume["MountPoint"] = *volume.mountPoint;
            if (!volume.label.empty()) stackedVolume["VolumeName"] = volume.label;
            entry["APFSVolumes"].push_back(stackedVolume);
        }
        list["WholeDisks"].push_back(facts.name);
        list["AllDisksAndPartitions"].push_back(entry);
    }
    return list;
}

std::optional<DiskToolDictionary> DiskToolAdapter::info(std::string_view identifier) const {
    const auto index = find(identifier);
    if (!index) return std::nullopt;
    const Facts facts = factsFor(*index);
    DiskToolDictionary info = {{"DeviceIdentifier", facts.name},
                               {"Content", facts.content},
                               {"TotalSize", facts.sizeBytes},
                               {"Size", facts.sizeBytes},
                               {"Writable", !facts.deviceReadOnly},
                               {"Internal", facts.isInternal},
                               {"RemovableMedia", facts.removable},
                               {"Removable", facts.removable || facts.hotplug},
                               {"Ejectable", facts.isEjectable},
                               {"BusProtocol", facts.busText},
                               {"VirtualOrPhysical", facts.isVirtual ? "Virtual" : "Physical"}};
    if (!facts.isWholeDisk && facts.wholeDisk) info["ParentWholeDisk"] = *facts.wholeDisk;
    if (facts.mountPoint) {
        info["MountPoint"] = *facts.mountPoint;
        info["WritableVolume"] = !facts.mountedReadOnly && !facts.deviceReadOnly;
        if (facts.availableBytes) info["FreeSpace"] = std::max<std::int64_t>(0, *facts.availableBytes);
    }
    if (!facts.fileSystemType.empty()) info["FilesystemType"] = facts.fileSystemType;
    if (!facts.label.empty()) info["VolumeName"] = facts.label;
    if (!facts.uuid.empty()) info["VolumeUUID"] = facts.uuid;
    if (!facts.mediaName.empty()) info["MediaName"] = facts.mediaName;
    if (facts.imageFileName) info["DiskImageFile"] = *facts.imageFileName;
    if (!facts.model.empty()) info["IORegistryEntryName"] = facts.model;
    if (!facts.physicalStores.empty()) {
        info["APFSPhysicalStores"] = DiskToolDictionary::array();
        for (const auto& store : facts.physicalStores) info["APFSPhysicalStores"].push_back(store);
    }
    return info;
}

std::optional<DiskToolDictionary> DiskToolAdapter::description(std::string_view identifier) const {
    const auto index = find(identifier);
    if (!index) return std::nullopt;
    const Facts facts = factsFor(*index);
    DiskToolDictionary description = {{"DAMediaSize", facts.sizeBytes},
                                      {"DAMediaWritable", !facts.deviceReadOnly},
                                      {"DAMediaRemovable", facts.removable},
                                      {"DAMediaEjectable", facts.isEjectable},
                                      {"DADeviceInternal", facts.isInternal},
                                      {"DADeviceProtocol", facts.busText}};
    if (!facts.content.empty()) description["DAMediaContent"] = facts.content;
    if (facts.mountPoint) description["DAVolumePath"] = *facts.mountPoint;
    if (!facts.fileSystemType.empty()) description["DAVolumeKind"] = facts.fileSystemType;
    if (!facts.label.empty()) description["DAVolumeName"] = facts.label;
    if (const auto uuid = canonicalUuid(facts.uuid)) description["DAVolumeUUID"] = *uuid;
    if (!facts.mediaName.empty()) description["DAMediaName"] = facts.mediaName;
    if (facts.imageFileName) description["DADiskImageFile"] = *facts.imageFileName;
    if (!facts.model.empty()) description["DADeviceModel"] = facts.model;
    if (!facts.vendor.empty()) description["DADeviceVendor"] = facts.vendor;
    return description;
}

std::optional<std::int64_t> dictionaryNumber(const DiskToolDictionary& dictionary, const char* key) {
    if (!dictionary.is_object()) return std::nullopt;
    const auto found = dictionary.find(key);
    if (found == dictionary.end()) return std::nullopt;
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(largest) ? largest : static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    if (found->is_number_float()) {
        const double value = found->get<double>();
        if (!(value == value)) return 0;
        if (value >= 9.2233720368547758e18) return largest;
        if (value <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(value);
    }
    return std::nullopt;
}

bool containsIgnoringCase(std::string_view text, std::string_view keyword) {
    return lowercased(text).find(lowercased(keyword)) != std::string::npos;
}

}  // namespace platform
