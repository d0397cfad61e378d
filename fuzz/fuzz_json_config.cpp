// SPDX-License-Identifier: GPL-3.0-or-later
// JSON text and config.json: any input read as JSON writes and reads back
// the same; read as config.json, saving and loading again keeps the headers
// and the proxy settings unchanged, and a second save writes the same bytes.
#include "config/bot_config.hpp"
#include "core/session/session_capture.hpp"
#include "fuzz_check.hpp"
#include "support/json_io.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;
using namespace zemrak;

namespace {

// One folder for the whole run, removed at exit.
struct Folder {
    // The steady clock count in the name keeps runs from different moments in folders of their
    // own.
    fs::path path =
        fs::temp_directory_path() /
        ("zemrak-fuzz-config-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    Folder() { fs::create_directories(path); }
    // The error_code overload reports failure without throwing; an exception leaving this
    // destructor would terminate the process at exit.
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// The folder is made on the first call and kept for later inputs, which overwrite the same two
// files.
const fs::path& folder() {
    static Folder instance;
    return instance.path;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The root counts as depth 0, so values nested more than 8 levels down are not read. This bounds
// the recursion on deeply nested input.
void check_numbers(const Json& value, int depth = 0) {
    if (depth > 8) return;
    if (value.is_number() || value.is_string()) {
        // Only DecimalError is an accepted failure. json_id_text stands outside the try, so any
        // exception from it ends the run.
        try {
            (void)json_to_decimal(value).to_string();
        } catch (const DecimalError&) {}
        (void)json_id_text(value);
    } else if (value.is_structured()) {
        for (const auto& item : value) check_numbers(item, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    // Text that is not JSON skips these checks but still goes through the config loader below.
    if (auto json = parse_json(text)) {
        std::string pretty = dump_pretty(*json);
        auto again = parse_json(pretty);
        FUZZ_CHECK(again && dump_pretty(*again) == pretty);
        auto compact = parse_json(dump_compact(*json));
        FUZZ_CHECK(compact && dump_pretty(*compact) == pretty);
        check_numbers(*json);
    }

    const fs::path input = folder() / "input.json";
    const fs::path saved = folder() / "config.json";
    {
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before the loader opens the file.
        std::ofstream(input, std::ios::binary | std::ios::trunc)
            .write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    if (!load_local_config(input).empty()) return 0;
    BotSettings loaded = bot_config().snapshot();

    auto quiet = [](const std::string&) {};
    FUZZ_CHECK(save_local_config(quiet, saved));
    std::string first = read_file(saved);
    // Back to defaults, so the comparisons below can't pass on values left over from the first
    // load.
    bot_config().update([](BotSettings& s) { s = BotSettings{}; });
    FUZZ_CHECK(load_local_config(saved).empty());
    BotSettings reloaded = bot_config().snapshot();
    FUZZ_CHECK(reloaded.REQUEST_HEADERS == loaded.REQUEST_HEADERS);
    FUZZ_CHECK(reloaded.PROXY_TYPE == loaded.PROXY_TYPE);
    FUZZ_CHECK(reloaded.PROXY_STRING == loaded.PROXY_STRING);
    FUZZ_CHECK(save_local_config(quiet, saved));
    FUZZ_CHECK(read_file(saved) == first);
    return 0;
}
