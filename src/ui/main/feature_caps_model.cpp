/*
 * Answers whether a feature may be used and shown, from the last capability map the server sent or
 * from a built-in table while that map is empty. Each question goes through _feature, which picks
 * the table in force and returns one record; the two predicates read that record, and
 * apply_feature_visibility combines them into menu and button states. caps_ and supported_ must
 * change together, as set_feature_caps does, because supported_ decides which table is read.
 */
#include "ui/main/feature_caps_model.h"

#include "protocol/message_readers.h"

namespace pellix {
namespace {

Json capability(bool on, const char* scope) {
    return Json{{"enabled", on}, {"ui_visible", on}, {"scope", scope}, {"can_use", on}};
}

bool is_empty_record(const Json& record) { return record.is_null() || (record.is_object() && record.empty()); }

}  // namespace

const Json& LEGACY_SAFE_FEATURE_CAPS() {
    // Built once, on first use. admin_console and server_manager are the entries that are on, so a
    // server that reports nothing still offers both.
    static const Json caps = {
        {"bots", capability(false, "all")},          {"bot_rules", capability(false, "admin")},
        {"group_chat", capability(false, "all")},    {"group_call", capability(false, "all")},
        {"group_policy", capability(false, "admin")}, {"admin_console", capability(true, "admin")},
        {"server_manager", capability(true, "all")},
    };
    return caps;
}

bool FeatureCaps::set_feature_caps(const Json& caps) {
    if (!caps.is_object()) return false;
    caps_ = caps;
    supported_ = !caps.empty();
    return true;
}

Json FeatureCaps::_feature(const std::string& feature) const {
    const Json& table = supported_ ? caps_ : LEGACY_SAFE_FEATURE_CAPS();
    auto it = table.find(feature);
    if (it != table.end()) return *it;
    // The answer for an unlisted feature depends on the mode: with a reported map it is an empty
    // record, which does not restrict, and in compatibility mode it is a record with its flags
    // off.
    return supported_ ? Json::object() : capability(false, "all");
}

bool FeatureCaps::_feature_can_use(const std::string& feature) const {
    Json record = _feature(feature);
    if (is_empty_record(record)) return true;
    Capability c = read_capability(record);
    return c.enabled && c.can_use;
}

bool FeatureCaps::_feature_ui_visible(const std::string& feature) const {
    Json record = _feature(feature);
    if (is_empty_record(record)) return true;
    if (!record.is_object()) return false;
    Capability c = read_capability(record);
    return c.enabled && c.ui_visible;
}

FeatureVisibility FeatureCaps::apply_feature_visibility() const {
    FeatureVisibility v;
    v.group_calls_enabled = _feature_can_use("group_call");
    v.group_calls_label = _feature_ui_visible("group_call")
                              ? "Group Calls"
                              : std::string("Group Calls (Hidden by ") +
                                    (supported_ ? "server policy" : "server compatibility mode") + ")";
    auto usable_and_shown = [&](const char* f) { return _feature_can_use(f) && _feature_ui_visible(f); };
    v.server_manager_enabled = usable_and_shown("server_manager");
    v.bot_rules_enabled = usable_and_shown("bot_rules");
    v.group_policy_enabled = usable_and_shown("group_policy");
    v.admin_console_shown = _feature_ui_visible("admin_console");
    // A console that may be used but is not visible comes out disabled as well, so the enabled
    // state never exceeds the shown one.
    v.admin_console_enabled = v.admin_console_shown && _feature_can_use("admin_console");
    return v;
}

std::optional<std::string> feature_disabled_message(const std::string& feature) {
    if (feature == "server_manager") return "Server Manager is disabled for your account on this server.";
    if (feature == "bot_rules") return "Bot rules are disabled for your account on this server.";
    if (feature == "group_policy") return "Group policy management is disabled for your account on this server.";
    if (feature == "group_call") return "Group calls are disabled for your account on this server.";
    if (feature == "admin_console") return "Admin console is disabled for your account on this server.";
    return std::nullopt;
}

}  // namespace pellix
