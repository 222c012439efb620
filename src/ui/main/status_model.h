// The user's status: the presets, the custom texts kept per preset and
// globally in the user settings, the composed text that is sent, and the
// texts of the status menu. The window shows the menu and the text dialogs,
// saves the settings and writes the set_status line.
#pragma once

#include "config/user_settings.h"
#include "protocol/json.h"

#include <array>
#include <string>
#include <vector>

namespace pellix {

inline constexpr std::array<const char*, 11> STATUS_PRESETS = {
    "online",      "offline",       "busy",        "away",
    "on the phone", "doing homework", "in the shower", "watching TV",
    "hiding from the parents", "fixing my PC", "battery about to die",
};

// The stored choices, read with their defaults.
std::string status_preset(const UserSettings& settings);
// `status_custom_by_preset`; an empty object when it is not an object.
Json status_custom_by_preset(const UserSettings& settings);
std::string status_global_custom(const UserSettings& settings);

// "{preset} status, {custom}" with the preset's own custom text, else with
// the global one; the bare preset when neither is set.
std::string composed_status_text(const UserSettings& settings, const std::string& preset);

struct StatusMenu {
    std::string current;               // "Currently: {text}" (disabled item)
    std::vector<std::string> presets;  // one per preset; the chosen one ends in " (Selected)"
    std::string set_custom;            // "Set custom text for selected status ({preset})"
    std::string set_global = "Set global custom text";
    std::string clear_custom;          // "Clear custom text for selected status ({preset})"
    std::string clear_global = "Clear global custom text";
};
StatusMenu status_menu(const UserSettings& settings);

// The menu's actions change the settings and return the text to send.
std::string choose_status_preset(UserSettings& settings, const std::string& preset);
// From the text dialog confirmed with OK: a blank text removes the preset's
// own text.
std::string set_preset_custom_text(UserSettings& settings, const std::string& entered);
std::string set_global_custom_text(UserSettings& settings, const std::string& entered);
std::string clear_preset_custom_text(UserSettings& settings);
std::string clear_global_custom_text(UserSettings& settings);

// Remembers the text about to be sent (the setting `status`); the caller
// saves the settings and writes the returned set_status line.
Json record_status_sent(UserSettings& settings, const std::string& text);

// Prompts of the two text dialogs.
std::string custom_text_prompt(const std::string& preset);
inline constexpr const char* GLOBAL_CUSTOM_TEXT_PROMPT =
    "Global custom text (used when selected status has no custom text):";

}  // namespace pellix
