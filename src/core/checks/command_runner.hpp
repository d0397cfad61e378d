// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace zemrak {

// How a program ended: its exit code and, when captured, the raw bytes it
// wrote to standard output and standard error.
struct CommandResult {
    int exit_code = 0;  // a program ended by a signal gives minus the signal number
    std::string standard_output;
    std::string standard_error;
    bool operator==(const CommandResult&) const = default;
};

// A program that did not end within its time limit; it has been ended.
class CommandTimedOut : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts a program (no command shell; each argument passed as one) and waits
// for its end. With `capture`, both outputs are collected; without, they go
// to this process's own outputs. Throws std::system_error when the program
// cannot be started at all.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::string& program, const std::vector<std::string>& arguments, bool capture) = 0;
};

// The operating system's own process start: on Windows without a console
// window (CREATE_NO_WINDOW), elsewhere by posix_spawnp on the search path, in
// a process group of its own. A program still running after `limit` is
// ended (with what it started, on POSIX systems) and CommandTimedOut thrown,
// so that a hung time command never holds its caller.
class SystemCommandRunner : public CommandRunner {
public:
    static constexpr std::chrono::seconds kDefaultLimit{60};
    explicit SystemCommandRunner(std::chrono::milliseconds limit = kDefaultLimit) : limit_(limit) {}
    CommandResult run(const std::string& program, const std::vector<std::string>& arguments, bool capture) override;

private:
    std::chrono::milliseconds limit_;
};

// On Windows a bare program name ("net", "w32tm") is run from the system
// folder only: this is its full path there ("<system folder>\\net.exe"), so
// that a planted net.exe in the program's or the current folder never runs.
// A name with a folder in it is kept as it is.
std::string system_program_path(const std::string& system_folder, const std::string& program);

// "{program} 运行超过 {seconds} 秒未结束，已终止。"
std::string command_timeout_text(const std::string& program, std::chrono::milliseconds limit);

// The running system's name as the clock synchronisation tells them apart:
// "Windows", "Linux", "Darwin", or another name.
std::string operating_system_name();

// The effective user id (0 for the superuser); on Windows 0 with the
// administrators' rights, else 1.
unsigned effective_user_id();

}  // namespace zemrak
