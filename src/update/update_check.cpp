/*
 * Decides whether a release newer than the running one exists and collects what is known about it.
 * A check turns the local tag into a key, reads the settings, then asks the feed if one is set; a
 * newer feed tag ends it, otherwise the repositories are asked and their highest tag is compared.
 * Both kinds of request go through one helper that takes only https addresses and JSON objects and
 * throws otherwise. The check catches those errors: a failing source becomes a console line, while
 * a bad local tag or unreadable settings become the result's error.
 */
#include "update/update_check.h"

#include "build_config.h"
#include "config/client_conf.h"
#include "config/values.h"
#include "platform/http_client.h"

#include <iostream>
#include <regex>

namespace pellix {

const char* const VERSION_TAG = build::kVersionTag;

namespace {

// Release data and feeds are small; anything larger is not one.
constexpr std::uint64_t kReleaseDataLimit = 4 * 1024 * 1024;
constexpr std::size_t kLongestTag = 64;

OsKind this_os() {
#if defined(_WIN32)
    return OsKind::Windows;
#elif defined(__APPLE__)
    return OsKind::MacOS;
#else
    return OsKind::Linux;
#endif
}

void say(const UpdateEnvironment& env, const std::string& line) {
    if (env.console) {
        env.console(line);
    } else {
        std::cout << line << std::endl;
    }
}

}  // namespace

std::optional<VersionKey> parse_github_tag(std::string_view tag) {
    // Tags come from the network: a long one is no version, and the pattern
    // matcher never sees it (its recursion grows with the text).
    if (tag.size() > kLongestTag) return std::nullopt;
    static const std::regex pattern(R"(^v(\d{4})-alpha(\d+)(?:\.(\d+))?$)");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(tag.begin(), tag.end(), m, pattern)) return std::nullopt;
    try {
        // Long runs of digits are not a version anyone publishes.
        auto number = [](const auto& sub) { return sub.matched ? std::stoll(sub.str()) : 0LL; };
        // v2025-alpha3.1 becomes {25, 0, 3, 1}. v2025-alpha3 becomes {25, 0, 3, 0}, so it equals
        // v2025-alpha3.0 and sorts before v2025-alpha3.1.
        return VersionKey{number(m[1]) - 2000, 0, number(m[2]), number(m[3])};
    } catch (const std::exception&) {
        // stoll throws when the digits do not fit a long long, and a tag within the length limit
        // still has room for such a run.
        return std::nullopt;
    }
}

UpdateEnvironment default_update_environment() {
    UpdateEnvironment env;
    env.os = this_os();
    env.local_tag = VERSION_TAG;
    env.api_base = build::kUpdateApiBaseUrl;
    env.public_key = build::kUpdatePublicKey;
    env.client_conf = kClientConfName;
    return env;
}

bool is_https_url(std::string_view url) {
    return url.size() > 8 && lower_ascii(url.substr(0, 8)) == "https://";
}

std::string preferred_archive(const UpdateContext& c, OsKind os) {
    std::vector<const std::string*> order;
    if (os == OsKind::MacOS) {
        order = {&c.mac_zip_url, &c.zip_url, &c.win_zip_url};
    } else if (os == OsKind::Windows) {
        order = {&c.win_zip_url, &c.zip_url, &c.mac_zip_url};
    } else {
        // Other systems get only the general archive: a feed that offers just a Windows zip yields
        // an empty string here, whereas macOS would fall back to it.
        order = {&c.zip_url};
    }
    for (const std::string* url : order) {
        if (!url->empty()) return *url;
    }
    return {};
}

std::string release_page_url(const std::string& repo, const std::string& tag) {
    return "https://github.com/" + percent_encode(repo) + "/releases/tag/" + percent_encode(tag, "");
}

namespace {

HttpOptions json_request(const UpdateEnvironment& env, const char* accept) {
    HttpOptions opt;
    opt.headers = {{"Accept", accept}, {"User-Agent", pellix_user_agent()}};
    opt.timeout = env.request_timeout;
    opt.ca_file = env.ca_file;
    opt.https_only = true;
    opt.max_body_bytes = kReleaseDataLimit;
    return opt;
}

// One JSON object from an https address; throws with the reason otherwise.
Json fetch_json_object(const std::string& url, const HttpOptions& opt) {
    if (!is_https_url(url)) throw std::runtime_error("only https addresses are used: " + url);
    HttpResult r = http_get(url, opt);
    if (!r.answered) throw std::runtime_error(r.error);
    if (!r.ok()) throw std::runtime_error("HTTP Error " + std::to_string(r.status));
    std::string why;
    std::optional<Json> doc = parse_json(r.body, &why);
    if (!doc) throw std::runtime_error("invalid JSON: " + why);
    if (!doc->is_object()) throw std::runtime_error("the answer is not a JSON object");
    return *doc;
}

std::string api_url(const UpdateEnvironment& env, const std::string& path) {
    // Trailing slashes are dropped because the path brings its own leading one; a base ending in
    // "/" would otherwise give "//repos".
    std::string base = env.api_base;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + path;
}

}  // namespace

Json fetch_release_json(const UpdateEnvironment& env, const std::string& path) {
    return fetch_json_object(api_url(env, path), json_request(env, "application/vnd.github+json"));
}

UpdateCheckResult run_update_check(const UpdateEnvironment& env) {
    UpdateCheckResult result;
    try {
        std::optional<VersionKey> local = parse_github_tag(env.local_tag);
        // Without a local key nothing can be compared, so the check stops before it reads the
        // settings or uses the network.
        if (!local) {
            result.error = "Unrecognized local version tag: " + env.local_tag;
            return result;
        }
        std::string conf_error;
        std::optional<UpdateSettings> settings = load_update_settings(env.client_conf, &conf_error);
        if (!settings) {
            result.error = conf_error.empty() ? std::string("client.conf could not be read") : conf_error;
            return result;
        }

        if (!settings->feed_url.empty()) {
            try {
                Json feed = fetch_json_object(settings->feed_url, json_request(env, "application/json"));
                std::string tag = json_text(feed, "tag");
                if (tag.empty()) tag = json_text(feed, "tag_name");
                tag = trim_text(tag);
                std::optional<VersionKey> key = parse_github_tag(tag);
                // Only a strictly higher key counts. A feed whose tag is equal, older or not a
                // version prints nothing and falls through to the repositories.
                if (key && *key > *local) {
                    UpdateContext& c = result.context;
                    c.source = "feed";
                    c.feed_url = settings->feed_url;
                    c.tag = tag;
                    c.mac_zip_url = json_text(feed, "mac_zip_url");
                    c.win_zip_url = json_text(feed, "win_zip_url");
                    c.zip_url = json_text(feed, "zip_url");
                    c.installer_url = json_text(feed, "installer_url");
                    if (c.installer_url.empty()) c.installer_url = json_text(feed, "win_installer_url");
                    // Overwrites the general address with this system's choice, so the three
                    // archive members must be read first. On Windows a feed with win_zip_url W and
                    // zip_url Z ends with zip_url W; the signature loop below reads the feed
                    // itself and so still sees Z.
                    c.zip_url = preferred_archive(c, env.os);
                    c.repo = json_text(feed, "repo");
                    // Each address member "X_url" may have its signature in "X_sig".
                    for (const char* name : {"mac_zip", "win_zip", "zip", "installer", "win_installer"}) {
                        std::string url = json_text(feed, (std::string(name) + "_url").c_str());
                        std::string sig = trim_text(json_text(feed, (std::string(name) + "_sig").c_str()));
                        // Keyed by address rather than member name, so the signature of whichever
                        // archive or installer was chosen above can be looked up by its URL. An
                        // address without a signature gets no entry.
                        if (!url.empty() && !sig.empty()) c.feed_signatures.emplace(url, sig);
                    }
                    std::string page = json_text(feed, "html_url");
                    c.release_page = is_https_url(page) ? page
                                                         : release_page_url(c.repo.empty() ? kBuiltInUpdateRepo : c.repo, tag);
                    result.tag = tag;
                    return result;
                }
            } catch (const std::exception& e) {
                say(env, std::string("Update feed check failed: ") + e.what());
            }
        }

        std::optional<VersionKey> best_key;
        std::string best_repo, best_tag, best_page;
        for (const std::string& repo : settings->repos) {
            try {
                Json release = fetch_release_json(env, "/repos/" + percent_encode(repo) + "/releases/latest");
                std::string tag = json_text(release, "tag_name");
                std::optional<VersionKey> key = parse_github_tag(tag);
                if (!key) continue;
                // A tie keeps the repository listed first. The local version is compared only
                // after the loop, once the highest key is known.
                if (!best_key || *key > *best_key) {
                    best_key = key;
                    best_repo = repo;
                    best_tag = tag;
                    best_page = json_text(release, "html_url");
                }
            } catch (const std::exception& e) {
                // Caught inside the loop, so one failing repository does not keep the others from
                // being asked.
                say(env, "Update check failed for " + repo + ": " + e.what());
            }
        }
        // When this does not hold, neither tag nor error is set. That covers an up-to-date program
        // and also the case where every repository failed.
        if (best_key && *best_key > *local) {
            result.context.source = "repo";
            result.context.repo = best_repo;
            result.context.tag = best_tag;
            result.context.release_page = is_https_url(best_page) ? best_page : release_page_url(best_repo, best_tag);
            result.tag = best_tag;
        }
    } catch (const std::exception& e) {
        // Starts again from an empty result, so that an error never travels with a tag or a
        // half-filled context.
        result = UpdateCheckResult{};
        result.error = e.what();
    }
    return result;
}

}  // namespace pellix
