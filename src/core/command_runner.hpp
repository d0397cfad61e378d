#pragma once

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

// Starts a program (no command shell; each argument passed as one) and waits
// for its end without a time limit. With `capture`, both outputs are
// collected; without, they go to this process's own outputs. Throws
// std::system_error when the program cannot be started at all.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual CommandResult run(const std::string& program, const std::vector<std::string>& arguments,
                              bool capture) = 0;
};

// The operating system's own process start: on Windows without a console
// window (CREATE_NO_WINDOW), elsewhere by posix_spawnp on the search path.
class SystemCommandRunner : public CommandRunner {
public:
    CommandResult run(const std::string& program, const std::vector<std::string>& arguments, bool capture) override;
};

// The running system's name as the clock synchronisation tells them apart:
// "Windows", "Linux", "Darwin", or another name.
std::string operating_system_name();

// The effective user id (0 for the superuser); 0 on Windows, which has none.
unsigned effective_user_id();

}  // namespace zemrak
