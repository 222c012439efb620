// The chat window's keyboard and typing notices, without the window: what
// each key does, the double Escape that guards against closing a chat by
// accident, and when `typing` notices go to the other party. The window maps
// its events onto these, runs the actions and writes the returned messages.
#pragma once

#include "protocol/json.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace pellix {

// ---- Enter ----

struct EnterModifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    // The macOS Command key. On Windows and Linux the Command modifier is the
    // Control key, so the window reports it as `ctrl` there.
    bool command = false;
};

enum class EnterResult { Send, PlaceCall, SendFile, InsertLineBreak, Nothing };

// The setting `enter_key_action` for Enter alone: "place_call" places a
// call, "none" does nothing, "send" and anything else sends.
EnterResult enter_key_setting_action(std::string_view enter_key_action);

// Return or keypad Enter in the message box:
//   Ctrl+Shift          place a call
//   Ctrl (no Shift)     send a file
//   Command, Alt, Shift (no Ctrl)   line break at the caret
//   alone               the setting's action
EnterResult chat_enter_action(EnterModifiers mods, std::string_view enter_key_action);

// One Enter press acts once although both the message box's key handler and
// its own Enter event see it.
class EnterPressGuard {
public:
    // The message box's key handler saw Enter (the window hook let it pass).
    EnterResult on_key(EnterModifiers mods, std::string_view enter_key_action) {
        swallow_next_ = true;
        return chat_enter_action(mods, enter_key_action);
    }
    // The text box's Enter event: ignored once after on_key.
    EnterResult on_text_enter(std::string_view enter_key_action) {
        if (swallow_next_) {
            swallow_next_ = false;
            return EnterResult::Nothing;
        }
        return enter_key_setting_action(enter_key_action);
    }

private:
    bool swallow_next_ = false;
};

// ---- the window's key hook ----

enum class ChatKey {
    F1,
    Return,            // also the keypad's Enter
    CtrlL,
    SettingsShortcut,  // Command+comma on macOS, Ctrl+comma elsewhere
    CloseShortcut,     // Command+W on macOS, Ctrl+W elsewhere
    Escape,
    Other,
};

enum class ChatFocus { MessageBox, HistoryList, Button, Elsewhere };

enum class ChatKeyAction {
    PassOn,         // the key goes on to the focused control unchanged
    Consume,        // nothing happens
    Help,           // help for the context "chat"
    EnterTable,     // chat_enter_action with the key's modifiers
    OpenLinks,      // of the selected history line
    PlaceCall,
    OpenSettings,   // posted to the main window
    Close,          // allowed once: set the allow-close-once flag and request the close
    EscapeRule,     // DoubleEscape decides
    PressButton,    // the focused button's click runs
};

// Every key pressed anywhere in the chat window reaches this first.
// `history_selection`: a history line is selected (matters for Return on the
// history list only).
ChatKeyAction chat_key_action(ChatKey key, ChatFocus focus, bool history_selection = false);

// ---- double Escape ----

class DoubleEscape {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kWindow{1200};
    static constexpr const char* kHint = "Press Escape again to dismiss this chat window.";

    enum class Outcome { Close, ShowHint };

    // With `double_escape_to_close_chat` off every Escape closes. Otherwise
    // an Escape within 1.2 s of the last single one closes (and disarms);
    // any other shows the hint and arms.
    Outcome on_escape(bool double_escape_to_close_chat, TimePoint now);

private:
    std::optional<TimePoint> armed_at_;
};

// ---- typing notices sent ----

class TypingNotifier {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    static constexpr std::chrono::milliseconds kIdle{1500};

    // `remote_chat`: a cross-server directory chat, which never sends notices.
    TypingNotifier(std::string contact, bool remote_chat) : contact_(std::move(contact)), remote_(remote_chat) {}

    struct Update {
        std::optional<Json> notice;  // msg::typing to write
        bool restart_timer = false;  // (re)start the one-shot idle timer of kIdle
    };

    // Every change of the message box's text, typed or set by the program.
    // A `typing` true notice returned here counts as written; when writing
    // it fails, call typing_notice_failed() so the next change tries again.
    Update on_text_changed(std::string_view text, bool typing_indicators, TimePoint now);
    void typing_notice_failed() { sent_ = false; }

    // The idle timer fired. Stale timers (before the last change's deadline)
    // do nothing.
    std::optional<Json> on_timer(TimePoint now);

    // On send and on close: the `typing` false notice when true was sent
    // (a failed write of it is simply ignored).
    std::optional<Json> stop_typing();

    bool sent_typing() const { return sent_; }

private:
    std::string contact_;
    bool remote_;
    bool sent_ = false;
    std::optional<TimePoint> deadline_;
};

// ---- typing notices received ----

struct TypingShown {
    std::string label;                // the typing label's new text
    std::optional<std::string> speak;  // said aloud
};

// How a received notice from `user` shows: with indicators off the label is
// cleared only; else "{user} is typing..." or empty, announced as
// "{user} started typing" / "{user} stopped typing" when `announce_typing`.
TypingShown typing_shown(std::string_view user, bool typing, bool typing_indicators, bool announce_typing);

}  // namespace pellix
