// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exchange/https_exchange.hpp"

namespace zemrak {

HttpsExchange::HttpsExchange(HeaderMap headers, std::string public_stream_name, std::string listen_key,
                             DeploymentSettings deployment)
    : client_(std::make_shared<const BinanceAPIClient>(std::move(headers), deployment)),
      streams_(std::move(public_stream_name), std::move(listen_key), client_, std::move(deployment)) {}

void HttpsExchange::set_stream_handlers(TaskGroup::FailureHandler on_failure,
                                        std::function<void(const std::string&)> on_notice) {
    streams_.set_failure_handler(std::move(on_failure));
    streams_.set_notice_handler(std::move(on_notice));
}

}  // namespace zemrak
