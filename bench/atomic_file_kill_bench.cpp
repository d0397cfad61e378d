// SPDX-License-Identifier: GPL-3.0-or-later
// Kills a config.json writer at random moments, many times over: after each
// kill the file must be one whole version, and the next save must leave no
// temporary file (they hold the session's cookie and listen key).
// Exit status 1 when any round breaks either rule or its writer ended by itself.
#include "bench_args.hpp"
#include "support/atomic_file.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using zemrak::FileAccess;
using zemrak::write_file_atomically;

namespace {

const bench::Usage kUsage{"atomic_file_kill_bench", "[ROUNDS] [SIZE_KIB]",
                          "  ROUNDS    writers to kill, one a round (default 300)\n"
                          "  SIZE_KIB  size of each saved version in KiB (default 1024); larger files\n"
                          "            make more kills land inside a write\n"};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

std::size_t entries_in(const fs::path& dir) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++count;
    return count;
}

template <typename Version>
bool is_whole_version(const std::string& content, const Version& version, long long size) {
    if (content.size() <= static_cast<std::size_t>(size)) return false;
    try {
        return content == version(std::stoll(content.substr(static_cast<std::size_t>(size))));
    } catch (const std::exception&) {
        return false;  // no number at the end: a cut or mixed file
    }
}

}  // namespace

int main(int argc, char** argv) {
    auto arguments = bench::positional_arguments(kUsage, argc, argv, 2);
    const long long rounds = bench::whole_argument(kUsage, arguments, 0, "ROUNDS", 300, 1);
    const long long size = bench::whole_argument(kUsage, arguments, 1, "SIZE_KIB", 1024, 1, 1 << 20) * 1024;

    const fs::path dir = fs::temp_directory_path() / ("zemrak-kill-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "config.json";
    // Each version is one repeated letter followed by its number, so a
    // mixed or cut file is told from a whole one.
    auto version = [size](long long n) {
        return std::string(static_cast<std::size_t>(size), static_cast<char>('a' + n % 26)) + std::to_string(n);
    };
    write_file_atomically(file, version(0), FileAccess::OwnerOnly);

    std::mt19937 random(std::random_device{}());
    long long damaged = 0;
    long long writers_ended_early = 0;
    int status = 0;
    long long kills_leaving_a_temporary = 0;
    long long temporaries_after_next_save = 0;
    const auto started = std::chrono::steady_clock::now();
    for (long long round = 0; round < rounds; ++round) {
        pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            return 1;
        }
        if (child == 0) {
            try {
                for (long long n = 1;; ++n) write_file_atomically(file, version(n), FileAccess::OwnerOnly);
            } catch (...) {
                _exit(1);
            }
        }
        // A writer that ended by itself (its save failed) breaks the round.
        bool ended_early = false;
        while (read_file(file) == version(0) && !ended_early) {
            ended_early = waitpid(child, nullptr, WNOHANG) == child;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!ended_early) {
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
            kill(child, SIGKILL);
            ended_early = waitpid(child, &status, 0) == child && !(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        }
        if (ended_early) ++writers_ended_early;

        if (!is_whole_version(read_file(file), version, size)) ++damaged;
        if (entries_in(dir) > 1) ++kills_leaving_a_temporary;
        write_file_atomically(file, version(0), FileAccess::OwnerOnly);
        if (entries_in(dir) > 1) ++temporaries_after_next_save;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    fs::remove_all(dir);

    std::printf("rounds: %lld (%lld KiB a version, %.1f s)\n", rounds, size / 1024, seconds);
    std::printf("writers that ended before their kill: %lld\n", writers_ended_early);
    std::printf("files not whole after a kill: %lld\n", damaged);
    std::printf("kills that left a temporary file: %lld\n", kills_leaving_a_temporary);
    std::printf("temporary files left after the next save: %lld\n", temporaries_after_next_save);
    return writers_ended_early == 0 && damaged == 0 && temporaries_after_next_save == 0 ? 0 : 1;
}
