/*
 * Keeps the user's status choices in the settings and composes the status text from them. The
 * functions that change a choice write it first and compose afterwards, so the text they return
 * already reflects the change. None of them sends anything: the caller passes the text to
 * record_status_sent, which stores it and builds the message.
 */
#include "ui/main/status_model.h"

#include "config/values.h"
#include "protocol/messages.h"

namespace pellix {
namespace {

constexpr const char* kPresetKey = "status_preset";
constexpr const char* kByPresetKey = "status_custom_by_preset";
constexpr const char* kGlobalKey = "status_global_custom";

// Null counts as no text, where dump() would give the word "null"; a number such as 5 becomes "5".
std::string text_value(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return value.dump();
}

}  // namespace

std::string status_preset(const UserSettings& settings) { return settings.text(kPresetKey, "online"); }

// Returns a copy, so a changed object must be set back into the settings. The empty object lets
// callers search, index and erase without checking the type.
Json status_custom_by_preset(const UserSettings& settings) {
    auto it = settings.data().find(kByPresetKey);
    if (it == settings.data().end() || !it->is_object()) return Json::object();
    return *it;
}

std::string status_global_custom(const UserSettings& settings) {
    auto it = settings.data().find(kGlobalKey);
    return it == settings.data().end() ? std::string() : trim_text(text_value(*it));
}

std::string composed_status_text(const UserSettings& settings, const std::string& preset) {
    Json by_preset = status_custom_by_preset(settings);
    auto it = by_preset.find(preset);
    // Trimming makes a text of spaces count as unset. With "in a call" stored for "busy" the
    // result is "busy status, in a call"; with only spaces stored, the global text is tried next.
    std::string own = it == by_preset.end() ? std::string() : trim_text(text_value(*it));
    if (!own.empty()) return preset + " status, " + own;
    std::string global = status_global_custom(settings);
    if (!global.empty()) return preset + " status, " + global;
    return preset;
}

StatusMenu status_menu(const UserSettings& settings) {
    std::string preset = status_preset(settings);
    StatusMenu m;
    m.current = "Currently: " + composed_status_text(settings, preset);
    // Compares contents, since preset is a std::string. A stored preset outside the list marks no
    // item, yet still appears in the other texts.
    for (const char* p : STATUS_PRESETS) m.presets.push_back(p == preset ? std::string(p) + " (Selected)" : p);
    m.set_custom = "Set custom text for selected status (" + preset + ")";
    m.clear_custom = "Clear custom text for selected status (" + preset + ")";
    return m;
}

// The preset is stored without a check against STATUS_PRESETS. Custom texts stay as they are, so
// one set earlier for this preset returns with it.
std::string choose_status_preset(UserSettings& settings, const std::string& preset) {
    settings.set(kPresetKey, preset);
    return composed_status_text(settings, preset);
}

std::string set_preset_custom_text(UserSettings& settings, const std::string& entered) {
    std::string preset = status_preset(settings);
    // The whole object is read, changed in one member and written back, which keeps the other
    // presets' texts.
    Json by_preset = status_custom_by_preset(settings);
    std::string text = trim_text(entered);
    if (text.empty()) {
        by_preset.erase(preset);
    } else {
        by_preset[preset] = text;
    }
    settings.set(kByPresetKey, std::move(by_preset));
    return composed_status_text(settings, preset);
}

// The returned text stays the same while the selected preset has its own text, because that one
// takes precedence.
std::string set_global_custom_text(UserSettings& settings, const std::string& entered) {
    settings.set(kGlobalKey, trim_text(entered));
    return composed_status_text(settings, status_preset(settings));
}

std::string clear_preset_custom_text(UserSettings& settings) {
    std::string preset = status_preset(settings);
    Json by_preset = status_custom_by_preset(settings);
    // Erasing a preset that has no text does nothing; the composed text then falls back to the
    // global one.
    by_preset.erase(preset);
    settings.set(kByPresetKey, std::move(by_preset));
    return composed_status_text(settings, preset);
}

// The selected preset's own text is untouched and can still appear in the result.
std::string clear_global_custom_text(UserSettings& settings) {
    settings.set(kGlobalKey, "");
    return composed_status_text(settings, status_preset(settings));
}

// The setting and the message take the same string, so what is remembered matches what is sent.
Json record_status_sent(UserSettings& settings, const std::string& text) {
    settings.set("status", text);
    return msg::set_status(text);
}

std::string custom_text_prompt(const std::string& preset) {
    return "Custom text for '" + preset + "' (leave blank to clear):";
}

}  // namespace pellix
