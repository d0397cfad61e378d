#include "support/http_transport.hpp"

#include "support/proxy_url.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace zemrak {
namespace {

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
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

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

HttpResponse http_perform(const HttpRequest& request) {
    global_init_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw HttpTransportError("cannot create an HTTP handle");
    CURL* h = curl.get();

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
    if (request.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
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
    if (endpoint && endpoint->user) {
        curl_easy_setopt(h, CURLOPT_PROXYUSERNAME, endpoint->user->c_str());
        curl_easy_setopt(h, CURLOPT_PROXYPASSWORD, endpoint->password->c_str());
    }
    curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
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
    if (result != CURLE_OK) {
        std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(result);
        throw HttpTransportError(detail);
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace zemrak
