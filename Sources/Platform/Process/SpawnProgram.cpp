/*
 * Starts a child process with posix_spawn, turning the options into a list of file actions and a
 * set of signal attributes. The strings for argv and the environment are copied into local vectors
 * first, and the pointer arrays built from them stay valid until the spawn call returns. The file
 * actions run in the child in the order they are added, so streams, working directory and closing
 * of descriptors have to keep their sequence. A failed start becomes an exception, and both
 * wrapper objects release their posix_spawn data on either way out.
 */
#include "Platform/Process/SpawnProgram.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <system_error>

extern char** environ;

namespace platform {
namespace {

// The pointers lead into the strings of `texts`, which must outlive the result and not be changed
// or moved while it is in use. Two texts give three entries, the last one the null that ends argv
// and envp.
std::vector<char*> nullTerminated(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Copying is deleted because two owners would destroy the same actions twice.
class FileActions {
public:
    FileActions() { posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class Attributes {
public:
    Attributes() { posix_spawnattr_init(&attributes_); }
    ~Attributes() { posix_spawnattr_destroy(&attributes_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

}  // namespace

pid_t spawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const SpawnOptions& options) {
    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(arguments.size() + 1);
    argumentTexts.push_back(program);
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    // Taken only once argumentTexts is complete: a later reallocation would leave these pointers
    // dangling.
    const std::vector<char*> argv = nullTerminated(argumentTexts);

    std::vector<std::string> environmentTexts;
    std::vector<char*> envp;
    // An empty list that is present still yields one null entry, so the child gets an empty
    // environment rather than this process's.
    if (options.environment) {
        environmentTexts = *options.environment;
        envp = nullTerminated(environmentTexts);
    }

    FileActions actions;
    // Indexed by the child's descriptor number: entry 0 is input, 1 output, 2 error.
    const int streams[3] = {options.standardInput, options.standardOutput, options.standardError};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (streams[fd] >= 0)
            posix_spawn_file_actions_adddup2(actions.get(), streams[fd], fd);
        else
            posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    if (options.workingDirectory) posix_spawn_file_actions_addchdir_np(actions.get(), options.workingDirectory->c_str());
    // Comes after the dup2 actions, since the descriptors they copy from may be 3 or higher and
    // must still be open then.
    if (!options.keepOtherDescriptors) posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);

    // A mask or an ignored signal of this process must not reach the child:
    // a tool that cannot be stopped by SIGTERM, or never sees SIGPIPE, misbehaves.
    Attributes attributes;
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(attributes.get(), &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(attributes.get(), &signals);
    // Without these flags posix_spawn ignores the mask and the default set stored above.
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t processId = -1;
    char* const* environment = options.environment ? envp.data() : environ;
    const int result = options.searchPath
                           ? posix_spawnp(&processId, program.c_str(), actions.get(), attributes.get(), argv.data(), environment)
                           : posix_spawn(&processId, program.c_str(), actions.get(), attributes.get(), argv.data(), environment);
    // posix_spawn returns its error number instead of setting errno, so the result itself goes
    // into the exception.
    if (result != 0) throw std::system_error(result, std::generic_category(), "cannot start " + program);
    return processId;
}

}  // namespace platform
