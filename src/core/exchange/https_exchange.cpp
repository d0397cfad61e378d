// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exchange/https_exchange.hpp"

namespace zemrak {

HttpsExchange::HttpsExchange(const EngineSettings& session, DeploymentSettings deployment)
    : client_(std::make_shared<const BinanceAPIClient>(session.REQUEST_HEADERS, deployment)),
      streams_(session.PUBLIC_STREAM_NAME, session.LISTEN_KEY, client_, std::move(deployment)) {}

void HttpsExchange::set_stream_handlers(TaskGroup::FailureHandler on_failure,
                                        std::function<void(const std::string&)> on_notice) {
    streams_.set_failure_handler(std::move(on_failure));
    streams_.set_notice_handler(std::move(on_notice));
}

}  // namespace zemrak
