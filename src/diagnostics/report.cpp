/*
 * Builds a diagnostic report and uploads it. submit_logs works out the base URL, then takes one
 * time and one hex id for the whole run: the time goes into both the JSON document and the file
 * name, so the two agree. The helpers keep no state between calls. Failures on the way become text
 * in the SubmitResult, with ok left false.
 */
#include "diagnostics/report.h"

#include "config/values.h"
#include "build_config.h"
#include "config/paths.h"
#include "diagnostics/event_log.h"
#include "platform/http_client.h"
#include "platform/random_id.h"

#include <sys/utsname.h>

#include <ctime>

namespace pellix {
// A setting that is present but empty replaces the default and gives an empty base, which
// submit_logs reports as not configured. "a/b//" becomes "a/b", so joining with one "/" never
// doubles it.
std::string log_submit_base_url(const std::optional<std::string>& setting) {
    std::string base = trim_text(setting ? *setting : std::string(build::kLogSubmitBaseUrl));
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

// 7:08:09 UTC on 5 March 2024 with an id starting 0123456789 gives
// log-20240305T070809Z-01234567.json; fractions of a second are lost.
std::string report_file_name(std::chrono::system_clock::time_point when, std::string_view uuid_hex) {
    std::time_t tt = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    return "log-" + std::string(stamp) + "-" + std::string(uuid_hex.substr(0, 8)) + ".json";
}

std::string platform_description() {
    struct utsname u {};
    if (::uname(&u) != 0) return "unknown";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

Json build_report(std::string_view reason, const ReportSettings& settings, std::chrono::system_clock::time_point when,
                  const std::string& log_tail) {
    Json doc = Json::object();
    doc["app"] = "Pellix Messenger";
    doc["version"] = build::kVersionTag;
    doc["reason"] = std::string(reason);
    doc["timestamp"] = format_log_timestamp(when);
    doc["username"] = settings.username;
    doc["server"] = settings.server;
    doc["platform"] = platform_description();
    doc["log_tail"] = log_tail;
    return doc;
}

SubmitResult submit_logs(const ReportSettings& settings, std::string_view reason, const ReportEnvironment& env) {
    SubmitResult result;
    try {
        std::string base = log_submit_base_url(settings.log_submit_url);
        // Checked before anything else, so without an address the log is not even read.
        if (base.empty()) {
            result.error = kLogSubmitNotConfigured;
            return result;
        }
        auto when = env.now ? env.now() : std::chrono::system_clock::now();
        std::string hex = env.random_hex ? env.random_hex() : random_uuid4_hex();
        std::filesystem::path log_path = env.log_path ? *env.log_path : app_paths().log_path();
        Json doc = build_report(reason, settings, when, read_log_tail(log_path));
        std::string url = base + "/" + percent_encode(report_file_name(when, hex));

        HttpOptions opt;
        opt.headers = {{"Content-Type", "application/json"},
                       {"User-Agent", pellix_user_agent()},
                       {"X-Pellix-Client", "desktop"}};
        opt.timeout = kLogSubmitTimeLimit;
        opt.ca_file = env.ca_file;
        opt.follow_redirects = false;
        HttpProgress go_on;
        // The progress hook answers whether to go on, the opposite of env.cancelled, hence the
        // negation.
        if (env.cancelled) go_on = [&env](std::uint64_t, std::uint64_t) { return !env.cancelled(); };
        HttpResult r = http_put(url, dump_json(doc), opt, go_on);
        // Without an answer there is no status to show, so the client's own error text is passed
        // on.
        if (!r.answered) {
            result.error = r.error;
        } else if (!r.ok()) {
            result.error = "Server returned status " + std::to_string(r.status);
        } else {
            result.ok = true;
        }
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

}  // namespace pellix
