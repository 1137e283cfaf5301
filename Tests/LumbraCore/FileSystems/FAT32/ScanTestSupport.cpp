/*
 * Runs external programs, edits and hashes image files, and checks a scanner's deleted-file items
 * against The Sleuth Kit. The check has two halves: one lists the deleted files with fls and
 * recovers each with icat, keeping path, inode, size and hash; the other reads the scanner's items
 * of the same path back from their source and compares size and hash. Both halves hash through the
 * same function, so the strings compare directly. Program runs go through one spawning function
 * that captures both output streams and reports an exit code of -1 when there is no normal exit.
 */
#include "LumbraCore/FileSystems/FAT32/ScanTestSupport.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>

#include "LumbraCore/Engine/Source/RawSourceReader.hpp"

extern char** environ;

namespace lumbra::testing {

TemporaryFolder::TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumbra-fs-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // real folder name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

ToolResult runTool(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment) {
    ToolResult result;
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The copies made on 1 and 2 do not inherit O_CLOEXEC, so they survive the exec while the
    // original pipe ends close in the child.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    // An inherited variable that the caller also sets is left out, so the old value cannot shadow
    // the new one: with LC_ALL in the map, the inherited "LC_ALL=..." is skipped.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos && environment.count(text.substr(0, equals))) continue;
        envStrings.push_back(text);
    }
    envStrings.push_back("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
    for (const auto& [key, value] : environment) envStrings.push_back(key + "=" + value);
    // These pointers refer into envStrings, so they are taken only after its last push_back; a
    // later reallocation would leave them dangling.
    std::vector<char*> envp;
    for (auto& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends, or the reads below would never see end of file after
    // the child exits.
    close(outPipe[1]);
    close(errPipe[1]);
    if (spawned != 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return result;
    }
    // Both pipes are watched together because a child that fills one pipe blocks until it is
    // drained; reading one to its end first could deadlock.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.output, &result.errors};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as readable, since data may remain after the writer has closed;
            // reading goes on until read returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                // poll ignores negative descriptors, so the finished pipe drops out while the
                // other is still served.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and gives -1, the same value as a program that
    // never started.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Looks in this fixed list of folders and does not consult the PATH variable. An empty list of
// programs gives true.
bool toolsAvailable(const std::vector<std::string>& programs) {
    for (const auto& program : programs) {
        bool found = false;
        for (const char* folder : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
            if (access((std::string(folder) + "/" + program).c_str(), X_OK) == 0) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

std::string sha256Hex(const std::vector<std::uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first, in lower case: the byte 0xE5 becomes "e5", and a 32-byte SHA-256
        // digest becomes 64 characters.
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0xF]);
    }
    return text;
}

std::vector<std::uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

void writeFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void patchFile(const std::filesystem::path& path, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
    // Opening for both input and output keeps the existing content and fails if the file is
    // missing; output alone would truncate it.
    std::fstream stream(path, std::ios::binary | std::ios::in | std::ios::out);
    stream.seekp(static_cast<std::streamoff>(offset));
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open or seek stays in the stream's state, so this one check covers those as well as
    // the write.
    if (!stream) throw std::runtime_error("cannot patch " + path.string());
}

void patchUInt16LE(const std::filesystem::path& path, std::uint64_t offset, std::uint16_t value) {
    // Low byte first: 0x1234 is stored as 34 12.
    patchFile(path, offset, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
}

void patchUInt32LE(const std::filesystem::path& path, std::uint64_t offset, std::uint32_t value) {
    patchFile(path, offset,
              {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
}

std::vector<std::uint8_t> readItemBytes(const RecoverableFileItem& item) {
    const int fd = open(item.sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<std::uint8_t> bytes;
    const auto append = [&](std::uint64_t offset, std::int64_t length) {
        const auto part = RawSourceReader::readBytes(fd, offset, length, false);
        // A part that cannot be read adds nothing, so the result comes out shorter than the item's
        // length.
        if (part) bytes.insert(bytes.end(), part->begin(), part->end());
    };
    if (item.extents) {
        for (const auto& extent : *item.extents) {
            if (extent.isSparse)
                bytes.insert(bytes.end(), static_cast<std::size_t>(extent.length), 0);
            else
                append(extent.offset, extent.length);
        }
    } else {
        append(item.byteOffset, item.byteLength);
    }
    close(fd);
    return bytes;
}

std::vector<ReferenceFile> sleuthKitDeletedFiles(const std::filesystem::path& image, std::uint64_t sectorOffset,
                                                 const std::string& fileSystemType) {
    std::vector<std::string> common;
    // Without a type, -f is left out and the tools detect the file system themselves.
    if (!fileSystemType.empty()) common.insert(common.end(), {"-f", fileSystemType});
    common.insert(common.end(), {"-o", std::to_string(sectorOffset)});
    std::vector<std::string> listing = {"fls", "-r", "-d", "-p"};
    listing.insert(listing.end(), common.begin(), common.end());
    listing.push_back(image.string());
    const ToolResult fls = runTool(listing);
    std::vector<ReferenceFile> files;
    std::istringstream lines(fls.output);
    std::string line;
    while (std::getline(lines, line)) {
        // "r/r * 37:\tfolder/name" or "-/r * 37(realloc):\t..."
        const auto tab = line.find('\t');
        // The third character is the type from the metadata, as in "r/r", so folders and other
        // kinds are dropped here.
        if (tab == std::string::npos || line.size() < 4 || line[2] != 'r') continue;
        const std::string head = line.substr(0, tab);
        const std::string path = line.substr(tab + 1);
        // Only the text before the tab is tested, so a file name containing "*" or "realloc"
        // cannot affect the choice.
        if (head.find('*') == std::string::npos || head.find("realloc") != std::string::npos) continue;
        if (path.rfind("$OrphanFiles", 0) == 0) continue;
        const auto star = head.find('*');
        std::string inode = head.substr(star + 1);
        // For "r/r * 37:" the text after the star is " 37:", which becomes "37:" and then "37". If
        // only blanks follow the star, everything is erased and the line is skipped below.
        inode.erase(0, inode.find_first_not_of(' '));
        inode = inode.substr(0, inode.find(':'));
        if (inode.empty() || inode == "0") continue;
        std::vector<std::string> recover = {"icat"};
        recover.insert(recover.end(), common.begin(), common.end());
        recover.push_back(image.string());
        recover.push_back(inode);
        const ToolResult icat = runTool(recover);
        // Files for which icat returns no bytes are left out, so a reference always has content.
        if (icat.exitCode != 0 || icat.output.empty()) continue;
        const std::vector<std::uint8_t> content(icat.output.begin(), icat.output.end());
        files.push_back({path, inode, content.size(), sha256Hex(content)});
    }
    return files;
}

std::string compareWithReference(const std::vector<ReferenceFile>& reference,
                                 const std::vector<RecoverableFileItem>& items) {
    std::ostringstream report;
    for (const auto& file : reference) {
        bool matched = false;
        std::string seen;
        for (const auto& item : items) {
            // Several items may share a path, and one full match is enough. Items that have no
            // reference are not reported, and an empty reference list gives an empty report.
            if (item.relativeOriginalPath != file.path) continue;
            const auto bytes = readItemBytes(item);
            // The declared length and the bytes read back are checked separately; an item of size
            // 100 that reads back 60 bytes fails on the hash and appears as "[size 100, read 60]".
            if (static_cast<std::uint64_t>(item.byteLength) == file.size && sha256Hex(bytes) == file.sha256) {
                matched = true;
                break;
            }
            seen += " [size " + std::to_string(item.byteLength) + ", read " + std::to_string(bytes.size()) + "]";
        }
        if (!matched)
            report << "TSK file " << file.path << " (inode " << file.inode << ", " << file.size
                   << " bytes) has no matching item" << seen << "\n";
    }
    return report.str();
}

}  // namespace lumbra::testing
