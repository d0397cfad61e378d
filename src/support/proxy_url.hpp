// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zemrak {

// A proxy URL taken apart: "scheme://[user:password@]host:port".
struct ProxyEndpoint {
    std::string scheme;  // "http", "socks5" or "socks5h"
    std::string host;
    std::string port;
    std::optional<std::string> user;      // percent-decoded
    std::optional<std::string> password;  // percent-decoded
};

// The user information ends at the last "@", so a password may hold a "/"
// or an "@" left unencoded. Absent when the text is not of that form.
std::optional<ProxyEndpoint> parse_proxy_url(const std::string& url);

std::string percent_decode(const std::string& text);
// Percent-encodes all but ASCII letters, digits and "_.-~/".
std::string percent_encode_userinfo(const std::string& text);

}  // namespace zemrak
