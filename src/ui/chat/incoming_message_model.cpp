/*
 * Works out the reaction to a received message as plain values, which the caller then carries out.
 * The window plan comes before the line is added and the alerts after it, while speech is decided
 * separately and ignores focus. Nothing is kept between calls.
 */
#include "ui/chat/incoming_message_model.h"

#include "ui/chat/chat_history_file.h"
#include "ui/chat/chat_history_model.h"
#include "ui/shown_text.h"

namespace pellix {

IncomingWindowPlan plan_incoming_window(const UserSettings& settings, std::string_view sender,
                                        const IncomingWindowState& window, bool sender_is_contact) {
    IncomingWindowPlan plan;
    // A window already on screen passes whatever the count. A hidden or new one needs a free
    // place: with 4 shown it becomes the fifth, with 5 it stays away.
    plan.show = settings.flag("incoming_popup_on_message", false) &&
                (window.shown || window.shown_windows < kMaxShownChatWindows);
    // For an existing window, is_contact and logging keep their defaults and say nothing about the
    // sender.
    if (!window.exists) {
        plan.create = plan.show;
        plan.is_contact = sender_is_contact;
        plan.logging = is_chat_logging_enabled(settings, sender);
    }
    return plan;
}

AlertNotification incoming_notification(std::string_view sender) {
    return AlertNotification{"New message", shown_inline(sender) + " has a new message.", 5};
}

IncomingAlerts incoming_alerts(const UserSettings& settings, std::string_view sender, bool chat_in_focus) {
    IncomingAlerts alerts;
    // The untouched defaults mean Unread::Clear with no sound and no notification.
    if (chat_in_focus) return alerts;
    alerts.unread = IncomingAlerts::Unread::Raise;
    if (settings.flag("incoming_alert_on_message", false)) {
        alerts.sound = "receive.wav";
        alerts.notification = incoming_notification(sender);
    }
    return alerts;
}

bool incoming_line_speakable(std::string_view sender, std::string_view user, bool bot_audio_played) {
    return !bot_audio_played && sender != user && sender != kSystemSender;
}

std::optional<std::string> read_aloud_text(const UserSettings& settings, std::string_view sender,
                                           std::string_view user, std::string_view text, bool bot_audio_played) {
    if (!settings.flag("read_messages_aloud", false)) return std::nullopt;
    if (!incoming_line_speakable(sender, user, bot_audio_played)) return std::nullopt;
    return std::string(sender) + " says " + std::string(text);
}

}  // namespace pellix
