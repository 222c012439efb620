// The program's one HTTP(S) client (libcurl underneath).
//
// Blocking calls, safe from any thread; run them off the GUI thread unless
// the wait is short and bounded. Certificates and host names are always
// verified for https: the only knob is which CA file to trust.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellix {

struct HttpOptions {
    std::vector<std::pair<std::string, std::string>> headers;
    // Limit for the whole exchange, connection included; zero for none.
    std::chrono::milliseconds timeout{30000};
    // Limit for setting up the connection; zero means `timeout`.
    std::chrono::milliseconds connect_timeout{0};
    // Give up when no byte arrives for this long; zero for no such check.
    // Long downloads use this instead of a total limit.
    std::chrono::seconds stall_timeout{0};
    bool follow_redirects = true;
    long max_redirects = 10;
    // Only https, for the address itself and for every redirect (refused
    // otherwise, before anything is sent over plain http).
    bool https_only = false;
    // PEM file of the CAs to trust instead of the system store (tests, own
    // deployments). Never turns verification off.
    std::string ca_file;
    // Refuse bodies larger than this many bytes; zero for no limit.
    std::uint64_t max_body_bytes = 0;
};

struct HttpResult {
    // True when the server answered (whatever the status).
    bool answered = false;
    long status = 0;
    std::string body;
    // Why the exchange failed: the transport's message, or "HTTP Error
    // {status}" for a download that was refused. Empty when it succeeded.
    std::string error;

    bool ok() const { return answered && status >= 200 && status <= 299; }
};

// Received bytes so far and the announced total (0 when unknown). Return
// false to cancel the transfer.
using HttpProgress = std::function<bool(std::uint64_t received, std::uint64_t total)>;

HttpResult http_get(const std::string& url, const HttpOptions& options = {});

// PUT with `body` as the request body, sent as is. `progress` is called
// while the request runs (with the bytes received); returning false cancels
// it, with the error "cancelled".
HttpResult http_put(const std::string& url, std::string_view body, const HttpOptions& options = {},
                    const HttpProgress& progress = {});

// Streams the response body into `dest` (created or replaced). A status
// outside 200-299 is a failure and `dest` is removed then, as on any other
// failure, so a file left behind is always a whole answer. `body` of the
// result stays empty.
HttpResult http_download(const std::string& url, const std::filesystem::path& dest, const HttpOptions& options = {},
                         const HttpProgress& progress = {});

// "PellixMessenger/{VERSION_TAG}": how the program names itself to web
// servers.
std::string pellix_user_agent();

// Percent-encodes every byte except letters, digits, "_.-~" and the
// characters in `safe`.
std::string percent_encode(std::string_view text, std::string_view safe = "/");

}  // namespace pellix
