// SPDX-License-Identifier: GPL-3.0-or-later
#include "helpers/child_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace zemrak::testing {

// Starts a program for a test, with its streams and environment set between fork and exec, and
// makes sure that it does not outlive its object. The process id is the shared state: it is
// positive while the child has not been collected, and wait() sets it to -1 afterwards, which
// turns signal() and the destructor into no-ops. The two port helpers serve tests that need a
// local server.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) : ChildProcess(argv, Options{}) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    // execvp() needs a null pointer at the end of the list.
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        auto redirect = [](const std::string& path, int fd, int flags) {
            if (path.empty()) return;
            int opened = open(path.c_str(), flags, 0600);
            if (opened < 0) _exit(126);
            dup2(opened, fd);
            close(opened);
        };
        // Without a file the child reads end-of-file at once instead of sharing the test's input.
        redirect(options.stdin_path.empty() ? "/dev/null" : options.stdin_path, STDIN_FILENO, O_RDONLY);
        redirect(options.stdout_path, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
        redirect(options.stderr_path, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
        for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
        execvp(args[0], args.data());
        // Reached only if execvp() fails; _exit() skips the exit handlers and stream buffers
        // copied from the test process.
        _exit(127);
    }
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        // Collects the killed child, so no zombie remains.
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> ChildProcess::wait(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // A signal is reported as 128 plus its number: SIGKILL, 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // The child keeps running after a timeout, and wait() may be called again.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

void ChildProcess::signal(int number) {
    if (pid_ > 0) kill(pid_, number);
}

std::uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the system picks a free one, which getsockname() reads back. Closing the socket
    // releases it, so the number is not reserved.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

bool wait_for_port(std::uint16_t port) {
    // 200 attempts with pauses of 50 ms: about 10 seconds.
    for (int attempt = 0; attempt < 200; ++attempt) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace zemrak::testing
