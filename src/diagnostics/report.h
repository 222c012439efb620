// Diagnostic reports: a JSON document with the version, user, server,
// system and the end of the event log, uploaded with one HTTP PUT.
#pragma once

#include "protocol/json.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pellix {

// What a report needs from the user settings.
struct ReportSettings {
    // The setting `log_submit_url`; nothing when the setting is absent (the
    // built-in default is used then).
    std::optional<std::string> log_submit_url;
    std::string username;
    // The name of the first configured server entry after normalising, or
    // the active server's name when there is no entry.
    std::string server;
};

// Seams for the tests; the defaults are the program's own.
struct ReportEnvironment {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<std::string()> random_hex;  // 32 hex digits of a new UUID
    std::optional<std::filesystem::path> log_path;
    std::string ca_file;  // trusted CAs for https; empty for the system store
    // Asked while the upload runs; true stops it (the result is then the
    // error "cancelled").
    std::function<bool()> cancelled;
};

struct SubmitResult {
    bool ok = false;
    std::string error;  // empty on success
};

inline constexpr const char* kLogSubmitNotConfigured = "Log submit URL is not configured.";
inline constexpr std::chrono::seconds kLogSubmitTimeLimit{12};

// The base URL: the setting (or the built-in default when absent), trimmed,
// without trailing slashes.
std::string log_submit_base_url(const std::optional<std::string>& setting);

// "log-YYYYMMDDTHHMMSSZ-{first 8 of hex}.json" in UTC.
std::string report_file_name(std::chrono::system_clock::time_point when, std::string_view uuid_hex);

// One line: system name, release and machine type.
std::string platform_description();

Json build_report(std::string_view reason, const ReportSettings& settings, std::chrono::system_clock::time_point when,
                  const std::string& log_tail);

// Uploads a report. Blocks for at most the time limit plus the connection
// set-up; never throws. A redirect is not followed: the report goes to the
// configured address or nowhere, and a 3xx answer is a failure like any
// other status outside 200-299.
SubmitResult submit_logs(const ReportSettings& settings, std::string_view reason = "manual",
                         const ReportEnvironment& env = {});

}  // namespace pellix
