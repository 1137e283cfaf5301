#pragma once
// A throw-away server written in Python for tests that talk to a peer over
// loopback: the script binds 127.0.0.1 port 0, prints the port on its first
// line, and serves until the fixture ends it.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        const std::string scriptPath = script.string();
        char* argv[] = {const_cast<char*>("python3"), const_cast<char*>("-u"), const_cast<char*>(scriptPath.c_str()),
                        nullptr};
        // The system's interpreter: a version manager's shim on PATH costs a second per start.
        const char* interpreter = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        const int spawned = posix_spawnp(&pid_, interpreter, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
        if (spawned != 0) {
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
