// What a key press in the main window does, whichever control has the focus.
// The window maps its key events and focus onto these and runs the action;
// keys that come back as PassOn go on to the focused control and the menus.
#pragma once

namespace pellix {

enum class MainKey {
    F1,
    SettingsShortcut,  // Command+comma on macOS, Ctrl+comma elsewhere
    Escape,
    Return,  // also the keypad's Enter
    Delete,
    Other,
};

enum class MainFocus { ContactList, Button, SearchBox, Elsewhere };

enum class MainKeyAction {
    PassOn,
    Help,             // help for the context "main"
    OpenSettings,
    EscapeAction,     // the setting escape_main_action; consumed even when it is "none"
    ActivateContact,  // as a double click on the selected row
    PressButton,      // the focused button's click
    StartChat,        // with the selected contact
    DeleteContact,
};

MainKeyAction main_key_action(MainKey key, MainFocus focus);

}  // namespace pellix
