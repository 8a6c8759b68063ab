// bin/virtual-agent on an ephemeral loopback port, as the benchmarks start
// it; its log goes to a file so that a full pipe never slows it down.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// The current environment, passed unchanged to the spawned agent.
extern char **environ;

namespace vbench {

// Owns one child process: Start, then port(); the destructor calls Stop. Copying is deleted so the
// child is stopped only once.
class AgentProcess {
  public:
    explicit AgentProcess(std::string program) : program_(std::move(program)) {}
    ~AgentProcess() { Stop(); }
    AgentProcess(const AgentProcess &) = delete;
    AgentProcess &operator=(const AgentProcess &) = delete;

    // With options after --listen 127.0.0.1:0.
    bool Start(const std::vector<std::string> &options = {})
    {
        // mkstemp replaces the XXXXXX in place with a unique name and opens the file.
        char logTemplate[] = "/tmp/bench-agent-XXXXXX";
        const int logFd = ::mkstemp(logTemplate);
        if (logFd < 0) return false;
        logPath_ = logTemplate;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The agent's stdout goes to the log file that Start reads the port from; its stderr goes
        // to /dev/null.
        posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> words{program_, "--listen", "127.0.0.1:0"};
        words.insert(words.end(), options.begin(), options.end());
        std::vector<char *> argv;
        // These pointers point into words, which must outlive the posix_spawn call.
        for (auto &word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const int rc =
            ::posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(logFd);
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream in(logPath_);
            std::string line;
            if (std::getline(in, line) && line.rfind("listening on ", 0) == 0 && !in.eof()) {
                port_ = std::atoi(line.substr(line.rfind(':') + 1).c_str());
                return port_ > 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // On a timeout the child is left running until Stop or the destructor kills it.
        return false;
    }

    // Sends SIGTERM and waits for the child to exit, then deletes the log; a second call finds
    // nothing left to do.
    void Stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (!logPath_.empty()) ::unlink(logPath_.c_str());
        logPath_.clear();
    }

    int port() const { return port_; }

  private:
    std::string program_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string logPath_;
};

}  // namespace vbench
