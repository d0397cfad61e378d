// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/proxy_url.hpp"

namespace zemrak {
namespace {

// Splits a proxy URL into its parts and converts user names and passwords to and from
// percent-encoding. The URL is cut at its separators first and only then decoded, so an encoded
// "@" or ":" stays part of the name or password.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_encode_userinfo(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15 for bytes above 0x7F; such characters are
    // encoded byte by byte.
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-' || c == '~' || c == '/';
        if (keep) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

std::string percent_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" without two hex digits after it is copied as it stands, so "100%" comes through
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::optional<ProxyEndpoint> parse_proxy_url(const std::string& url) {
    auto separator = url.find("://");
    if (separator == std::string::npos) return std::nullopt;
    ProxyEndpoint endpoint;
    endpoint.scheme = url.substr(0, separator);
    std::string rest = url.substr(separator + 3);
    if (auto at = rest.rfind('@'); at != std::string::npos) {
        std::string userinfo = rest.substr(0, at);
        rest = rest.substr(at + 1);
        auto colon = userinfo.find(':');
        endpoint.user = percent_decode(userinfo.substr(0, colon));
        // The first colon ends the user, so a password may contain more. Without a colon the
        // password is empty but present.
        endpoint.password = colon == std::string::npos ? "" : percent_decode(userinfo.substr(colon + 1));
    }
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    // The last colon is used, so "[::1]:1080" gives host "[::1]", brackets kept.
    auto colon = rest.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
    endpoint.host = rest.substr(0, colon);
    endpoint.port = rest.substr(colon + 1);
    return endpoint;
}

}  // namespace zemrak
