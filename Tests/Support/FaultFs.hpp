#pragma once
// Runs lumbra-test-faultfs for a test: one read-only file with an image's bytes,
// served through FUSE, whose chosen ranges fail with EIO. The mount goes away
// with the object, however the test ends.

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumbra::testsupport {

struct FaultFsOptions {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> failing;  // offset, length
  bool directIo = false;
  std::size_t shortRead = 0;
  bool allowOther = false;
  std::string name = "disk.img";
  // Where every read asked is logged, one "OFFSET LENGTH ok|EIO" line each; empty: none.
  std::filesystem::path log;
  // How long each failing read takes before it fails, in milliseconds.
  unsigned failDelayMs = 0;
};

class FaultFsMount {
public:
  static std::string programPath() { return std::string(LUMBRA_BINARY_DIR) + "/lumbra-test-faultfs"; }

  // Why a FUSE mount cannot be made here, or nothing when it can.
  static std::optional<std::string> unavailableReason() {
    if (::access(programPath().c_str(), X_OK) != 0) return "lumbra-test-faultfs was not built (no libfuse3)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not usable";
    return std::nullopt;
  }

  // Mounts at `mountpoint` (an existing empty folder); check `ok()` before use.
  FaultFsMount(const std::filesystem::path& image, const std::filesystem::path& mountpoint, const FaultFsOptions& options)
      : mountpoint_(mountpoint), file_(mountpoint / options.name) {
    std::vector<std::string> args{programPath(), mountpoint.string(), "--image", image.string(), "--name", options.name};
    for (const auto& [offset, length] : options.failing) {
      args.push_back("--fail");
      args.push_back(std::to_string(offset) + ":" + std::to_string(length));
    }
    if (options.directIo) args.push_back("--direct-io");
    if (options.shortRead > 0) {
      args.push_back("--short-read");
      args.push_back(std::to_string(options.shortRead));
    }
    if (options.allowOther) args.push_back("--allow-other");
    if (options.failDelayMs > 0) {
      args.push_back("--fail-delay-ms");
      args.push_back(std::to_string(options.failDelayMs));
    }
    if (!options.log.empty()) {
      args.push_back("--log");
      args.push_back(options.log.string());
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      std::vector<char*> argv;
      for (auto& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    // "ready" comes once the kernel has sent INIT, that is once the mount is in place.
    char buffer[16] = {};
    pollfd waitFor{pipeFds[0], POLLIN, 0};
    if (pid_ > 0 && ::poll(&waitFor, 1, 10000) == 1 && ::read(pipeFds[0], buffer, sizeof buffer - 1) > 0)
      ready_ = std::string(buffer).rfind("ready", 0) == 0;
    ::close(pipeFds[0]);
  }

  FaultFsMount(const FaultFsMount&) = delete;
  FaultFsMount& operator=(const FaultFsMount&) = delete;

  ~FaultFsMount() {
    if (pid_ > 0) {
      // A lazy detach first, so that nothing waiting on a held server keeps the folder busy.
      ::umount2(mountpoint_.c_str(), MNT_DETACH);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool ok() const { return ready_; }
  const std::filesystem::path& file() const { return file_; }
  pid_t pid() const { return pid_; }

  // Every request from now on waits, as a server that stopped answering: the caller waits even through
  // SIGTERM. release() lets them go on; the end of the object fails them (ENOTCONN).
  void hold() const { ::kill(pid_, SIGUSR1); }
  void release() const { ::kill(pid_, SIGUSR2); }

private:
  std::filesystem::path mountpoint_;
  std::filesystem::path file_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace lumbra::testsupport
