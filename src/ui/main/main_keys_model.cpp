/*
 * Maps a key and the focused control to one action in a single stateless switch; focus matters for
 * Return and Delete alone.
 */
#include "ui/main/main_keys_model.h"

namespace pellix {

MainKeyAction main_key_action(MainKey key, MainFocus focus) {
    switch (key) {
        case MainKey::F1:
            return MainKeyAction::Help;
        case MainKey::SettingsShortcut:
            return MainKeyAction::OpenSettings;
        case MainKey::Escape:
            return MainKeyAction::EscapeAction;
        case MainKey::Return:
            // The list and a button claim Return for themselves; with the search box or anything
            // else focused it starts a chat.
            if (focus == MainFocus::ContactList) return MainKeyAction::ActivateContact;
            if (focus == MainFocus::Button) return MainKeyAction::PressButton;
            return MainKeyAction::StartChat;
        case MainKey::Delete:
            // In the search box Delete edits the text.
            return focus == MainFocus::SearchBox ? MainKeyAction::PassOn : MainKeyAction::DeleteContact;
        case MainKey::Other:
            break;
    }
    return MainKeyAction::PassOn;
}

}  // namespace pellix
