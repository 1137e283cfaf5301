#pragma once
// A throw-away server written in Python for tests that talk to a peer over
// loopback: the script binds 127.0.0.1 port 0, prints the port on its first
// line, and serves until the fixture ends it or the thread that started it
// goes away (its parent-death signal), whichever comes first.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

extern char** environ;

namespace testsupport {

class LocalPythonServer {
public:
    /// Starts `python3 <script>` (the script's text) with `folder` as its working folder.
    LocalPythonServer(const std::string& scriptText, const std::filesystem::path& folder) {
        const auto script = folder / "server.py";
        std::ofstream(script) << scriptText;
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
        const std::string scriptPath = script.string();
        const std::string folderPath = folder.string();
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>("-u"), const_cast<char*>(scriptPath.c_str()),
                        nullptr};
        // The system's interpreter: a version manager's shim on PATH costs a second per start.
        const char* interpreter = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        char** environment = environ;
        const pid_t parent = getpid();
        // fork rather than posix_spawn: only the child itself can ask for the parent-death signal.
        // A test process that aborts (a sanitizer report, a failed ASSERT in a helper) or is killed
        // never runs this destructor; without the signal the server would live on holding the
        // test's stderr, and ctest would wait for that pipe until its timeout. Between fork and
        // exec only async-signal-safe calls run.
        pid_ = fork();
        if (pid_ == 0) {
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(126);
            if (dup2(pipeFds[1], STDOUT_FILENO) < 0 || chdir(folderPath.c_str()) != 0) _exit(126);
            execvpe(interpreter, argv, environment);
            _exit(127);
        }
        close(pipeFds[1]);
        if (pid_ < 0) {
            close(pipeFds[0]);
            throw std::runtime_error("python3 could not be started");
        }
        output_ = fdopen(pipeFds[0], "r");
        char line[64] = {};
        if (!output_ || !fgets(line, sizeof line, output_)) {
            stop();
            throw std::runtime_error("the test server printed no port");
        }
        port_ = std::stoi(line);
    }
    LocalPythonServer(const LocalPythonServer&) = delete;
    LocalPythonServer& operator=(const LocalPythonServer&) = delete;
    ~LocalPythonServer() { stop(); }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    /// Reads the next line the server prints after its port (empty at the end).
    std::string readLine() {
        std::string text;
        char buffer[4096];
        while (output_ && fgets(buffer, sizeof buffer, output_)) {
            text += buffer;
            if (!text.empty() && text.back() == '\n') break;
        }
        return text;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (output_) {
            fclose(output_);
            output_ = nullptr;
        }
    }

private:
    pid_t pid_ = -1;
    FILE* output_ = nullptr;
    int port_ = 0;
};

}  // namespace testsupport
