// What the main window does with a received chat message, without the
// windows: whether a chat window is made and shown, how the unread count
// moves, which alerts sound, and what is read aloud.
#pragma once

#include "config/user_settings.h"

#include <optional>
#include <string>
#include <string_view>

namespace pellix {

// At most this many chat windows are on screen before a received message
// pops one up; past it, a conversation waits in the contact list as unread.
inline constexpr int kMaxShownChatWindows = 5;

// Where the sender's chat window stands when a message arrives.
struct IncomingWindowState {
    bool exists = false;     // the sender has a chat window
    bool shown = false;      // ... and it is on screen
    int shown_windows = 0;   // chat windows on screen, this one included
};

// Before the line is added: the sender's chat window. A conversation whose
// window is not shown needs no window: its lines wait in its history until
// the user opens it, so a flood of senders costs no windows.
struct IncomingWindowPlan {
    bool create = false;      // no window yet, and it pops up: make it now
    bool is_contact = true;   // for a new conversation: the sender is a contact
    bool logging = false;     // for a new conversation: the logging rule for the sender
    bool show = false;        // incoming_popup_on_message, within kMaxShownChatWindows
};
IncomingWindowPlan plan_incoming_window(const UserSettings& settings, std::string_view sender,
                                        const IncomingWindowState& window, bool sender_is_contact);

struct AlertNotification {
    std::string title;
    std::string text;
    int timeout_seconds = 0;
    bool operator==(const AlertNotification&) const = default;
};

// The "New message" notification of a message from `sender`.
AlertNotification incoming_notification(std::string_view sender);

// After the line is added. `chat_in_focus`: the chat window is shown and is
// the application's active window.
struct IncomingAlerts {
    enum class Unread { Raise, Clear } unread = Unread::Clear;
    std::optional<std::string> sound;               // "receive.wav"
    std::optional<AlertNotification> notification;  // "New message"
};
IncomingAlerts incoming_alerts(const UserSettings& settings, std::string_view sender, bool chat_in_focus);

// Whether a received line may be read aloud at all: not when its own bot
// audio played, and never the signed-in user's own lines or System lines.
bool incoming_line_speakable(std::string_view sender, std::string_view user, bool bot_audio_played);

// Reading received messages aloud: once per received message, after its
// bot audio, and only when there was none. "{sender} says {text}" when
// `read_messages_aloud` is on, whether the chat is in focus or not; never
// for the signed-in user's own lines or System lines.
std::optional<std::string> read_aloud_text(const UserSettings& settings, std::string_view sender,
                                           std::string_view user, std::string_view text, bool bot_audio_played);

}  // namespace pellix
