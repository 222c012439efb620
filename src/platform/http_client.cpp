/*
 * Runs blocking HTTP requests through a libcurl that is loaded at run time. The public calls
 * choose where the body goes, in memory or to a file, and pass a Sink to perform, which takes a
 * CurlLease, sets up an easy handle and lets curl call back for body, upload and progress. The
 * callbacks leave their reason for stopping in the Sink or ProgressState, and perform turns it
 * into the error text afterwards. The function table and user count are shared by all threads, so
 * curl functions may be called only while a lease is held.
 */
#include "platform/http_client.h"

#include "build_config.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <type_traits>

namespace pellix {
namespace {

// libcurl is loaded for the requests that need it and unloaded when the last
// one has ended: it and the twenty-odd libraries only it pulls in cost start-up
// time and about 4 MB, and most runs make a request or two at sign-in and then
// none for hours. Its types and constants still come from its header.
constexpr const char* kCurlLibrary = "libcurl.so.4";

// Taking each pointer's type from the header's declaration makes the compiler check calls through
// the table like direct ones.
struct CurlApi {
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_global_cleanup) global_cleanup = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

// Filled while at least one CurlLease holds the library; read by requests
// only while they hold one. Guarded by curl_mutex when it changes.
CurlApi curl;
std::mutex curl_mutex;
void* curl_library = nullptr;
// Leases now holding the library: the step from 0 to 1 loads it and the step from 1 to 0 unloads
// it.
int curl_users = 0;

// Keeps libcurl loaded and initialised for one request, on any thread.
// curl_global_init and curl_global_cleanup run under curl_mutex, so they
// never race each other or another request's start.
class CurlLease {
public:
    CurlLease() {
        std::lock_guard lock(curl_mutex);
        // When loading fails the count stays at 0 and held_ stays false, so the destructor does
        // nothing and the next request tries to load again.
        if (curl_users == 0 && !load()) return;
        ++curl_users;
        held_ = true;
    }
    ~CurlLease() {
        if (!held_) return;
        std::lock_guard lock(curl_mutex);
        if (--curl_users == 0) unload();
    }
    CurlLease(const CurlLease&) = delete;
    CurlLease& operator=(const CurlLease&) = delete;

    // Empty when the library is ready, else why it is not.
    const std::string& problem() const { return problem_; }

private:
    // Called with curl_mutex held and no other user. It either leaves the table filled and
    // curl_library set, or clears the table, closes the library and leaves the reason in problem_.
    bool load() {
        void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            problem_ = std::string("HTTP is not available: ") + (why ? why : kCurlLibrary);
            return false;
        }
        bool complete = true;
        // Looks up one function and stores it with the type of its table slot. One missing name
        // clears `complete` for good, while the remaining lookups still run.
        auto resolve = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(library, name));
            complete = complete && fn != nullptr;
        };
        resolve(curl.global_init, "curl_global_init");
        resolve(curl.global_cleanup, "curl_global_cleanup");
        resolve(curl.easy_init, "curl_easy_init");
        resolve(curl.easy_cleanup, "curl_easy_cleanup");
        resolve(curl.easy_setopt, "curl_easy_setopt");
        resolve(curl.easy_getinfo, "curl_easy_getinfo");
        resolve(curl.easy_perform, "curl_easy_perform");
        resolve(curl.easy_strerror, "curl_easy_strerror");
        resolve(curl.slist_append, "curl_slist_append");
        resolve(curl.slist_free_all, "curl_slist_free_all");
        if (!complete) {
            problem_ = std::string("HTTP is not available: ") + kCurlLibrary + " lacks functions this program uses";
        } else if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            problem_ = std::string("HTTP is not available: ") + kCurlLibrary + " could not be initialised";
        } else {
            curl_library = library;
            return true;
        }
        // Shared by both failures above: no pointer into the library may stay in the table once
        // dlclose can unmap it.
        curl = CurlApi{};
        dlclose(library);
        return false;
    }

    static void unload() {
        // The order matters: global_cleanup is itself reached through the table and runs library
        // code, so it comes before the table is cleared and the library closed.
        curl.global_cleanup();
        curl = CurlApi{};
        dlclose(curl_library);
        curl_library = nullptr;
    }

    bool held_ = false;
    std::string problem_;
};

// Both deleters call through the table, so the objects they free must be destroyed before the
// lease that keeps it filled.
struct EasyDeleter {
    void operator()(CURL* c) const { curl.easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl.slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Where the body goes while it arrives.
struct Sink {
    // Set either `memory` or `file`; when both are set, `memory` wins. `received` counts bytes
    // kept, and a `limit` of 0 means none.
    std::string* memory = nullptr;
    std::FILE* file = nullptr;
    std::uint64_t received = 0;
    std::uint64_t limit = 0;
    bool too_large = false;
    bool write_failed = false;
    // For files: only a 2xx answer's body is written, so an error page never
    // lands in the file.
    CURL* easy = nullptr;
};

// curl takes a return value other than the chunk's size as a failure and ends the transfer; the
// flags tell perform which failure it was.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    // The check comes before storing, so the limit is never passed: with a limit of 100 and 90
    // received, a chunk of 20 is refused whole, while one of 10 still fits.
    if (sink->limit != 0 && sink->received + n > sink->limit) {
        sink->too_large = true;
        return 0;  // makes curl stop with a write error
    }
    if (sink->memory) {
        sink->memory->append(data, n);
    } else if (sink->file) {
        long status = 0;
        curl.easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
        // Claiming the chunk as handled lets the exchange finish normally, so the caller gets the
        // status (404, say) instead of a write error.
        if (status < 200 || status > 299) return n;
        if (std::fwrite(data, 1, n, sink->file) != n) {
            sink->write_failed = true;
            return 0;
        }
    }
    sink->received += n;
    return n;
}

// The request body and how much of it curl has taken. The view owns nothing, so the caller's data
// must outlive the transfer.
struct Upload {
    std::string_view data;
    size_t offset = 0;
};

size_t on_upload(char* buffer, size_t size, size_t count, void* user) {
    auto* up = static_cast<Upload*>(user);
    // Copies what fits and advances: 10 bytes with a buffer of 4 go out as 4, 4 and 2. After that
    // n is 0, which curl reads as the end of the body.
    size_t n = std::min(size * count, up->data.size() - up->offset);
    std::copy_n(up->data.data() + up->offset, n, buffer);
    up->offset += n;
    return n;
}

struct ProgressState {
    const HttpProgress* fn = nullptr;
    bool cancelled = false;
};

int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* st = static_cast<ProgressState*>(user);
    if (st->fn && *st->fn) {
        bool go_on = true;
        // An exception must not pass through curl's C frames, so one thrown by the caller's
        // function counts as a request to cancel.
        try {
            go_on = (*st->fn)(static_cast<std::uint64_t>(dlnow), static_cast<std::uint64_t>(dltotal));
        } catch (...) {
            go_on = false;
        }
        if (!go_on) {
            st->cancelled = true;
            // Any value but 0 makes curl abort the transfer.
            return 1;
        }
    }
    return 0;
}

enum class Method { Get, Put };

// Performs one exchange and reports failures in the result's `error`. `answered` is set only when
// curl finished without an error, whatever the status; the body is left in `sink` for the caller
// to take.
HttpResult perform(Method method, const std::string& url, std::string_view put_body, const HttpOptions& opt,
                   Sink& sink, const HttpProgress* progress) {
    HttpResult result;
    CurlLease lease;
    if (!lease.problem().empty()) {
        result.error = lease.problem();
        return result;
    }
    // Declared after the lease and so destroyed before it, while easy_cleanup can still be called.
    Easy easy(curl.easy_init());
    if (!easy) {
        result.error = "could not start an HTTP request";
        return result;
    }
    CURL* c = easy.get();
    // Starts empty, so that a first byte other than NUL later shows that curl wrote a message.
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl.easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl.easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its timeouts, which would not suit requests running on
    // several threads.
    curl.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Plain web requests only: no file://, no other scheme, on the first URL
    // or on any redirect.
    // A libcurl that cannot take one of these options (the scheme lists
    // need 7.85) would follow any redirect or skip a check: the request is
    // refused instead.
    const char* schemes = opt.https_only ? "https" : "http,https";
    // The chain stops at the first option curl refuses, and nothing has been sent by then.
    const bool limited = curl.easy_setopt(c, CURLOPT_PROTOCOLS_STR, schemes) == CURLE_OK &&
                         curl.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, schemes) == CURLE_OK &&
                         curl.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                         curl.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                         (opt.ca_file.empty() || curl.easy_setopt(c, CURLOPT_CAINFO, opt.ca_file.c_str()) == CURLE_OK);
    if (!limited) {
        result.error = std::string("HTTP is not available: ") + kCurlLibrary +
                       " cannot limit requests to verified web addresses (7.85 or newer is needed)";
        return result;
    }
    curl.easy_setopt(c, CURLOPT_FOLLOWLOCATION, opt.follow_redirects ? 1L : 0L);
    curl.easy_setopt(c, CURLOPT_MAXREDIRS, opt.max_redirects);
    curl.easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // whatever curl can decode
    if (opt.timeout.count() > 0) curl.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(opt.timeout.count()));
    // The connect limit falls back to the total one: 0 and 30000 give 30000 ms. With both at 0
    // neither option is set and curl's own connect default applies.
    auto connect_ms = opt.connect_timeout.count() > 0 ? opt.connect_timeout.count() : opt.timeout.count();
    if (connect_ms > 0) curl.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_ms));
    if (opt.stall_timeout.count() > 0) {
        // Together these end a transfer that stays below 1 byte per second for the given number of
        // seconds.
        curl.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(opt.stall_timeout.count()));
    }
    // This lets curl refuse a body by its announced size. The count in on_body also covers answers
    // that announce none, and it sees the bytes after decompression.
    if (opt.max_body_bytes > 0) {
        curl.easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(opt.max_body_bytes));
    }

    // curl does not copy the header list, so it has to live until easy_perform has returned.
    Slist headers;
    for (const auto& [name, value] : opt.headers) {
        // A header that would split into several lines is dropped whole.
        if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
            continue;
        }
        std::string line = name + ": " + value;
        curl_slist* next = curl.slist_append(headers.get(), line.c_str());
        // On failure slist_append returns null and leaves the old list as it was, so only this one
        // header is lost.
        if (!next) continue;
        // Appending to a list returns the same head again. Without release() first, reset(next)
        // would free the list it is about to hold.
        headers.release();
        headers.reset(next);
    }
    Upload upload{put_body, 0};
    if (method == Method::Put) {
        // Without this curl would announce "Expect: 100-continue" and wait.
        curl_slist* next = curl.slist_append(headers.get(), "Expect:");
        if (next) {
            headers.release();
            headers.reset(next);
        }
        curl.easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl.easy_setopt(c, CURLOPT_READFUNCTION, on_upload);
        curl.easy_setopt(c, CURLOPT_READDATA, &upload);
        // The known size lets curl announce the body's length up front.
        curl.easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(put_body.size()));
    }
    if (headers) curl.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    // The sink gets its limit and handle here, before the transfer starts; on_body needs the
    // handle to ask for the status.
    sink.limit = opt.max_body_bytes;
    sink.easy = c;
    curl.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl.easy_setopt(c, CURLOPT_WRITEDATA, &sink);

    ProgressState pstate{progress, false};
    if (progress && *progress) {
        // curl's progress calls are off by default, so a transfer without a progress function
        // skips them.
        curl.easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl.easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl.easy_setopt(c, CURLOPT_XFERINFODATA, &pstate);
    }

    CURLcode rc = curl.easy_perform(c);
    long status = 0;
    // Read after failures too, so `status` can be set in a result that was not answered; it is 0
    // when no response came.
    curl.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    result.status = status;
    if (rc == CURLE_OK) {
        result.answered = true;
        return result;
    }
    // The callbacks' own reasons come first, because curl reports those stops only as a generic
    // abort or write error. Its detailed message is next, and the plain text for the code is the
    // last resort.
    if (pstate.cancelled) {
        result.error = "cancelled";
    } else if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
        result.error = "response too large";
    } else if (sink.write_failed) {
        result.error = "could not write the downloaded file";
    } else if (errbuf[0] != '\0') {
        result.error = errbuf;
    } else {
        result.error = curl.easy_strerror(rc);
    }
    return result;
}

}  // namespace

HttpResult http_get(const std::string& url, const HttpOptions& options) {
    try {
        std::string body;
        Sink sink;
        sink.memory = &body;
        HttpResult r = perform(Method::Get, url, {}, options, sink, nullptr);
        // A body cut short by a failure is dropped, so callers never see part of an answer.
        if (r.answered) r.body = std::move(body);
        return r;
    } catch (const std::exception& e) {
        HttpResult r;
        r.error = e.what();
        return r;
    }
}

HttpResult http_put(const std::string& url, std::string_view body, const HttpOptions& options,
                    const HttpProgress& progress) {
    try {
        std::string answer;
        Sink sink;
        sink.memory = &answer;
        // Progress goes through the same callback as for downloads, so it reports the bytes of the
        // answer, not those of `body`.
        HttpResult r = perform(Method::Put, url, body, options, sink, &progress);
        if (r.answered) r.body = std::move(answer);
        return r;
    } catch (const std::exception& e) {
        HttpResult r;
        r.error = e.what();
        return r;
    }
}

HttpResult http_download(const std::string& url, const std::filesystem::path& dest, const HttpOptions& options,
                         const HttpProgress& progress) {
    HttpResult r;
    std::error_code ec;
    try {
        std::FILE* f = std::fopen(dest.c_str(), "wb");
        if (!f) {
            // This returns before any removal: a path that could not be opened is left as it is.
            r.error = "could not create " + dest.string();
            return r;
        }
        Sink sink;
        sink.file = f;
        r = perform(Method::Get, url, {}, options, sink, &progress);
        // fclose writes out what is still buffered, so a full disk may show up only here; the
        // result therefore counts as an error below even after a complete transfer.
        bool closed_ok = std::fclose(f) == 0;
        // `answered` stays true here, so a caller can tell a refusal by the server, such as "HTTP
        // Error 404", from a failed exchange.
        if (r.answered && !r.ok()) {
            r.error = "HTTP Error " + std::to_string(r.status);
        } else if (r.answered && !closed_ok) {
            r.answered = false;
            r.error = "could not write the downloaded file";
        }
        // Runs after the file is closed and covers every error set above, from the transfer as
        // well as from the status and the close.
        if (!r.error.empty()) std::filesystem::remove(dest, ec);
        return r;
    } catch (const std::exception& e) {
        std::filesystem::remove(dest, ec);
        r = HttpResult{};
        r.error = e.what();
        return r;
    }
}

std::string pellix_user_agent() {
    std::string agent = "PellixMessenger/";
    agent += build::kVersionTag;
    return agent;
}

// Works byte by byte, so a UTF-8 character gives one escape per byte: "é" becomes "%C3%A9" and a
// space "%20". A NUL is escaped even when `safe` contains one.
std::string percent_encode(std::string_view text, std::string_view safe) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char ch : text) {
        bool keep = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                    ch == '.' || ch == '-' || ch == '~' || (ch != 0 && safe.find(static_cast<char>(ch)) != std::string_view::npos);
        if (keep) {
            out += static_cast<char>(ch);
        } else {
            out += '%';
            // `ch` is unsigned, so the shift gives 0 to 15 for bytes above 127 too: 0xC3 yields
            // 'C' and then '3'.
            out += hex[ch >> 4];
            out += hex[ch & 15];
        }
    }
    return out;
}

}  // namespace pellix
