// The two streams' message readers on any text: a message either gives its
// price or report, is skipped, or fails with the error that ends the
// connection; a report handed on is always an execution report object.
#include "core/stream_messages.hpp"
#include "fuzz_check.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

using namespace zemrak;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string message(reinterpret_cast<const char*>(data), size);
    try {
        if (auto price = price_from_public_message(message)) {
            (void)price->to_string();
            (void)price->to_fixed(8);
        }
    } catch (const std::runtime_error&) {
        // Ends the public connection, which is then opened again.
    }
    try {
        if (auto report = report_from_private_message(message)) {
            FUZZ_CHECK(report->is_object());
            FUZZ_CHECK(report->value("e", Json()) == "executionReport");
        }
    } catch (const std::runtime_error&) {
        // Ends the private connection, which is then opened again.
    }
    return 0;
}
