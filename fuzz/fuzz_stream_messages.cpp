// SPDX-License-Identifier: GPL-3.0-or-later
// The two streams' message readers on any text: a message either gives its
// price or report, is skipped, or fails with the error that ends the
// connection; a report handed on is always an execution report object, a
// price reads back from its text, and both streams judge the envelope alike.
#include "core/engine/report_fields.hpp"
#include "core/exchange/stream_messages.hpp"
#include "fuzz_check.hpp"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

using namespace zemrak;

namespace {

enum class Outcome { Value, Skipped, Failed };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string message(reinterpret_cast<const char*>(data), size);
    Outcome public_outcome = Outcome::Skipped;
    try {
        if (auto price = price_from_public_message(message)) {
            public_outcome = Outcome::Value;
            // The price reads back from its own text.
            FUZZ_CHECK(Decimal::parse(price->to_string()) == *price);
        }
    } catch (const std::runtime_error&) {
        public_outcome = Outcome::Failed;  // ends the public connection
    }
    Outcome private_outcome = Outcome::Skipped;
    try {
        if (auto report = report_from_private_message(message)) {
            private_outcome = Outcome::Value;
            FUZZ_CHECK(report->is_object());
            FUZZ_CHECK(report->value("e", Json()) == "executionReport");
            // The amounts the engine reads are readable and not negative.
            for (const char* key : {"z", "Z", "n"}) FUZZ_CHECK(!report_decimal(*report, key).is_negative());
        }
    } catch (const std::runtime_error&) {
        private_outcome = Outcome::Failed;  // ends the private connection
    }
    // Both streams judge the message itself alike: text that is not JSON is
    // skipped, JSON that is not an object fails; an object never fails the
    // private stream.
    const auto json = parse_json(message);
    if (!json) {
        FUZZ_CHECK(public_outcome == Outcome::Skipped && private_outcome == Outcome::Skipped);
    } else if (!json->is_object()) {
        FUZZ_CHECK(public_outcome == Outcome::Failed && private_outcome == Outcome::Failed);
    } else {
        FUZZ_CHECK(private_outcome != Outcome::Failed);
    }
    return 0;
}
