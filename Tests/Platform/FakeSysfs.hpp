/*
 * Builds a device tree on disk that code reading sysfs can be pointed at through root(). Each
 * device is a real folder holding its `dev` file, reached by one link under its name and one under
 * its device number. Methods that take an existing device resolve its class/block link, and
 * canonical throws when that link is missing, so a disk is added before its partitions and both
 * devices before addSlave. The tree lasts as long as the object.
 */
#pragma once
// A small sysfs tree in a temporary folder: disks, partitions inside their
// disk's folder, class/block and dev/block links, and slaves/ links for
// stacked devices, laid out as the kernel does.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class FakeSysfs {
public:
    FakeSysfs() {
        // mkdtemp overwrites the X's in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/lumbra-sysfs-XXXXXX";
        root_ = ::mkdtemp(pattern);
        std::filesystem::create_directories(root_ / "class" / "block");
        std::filesystem::create_directories(root_ / "dev" / "block");
    }
    ~FakeSysfs() {
        // With an error_code a failed removal does not throw, which in a destructor would end the
        // program.
        std::error_code error;
        std::filesystem::remove_all(root_, error);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::filesystem::path& root() const { return root_; }

    void addDisk(const std::string& name, const std::string& deviceNumber) {
        add(root_ / "devices" / "virtual" / "block" / name, name, deviceNumber);
    }
    void addPartition(const std::string& disk, const std::string& name, const std::string& deviceNumber) {
        // Disk sda with name sda1 gives devices/virtual/block/sda/sda1 below the root.
        const auto folder = std::filesystem::canonical(root_ / "class" / "block" / disk) / name;
        add(folder, name, deviceNumber);
        write(name, "partition", "1");
    }
    /// `upper` is stacked on `lower` (dm over a partition, md over its members).
    void addSlave(const std::string& upper, const std::string& lower) {
        const auto upperFolder = std::filesystem::canonical(root_ / "class" / "block" / upper);
        std::filesystem::create_directories(upperFolder / "slaves");
        std::filesystem::create_symlink(std::filesystem::canonical(root_ / "class" / "block" / lower),
                                        upperFolder / "slaves" / lower);
        const auto lowerFolder = std::filesystem::canonical(root_ / "class" / "block" / lower);
        std::filesystem::create_directories(lowerFolder / "holders");
        std::filesystem::create_symlink(upperFolder, lowerFolder / "holders" / upper);
    }
    void write(const std::string& name, const std::string& relativePath, const std::string& value) {
        const auto file = std::filesystem::canonical(root_ / "class" / "block" / name) / relativePath;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << value << "\n";
    }

private:
    void add(const std::filesystem::path& folder, const std::string& name, const std::string& deviceNumber) {
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "dev") << deviceNumber << "\n";
        std::filesystem::create_symlink(folder, root_ / "class" / "block" / name);
        // The number itself, such as 8:1, names the link; create_symlink throws if it is already
        // taken.
        std::filesystem::create_symlink(folder, root_ / "dev" / "block" / deviceNumber);
    }

    std::filesystem::path root_;
};

}  // namespace testsupport
