// Which server-governed features the main window shows and lets the user
// open, from the capability map the server reports in `feature_caps`. Until
// the server reports a non-empty map the built-in compatibility table
// applies. No window code here.
#pragma once

#include "protocol/json.h"

#include <optional>
#include <string>

namespace pellix {

// The table in force while the server reports no capabilities.
const Json& LEGACY_SAFE_FEATURE_CAPS();

// The menu items and the admin console button as the capabilities want them.
struct FeatureVisibility {
    bool group_calls_enabled = false;
    std::string group_calls_label;  // "Group Calls" or "Group Calls (Hidden by {reason})"
    bool server_manager_enabled = false;
    bool bot_rules_enabled = false;
    bool group_policy_enabled = false;
    bool admin_console_shown = false;
    bool admin_console_enabled = false;
    bool operator==(const FeatureVisibility&) const = default;
};

class FeatureCaps {
public:
    // The message's `caps`. Anything but a JSON object is ignored (false);
    // an empty object returns to compatibility mode.
    bool set_feature_caps(const Json& caps);

    // The record in force for a feature; an empty object when the server
    // reported capabilities but left this feature out.
    Json _feature(const std::string& feature) const;
    // An empty record does not restrict. Otherwise `enabled` and `can_use`
    // (absent: false); visibility needs `enabled` and `ui_visible` (absent:
    // true). A record that is not an object counts as one with nothing set.
    bool _feature_can_use(const std::string& feature) const;
    bool _feature_ui_visible(const std::string& feature) const;

    bool feature_caps_supported() const { return supported_; }
    const Json& feature_caps() const { return caps_; }

    FeatureVisibility apply_feature_visibility() const;

private:
    Json caps_ = Json::object();
    bool supported_ = false;
};

// The "Feature Disabled" text of a feature's entry points; nullopt for a
// feature without an entry check.
std::optional<std::string> feature_disabled_message(const std::string& feature);

}  // namespace pellix
