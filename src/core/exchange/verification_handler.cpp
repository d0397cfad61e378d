// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/exchange/verification_handler.hpp"

#include "support/masking.hpp"
#include "support/process_log.hpp"

#include <stdexcept>

namespace zemrak {

namespace {
// Answers a verification request by computing the current one-time code from the stored secret and
// sending it through the API client. The secret is checked once, at construction; afterwards each
// submission makes its own code and returns the client's verdict, logging only a masked form.
const std::string& non_empty(const std::string& secret) {
    if (secret.empty()) throw std::invalid_argument("Google Authenticator secret 不能为空。");
    return secret;
}
}  // namespace

VerificationHandler::VerificationHandler(std::string secret, std::shared_ptr<const Exchange> exchange)
    : secret_(std::move(secret)), exchange_(std::move(exchange)), totp_(non_empty(secret_)) {}

std::string VerificationHandler::_get_current_code() const { return totp_.current_code(); }

bool VerificationHandler::submit_google_auth_code(const std::string& biz_no) const {
    std::string code = _get_current_code();
    process_log::info("正在为业务ID " + biz_no + " 自动提交谷歌验证码: " + std::string(kMaskedCode));
    bool accepted = exchange_->submit_verification_code(biz_no, code);
    if (accepted) {
        process_log::info("✅ 业务ID " + biz_no + " 验证码提交成功。");
    } else {
        process_log::error("🚨 业务ID " + biz_no + " 验证码提交失败。");
    }
    return accepted;
}

}  // namespace zemrak
