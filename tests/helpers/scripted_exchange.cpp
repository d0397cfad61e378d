// SPDX-License-Identifier: GPL-3.0-or-later
#include "helpers/scripted_exchange.hpp"

#include "core/engine/waits.hpp"
#include "support/totp.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

namespace zemrak::testing {

namespace asio = boost::asio;

namespace {

constexpr const char* kOutageReason = "交易所服务器错误（HTTP 503）";

FailureResponse failure(long status, const std::string& code, const std::string& message) {
    Json body = {{"code", code}, {"message", message}, {"data", nullptr}, {"success", false}};
    return FailureResponse{status, {}, body.dump(), body};
}

}  // namespace

ScriptedExchange::ScriptedExchange(std::string base_asset, Decimal price, Decimal usdt, zsim::Market::Settings market)
    : base_asset_(std::move(base_asset)),
      market_(std::move(market), std::move(usdt), [this](const Json& report) { made_reports_.push_back(report); }),
      price_(std::move(price)) {}

void ScriptedExchange::script(Call call, Answer answer, int times) {
    std::lock_guard lock(mutex_);
    scripts_[call].emplace_back(std::move(answer), times);
}

void ScriptedExchange::set_price(Decimal price) {
    std::lock_guard lock(mutex_);
    price_ = std::move(price);
}

void ScriptedExchange::set_fill(Fill fill) {
    std::lock_guard lock(mutex_);
    fill_ = fill;
}

void ScriptedExchange::set_reports(Reports reports) {
    std::lock_guard lock(mutex_);
    reports_mode_ = reports;
}

void ScriptedExchange::set_usdt(Decimal free) {
    std::lock_guard lock(mutex_);
    market_.set_usdt(std::move(free));
}

void ScriptedExchange::set_token(Decimal free) {
    std::lock_guard lock(mutex_);
    market_.set_token(base_asset_, std::move(free));
}

void ScriptedExchange::accept_codes_of(std::string secret) {
    std::lock_guard lock(mutex_);
    secret_ = std::move(secret);
}

Json ScriptedExchange::state() const {
    std::lock_guard lock(mutex_);
    return market_.snapshot();
}

int ScriptedExchange::calls(Call call) const {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(call);
    return it == calls_.end() ? 0 : it->second;
}

int ScriptedExchange::verifications() const {
    std::lock_guard lock(mutex_);
    return verifications_;
}

std::optional<ScriptedExchange::Answer> ScriptedExchange::take_script(Call call) const {
    ++calls_[call];
    auto& due = scripts_[call];
    if (due.empty()) return std::nullopt;
    Answer answer = due.front().first;
    if (due.front().second > 0 && --due.front().second == 0) due.pop_front();
    if (answer.kind == Answer::Kind::Expired) session_refused_ = true;
    if (answer.kind == Answer::Kind::Unreachable) unreachable_reason_ = kOutageReason;
    return answer;
}

void ScriptedExchange::deliver_made_reports() const {
    // Before the streams start they wait, as a stream's do until it is read.
    if (loop_ == nullptr) return;
    std::vector<Json> reports = std::move(made_reports_);
    made_reports_.clear();
    if (reports_mode_ == Reports::Lost || reports.empty()) return;
    if (reports_mode_ == Reports::Reversed) std::reverse(reports.begin(), reports.end());
    const int copies = reports_mode_ == Reports::Twice ? 2 : 1;
    // The queue is the loop's: the reports reach it there, in order.
    AsyncQueue<Json>* queue = &reports_;
    asio::post(loop_->io, [queue, reports = std::move(reports), copies] {
        for (const Json& report : reports) {
            for (int i = 0; i < copies; ++i) queue->push(report);
        }
    });
}

Exchange::PlaceResult ScriptedExchange::place_order(const std::string& side, const std::string& base_asset,
                                                    const std::string&, const Decimal& quantity,
                                                    const Decimal& price) const {
    std::lock_guard lock(mutex_);
    if (auto answer = take_script(Call::Place)) {
        switch (answer->kind) {
            case Answer::Kind::Unreachable: return {std::nullopt, std::nullopt};
            case Answer::Kind::Refused: return {std::nullopt, failure(200, "345124", answer->message)};
            case Answer::Kind::Expired: return {std::nullopt, failure(401, "100001005", "请重新登录")};
            case Answer::Kind::Challenge: {
                FailureResponse challenge = failure(200, "100002001", "该操作需要安全认证，请完成身份验证");
                challenge.headers.add("risk_challenge_biz_no", "risk-1");
                return {std::nullopt, challenge};
            }
        }
    }
    auto placed = market_.place(base_asset, side, quantity, price);
    if (!placed.order_id) return {std::nullopt, failure(200, "345124", placed.error)};
    zsim::SimOrder& order = *market_.find(*placed.order_id);
    if (fill_ != Fill::Never && zsim::Market::crosses(order, price_)) {
        Decimal part = fill_ == Fill::Immediate
                           ? quantity
                           : (quantity / Decimal(2)).quantize(Decimal::parse("0.01"), Decimal::Rounding::Down);
        market_.execute(order.id, part);
    }
    deliver_made_reports();
    return {std::to_string(*placed.order_id), std::nullopt};
}

CancelReply ScriptedExchange::request_cancel(const Json& order_id, const std::string&) const {
    std::lock_guard lock(mutex_);
    if (auto answer = take_script(Call::Cancel)) {
        return answer->kind == Answer::Kind::Unreachable ? CancelReply::Unreachable : CancelReply::Refused;
    }
    std::uint64_t id = order_id.is_number() ? order_id.get<std::uint64_t>() : std::stoull(order_id.get<std::string>());
    const bool cancelled = market_.cancel(id);
    deliver_made_reports();
    return cancelled ? CancelReply::Cancelled : CancelReply::Refused;
}

QueryReply<Json> ScriptedExchange::fetch_balance(const std::string& token_id) const {
    std::lock_guard lock(mutex_);
    if (auto answer = take_script(Call::Balance)) {
        return {std::nullopt, answer->kind == Answer::Kind::Unreachable, "查询余额接口返回异常: " + answer->message};
    }
    auto it = market_.tokens().find(token_id);
    zsim::TokenBalance balance = it == market_.tokens().end() ? zsim::TokenBalance{} : it->second;
    return {Json{{"tokenId", token_id},
                 {"amount", (balance.free + balance.locked).to_string()},
                 {"free", balance.free.to_string()},
                 {"locked", balance.locked.to_string()}}};
}

QueryReply<std::vector<Json>> ScriptedExchange::fetch_open_orders() const {
    std::lock_guard lock(mutex_);
    if (auto answer = take_script(Call::OpenOrders)) {
        return {std::nullopt, answer->kind == Answer::Kind::Unreachable, "查询挂单失败: " + answer->message};
    }
    std::vector<Json> orders;
    for (const zsim::SimOrder* order : market_.open_orders()) {
        orders.push_back(Json{{"orderId", order->id},
                              {"symbol", order->base_asset + "USDT"},
                              {"baseAsset", order->base_asset},
                              {"quoteAsset", "USDT"},
                              {"side", order->side},
                              {"price", order->price.to_string()},
                              {"origQty", order->quantity.to_string()},
                              {"executedQty", order->filled.to_string()},
                              {"status", order->status}});
    }
    return {orders};
}

QueryReply<WalletUsdt> ScriptedExchange::fetch_funding_wallet_usdt_balance() const {
    std::lock_guard lock(mutex_);
    if (auto answer = take_script(Call::Wallet)) {
        return {std::nullopt, answer->kind == Answer::Kind::Unreachable,
                answer->kind == Answer::Kind::Unreachable ? kOutageReason : answer->message};
    }
    return {WalletUsdt{market_.usdt_free(), market_.usdt_locked()}};
}

bool ScriptedExchange::submit_verification_code(const std::string&, const std::string& code) const {
    std::lock_guard lock(mutex_);
    ++verifications_;
    if (take_script(Call::Verify) || !secret_) return false;
    const Totp totp(*secret_);
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return code == totp.current_code() || code == totp.code_at(now - Totp::kStepSeconds);
}

bool ScriptedExchange::session_refused() const {
    std::lock_guard lock(mutex_);
    return session_refused_;
}

std::string ScriptedExchange::take_unreachable_reason() const {
    std::lock_guard lock(mutex_);
    return std::exchange(unreachable_reason_, std::string());
}

asio::awaitable<void> ScriptedExchange::start_streams(EventLoop& loop) {
    {
        std::lock_guard lock(mutex_);
        loop_ = &loop;
        deliver_made_reports();
    }
    tasks_.spawn(loop.io, "价格流", publish_prices(loop));
    co_return;
}

void ScriptedExchange::stop_streams() {
    tasks_.cancel_all();
    // The loop may end after this: no report is posted to it any more.
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
}

asio::awaitable<void> ScriptedExchange::publish_prices(EventLoop& loop) {
    // Well within the silence limit, so that the engine never sees the price
    // go old; until stop_streams cancels the wait.
    asio::steady_timer timer(loop.io);
    for (;;) {
        Decimal price;
        {
            std::lock_guard lock(mutex_);
            price = price_;
        }
        prices_.push(price);
        timer.expires_after(waits::scaled(kStreamSilenceLimit) / 5);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace zemrak::testing
