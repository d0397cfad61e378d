// SPDX-License-Identifier: GPL-3.0-or-later
// The exchange client's handling of any answer, with the network replaced by
// the fuzz input (operation, status, body): every operation returns its empty
// result or throws the errors that end the caller's state, and no process-log
// line carries the session's cookie or token, the one-time code, or a listen
// key the answer handed over.
#include "core/exchange/api_client.hpp"
#include "fuzz_check.hpp"
#include "support/process_log.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace zemrak;

namespace {

const std::string kCookie = "p20t=web.7f3c9a1e5d2b4c6a8e0f";
const std::string kCsrfToken = "c5a9e3f1b7d24e60";
const std::string kCode = "480913";
constexpr long kStatuses[] = {200, 200, 200, 201, 400, 401, 403, 429, 500, 502, 302, 0};
constexpr std::uint8_t kNoAnswer = 255;

constexpr const char* kAskingLine = "正在请求新的 listen key...";
constexpr const char* kGotLine = "成功获取到新的 listen key。";

// The message of a process-log record "time - LEVEL - message".
std::string message_of(const std::string& line) {
    const std::size_t level = line.find(" - ");
    const std::size_t message = level == std::string::npos ? level : line.find(" - ", level + 3);
    return message == std::string::npos ? line : line.substr(message + 3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int operation = data[0] % 8;
    const std::uint8_t status_pick = data[1];
    const std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::vector<std::string> lines;
    process_log::set_sink([&](std::string_view line) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        lines.emplace_back(line);
    });
    DeploymentSettings settings;
    settings.web_host = "exchange.invalid";
    auto transport = [&](const HttpRequest&) -> HttpResponse {
        if (status_pick == kNoAnswer) throw HttpTransportError("connection reset by peer");
        HttpResponse response;
        response.status = kStatuses[status_pick % std::size(kStatuses)];
        response.body = body;
        return response;
    };
    BinanceAPIClient client(HeaderMap{{"cookie", kCookie}, {"csrftoken", kCsrfToken}}, settings, transport);
    const Decimal quantity = Decimal::parse("19.95");
    const Decimal price = Decimal::parse("0.50123456");
    std::optional<std::string> listen_key;
    try {
        switch (operation) {
            case 0: (void)client.place_order("BUY", "ALPHA_101", "USDT", quantity, price); break;
            case 1: (void)client.place_order("SELL", "ALPHA_101", "USDT", quantity, price); break;
            case 2: (void)client.cancel_order(Json("123"), "ALPHA_101USDT"); break;
            case 3: listen_key = client.get_new_listen_key(); break;
            case 4:
                for (const Json& order : client.get_open_orders()) (void)order.dump();
                break;
            case 5: (void)client.query_balance("ALPHA_101"); break;
            case 6: (void)client.query_funding_wallet_usdt_balance(); break;
            default: (void)client.submit_verification_code("biz-1", kCode); break;
        }
    } catch (const UnexpectedAnswerError&) {
        // An answer of the wrong shape: the caller's state ends.
    } catch (const DecimalError&) {
        // A number no decimal holds: the caller's state ends.
    }
    process_log::reset_sink();

    // What the answer itself holds, as sent and as decoded: a secret found
    // there may be written back without any leak.
    std::string answer_text = body;
    if (auto json = parse_json(body)) answer_text += dump_compact(*json);
    std::vector<std::string> messages;
    for (const std::string& line : lines) messages.push_back(message_of(line));
    for (const std::string& secret : {kCookie, kCsrfToken, kCode}) {
        if (answer_text.find(secret) != std::string::npos) continue;
        for (const std::string& message : messages) FUZZ_CHECK(message.find(secret) == std::string::npos);
    }
    if (listen_key) {
        FUZZ_CHECK(!listen_key->empty());
        // A key handed over is never written; a short key or one that is
        // part of the fixed lines proves nothing either way.
        const bool telling = listen_key->size() >= 6 &&
                             std::string(kAskingLine).find(*listen_key) == std::string::npos &&
                             std::string(kGotLine).find(*listen_key) == std::string::npos;
        if (telling) {
            for (const std::string& message : messages) FUZZ_CHECK(message.find(*listen_key) == std::string::npos);
        }
    }
    return 0;
}
