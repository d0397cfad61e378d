// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/http_transport.hpp"

#include "support/proxy_url.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>

#include <cerrno>
#endif

namespace zemrak {
namespace {

constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Answers are kilobytes; the cap bounds what a server (or a compression
// bomb) can make the program hold. Returning less than given ends the transfer.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    if (body->size() + size * count > kMaxAnswerBytes) return 0;
    body->append(data, size * count);
    return size * count;
}

std::string trim(std::string text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

size_t collect_header(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<ResponseHeaders*>(user);
    std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        *headers = ResponseHeaders{};  // a new response (after 100 Continue or a redirect)
    } else if (auto colon = line.find(':'); colon != std::string::npos) {
        headers->add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return size * count;
}

bool mentions(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Sorts a failed transfer into what the operator can act on. `via_proxy`:
// a proxy was set, so a refused connection is the proxy's.
TransportFailure failure_kind(CURL* handle, CURLcode result, const std::string& detail, bool via_proxy) {
    long connect_code = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connect_code);
    if (connect_code == 407) return TransportFailure::ProxyAuth;
    if (connect_code >= 400) return TransportFailure::ProxyRefused;
    long proxy_error = CURLPX_OK;
    curl_easy_getinfo(handle, CURLINFO_PROXY_ERROR, &proxy_error);
    switch (proxy_error) {
        case CURLPX_OK: break;
        case CURLPX_NO_AUTH:
        case CURLPX_USER_REJECTED:
        case CURLPX_REPLY_NOT_ALLOWED: return TransportFailure::ProxyAuth;
        case CURLPX_RESOLVE_HOST:
        case CURLPX_REPLY_HOST_UNREACHABLE:
        case CURLPX_REPLY_NETWORK_UNREACHABLE: return TransportFailure::HostNotFound;
        case CURLPX_REPLY_CONNECTION_REFUSED: return TransportFailure::Refused;
        case CURLPX_REPLY_TTL_EXPIRED: return TransportFailure::TimedOut;
        default: return TransportFailure::ProxyRefused;
    }
    switch (result) {
        case CURLE_COULDNT_CONNECT: return via_proxy ? TransportFailure::ProxyRefused : TransportFailure::Refused;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return TransportFailure::HostNotFound;
        case CURLE_OPERATION_TIMEDOUT: return TransportFailure::TimedOut;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR: return TransportFailure::Certificate;
        case CURLE_SSL_CONNECT_ERROR:
            // A peer that hangs up during the handshake is a reset, not a TLS fault.
            if (mentions(detail, "reset") || mentions(detail, "SYSCALL") || mentions(detail, "EOF") ||
                mentions(detail, "eof")) {
                return TransportFailure::Reset;
            }
            return TransportFailure::TlsHandshake;
        case CURLE_RECV_ERROR:
            // curl refuses header lines above its limits with this code.
            if (mentions(detail, "header") && (mentions(detail, "Rejected") || mentions(detail, "large"))) {
                return TransportFailure::HeadersTooLarge;
            }
            return TransportFailure::Reset;
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE: return TransportFailure::Reset;
        case CURLE_PROXY: return TransportFailure::ProxyRefused;
        case CURLE_WRITE_ERROR:
        case CURLE_FILESIZE_EXCEEDED: return TransportFailure::TooLarge;
        default: return TransportFailure::Other;
    }
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Where a connection leads: a kept connection serves only requests with the
// same origin, the same proxy (credentials included) and the same CA file.
struct Route {
    std::string origin;  // "https://host:port"
    std::optional<std::string> proxy_url;
    std::optional<std::string> ca_file;
    bool operator==(const Route&) const = default;
};

std::string origin_of(const std::string& url) {
    auto scheme_end = url.find("://");
    auto authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
    return url.substr(0, url.find_first_of("/?#", authority));
}

// A handle with the connection it keeps open, and where that leads.
struct KeptConnection {
    CurlHandle handle;
    Route route;
};

// The idle kept connections of the process, shared by every thread: a
// request takes one of its route (the one given back last, the warmest) and
// gives it back after its answer, so that whichever worker thread sends the
// next request of a route sends it on a warm connection. A handle is used by
// one request at a time; curl's own connection cache stays per handle.
class ConnectionPool {
public:
    // At most this many idle connections are kept; the oldest goes first.
    static constexpr std::size_t kMaxIdle = 8;

    KeptConnection take(const Route& route) {
        std::lock_guard lock(mutex_);
        for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
            if (it->route == route) {
                KeptConnection found = std::move(*it);
                idle_.erase(std::next(it).base());
                return found;
            }
        }
        return KeptConnection{nullptr, route};
    }

    void give_back(KeptConnection connection) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(connection));
        if (idle_.size() > kMaxIdle) idle_.erase(idle_.begin());
    }

private:
    std::mutex mutex_;
    std::vector<KeptConnection> idle_;
};

ConnectionPool& connection_pool() {
    static ConnectionPool* pool = new ConnectionPool;  // never destroyed: threads may use it until the process ends
    return *pool;
}

// True when nothing waits to be read on an idle socket. The socket is
// non-blocking (curl makes it so).
bool nothing_to_read(curl_socket_t socket) {
    char byte = 0;
#ifdef _WIN32
    int got = recv(socket, &byte, 1, MSG_PEEK);
    return got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK;
#else
    ssize_t got = recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
#endif
}

// Whether the handle's open connection, if it has one, may carry the next
// request. Between HTTP/1.1 answers a server sends nothing, so anything to
// read means it is closing the connection (a TLS close_notify, the TCP end);
// curl's own check takes the close_notify for a live connection. HTTP/2
// connections carry frames between answers and are left to curl.
bool kept_connection_usable(CURL* handle) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
        return true;  // none open: curl connects anew
    }
    long version = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_2_0 || version == CURL_HTTP_VERSION_3) return true;
    return nothing_to_read(socket);
}

// Called by curl when a connection is ready, before the request goes out. A
// second call within one exchange is curl sending the request again on a new
// connection after a kept one ended without an answer. The server may have
// acted on the first copy, so the exchange fails instead, as it would have on
// a connection of its own.
int refuse_second_send(void* sends, char*, char*, int, int) {
    return ++*static_cast<int*>(sends) > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// An idle connection is not used again after this long: most servers close
// idle connections after a minute or more, and closing ours first avoids
// sending a request just as the server ends the connection.
constexpr long kMaxIdleSeconds = 45;

HttpResponse perform_on(CURL* h, const HttpRequest& request) {
    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    auto append = [&](const std::string& line) {
        curl_slist* head = curl_slist_append(header_list.get(), line.c_str());
        if (!head) throw HttpTransportError("out of memory building the request headers");
        (void)header_list.release();
        header_list.reset(head);
    };
    bool has_content_type = false;
    bool has_expect = false;
    for (const auto& [name, value] : request.headers.wire_entries()) {
        // The length always states the real body; the transport sets it.
        if (iequals(name, "Content-Length")) continue;
        if (iequals(name, "Content-Type")) has_content_type = true;
        if (iequals(name, "Expect")) has_expect = true;
        // "Name;" is how the transport sends a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    if (request.body && !has_content_type) append("Content-Type: application/json");
    if (!has_expect) append("Expect:");

    HttpResponse response;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    // Decode every coding the transport knows, whatever the pasted headers offered.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Every new connection verifies the certificate in a full handshake, as
    // with a handle per request: no TLS session is resumed.
    curl_easy_setopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    // One open connection per handle, so the check before reuse sees the
    // connection curl will pick.
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
    if (!request.reuse_connection) curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
    int sends = 0;
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, refuse_second_send);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &sends);
    // A CA file replaces the system's trust (as it does for the streams):
    // libcurl's default CA folder would otherwise still be trusted beside it.
    if (request.ca_file) {
        curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
#ifdef _WIN32
    // OpenSSL has no system folders on Windows: the system's own store.
    else {
        curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    }
#endif
    // Only the configured proxy is used, never one from the environment. The
    // credentials go separately, so a password with "/" or "@" survives.
    std::string proxy;
    std::optional<ProxyEndpoint> endpoint;
    if (request.proxy_url) {
        endpoint = parse_proxy_url(*request.proxy_url);
        if (!endpoint) throw HttpTransportError("malformed proxy address");
        proxy = endpoint->scheme + "://" + endpoint->host + ":" + endpoint->port;
    }
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
    // libcurl percent-decodes the proxy credentials it is given, so they go
    // encoded: a password such as "p%41ss" reaches the proxy as typed.
    std::string proxy_user;
    std::string proxy_password;
    if (endpoint && endpoint->user) {
        proxy_user = percent_encode_userinfo(*endpoint->user);
        proxy_password = percent_encode_userinfo(*endpoint->password);
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, proxy_user.c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, proxy_password.c_str());
    }
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);
    if (request.method == "POST") {
        // The transport reads the body from the request itself during the exchange.
        static const std::string no_body;
        const std::string& body = request.body ? *request.body : no_body;
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    } else if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    CURLcode result = curl_easy_perform(h);
    if (result == CURLE_ABORTED_BY_CALLBACK && sends > 1) {
        throw HttpTransportError("the kept connection ended before an answer came", TransportFailure::Reset);
    }
    if (result != CURLE_OK) {
        std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(result);
        throw HttpTransportError(detail, failure_kind(h, result, detail, endpoint.has_value()));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace

const char* transport_failure_phrase(TransportFailure kind) {
    switch (kind) {
        case TransportFailure::Refused: return "连接被拒绝";
        case TransportFailure::HostNotFound: return "找不到主机";
        case TransportFailure::TimedOut: return "连接超时";
        case TransportFailure::Certificate: return "证书校验失败";
        case TransportFailure::TlsHandshake: return "安全连接（TLS）建立失败";
        case TransportFailure::ProxyRefused: return "代理拒绝连接";
        case TransportFailure::ProxyAuth: return "代理需要用户名和密码";
        case TransportFailure::Reset: return "连接被重置";
        case TransportFailure::TooLarge: return "应答过大（超过 16 MB）";
        case TransportFailure::HeadersTooLarge: return "应答头过大";
        case TransportFailure::Other: break;
    }
    return "网络请求失败";
}

HttpResponse http_perform(const HttpRequest& request) {
    global_init_once();
    if (!request.reuse_connection) {
        CurlHandle own(curl_easy_init());
        if (!own) throw HttpTransportError("cannot create an HTTP handle");
        return perform_on(own.get(), request);  // the connection ends with the handle
    }
    KeptConnection kept = connection_pool().take(Route{origin_of(request.url), request.proxy_url, request.ca_file});
    if (kept.handle && kept_connection_usable(kept.handle.get())) {
        // Every option goes back to its default; the open connection stays.
        curl_easy_reset(kept.handle.get());
    } else {
        // None idle on this route, or one the server is closing: a new handle
        // (the old one closes its connection).
        kept.handle.reset(curl_easy_init());
        if (!kept.handle) throw HttpTransportError("cannot create an HTTP handle");
    }
    // A failed exchange drops its handle and whatever connection it had.
    HttpResponse response = perform_on(kept.handle.get(), request);
    connection_pool().give_back(std::move(kept));
    return response;
}

}  // namespace zemrak
