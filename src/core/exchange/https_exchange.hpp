// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "config/bot_config.hpp"
#include "config/deployment_settings.hpp"
#include "core/exchange/api_client.hpp"
#include "core/exchange/exchange.hpp"
#include "core/exchange/websocket_manager.hpp"

#include <memory>

namespace zemrak {

// The exchange reached over the network: the web endpoints over HTTPS with
// the captured browser headers, the two streams over WSS.
class HttpsExchange final : public Exchange {
public:
    // With the run's session: its request headers, listen key and the
    // token's public stream. Throws std::invalid_argument when it has no headers.
    HttpsExchange(const EngineSettings& session, DeploymentSettings deployment);

    PlaceResult place_order(const std::string& side, const std::string& base_asset, const std::string& quote_asset,
                            const Decimal& quantity, const Decimal& price) const override {
        return client_->place_order(side, base_asset, quote_asset, quantity, price);
    }
    CancelReply request_cancel(const Json& order_id, const std::string& symbol) const override {
        return client_->request_cancel(order_id, symbol);
    }
    QueryReply<Json> fetch_balance(const std::string& token_id) const override {
        return client_->fetch_balance(token_id);
    }
    QueryReply<std::vector<Json>> fetch_open_orders() const override { return client_->fetch_open_orders(); }
    QueryReply<WalletUsdt> fetch_funding_wallet_usdt_balance() const override {
        return client_->fetch_funding_wallet_usdt_balance();
    }
    bool submit_verification_code(const std::string& biz_no, const std::string& code) const override {
        return client_->submit_verification_code(biz_no, code);
    }
    bool session_refused() const override { return client_->session_refused(); }
    std::optional<std::chrono::seconds> take_retry_after() const override { return client_->take_retry_after(); }
    std::string take_unreachable_reason() const override { return client_->take_unreachable_reason(); }

    boost::asio::awaitable<void> start_streams(EventLoop& loop) override { return streams_.start(loop); }
    void stop_streams() override { streams_.stop(); }
    boost::asio::awaitable<void> wait_until_streams_ended() override { return streams_.wait_until_ended(); }
    void set_stream_handlers(TaskGroup::FailureHandler on_failure,
                             std::function<void(const std::string&)> on_notice) override;
    AsyncQueue<Decimal>& prices() override { return streams_.price_queue; }
    AsyncQueue<Json>& execution_reports() override { return streams_.execution_report_queue; }

private:
    std::shared_ptr<const BinanceAPIClient> client_;
    WebSocketManager streams_;
};

}  // namespace zemrak
