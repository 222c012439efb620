/*
 * Translates between stored settings and the plain values the dialog's controls show, without
 * touching a control. settings_form_from() fills a form from the settings, and
 * apply_settings_form() writes an edited form back, then the admin values to the client
 * configuration, and returns the message to show and the restart line, if one was asked for. The
 * small converters come in pairs, one for each direction, and turn unexpected stored or typed
 * values into usable ones, so neither main function rejects its input.
 */
#include "ui/prefs/settings_model.h"

#include "config/values.h"
#include "protocol/messages.h"

#include <algorithm>

namespace pellix {

// The order here is the order of the check boxes and of SettingsForm::chat_flags, which are
// matched by index. The last value of an entry applies when the key is not stored.
const std::vector<SettingsFlag> kChatBehaviorFlags = {
    {"auto_open_received_files", "Auto-open received files after save", true},
    {"read_messages_aloud", "Read incoming chat messages aloud", false},
    {"save_chat_history_default", "Save chat history by default", false},
    {"show_main_action_buttons", "Show action buttons in main window", true},
    {"typing_indicators", "Show typing indicators", true},
    {"announce_typing", "Announce typing start/stop", true},
    {"incoming_popup_on_message", "Open chat windows automatically on incoming messages (legacy behavior)", false},
    {"incoming_alert_on_message", "Play sound/notification on incoming messages", false},
};
const SettingsFlag kDoubleEscapeFlag = {"double_escape_to_close_chat", "Require double Escape to dismiss chat windows",
                                        true};
const SettingsFlag kCrossServerFlag = {"allow_cross_server_directory_message",
                                       "Allow direct messaging from Directory to users on other configured servers",
                                       true};

// Unknown text counts as 2, so a stored "foo" is shown as the third choice and saved as "none" on
// the next apply.
int enter_key_choice(const std::string& stored) {
    if (stored.empty() || stored == "send") return 0;
    if (stored == "place_call") return 1;
    return 2;
}

// Numbers outside 0 to 2, such as the -1 of a list with nothing selected, give "send".
std::string enter_key_value(int choice) {
    if (choice == 1) return "place_call";
    if (choice == 2) return "none";
    return "send";
}

// Here the third choice stands for "quit", and it also takes in unknown text.
int escape_choice(const std::string& stored) {
    if (stored.empty() || stored == "none") return 0;
    if (stored == "minimize") return 1;
    return 2;
}

std::string escape_value(int choice) {
    if (choice == 0) return "none";
    if (choice == 1) return "minimize";
    return "quit";
}

// Clamps before narrowing to int, so a huge stored number ends at 100 instead of wrapping:
// 5000000000 gives 100, -3 gives 0.
int slider_volume(std::int64_t stored) { return static_cast<int>(std::clamp<std::int64_t>(stored, 0, 100)); }

namespace {

// A stored setting that may be a number or a text, shown as text.
std::string number_text(const UserSettings& settings, const char* key, std::int64_t fallback) {
    if (!settings.has(key)) return std::to_string(fallback);
    // A stored text is returned unchanged even if it is no number; window_seconds() sorts that out
    // on apply. A value that is neither a text nor accepted by json_to_int() shows the fallback.
    const Json& value = settings.data()[key];
    if (value.is_string()) return value.get<std::string>();
    if (auto n = json_to_int(value)) return std::to_string(*n);
    return std::to_string(fallback);
}

std::int64_t window_seconds(const std::string& text, std::int64_t fallback) {
    // With a fallback of 300, blank or unreadable text gives 300. A typed "0" stays 0, and a
    // negative result is raised to 0.
    std::string trimmed = trim_text(text);
    auto n = parse_whole_number(trimmed.empty() ? std::to_string(fallback) : trimmed);
    return std::max<std::int64_t>(0, n.value_or(fallback));
}

}  // namespace

// The restart tick and its delay are not read from the settings; they keep the initial values of
// SettingsForm.
SettingsForm settings_form_from(const UserSettings& settings, const ClientConfAdminValues& admin) {
    SettingsForm form;
    for (const SettingsFlag& f : kChatBehaviorFlags) form.chat_flags.push_back(settings.flag(f.key, f.fallback));
    form.enter_choice = enter_key_choice(settings.text("enter_key_action", "send"));
    form.escape_choice = escape_choice(settings.text("escape_main_action", "none"));
    form.double_escape = settings.flag(kDoubleEscapeFlag.key, kDoubleEscapeFlag.fallback);
    form.soundpack = settings.text("soundpack", "default");
    form.sound_volume = slider_volume(settings.integer("sound_volume", 80));
    form.call_input_volume = slider_volume(settings.integer("call_input_volume", 80));
    form.call_output_volume = slider_volume(settings.integer("call_output_volume", 80));
    form.admin = admin;
    form.edit_window = number_text(settings, "message_edit_window_seconds", 300);
    form.undo_window = number_text(settings, "message_undo_window_seconds", 15);
    form.cross_server_messages = settings.flag(kCrossServerFlag.key, kCrossServerFlag.fallback);
    return form;
}

std::string initial_sound_pack(const UserSettings& settings, const std::vector<std::string>& offered) {
    // A missing key means "default", an empty text "none". Whichever results must be among the
    // offered packs, or "default" is returned.
    std::string stored = settings.has("soundpack") ? settings.text("soundpack") : "default";
    if (stored.empty()) stored = "none";
    return std::find(offered.begin(), offered.end(), stored) != offered.end() ? stored : "default";
}

bool can_set_default_pack(const std::string& pack) {
    // Case and outer spaces do not matter, so " Default " is refused as well.
    std::string name = lower_ascii(trim_text(pack));
    return name != "none" && name != "default";
}

MessagePolicy message_policy(const std::string& edit_text, const std::string& undo_text) {
    return {window_seconds(edit_text, 300), window_seconds(undo_text, 15)};
}

RestartRequest restart_requested(bool ticked, const std::string& delay_text) {
    if (!ticked) return {};
    std::string trimmed = trim_text(delay_text);
    // Blank or unreadable text means 10 seconds, and the result is at least 1: "0" gives 1.
    std::int64_t seconds = parse_whole_number(trimmed.empty() ? "10" : trimmed).value_or(10);
    return {true, std::max<std::int64_t>(1, seconds)};
}

std::optional<std::string> apply_admin_config(const SettingsForm& form, const std::filesystem::path& client_conf) {
    return write_client_conf_admin_values(form.admin, client_conf);
}

SettingsApplied apply_settings_form(UserSettings& settings, const SettingsForm& form,
                                    const std::filesystem::path& client_conf) {
    settings.set("soundpack", form.soundpack);
    // The tick can outlive a change of pack, so the name is tested here too; "none" and "default"
    // never become the stored default pack.
    if (form.set_default_pack && form.soundpack != "default" && form.soundpack != "none") {
        settings.set("default_soundpack", form.soundpack);
    }
    settings.set("sound_volume", slider_volume(form.sound_volume));
    settings.set("call_input_volume", slider_volume(form.call_input_volume));
    settings.set("call_output_volume", slider_volume(form.call_output_volume));
    for (std::size_t i = 0; i < kChatBehaviorFlags.size(); ++i) {
        // A form with fewer flags than the table stores the fallback for the rest rather than
        // reading past the end.
        bool on = i < form.chat_flags.size() ? form.chat_flags[i] : kChatBehaviorFlags[i].fallback;
        settings.set(kChatBehaviorFlags[i].key, on);
    }
    settings.set("enter_key_action", enter_key_value(form.enter_choice));
    settings.set("escape_main_action", escape_value(form.escape_choice));
    settings.set(kDoubleEscapeFlag.key, form.double_escape);
    // The dialog's message_policy() uses the same function, so the seconds stored here equal those
    // it reports.
    MessagePolicy policy = message_policy(form.edit_window, form.undo_window);
    settings.set("message_edit_window_seconds", policy.edit_seconds);
    settings.set("message_undo_window_seconds", policy.undo_seconds);
    settings.set(kCrossServerFlag.key, form.cross_server_messages);

    SettingsApplied applied;
    // Comes after the user settings are set, so a failed write does not hold them back; it only
    // turns the message into a warning.
    applied.admin_error = apply_admin_config(form, client_conf);
    if (RestartRequest restart = restart_requested(form.restart, form.restart_delay); restart.requested) {
        applied.restart_line = msg::schedule_restart(restart.seconds);
    }
    if (applied.admin_error) {
        applied.warning = true;
        applied.box_title = "Settings Saved With Warning";
        applied.box_text = "Settings saved, but admin config could not be written:\n" + *applied.admin_error;
    } else {
        applied.box_title = "Settings Saved";
        applied.box_text = "Settings have been applied.";
    }
    return applied;
}

}  // namespace pellix
