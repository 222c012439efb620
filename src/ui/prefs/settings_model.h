// The settings dialog apart from its window: what each control shows of the
// user settings and client.conf, and what pressing "&Apply" writes back.
//
// The dialog fills a SettingsForm from the settings (settings_form_from),
// lets the user edit it, and on Apply the main window hands it to
// apply_settings_form, which changes the settings record and client.conf and
// says what to send and to show. A page added to the dialog adds its fields
// to SettingsForm, its reading to settings_form_from and its writing to
// apply_settings_form.
#pragma once

#include "config/client_conf.h"
#include "config/user_settings.h"
#include "protocol/json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pellix {

// The "Enter key action:" choice: "send", "place_call", "none".
inline constexpr const char* kEnterKeyChoices[] = {"Send message (default)", "Place call", "Do nothing"};
int enter_key_choice(const std::string& stored);
std::string enter_key_value(int choice);

// The "Escape in main window:" choice: "none", "minimize", "quit".
inline constexpr const char* kEscapeChoices[] = {"Do nothing (recommended)", "Minimize to tray/status menu",
                                                 "Quit app"};
int escape_choice(const std::string& stored);
std::string escape_value(int choice);

// The General tab's check boxes, in the order they are shown: the key, its
// label and its default.
struct SettingsFlag {
    const char* key;
    const char* label;
    bool fallback;
};
// The eight above the two choices.
extern const std::vector<SettingsFlag> kChatBehaviorFlags;
// The one below them.
extern const SettingsFlag kDoubleEscapeFlag;
// On the Administration tab.
extern const SettingsFlag kCrossServerFlag;

// Everything the dialog edits, as its controls hold it.
struct SettingsForm {
    // General
    std::vector<bool> chat_flags;  // kChatBehaviorFlags, in order
    int enter_choice = 0;          // -1: no selection
    int escape_choice = 0;
    bool double_escape = true;
    // Audio
    std::string soundpack;  // the chosen pack name, as shown
    bool set_default_pack = false;
    int sound_volume = 80;
    int call_input_volume = 80;
    int call_output_volume = 80;
    // Administration
    ClientConfAdminValues admin;
    bool restart = false;
    std::string restart_delay = "10";
    std::string edit_window = "300";
    std::string undo_window = "15";
    bool cross_server_messages = true;
};

// The form as the dialog opens: the settings' values (the pack still to be
// picked from the offered list, see initial_sound_pack) and the client.conf
// values read once.
SettingsForm settings_form_from(const UserSettings& settings, const ClientConfAdminValues& admin);

// The stored pack ("default" when missing, "none" when empty) when it is
// offered, else "default".
std::string initial_sound_pack(const UserSettings& settings, const std::vector<std::string>& offered);

// Whether "Set selected pack as default sound pack" is enabled for a pack
// name: neither "none" nor "default" (trimmed, any letter case).
bool can_set_default_pack(const std::string& pack);

// The slider positions, 0 to 100.
int slider_volume(std::int64_t stored);

// "Edit window" and "Undo delete window": whole numbers of at least 0; an
// empty or unreadable text gives 300 and 15.
struct MessagePolicy {
    std::int64_t edit_seconds = 300;
    std::int64_t undo_seconds = 15;
    bool operator==(const MessagePolicy&) const = default;
};
MessagePolicy message_policy(const std::string& edit_text, const std::string& undo_text);

// The restart request: delay 0 when not ticked; else the delay text as a
// whole number (10 when empty or unreadable), at least 1.
struct RestartRequest {
    bool requested = false;
    std::int64_t seconds = 0;
    bool operator==(const RestartRequest&) const = default;
};
RestartRequest restart_requested(bool ticked, const std::string& delay_text);

// Writes the form's server and updater values into client.conf (read
// afresh; other sections and keys kept). The error text, or nullopt.
std::optional<std::string> apply_admin_config(const SettingsForm& form,
                                              const std::filesystem::path& client_conf = kClientConfName);

// What applying the form leads to.
struct SettingsApplied {
    // Why client.conf was not written; nullopt when it was.
    std::optional<std::string> admin_error;
    // `schedule_restart`, to send once the settings are saved.
    std::optional<Json> restart_line;
    // The closing box: "Settings Saved" or "Settings Saved With Warning".
    std::string box_title;
    std::string box_text;
    bool warning = false;
};

// Writes the form into the settings record and the server and updater
// values into client.conf (apply_admin_config). The caller then saves the
// settings, applies what shows at once, sends `restart_line` and shows the
// box. A client.conf that cannot be written is left whole and only changes
// the box.
SettingsApplied apply_settings_form(UserSettings& settings, const SettingsForm& form,
                                    const std::filesystem::path& client_conf = kClientConfName);

}  // namespace pellix
