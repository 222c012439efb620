/*
 * Decides what keys and typing events in a chat window mean, and leaves carrying it out to the
 * caller. chat_key_action sorts a key first; its EnterTable result leads on to chat_enter_action,
 * and EscapeRule to DoubleEscape. TypingNotifier pairs each start notice with at most one stop
 * notice, using times passed in by the caller.
 */
#include "ui/chat/chat_keys_model.h"

#include "config/values.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"
#include "ui/shown_text.h"

namespace pellix {

EnterResult enter_key_setting_action(std::string_view enter_key_action) {
    if (enter_key_action == "place_call") return EnterResult::PlaceCall;
    if (enter_key_action == "none") return EnterResult::Nothing;
    return EnterResult::Send;
}

EnterResult chat_enter_action(EnterModifiers mods, std::string_view enter_key_action) {
    // Ctrl is tested first and outranks Alt and Command, so Ctrl+Alt+Enter sends a file.
    if (mods.ctrl) return mods.shift ? EnterResult::PlaceCall : EnterResult::SendFile;
    if (mods.command || mods.alt || mods.shift) return EnterResult::InsertLineBreak;
    return enter_key_setting_action(enter_key_action);
}

ChatKeyAction chat_key_action(ChatKey key, ChatFocus focus, bool history_selection) {
    switch (key) {
        case ChatKey::F1: return ChatKeyAction::Help;
        case ChatKey::Return:
            switch (focus) {
                case ChatFocus::MessageBox: return ChatKeyAction::EnterTable;
                case ChatFocus::HistoryList:
                    return history_selection ? ChatKeyAction::OpenLinks : ChatKeyAction::Consume;
                case ChatFocus::Button: return ChatKeyAction::PressButton;
                case ChatFocus::Elsewhere: return ChatKeyAction::Consume;
            }
            break;
        case ChatKey::CtrlL: return ChatKeyAction::PlaceCall;
        case ChatKey::SettingsShortcut: return ChatKeyAction::OpenSettings;
        case ChatKey::CloseShortcut: return ChatKeyAction::Close;
        case ChatKey::Escape: return ChatKeyAction::EscapeRule;
        case ChatKey::Other: break;
    }
    return ChatKeyAction::PassOn;
}

DoubleEscape::Outcome DoubleEscape::on_escape(bool double_escape_to_close_chat, TimePoint now) {
    if (!double_escape_to_close_chat) return Outcome::Close;
    // Escapes at 0 s and 1.3 s both show the hint, since the second comes too late and arms again;
    // one more at 2.0 s is 0.7 s after that and closes.
    if (armed_at_ && now - *armed_at_ <= kWindow) {
        armed_at_.reset();
        return Outcome::Close;
    }
    armed_at_ = now;
    return Outcome::ShowHint;
}

TypingNotifier::Update TypingNotifier::on_text_changed(std::string_view text, bool typing_indicators,
                                                       TimePoint now) {
    Update update;
    if (remote_ || !typing_indicators) return update;
    const bool empty = trim_text(text).empty();
    if (!empty) {
        if (!sent_) {
            update.notice = msg::typing(contact_, true);
            sent_ = true;
        }
        // Each change moves the deadline: text at 0 ms and 1000 ms sets it to 2500 ms, so a timer
        // firing at 1500 ms is ignored by on_timer.
        deadline_ = now + kIdle;
        update.restart_timer = true;
    } else {
        update.notice = stop_typing();
    }
    return update;
}

std::optional<Json> TypingNotifier::on_timer(TimePoint now) {
    if (!deadline_ || now < *deadline_) return std::nullopt;
    deadline_.reset();
    return stop_typing();
}

std::optional<Json> TypingNotifier::stop_typing() {
    if (!sent_) return std::nullopt;
    // Cleared before returning, so a send followed by a close yields one stop notice. A deadline
    // left behind is harmless, as a later timer finds nothing to stop.
    sent_ = false;
    if (remote_) return std::nullopt;
    return msg::typing(contact_, false);
}

TypingShown typing_shown(std::string_view user, bool typing, bool typing_indicators, bool announce_typing) {
    TypingShown shown;
    if (!typing_indicators) return shown;
    if (typing) shown.label = shown_inline(user, kShownNameChars) + " is typing...";
    if (announce_typing)
        shown.speak = shown_wire_text(user, kShownNameChars) + (typing ? " started typing" : " stopped typing");
    return shown;
}

}  // namespace pellix
