/*
 * Runs the main window: it turns commands and keys into model calls and server requests, and
 * routes the server's messages to the contact list, the chats and the tool windows. Contact
 * changes go through contacts_, and refresh_contact_list must follow them to bring the list box up
 * to date. A conversation is either a window in chats_ or a history in waiting_chats_ until a
 * window takes it over. Boxes caused by server messages queue in notices_, and passkey exchanges
 * run on worker threads that post their results back.
 */
#include "ui/main/main_frame.h"

#include "config/paths.h"
#include "config/values.h"
#include "protocol/connection.h"
#include "platform/accessibility.h"
#include "protocol/message_readers.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"
#include "ui/admin/admin_dialogs.h"
#include "ui/calls/group_call_dialog.h"
#include "ui/chat/incoming_message_model.h"
#include "ui/chat/links.h"
#include "ui/directory/directory_dialog.h"
#include "ui/account/account_dialogs.h"
#include "ui/help/help_docs.h"
#include "ui/help/help_window.h"
#include "ui/main/invite_user_dialog.h"
#include "ui/main/main_keys_model.h"
#include "ui/main/server_info_dialog.h"
#include "ui/main/server_info_model.h"
#include "ui/main/status_model.h"
#include "ui/main/tray_icon.h"
#include "ui/window_layout.h"
#include "ui/wx_text.h"

#include <wx/choicdlg.h>
#include <wx/textdlg.h>
#include <wx/wx.h>

#include <thread>

namespace pellix {
namespace {

// Longest texts from the server that a list row or the server information
// shows (the whole text stays in the models).
constexpr std::size_t kShownServerInfoLimit = 4000;
constexpr std::size_t kShownContactRowLimit = 500;


// Reads a field as text whatever its type: a missing or null key gives the fallback, a string
// gives its content, and another value gives its JSON form, so the number 5 becomes "5".
std::string text_of(const Json& m, const char* key, const char* fallback = "") {
    auto it = m.find(key);
    if (it == m.end() || it->is_null()) return fallback;
    return it->is_string() ? it->get<std::string>() : dump_json(*it);
}

// The ids start above wxID_HIGHEST so that they cannot meet the toolkit's stock ids. One id may be
// shared by a button, its Alt shortcut and several menu items, which then share one handler.
enum Command {
    ID_BLOCK = wxID_HIGHEST + 100,
    ID_ADD,
    ID_START_CHAT,
    ID_DELETE,
    ID_SEND_FILE,
    ID_SERVER_INFO,
    ID_SET_STATUS,
    ID_DIRECTORY,
    ID_ADMIN_CONSOLE,
    ID_SETTINGS,
    ID_UPDATES,
    ID_LOGOUT,
    ID_EXIT,
    // menu only
    ID_FILE_TRANSFERS,
    ID_GROUP_CALLS,
    ID_SERVER_MANAGER,
    ID_BOT_RULES,
    ID_GROUP_POLICY,
    ID_REGISTER_PASSKEY,
    ID_MANAGE_DEVICES,
    ID_CHANGE_PASSWORD,
    ID_TOGGLE_HISTORY,
    ID_REFRESH_DIRECTORY,
    ID_SORT_NAME_ASC,
    ID_SORT_NAME_DESC,
    ID_SORT_STATUS,
    ID_HELP,
    ID_DEMO_ONBOARDING,
    ID_DEMO_CHAT_FILES,
    ID_DEMO_ADMIN,
    ID_DEMO_FOLDER,
    ID_SUBMIT_LOGS,
    // Menu counterparts of ID_START_CHAT and ID_DELETE; bind_actions gives each pair the same
    // handler.
    ID_START_CHAT_MENU,
    ID_DELETE_MENU,
};

// One button. The id is its key in buttons_, and `key` together with Alt becomes its accelerator,
// so it has to be the letter behind the ampersand in the label. A null hint leaves the button
// without a tooltip.
struct ButtonSpec {
    int id;
    const char* label;
    char key;
    const char* hint;
};

// Creation order is focus order.
const ButtonSpec kButtons[] = {
    {ID_BLOCK, "&Block", 'B', "Block or unblock selected contact."},
    {ID_ADD, "&Add Contact", 'A', "Add a contact by username."},
    {ID_START_CHAT, "&Start Chat", 'S', "Start chat with selected contact."},
    {ID_DELETE, "&Delete Contact", 'D', "Remove selected contact."},
    {ID_SEND_FILE, "Send &File", 'F', "Send a file to selected contact."},
    {ID_SERVER_INFO, "Server &Info", 'I', nullptr},
    {ID_SET_STATUS, "Set Stat&us...", 'U', "Set your current status message."},
    {ID_DIRECTORY, "User Director&y", 'Y', "Browse all users and add contacts from the directory."},
    {ID_ADMIN_CONSOLE, "Use Ser&ver Side Commands", 'V', "Open server-side command console if you are an admin."},
    {ID_SETTINGS, "Se&ttings...", 'T', "Open preferences and accessibility options."},
    {ID_UPDATES, "Check for U&pdates", 'P', "Check for client updates."},
    {ID_LOGOUT, "L&ogout", 'O', "Sign out and return to login."},
    {ID_EXIT, "E&xit", 'X', "Quit the app."},
};

}  // namespace

// The order of the steps matters: the controls and buttons come first, then the menus, then the
// handlers, and the calls that set texts and states come last. apply_feature_visibility uses menu
// items that build_menus creates, and update_button_states looks up the buttons by id.
MainFrame::MainFrame(const std::string& username, const std::string& server_label, UserSettings& settings,
                     MainFrameHooks hooks)
    : wxFrame(nullptr, wxID_ANY, "", wxDefaultPosition, wxSize(400, 380)),
      username_(username),
      server_label_(server_label),
      settings_(settings),
      hooks_(std::move(hooks)),
      summary_timer_(this),
      sock_(hooks_.send),
      history_files_(std::make_unique<ChatHistoryFiles>(hooks_.chats_dir.empty() ? app_paths().chats_dir()
                                                                                  : hooks_.chats_dir)) {
    // The title starts out as connected; a later call with false adds the reconnecting note.
    refresh_connection_title(true);
    status_ = settings_.text("status", "online");
    auto* panel = new wxPanel(this);

    auto* box = new wxStaticBoxSizer(wxVERTICAL, panel, "&Contacts");
    wxWindow* sb = box->GetStaticBox();
    auto* search_label = new wxStaticText(sb, wxID_ANY, "Searc&h contacts:");
    search_label->SetToolTip("Type a username to filter your contact list.");
    search_ = new wxTextCtrl(sb, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    search_->SetToolTip("Search contacts. Press Return to start chat with selected contact.");
    contact_list_ = new wxListBox(sb, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    contact_list_->SetToolTip("Contacts list. Use arrow keys to select a contact, then press Return to chat.");
    uniform_list_rows(contact_list_);
    // The list asks for the room an empty list needs, once: otherwise every
    // layout of the window measures each row's text (50 ms and more with
    // 10,000 contacts), and a long name would widen the window.
    contact_list_->SetMinSize(contact_list_->GetBestSize());
    set_accessible_name(contact_list_, "Contacts");
    set_accessible_description(contact_list_,
                               "Contacts list. Use arrow keys to select a contact, then press Return to chat.");
    box->Add(search_label, 0, wxALL, 4);
    box->Add(search_, 0, wxEXPAND | wxLEFT | wxRIGHT, 4);
    box->Add(contact_list_, 1, wxEXPAND | wxALL, 4);
    link_box_label(box->GetStaticBox(), contact_list_);

    std::vector<wxAcceleratorEntry> accelerators;
    for (const auto& spec : kButtons) {
        auto* b = new wxButton(panel, spec.id, spec.label);
        if (spec.hint) b->SetToolTip(spec.hint);
        // Kept by id, because the layout rows and the later label, visibility and enabling changes
        // look the buttons up this way.
        buttons_[spec.id] = b;
        accelerators.emplace_back(wxACCEL_ALT, spec.key, spec.id);
    }
    // Alt shortcuts reach the actions even while their buttons are hidden.
    SetAcceleratorTable(wxAcceleratorTable(static_cast<int>(accelerators.size()), accelerators.data()));

    // Rows of equal cells, centred; a row too wide for the window wraps onto
    // further rows rather than cutting its labels.
    auto row = [&](std::initializer_list<int> ids) {
        auto* grid = new WrapGridSizer(5);
        for (int id : ids) grid->Add(buttons_[id], 1, wxEXPAND);
        return grid;
    };
    auto* root = new wxBoxSizer(wxVERTICAL);
    root->Add(box, 1, wxEXPAND | wxALL, 5);
    root->Add(row({ID_BLOCK, ID_ADD, ID_START_CHAT, ID_SEND_FILE, ID_DELETE}), 0, wxEXPAND | wxALL, 5);
    root->Add(row({ID_SERVER_INFO, ID_SET_STATUS, ID_DIRECTORY, ID_ADMIN_CONSOLE, ID_SETTINGS, ID_UPDATES, ID_LOGOUT,
                   ID_EXIT}),
              0, wxEXPAND | wxALL, 5);
    panel->SetSizer(root);

    build_menus();
    bind_actions();
    // This event reaches the frame before the focused control handles the key, so on_char_hook has
    // the first say and must skip the keys it has no use for.
    Bind(wxEVT_CHAR_HOOK, &MainFrame::on_char_hook, this);
    // The update button is disabled while the controller reports a running check, which keeps a
    // second one from being started with it.
    updates_ = std::make_unique<UpdateController>(this, notices_, hooks_.updates, [this](bool checking) {
        buttons_[ID_UPDATES]->Enable(!checking);
    });
    // Speaks the summaries that are due and looks again after 200 ms while the announcer still
    // holds one. The timer fires once per start, so without this restart a summary that was not
    // due yet would wait until another event armed the timer.
    Bind(
        wxEVT_TIMER,
        [this](wxTimerEvent&) {
            for (const std::string& summary : announcer_.take_summaries())
                if (hooks_.speak) hooks_.speak(summary);
            if (announcer_.summary_pending()) summary_timer_.StartOnce(200);
        },
        summary_timer_.GetId());

    // The console button is shown here from admin_console_visible_; apply_feature_visibility below
    // then settles it from the capability table in force.
    apply_action_button_layout();
    refresh_contact_list();
    update_button_states();
    apply_feature_visibility();
    keep_fitted(this);
    contact_list_->SetFocus();
}

// Builds the menu bar and keeps pointers to the items whose state changes later: the two Delete
// Contact items for update_button_states, and the feature items for apply_feature_visibility.
// Several ids appear in more than one menu and need no extra binding for that.
void MainFrame::build_menus() {
    auto* file = new wxMenu;
    // The text after a tab is the shortcut that wxWidgets shows and registers for the item. The
    // repeated entries in the user menu carry none, so a shortcut is declared by one menu item.
    file->Append(ID_START_CHAT_MENU, "Start Chat\tReturn");
    file->Append(ID_ADD, "Add Contact\tAlt+A");
    delete_item_file_ = file->Append(ID_DELETE_MENU, "Delete Contact\tDelete");
    file->Append(ID_SEND_FILE, "Send File\tAlt+F");
    file->Append(ID_FILE_TRANSFERS, "File Transfers");
    group_calls_item_ = file->Append(ID_GROUP_CALLS, "Group Calls");
    file->AppendSeparator();
    file->Append(ID_DIRECTORY, "User Directory\tAlt+Y");
    file->Append(ID_SERVER_INFO, "Server Info\tAlt+I");
    server_manager_item_ = file->Append(ID_SERVER_MANAGER, "Server Manager");
    bot_rules_item_ = file->Append(ID_BOT_RULES, "Manage Bot Rules");
    group_policy_item_ = file->Append(ID_GROUP_POLICY, "Manage Group Policy");
    // The stock id lets wxWidgets put the item where the platform expects it. bind_actions ties it
    // to the same handler as ID_SETTINGS.
    file->Append(wxID_PREFERENCES, "Settings\tCtrl+,");
    file->Append(ID_CHANGE_PASSWORD, "Change Password...");
    file->Append(ID_REGISTER_PASSKEY, "Register Passkey For This Device");
    file->Append(ID_MANAGE_DEVICES, "Manage Signed-In Devices");
    file->AppendSeparator();
    file->Append(ID_LOGOUT, "Logout\tAlt+O");
    file->Append(ID_EXIT, "Exit\tAlt+X");

    auto* contacts = new wxMenu;
    contacts->Append(ID_BLOCK, "Block/Unblock\tAlt+B");
    contacts->Append(ID_TOGGLE_HISTORY, "Toggle Chat History For Selected Contact");
    contacts->Append(ID_REFRESH_DIRECTORY, "Refresh Directory");

    auto* user = new wxMenu;
    user->Append(ID_START_CHAT_MENU, "Start Chat");
    user->Append(ID_SEND_FILE, "Send File");
    user->Append(ID_FILE_TRANSFERS, "File Transfers");
    user->Append(ID_ADD, "Add Contact");
    user->Append(ID_BLOCK, "Block/Unblock");
    user->Append(ID_TOGGLE_HISTORY, "Toggle Chat History");
    delete_item_user_ = user->Append(ID_DELETE_MENU, "Delete Contact");

    auto* view = new wxMenu;
    // Consecutive radio items form one group, so choosing one clears the others. A-Z starts
    // checked because the model's initial mode is "name_asc"; the two have to agree.
    view->AppendRadioItem(ID_SORT_NAME_ASC, "Sort: Name (A-Z)")->Check();
    view->AppendRadioItem(ID_SORT_NAME_DESC, "Sort: Name (Z-A)");
    view->AppendRadioItem(ID_SORT_STATUS, "Sort: Status (Online first)");

    auto* help = new wxMenu;
    help->Append(ID_HELP, "Help\tF1");
    auto* demos = new wxMenu;
    demos->Append(ID_DEMO_ONBOARDING, "Watch Onboarding Demo");
    demos->Append(ID_DEMO_CHAT_FILES, "Watch Chat and File Demo");
    demos->Append(ID_DEMO_ADMIN, "Watch Admin Tools Demo");
    demos->AppendSeparator();
    demos->Append(ID_DEMO_FOLDER, "Open Demo Videos Folder");
    help->AppendSubMenu(demos, "Watch Demo Videos");
    help->Append(ID_SUBMIT_LOGS, "Submit Diagnostic Logs");

    auto* bar = new wxMenuBar;
    // The buttons' Alt shortcuts take F, U, V and H, the box "&Contacts"
    // takes C: each menu title announces a letter of its own.
    bar->Append(file, "Fi&le");
    bar->Append(contacts, "Co&ntacts");
    bar->Append(user, "Use&r");
    bar->Append(view, "Vie&w");
    bar->Append(help, "H&elp");
    SetMenuBar(bar);
}

// Ties the command ids, the search box, the list box and the closing of the window to their
// actions. An action that changes contacts calls the model first and refresh_contact_list second,
// since the refresh takes the changes the model has noted up to then.
void MainFrame::bind_actions() {
    // Binding both event types under one id is what lets a button and the menu items with that id
    // run the same handler.
    auto on = [this](int id, auto handler) {
        Bind(wxEVT_BUTTON, handler, id);
        Bind(wxEVT_MENU, handler, id);
    };
    on(ID_ADD, [this](wxCommandEvent& e) { on_add(e); });
    on(ID_DELETE, [this](wxCommandEvent& e) { on_delete(e); });
    on(ID_DELETE_MENU, [this](wxCommandEvent& e) { on_delete(e); });
    on(ID_BLOCK, [this](wxCommandEvent& e) { on_block_toggle(e); });
    on(ID_START_CHAT, [this](wxCommandEvent& e) { on_start_chat(e); });
    on(ID_START_CHAT_MENU, [this](wxCommandEvent& e) { on_start_chat(e); });
    on(ID_SERVER_INFO, [this](wxCommandEvent& e) { on_server_info(e); });
    on(ID_SET_STATUS, [this](wxCommandEvent& e) { on_set_status(e); });
    on(ID_LOGOUT, [this](wxCommandEvent&) {
        if (hooks_.logout) hooks_.logout();
    });
    on(ID_EXIT, [this](wxCommandEvent&) {
        if (hooks_.exit) hooks_.exit();
    });
    on(ID_SUBMIT_LOGS, [this](wxCommandEvent&) {
        // Its progress box runs once the command has returned.
        CallAfter([this] {
            if (hooks_.submit_logs) hooks_.submit_logs();
        });
    });
    on(ID_SERVER_MANAGER, [this](wxCommandEvent&) {
        // The feature check comes first, so a disabled feature explains itself in a box even when
        // no hook is set.
        if (feature_allowed("server_manager") && hooks_.server_manager) hooks_.server_manager();
    });
    on(ID_ADMIN_CONSOLE, [this](wxCommandEvent&) { on_admin(); });
    on(ID_GROUP_CALLS, [this](wxCommandEvent&) { on_group_calls(); });
    on(ID_BOT_RULES, [this](wxCommandEvent&) { on_manage_bot_rules(); });
    on(ID_GROUP_POLICY, [this](wxCommandEvent&) { on_manage_group_policy(); });
    on(ID_SEND_FILE, [this](wxCommandEvent&) { on_send_file(); });
    on(ID_FILE_TRANSFERS, [this](wxCommandEvent&) { on_file_transfers(); });
    on(ID_DIRECTORY, [this](wxCommandEvent&) { on_user_directory(); });
    on(ID_REFRESH_DIRECTORY, [this](wxCommandEvent&) { on_user_directory(); });
    // The button and the stock menu item have different ids but open the same dialog.
    for (int id : {static_cast<int>(ID_SETTINGS), static_cast<int>(wxID_PREFERENCES)}) {
        on(id, [this](wxCommandEvent&) { open_settings_soon(); });
    }
    on(ID_UPDATES, [this](wxCommandEvent&) { on_check_updates(false); });
    // These open dialogs: they run once the command has returned, so that a
    // screen reader's action call is answered at once.
    on(ID_REGISTER_PASSKEY, [this](wxCommandEvent&) {
        CallAfter([this] {
            // The event of the command is gone by the time the deferred call runs. An empty one
            // will do, because the handler ignores its argument.
            wxCommandEvent none;
            on_register_passkey(none);
        });
    });
    // Called directly, unlike its neighbours: it only starts a worker, and its boxes come later
    // through the notice queue.
    on(ID_MANAGE_DEVICES, [this](wxCommandEvent& e) { on_manage_devices(e); });
    on(ID_CHANGE_PASSWORD, [this](wxCommandEvent&) {
        CallAfter([this] {
            wxCommandEvent none;
            on_change_password(none);
        });
    });
    on(ID_TOGGLE_HISTORY, [this](wxCommandEvent&) { on_toggle_selected_chat_logging(); });
    // Help and the demo boxes are modal: they open once the menu command has returned.
    on(ID_HELP, [this](wxCommandEvent&) { CallAfter([this] { open_help_docs_for_context("main", this); }); });
    const std::pair<int, const char*> demos[] = {
        {ID_DEMO_ONBOARDING, "onboarding"}, {ID_DEMO_CHAT_FILES, "chat_files"}, {ID_DEMO_ADMIN, "admin_tools"}};
    for (const auto& [id, key] : demos) {
        // The key is copied into both lambdas, since the loop variable no longer exists when a
        // demo item is chosen, and the outer handler has returned when the inner call runs.
        on(id, [this, key = std::string(key)](wxCommandEvent&) { CallAfter([this, key] { on_watch_demo_video(key); }); });
    }
    on(ID_DEMO_FOLDER, [this](wxCommandEvent& e) { on_open_demo_videos(e); });
    // The sort ids belong to menu items alone, so only the menu event is bound. The comma runs the
    // sort before the refresh that shows its result.
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { contacts_._set_sort_mode("name_asc"), refresh_contact_list(); },
        ID_SORT_NAME_ASC);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { contacts_._set_sort_mode("name_desc"), refresh_contact_list(); },
        ID_SORT_NAME_DESC);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { contacts_._set_sort_mode("status"), refresh_contact_list(); },
        ID_SORT_STATUS);

    search_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        // Runs at each change of the text. The model works out the matching rows and the
        // selection, and the refresh then shows both.
        contacts_.set_search_text(search_->GetValue().utf8_string());
        refresh_contact_list();
    });
    contact_list_->Bind(wxEVT_LISTBOX, [this](wxCommandEvent& e) {
        // The model holds the selection that the buttons and commands act on, so the user's choice
        // has to be passed on before the button states are read. SetSelection sends no such event
        // in wxWidgets, so a selection set by refresh_contact_list does not come back here.
        contacts_.select(e.GetSelection());
        update_button_states();
        e.Skip();
    });
    contact_list_->Bind(wxEVT_LISTBOX_DCLICK, &MainFrame::on_contact_activated, this);
    contact_list_->Bind(wxEVT_CONTEXT_MENU, &MainFrame::on_contact_context_menu, this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        // A close that cannot be vetoed, or one made once `exiting` is set, goes on to the default
        // handling, which destroys the frame. The tray icon is removed first, as it is an object
        // apart from the window. Another close is vetoed and only hides the window.
        if (exiting || !e.CanVeto()) {
            remove_tray_icon();
            e.Skip();
            return;
        }
        e.Veto();
        hide_to_tray();
    });
}

// Hides the frame and its visible chats behind a tray icon. A chat hidden here is marked with
// tray_restore, so that restore_from_tray brings back just those and leaves alone the chats that
// were hidden already.
void MainFrame::hide_to_tray() {
    if (!wxTaskBarIcon::IsAvailable()) {
        // No tray on this desktop: minimise, so there is always a way back.
        Iconize(true);
        return;
    }
    for (auto& [name, chat] : chats_) {
        if (chat->IsShown()) {
            chat->tray_restore = true;
            chat->Hide();
        }
    }
    Hide();
    // An icon from an earlier call goes first; otherwise the assignment below would lose the only
    // pointer to it.
    remove_tray_icon();
    // The first callback brings the windows back, the second leaves the program. While this
    // pointer is set, receive_message shows no chat window.
    task_bar_icon_ = new PellixTaskBarIcon([this] { restore_from_tray(); },
                                           [this] {
                                               if (hooks_.exit) hooks_.exit();
                                           });
}

void MainFrame::restore_from_tray() {
    remove_tray_icon();
    if (IsIconized()) Iconize(false);
    Show();
    Raise();
    for (auto& [name, chat] : chats_) {
        if (chat->tray_restore) {
            // The mark is used up here, so a later restore does not bring back a chat that was
            // hidden for another reason since.
            chat->tray_restore = false;
            chat->Show();
        }
    }
    // Raised in a second pass, once the restored windows are shown, so that the chats end up above
    // the main window, which was raised before them.
    for (auto& [name, chat] : chats_) {
        if (chat->IsShown()) chat->Raise();
    }
}

void MainFrame::remove_tray_icon() {
    if (task_bar_icon_) {
        task_bar_icon_->RemoveIcon();
        // Destroy puts the deletion off until the event loop runs again. That is needed because
        // this can be called from the icon's own restore callback, where deleting it at once would
        // remove the object still running.
        task_bar_icon_->Destroy();
        task_bar_icon_ = nullptr;
    }
}

void MainFrame::on_check_updates(bool silent) { updates_->check(silent); }

void MainFrame::open_settings_soon() {
    // A modal dialog: it runs once the command that asked for it has returned.
    CallAfter([this] {
        wxCommandEvent none;
        on_settings(none);
    });
}

// Describes a demo clip and offers to play it; a key that find_demo_video does not know does
// nothing.
void MainFrame::on_watch_demo_video(const std::string& key) {
    const DemoVideo* video = find_demo_video(key);
    if (!video) return;
    const fs::path clip = app_paths().demo_videos_dir() / std::string(video->file);
    // Spoken before the file is looked for, so the description is read out even when the clip is
    // missing.
    if (settings_.flag("read_messages_aloud", false) && hooks_.speak) hooks_.speak(demo_video_speech(*video));
    std::error_code ec;
    // The overload with an error code returns false on a failure instead of throwing, so a folder
    // that cannot be read leads to the box about a missing clip.
    if (!fs::is_regular_file(clip, ec)) {
        wxMessageBox(utf8(demo_video_missing_text(*video, clip)), "Demo Video Missing", wxOK | wxICON_INFORMATION,
                     this);
        return;
    }
    if (wxMessageBox(utf8(demo_video_offer_text(*video)), "Watch Demo Video", wxYES_NO | wxICON_QUESTION, this) ==
        wxYES) {
        open_path_or_url(clip.string());
    }
}

void MainFrame::on_open_demo_videos(wxCommandEvent&) { open_path_or_url(app_paths().demo_videos_dir().string()); }

// The check in front of a feature's entry points: true lets the caller go on, false means the
// caller must stop. The user is told why, except for a feature that has no text in
// feature_disabled_message, which is refused without a box.
bool MainFrame::feature_allowed(const std::string& feature) {
    if (caps_._feature_can_use(feature)) return true;
    if (auto message = feature_disabled_message(feature)) {
        wxMessageBox(utf8(*message), "Feature Disabled", wxOK | wxICON_INFORMATION, this);
    }
    return false;
}

// Translates the key code and the focused control into the two enums that main_key_action decides
// by, then carries out its answer. A key with no action here must be skipped, or the focused
// control would not receive it.
void MainFrame::on_char_hook(wxKeyEvent& event) {
    int code = event.GetKeyCode();
    MainKey key = MainKey::Other;
    // The settings shortcut needs Ctrl as the only modifier, so Ctrl+Shift with a comma stays
    // Other. The keypad's Enter and Delete count as the main keys.
    if (code == WXK_F1)
        key = MainKey::F1;
    else if (code == ',' && event.GetModifiers() == wxMOD_CONTROL)
        key = MainKey::SettingsShortcut;
    else if (code == WXK_ESCAPE)
        key = MainKey::Escape;
    else if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER)
        key = MainKey::Return;
    else if (code == WXK_DELETE || code == WXK_NUMPAD_DELETE)
        key = MainKey::Delete;
    wxWindow* focus = wxWindow::FindFocus();
    // Casting a null pointer with dynamic_cast gives null, so having no focused window at all ends
    // up as Elsewhere.
    MainFocus where = focus == contact_list_                  ? MainFocus::ContactList
                      : focus == search_                      ? MainFocus::SearchBox
                      : dynamic_cast<wxButton*>(focus) != nullptr ? MainFocus::Button
                                                              : MainFocus::Elsewhere;
    wxCommandEvent none;
    switch (main_key_action(key, where)) {
        case MainKeyAction::PassOn: event.Skip(); return;
        case MainKeyAction::Help: open_help_docs_for_context("main", this); return;
        case MainKeyAction::OpenSettings: on_settings(none); return;
        case MainKeyAction::EscapeAction: {
            // A value other than "minimize" or "quit", including the default "none", uses up the
            // key without any effect, since the event is not skipped.
            std::string action = settings_.text("escape_main_action", "none");
            if (action == "minimize") hide_to_tray();
            if (action == "quit" && hooks_.exit) hooks_.exit();
            return;
        }
        case MainKeyAction::ActivateContact: on_contact_activated(none); return;
        case MainKeyAction::StartChat: on_start_chat(none); return;
        case MainKeyAction::PressButton: {
            // The static cast relies on main_key_action answering PressButton only when the focus
            // was classed as a button above.
            auto* button = static_cast<wxButton*>(focus);
            // A click made by hand goes through the button's own handler chain and so reaches the
            // binding that a mouse click would reach.
            wxCommandEvent click(wxEVT_BUTTON, button->GetId());
            click.SetEventObject(button);
            button->GetEventHandler()->ProcessEvent(click);
            return;
        }
        case MainKeyAction::DeleteContact: on_delete(none); return;
    }
}

wxString MainFrame::connection_title(const std::string& user, const std::string& server, bool connected) {
    // The literals that hold non-ASCII bytes go through FromUTF8; a plain conversion would read
    // them in the locale's encoding, which may be another one.
    wxString title = wxString::FromUTF8("Pellix Messenger \xE2\x80\x93 ") + utf8(user) +
                     wxString::FromUTF8(" \xE2\x80\x93 connected to ") + utf8(server);
    if (!connected) title += " (reconnecting...)";
    return title;
}

void MainFrame::refresh_connection_title(bool connected) {
    SetTitle(connection_title(username_, server_label_, connected));
}

// Brings the list box in line with the model's view, changing as few rows as it can. take_change
// hands the changes over once and forgets them, so whatever it returns has to be applied here or
// covered by a full refill. With nothing changed, the call leaves rows and selection alone.
void MainFrame::refresh_contact_list() {
    ContactListChange change = contacts_.take_change();
    const ContactListView& view = contacts_.view();
    bool refill = change.rows_changed;
    if (!refill) {
        // A contact moved by the status order or added: only its row is
        // taken out and put in again.
        for (const ContactRowEdit& edit : change.edits) {
            // The edits must run in order, because each index holds for the list as it is at that
            // moment. Moving row 5 of 10 to place 2 deletes row 5, leaving 9, then inserts at 2,
            // making 10 again. An insertion index may equal the count, which appends; a removal
            // index may not. The row goes in blank and gets its text from changed_rows further
            // down.
            if (edit.removed != ContactRowEdit::npos && edit.removed < contact_list_->GetCount())
                contact_list_->Delete(static_cast<unsigned>(edit.removed));
            if (edit.inserted != ContactRowEdit::npos && edit.inserted <= contact_list_->GetCount())
                contact_list_->Insert(wxString(), static_cast<unsigned>(edit.inserted));
        }
        // If the count still differs from the view, the edits did not fit what the box held, and
        // the full refill repairs that.
        refill = contact_list_->GetCount() != view.rows.size();
    }
    if (refill) {
        wxArrayString rows;
        rows.reserve(view.rows.size());
        for (const auto& row : view.rows) rows.Add(utf8(shown_text(row, kShownContactRowLimit)));
        // Set replaces the rows in one call and drops the box's selection, which the comparison
        // further down then restores.
        contact_list_->Set(rows);
    } else {
        // A presence change or an unread count: only its row is redrawn.
        for (size_t i : change.changed_rows) {
            if (i < contact_list_->GetCount())
                contact_list_->SetString(static_cast<unsigned>(i), utf8(shown_text(view.rows[i], kShownContactRowLimit)));
        }
    }
    // The box itself is compared with the view, not selection_changed alone, because a refill or a
    // deleted row can lose the selection while the model's own stays the same. A selection of -1
    // becomes wxNOT_FOUND, which clears it.
    if (change.any() && view.selection != contact_list_->GetSelection()) {
        contact_list_->SetSelection(view.selection >= 0 ? view.selection : wxNOT_FOUND);
    }
    if (change.any()) update_button_states();
}

// Applies the model's labels and its single enabled flag to the four contact buttons and the two
// Delete Contact menu items. Whether a button is visible is not decided here but in
// apply_action_button_layout.
void MainFrame::update_button_states() {
    ContactButtonStates states = contacts_.button_states();
    const std::pair<int, const std::string*> relabel[] = {{ID_START_CHAT, &states.start_chat},
                                                          {ID_SEND_FILE, &states.send_file},
                                                          {ID_DELETE, &states.delete_contact},
                                                          {ID_BLOCK, &states.block}};
    bool relabelled = false;
    for (const auto& [id, label] : relabel) {
        // Relabelling makes the toolkit measure the button again: only on a change.
        wxString text = utf8(*label);
        if (buttons_[id]->GetLabel() != text) {
            buttons_[id]->SetLabel(text);
            relabelled = true;
        }
        if (buttons_[id]->IsEnabled() != states.enabled) buttons_[id]->Enable(states.enabled);
    }
    // A longer label may need wider cells, and so more rows.
    if (relabelled) fit_to_layout(this);
    if (delete_item_file_) delete_item_file_->Enable(states.enabled);
    if (delete_item_user_) delete_item_user_->Enable(states.enabled);
}

// Shows or hides the action buttons by the user's setting. Add Contact stays visible either way,
// and the console button follows the server's capabilities, so both are handled outside the loop.
void MainFrame::apply_action_button_layout() {
    bool show = settings_.flag("show_main_action_buttons", true);
    for (int id : {ID_BLOCK, ID_START_CHAT, ID_SEND_FILE, ID_DELETE, ID_SERVER_INFO, ID_SET_STATUS, ID_DIRECTORY,
                   ID_SETTINGS, ID_UPDATES, ID_LOGOUT, ID_EXIT}) {
        buttons_[id]->Show(show);
    }
    buttons_[ID_ADD]->Show();
    buttons_[ID_ADMIN_CONSOLE]->Show(admin_console_visible_);
    fit_to_layout(this);
}

void MainFrame::set_feature_caps(const Json& caps) {
    // A value that is no JSON object is refused by the model, and the menus then keep the state
    // they had.
    if (caps_.set_feature_caps(caps)) apply_feature_visibility();
}

// Carries the model's feature states over to the menu items and the console button. It needs the
// items that build_menus creates, and it has to run again whenever the capability map changes.
void MainFrame::apply_feature_visibility() {
    FeatureVisibility v = caps_.apply_feature_visibility();
    group_calls_item_->Enable(v.group_calls_enabled);
    group_calls_item_->SetItemLabel(utf8(v.group_calls_label));
    server_manager_item_->Enable(v.server_manager_enabled);
    bot_rules_item_->Enable(v.bot_rules_enabled);
    group_policy_item_->Enable(v.group_policy_enabled);
    // Remembered for apply_action_button_layout, which runs again after the settings dialog and
    // would otherwise not know whether the console button is to be shown.
    admin_console_visible_ = v.admin_console_shown;
    buttons_[ID_ADMIN_CONSOLE]->Show(v.admin_console_shown);
    buttons_[ID_ADMIN_CONSOLE]->Enable(v.admin_console_enabled);
    fit_to_layout(this);
}

void MainFrame::on_send_file() {
    auto contact = contacts_._selected_contact_name();
    // Nothing is sent without a selected contact or without the hook. No parent window is named
    // here, while the directory and the chats pass one along.
    if (contact && hooks_.send_file_to) hooks_.send_file_to(*contact, nullptr);
}

void MainFrame::on_file_transfers() {
    // The window is modal: it opens from the event loop, so that the command
    // that asked for it (a menu item activated by a screen reader, too) has
    // returned first.
    CallAfter([this] {
        if (hooks_.file_transfers) hooks_.file_transfers();
    });
}

// Brings an open directory to the front. Without one it only sends the request; the window is made
// in on_user_directory_response once the answer arrives.
void MainFrame::on_user_directory() {
    if (directory_dlg_) {
        directory_dlg_->Show();
        directory_dlg_->Raise();
        directory_dlg_->SetFocus();
        return;
    }
    send(msg::user_directory());
}

void MainFrame::on_user_directory_response(const Json& message) {
    if (directory_dlg_) return;  // the open window stays as it is
    std::string server = hooks_.active_server_entry ? hooks_.active_server_entry().name : server_label_;
    std::vector<DirectoryUser> users = current_directory_users(message, caps_._feature_can_use("bots"), server);
    // The directory acts on the frame through these callbacks, so its chats, files and contact
    // changes take the same paths as the main window's own commands.
    DirectoryServices services;
    services.send = [this](const Json& line) { return send(line); };
    services.open_chat = [this](const std::string& user) { open_chat(user); };
    services.open_remote_chat = [this](const DirectoryUser& record) { return open_remote_chat(record) != nullptr; };
    services.send_file_to = [this](const std::string& user, wxWindow* parent) {
        if (hooks_.send_file_to) hooks_.send_file_to(user, parent);
    };
    services.block_toggled = [this](const std::string& user) {
        contacts_.apply_block_toggle(user);
        refresh_contact_list();
    };
    // Joins the queue that on_add uses too, so an answer is matched to the oldest request
    // whichever window sent it.
    services.add_contact_sent = [this](const std::string& user) { pending_adds_.requested(user); };
    services.refresh = [this] { on_user_directory(); };
    services.save_settings = hooks_.save_settings;
    // The frame has to forget the pointer when the window closes; otherwise the next request would
    // call into a window that no longer exists.
    services.closed = [this] { directory_dlg_ = nullptr; };
    directory_dlg_ = new DirectoryDialog(this, username_, server, std::move(users), &contacts_.contact_states(),
                                         settings_, services);
    directory_dlg_->Show();
    // Asked for after the window is stored, because on_directory_users_merged drops results that
    // arrive while directory_dlg_ is null.
    if (hooks_.merge_directories) hooks_.merge_directories();
}

void MainFrame::on_directory_users_merged(const std::vector<DirectoryUser>& users) {
    if (directory_dlg_) directory_dlg_->merge_external_users(users);
}

// Opens a chat with a user of another server. The server's name must resolve to an entry,
// otherwise null comes back and nothing is opened. The window is filed under a key made from user
// and server, not under the bare name that a contact on this server uses.
ChatDialog* MainFrame::open_remote_chat(const DirectoryUser& record) {
    std::string server = record.server.value_or("");
    std::optional<ServerEntry> entry = hooks_.resolve_server_entry ? hooks_.resolve_server_entry(server) : std::nullopt;
    if (!entry) return nullptr;
    std::string key = remote_chat_key(record.user, server);
    ChatDialog* chat = chat_for(key, true, is_chat_logging_enabled(settings_, record.user), entry, record.user);
    chat->Show();
    chat->Raise();
    chat->focus_step();
    return chat;
}

// Looks a window up without creating one, so callers must be ready for null; chat_for is the
// function that creates. The window returned may be hidden, which is why callers that care test
// IsShown.
ChatDialog* MainFrame::get_chat(const std::string& user) const {
    auto it = chats_.find(user);
    return it == chats_.end() ? nullptr : it->second;
}

// Finds the history of a user who has no window yet. The pointer is good only until chat_for makes
// the window, because the history is then moved out and its entry erased.
ChatHistoryModel* MainFrame::waiting_conversation(const std::string& user) {
    auto it = waiting_chats_.find(user);
    return it == waiting_chats_.end() ? nullptr : &it->second;
}

// A user has a window or a waiting history, not both: receive_message starts a history only when
// there is no window, and chat_for erases it when it makes one. The order of the two lookups
// therefore hides nothing.
const ChatHistoryModel* MainFrame::conversation(const std::string& user) const {
    if (ChatDialog* chat = get_chat(user)) return &chat->history();
    auto it = waiting_chats_.find(user);
    return it == waiting_chats_.end() ? nullptr : &it->second;
}

bool MainFrame::has_conversation(const std::string& user) const {
    return chats_.count(user) > 0 || waiting_chats_.count(user) > 0;
}

// Writes the line into whichever form the conversation has and opens nothing for it; with neither
// a window nor a waiting history the line is dropped.
void MainFrame::conversation_system_line(const std::string& user, const std::string& text,
                                         ChatHistoryModel::LineKind kind) {
    if (ChatDialog* chat = get_chat(user)) {
        chat->append_system(text, kind);
    } else if (ChatHistoryModel* waiting = waiting_conversation(user)) {
        waiting->append_system(text, &settings_, kind);
    }
}

// Chooses its target as conversation_system_line does. A caller that must not lose the text has to
// ask has_conversation first, as on_message_failed does.
void MainFrame::conversation_error_line(const std::string& user, const std::string& text) {
    if (ChatDialog* chat = get_chat(user)) {
        chat->append_error(text);
    } else if (ChatHistoryModel* waiting = waiting_conversation(user)) {
        waiting->append_error(text, &settings_);
    }
}

// Returns the conversation's window, making it when there is none; showing it is left to the
// caller. For a window that exists already, the remaining arguments have no effect.
ChatDialog* MainFrame::chat_for(const std::string& contact, bool is_contact, bool logging,
                                const std::optional<ServerEntry>& remote, const std::string& remote_user) {
    if (ChatDialog* chat = get_chat(contact)) return chat;
    ChatServices services;
    if (remote) {
        // Entry and user name are captured by value, because the references passed in may end with
        // this call while the window goes on sending. Without the hook, `done` is still called
        // with false, so the chat is not left waiting for an answer.
        services.remote_send = [this, entry = *remote, remote_user](
                                   const std::string& text, std::function<void(bool, const std::string&)> done) {
            if (hooks_.send_direct_message)
                hooks_.send_direct_message(entry, remote_user, text, std::move(done));
            else
                done(false, "");
        };
    }
    services.play_sound = hooks_.play_sound;
    services.notify = hooks_.notify;
    services.speak = hooks_.speak;
    services.announce = [this](const AnnouncedEvent& event) { announce(event); };
    services.history_files = history_files_.get();
    services.clear_unread = [this](const std::string& user) {
        contacts_._clear_unread(user);
        refresh_contact_list();
    };
    services.add_contact_sent = [this](const std::string& user) { pending_adds_.requested(user); };
    services.send_file = [this](const std::string& user) {
        if (hooks_.send_file_to) hooks_.send_file_to(user, get_chat(user));
    };
    services.open_settings = [this] { open_settings_soon(); };
    auto* chat = new ChatDialog(this, contact, sock_, username_, settings_, services, logging, is_contact);
    chats_[contact] = chat;
    if (auto waiting = waiting_chats_.find(contact); waiting != waiting_chats_.end()) {
        // The messages collected while there was no window move into the new one. The entry must
        // be erased after that, or lookups in waiting_chats_ would find a history whose content
        // has been moved away.
        chat->adopt_history(std::move(waiting->second));
        waiting_chats_.erase(waiting);
    }
    return chat;
}

// Opens a conversation at the user's wish. Being listed in the model's contact map decides whether
// the chat treats the user as a contact, and opening it counts as reading, so the unread count is
// cleared and the row redrawn.
ChatDialog* MainFrame::open_chat(const std::string& contact) {
    ChatDialog* chat = chat_for(contact, contacts_.contact_states().count(contact) > 0,
                                is_chat_logging_enabled(settings_, contact));
    chat->Show();
    chat->Raise();
    contacts_._clear_unread(contact);
    refresh_contact_list();
    chat->focus_step();
    return chat;
}

// Switches the frame and its open windows to the sender of a new connection. Each of these windows
// was given the earlier sender when it was made, so each has to be told; windows opened later
// receive sock_ as they are created.
void MainFrame::set_socket(SessionSender sock) {
    sock_ = std::move(sock);
    // Answers to changes sent on the old connection never come on this one:
    // a waiting change must not pair with the next result.
    pending_password_changes_.clear();
    for (auto& [name, chat] : chats_) chat->set_socket(sock_);
    if (AdminDialog* console = get_admin_dialog()) console->set_socket(sock_);
    if (bot_rules_dlg_) bot_rules_dlg_->set_socket(sock_);
    if (group_policy_dlg_) group_policy_dlg_->set_socket(sock_);
    if (group_call_dlg_) group_call_dlg_->set_socket(sock_);
}

void MainFrame::set_socket(const std::shared_ptr<Connection>& connection) {
    // The sender holds the connection weakly, so neither the frame nor its windows keep a dropped
    // connection alive. Once it is gone, sending returns false, which callers treat as a lost
    // connection.
    std::weak_ptr<Connection> weak = connection;
    set_socket([weak](const Json& line) {
        auto c = weak.lock();
        return c && c->send(line);
    });
}

// Handles one incoming chat message in a fixed order: plan the window, store the line, update the
// unread count, then alert. A message that read_incoming_chat does not accept is dropped at the
// start.
void MainFrame::receive_message(const Json& message) {
    auto line = read_incoming_chat(message);
    if (!line) return;
    const std::string& sender = line->from;
    ChatDialog* chat = get_chat(sender);
    IncomingWindowState window;
    window.exists = chat != nullptr;
    window.shown = chat && chat->IsShown();
    // Counts the visible chat windows of all senders, this sender's included, as input for the
    // plan.
    for (const auto& [name, other] : chats_) window.shown_windows += other->IsShown() ? 1 : 0;
    IncomingWindowPlan plan =
        plan_incoming_window(settings_, sender, window, contacts_.contact_states().count(sender) > 0);
    // While the main window is in the tray no chat window pops up: the
    // message counts as unread and alerts as usual.
    bool show = plan.show && !task_bar_icon_;
    if (!chat && show) chat = chat_for(sender, plan.is_contact, plan.logging);
    if (!chat) {
        // No window until the user opens the conversation: a flood of
        // senders costs a history each, not a window each.
        auto waiting = waiting_chats_.find(sender);
        if (waiting == waiting_chats_.end()) {
            // The first argument is the map key, and the ones after it go to the constructor of
            // the history, which is built in place inside the map.
            waiting = waiting_chats_
                          .try_emplace(sender, sender, username_, plan.logging, history_files_.get())
                          .first;
        }
        waiting->second.append(line->msg, sender, line->time, false, &settings_);
    } else {
        // A window that exists receives the line in any case; the plan only decides whether it is
        // also brought into view.
        if (show) chat->Show();
        chat->append(line->msg, sender, line->time);
    }
    // Tested after the Show above, so it describes the window as the user has it now. A chat that
    // exists but is hidden, or lies behind another window, does not count as focused.
    const bool focused = chat && chat->IsShown() && chat->IsActive();
    IncomingAlerts alerts = incoming_alerts(settings_, sender, focused);
    // An answer other than Raise clears the count, so a message that is not counted also settles
    // the sender's earlier unread ones.
    if (alerts.unread == IncomingAlerts::Unread::Raise)
        contacts_._mark_unread(sender);
    else
        contacts_._clear_unread(sender);
    refresh_contact_list();
    AnnouncedEvent event{focused ? AnnounceKind::MessageFocused : AnnounceKind::MessageUnfocused, sender, line->msg};
    // Bot audio is the message's own speech.
    const bool bot_audio = hooks_.play_bot_audio && hooks_.play_bot_audio(message);
    event.can_speak = incoming_line_speakable(sender, username_, bot_audio);
    AlertNotification note = incoming_notification(sender);
    announce(event, note.title, note.text, note.timeout_seconds);
}

// Carries out the announcer's decision for one event: sound, notification and speech, each only
// when its hook is set. A title given by the caller wins; with an empty title the event's own
// notification is used, and if that has no title either, nothing is shown.
void MainFrame::announce(const AnnouncedEvent& event, const std::string& title, const std::string& text,
                         int seconds) {
    Announcement a = announcer_.decide(settings_, event);
    if (a.sound && hooks_.play_sound) hooks_.play_sound(*a.sound);
    if (a.notify && hooks_.notify) {
        if (!title.empty()) {
            hooks_.notify(title, text, seconds);
        } else if (EventNotification own = event_notification(event); !own.title.empty()) {
            hooks_.notify(own.title, own.text, seconds);
        }
    }
    if (a.speak && hooks_.speak) hooks_.speak(*a.speak);
    // Started only when it is not running, because a restart at each event would push the summary
    // back for as long as events kept coming. The extra 50 ms put the first firing just after the
    // end of the burst window.
    if (announcer_.summary_pending() && !summary_timer_.IsRunning())
        summary_timer_.StartOnce(static_cast<int>(Announcer::kBurstWindow.count()) + 50);
}

void MainFrame::on_typing_event(const Json& message) {
    TypingNotice notice = read_typing(message);
    // No window is made for a typing notice alone.
    if (ChatDialog* chat = get_chat(notice.from)) chat->set_typing_state(notice.from, notice.typing);
}

// A failure is written into the conversation it concerns, be it a window or a waiting history.
// With neither, it becomes a queued box, as there is no other place to show it.
void MainFrame::on_message_failed(const std::string& to, const std::string& reason) {
    if (has_conversation(to)) {
        conversation_error_line(to, reason);
        return;
    }
    ServerNotice notice;
    notice.kind = "msg_failed";
    notice.title = "Message Failed";
    notice.text = reason;
    notice.plural_lead = "messages could not be delivered";
    notices_.push(std::move(notice));
}

void MainFrame::on_server_alert(const std::string& text) {
    announce({AnnounceKind::ServerAlert, "", text}, "Server Alert", text, 8);
}

// Flips and saves the setting for the selected contact, then passes the new value to the open
// window or waiting history. Both got their logging flag when they were made and would otherwise
// keep the old one.
void MainFrame::on_toggle_selected_chat_logging() {
    auto name = contacts_._selected_contact_name();
    if (!name) return;
    bool enabled = toggle_chat_logging(settings_, *name);
    if (hooks_.save_settings) hooks_.save_settings();
    if (ChatDialog* chat = get_chat(*name)) chat->set_logging_enabled(enabled);
    if (ChatHistoryModel* waiting = waiting_conversation(*name)) waiting->set_logging_enabled(enabled);
    if (hooks_.notify) hooks_.notify(kChatLoggingNoticeTitle, chat_logging_notice_text(*name, enabled), 5);
}

// Passes one server message on by its action name; an action that matches no branch is ignored.
// Missing fields are read as null, empty or false. A branch that changes contacts_ must call
// refresh_contact_list, or the list box would keep showing the old rows.
void MainFrame::on_session_message(const SessionMessage& m) {
    const Json& msg = m.message;
    if (m.action == "contact_list") {
        bool prompt = contacts_.load_contacts(msg.value("contacts", Json()));
        refresh_contact_list();
        if (prompt) {
            ServerNotice notice;
            notice.kind = "no_contacts";
            notice.merge = NoticeMerge::PerKey;
            // Stored rather than called, so the question waits for its turn among the other boxes.
            notice.show = [this] { _show_add_contact_prompt(); };
            notices_.push(std::move(notice));
            // A new user with nobody to talk to gets the directory too.
            CallAfter([this] { on_user_directory(); });
        }
    } else if (m.action == "contact_status") {
        std::optional<std::string> status;
        // A missing or null text stays nullopt, which the model can tell apart from an empty
        // status text.
        if (msg.contains("status_text") && !msg["status_text"].is_null()) status = text_of(msg, "status_text");
        auto alert = contacts_.update_contact_status(text_of(msg, "user"), json_truth(msg.value("online", Json(false))), status);
        refresh_contact_list();
        if (alert) {
            const std::string user = text_of(msg, "user");
            announce({alert->online ? AnnounceKind::ContactOnline : AnnounceKind::ContactOffline, user, ""}, alert->title,
                     alert->text, 5);
        }
    } else if (m.action == "admin_status_change") {
        contacts_.on_admin_status_change(text_of(msg, "user"), json_truth(msg.value("is_admin", Json(false))));
        refresh_contact_list();
    } else if (m.action == "feature_caps") {
        set_feature_caps(msg.value("caps", Json()));
    } else if (m.action == "msg") {
        receive_message(msg);
    } else if (m.action == "typing") {
        on_typing_event(msg);
    } else if (m.action == "msg_failed") {
        if (auto failed = read_message_failed(msg, false)) on_message_failed(failed->to, failed->reason);
    } else if (m.action == "server_alert") {
        on_server_alert(text_of(msg, "message"));
    } else if (m.action == "add_contact_success") {
        if (auto record = read_contact_record(msg.value("contact", Json()))) {
            contacts_.on_add_contact_success(*record);
            // Taken out of the queue by name, because PendingAdds::failed goes by position: an
            // answered request left at the front would be taken for the next refusal.
            pending_adds_.succeeded(record->user);
            // A bot's token is shown to the user and written nowhere.
            std::string token = issued_bot_token(*record);
            if (!token.empty()) {
                if (hooks_.notify) hooks_.notify("Bot Token Issued", bot_token_issued_text(record->user), 8);
                conversation_system_line(record->user, bot_token_chat_line(token),
                                         ChatHistoryModel::LineKind::ShownOnly);
            }
            refresh_contact_list();
            // Done whether or not the request came from that window: the directory, if open, and a
            // chat with this user, if there is one, each adjust to the new contact.
            if (directory_dlg_) directory_dlg_->on_contact_added(record->user, record->blocked == 1);
            if (ChatDialog* chat = get_chat(record->user)) {
                chat->hide_add_button();
                chat->send_pending_after_contact_added();
            }
        }
    } else if (m.action == "add_contact_failed") {
        AddContactFailed failed = read_add_contact_failed(msg);
        // The entry leaves the queue even when no chat is open for that name, which keeps later
        // refusals matched to their own requests. A chat that already counts its user as a contact
        // is left alone.
        if (auto name = pending_adds_.failed()) {
            if (ChatDialog* chat = get_chat(*name); chat && !chat->is_contact()) chat->add_contact_failed(failed.reason);
        }
        ServerNotice notice;
        notice.kind = "add_contact_failed";
        notice.title = "Add Contact Failed";
        notice.text = failed.reason;
        notice.plural_lead = "contacts could not be added";
        notices_.push(std::move(notice));
        // This name is read from the text of the reason and does not depend on the queue, so the
        // offer comes only when the reason says that the user does not exist.
        if (auto name = invite_candidate(failed.reason)) {
            ServerNotice offer;
            offer.kind = "invite_offer";
            offer.title = "Invite User";
            offer.text = invite_offer_question(*name);
            offer.style = NoticeStyle::Question;
            offer.merge = NoticeMerge::PerKey;
            // The name is the key, so offers for different users stay apart.
            offer.key = *name;
            // The name is copied into the callback because the user answers after this function
            // has returned.
            offer.on_answer = [this, user = *name](bool yes) {
                if (yes) _show_invite_user_dialog(user);
            };
            notices_.push(std::move(offer));
        }
    } else if (m.action == "change_password_result") {
        on_change_password_result(msg);
    } else if (m.action == "invite_result") {
        InviteOutcome outcome = invite_outcome(read_invite_result(msg));
        if (outcome.notify) {
            if (hooks_.notify) hooks_.notify(outcome.title, outcome.text, 8);
        } else {
            ServerNotice notice;
            notice.kind = "invite_result " + outcome.title;
            notice.title = outcome.title;
            notice.text = outcome.text;
            notice.plural_lead = "invitations failed";
            notices_.push(std::move(notice));
        }
    } else if (m.action == "bot_token_revoked") {
        std::string bot = text_of(msg, "bot", "bot");
        if (hooks_.notify) hooks_.notify("Bot Token Revoked", bot_token_revoked_text(bot), 6);
        conversation_system_line(bot, BOT_TOKEN_REVOKED_CHAT_LINE);
    } else if (m.action == "admin_response") {
        on_admin_response(text_of(msg, "response"));
    } else if (m.action == "bot_rules") {
        on_bot_rules(msg);
    } else if (m.action == "bot_rules_update") {
        on_bot_rules_update(msg);
    } else if (m.action == "group_policy") {
        on_group_policy(msg);
    } else if (m.action == "group_policy_update") {
        on_group_policy_update(msg);
    } else if (m.action.rfind("group_call_", 0) == 0) {
        // Reached by each action that begins with "group_call_", since rfind from position 0 can
        // match only there. on_group_call_message tells them apart by their full names.
        on_group_call_message(m.action, msg);
    } else if (m.action == "user_directory_response") {
        on_user_directory_response(msg);
    } else if (m.action == "server_info_response") {
        ServerEntry entry;
        // Without the hook only the server's label is known, and the rest of the entry keeps its
        // defaults.
        if (hooks_.active_server_entry)
            entry = hooks_.active_server_entry();
        else
            entry.name = server_label_;
        ServerNotice notice;
        notice.kind = "server_info";
        notice.title = "Server Information";
        notice.merge = NoticeMerge::Latest;
        // The text is built and cut to the limit now and travels inside the callback, because the
        // message it comes from may be gone when the box gets its turn.
        notice.show = [this, text = shown_text(server_info_text(msg, entry, true), kShownServerInfoLimit)] {
            ServerInfoDialog dialog(this, utf8(text));
            dialog.ShowModal();
        };
        notices_.push(std::move(notice));
    }
}

// Asks where the invitation should go and sends the request. Nothing is reported on success, as
// the server's invite_result brings the outcome; only a failed write queues a notice here.
void MainFrame::_show_invite_user_dialog(const std::string& username) {
    InviteUserDialog dialog(this, username);
    if (dialog.ShowModal() != wxID_OK) return;
    if (!send(msg::invite_user(username, dialog.target(), dialog.include_link()))) {
        ServerNotice notice;
        notice.kind = "invite_failed";
        notice.title = "Invite Failed";
        notice.text = "Could not send invite request: the connection is lost.";
        notices_.push(std::move(notice));
    }
}

// Used by the notice for an empty list and by the actions on one. A yes goes to on_add, which
// ignores the event it is given.
void MainFrame::_show_add_contact_prompt() {
    int answer = wxMessageBox("No contacts are available yet. Would you like to add a contact now?", "No Contacts",
                              wxYES_NO | wxICON_INFORMATION, this);
    if (answer == wxYES) {
        wxCommandEvent none;
        on_add(none);
    }
}

// Serves a double click and, through on_char_hook, Return in the list. The event is ignored, so
// the key handler can pass an empty one; the model alone decides from its selection what happens.
void MainFrame::on_contact_activated(wxCommandEvent&) {
    ContactAction action = contacts_.on_contact_activated();
    wxCommandEvent none;
    switch (action.kind) {
        case ContactAction::Kind::None: return;
        case ContactAction::Kind::ShowEmptyListPrompt: _show_add_contact_prompt(); return;
        case ContactAction::Kind::OpenLink: open_path_or_url(action.target); return;
        case ContactAction::Kind::StartChat: open_chat(action.target); return;
    }
}

void MainFrame::on_contact_context_menu(wxContextMenuEvent& event) {
    std::optional<int> row;
    wxPoint at = event.GetPosition();
    // A request from the keyboard carries wxDefaultPosition, so `row` stays empty and the model
    // does not look for a row under the mouse. A mouse position comes in screen coordinates and
    // must be converted before the hit test.
    if (at != wxDefaultPosition && at.x >= 0 && at.y >= 0) {
        int hit = contact_list_->HitTest(contact_list_->ScreenToClient(at));
        if (hit != wxNOT_FOUND) row = hit;
    }
    ContactContextMenuState state = contacts_.context_menu_select(row);
    refresh_contact_list();
    // Set outright, because the refresh touches the selection only when the model reports a
    // change, while the box may have moved its own on the click.
    contact_list_->SetSelection(contacts_.view().selection >= 0 ? contacts_.view().selection : wxNOT_FOUND);
    update_button_states();
    // The items reuse the menu bar's ids, so a choice reaches the handlers from bind_actions. The
    // menu can live on the stack, as PopupMenu returns only once it has closed.
    wxMenu menu;
    menu.Append(ID_START_CHAT_MENU, "Start Chat")->Enable(state.start_chat);
    menu.Append(ID_ADD, "Add Contact");
    menu.Append(ID_SEND_FILE, "Send File")->Enable(state.start_chat);
    menu.Append(ID_TOGGLE_HISTORY, "Toggle Chat History")->Enable(state.start_chat);
    menu.Append(ID_BLOCK, "Block/Unblock")->Enable(state.block);
    menu.Append(ID_DELETE_MENU, "Delete Contact")->Enable(state.block);
    menu.AppendSeparator();
    menu.Append(ID_DIRECTORY, "Open User Directory");
    PopupMenu(&menu);
}

void MainFrame::on_add(wxCommandEvent&) {
    wxTextEntryDialog ask(this, "Enter the username of the contact you wish to add:", "Add Contact");
    if (ask.ShowModal() != wxID_OK) return;
    AddContactName checked = check_add_contact_name(ask.GetValue().utf8_string(), username_);
    if (checked.refusal) {
        wxMessageBox(utf8(*checked.refusal), "Input Error", wxOK | wxICON_ERROR, this);
        return;
    }
    // Queued only after the line was written. A name without a request behind it would be paired
    // with the answer to a later one and shift those after it.
    if (send(msg::add_contact(checked.name))) pending_adds_.requested(checked.name);
}

// The list changes only after the request was written, so a lost connection leaves the contact in
// place. The user name comes from the request, so the contact removed is the one the server was
// told about, whatever is selected by then.
void MainFrame::on_delete(wxCommandEvent&) {
    auto request = contacts_.delete_request();
    if (!request || !send(request->message)) return;
    contacts_.apply_delete(request->user);
    refresh_contact_list();
}

// Keeps the order of on_delete: build the request, write it, and only then change the model and
// redraw.
void MainFrame::on_block_toggle(wxCommandEvent&) {
    auto request = contacts_.block_toggle_request();
    if (!request || !send(request->message)) return;
    contacts_.apply_block_toggle(request->user);
    refresh_contact_list();
}

// Acts on two of the action kinds and does nothing for the others. Opening a link from a status is
// left to on_contact_activated.
void MainFrame::on_start_chat(wxCommandEvent&) {
    ContactAction action = contacts_.start_chat_action();
    if (action.kind == ContactAction::Kind::ShowEmptyListPrompt) _show_add_contact_prompt();
    if (action.kind == ContactAction::Kind::StartChat) open_chat(action.target);
}

// Only asks; the box is queued when a server_info_response reaches on_session_message.
void MainFrame::on_server_info(wxCommandEvent&) {
    send(msg::server_info());
}

// The new text is recorded and saved before it is sent, so the choice is kept even when the line
// cannot be written. A failure is reported on the console only, without a box.
void MainFrame::send_status(const std::string& text) {
    Json line = record_status_sent(settings_, text);
    status_ = text;
    if (hooks_.save_settings) hooks_.save_settings();
    if (!send(line)) print_console_line("Error setting status: the connection is lost.");
}

// Offers the status choices in a popup menu and sends the resulting text. A dismissed menu or a
// cancelled text box ends it before a setting changes.
void MainFrame::on_set_status(wxCommandEvent&) {
    StatusMenu shape = status_menu(settings_);
    wxMenu menu;
    menu.Append(wxID_ANY, utf8(shape.current))->Enable(false);
    menu.AppendSeparator();
    // wxID_ANY makes up an id for each item, so the ids are kept to recognise the choice. This
    // list runs in step with shape.presets and STATUS_PRESETS: the third item chosen means index 2
    // in all three, so their order must agree.
    std::vector<int> preset_ids;
    for (size_t i = 0; i < shape.presets.size(); ++i) {
        preset_ids.push_back(menu.Append(wxID_ANY, utf8(shape.presets[i]))->GetId());
    }
    menu.AppendSeparator();
    int set_custom = menu.Append(wxID_ANY, utf8(shape.set_custom))->GetId();
    int set_global = menu.Append(wxID_ANY, utf8(shape.set_global))->GetId();
    int clear_custom = menu.Append(wxID_ANY, utf8(shape.clear_custom))->GetId();
    int clear_global = menu.Append(wxID_ANY, utf8(shape.clear_global))->GetId();
    // Returns the chosen id instead of sending a command event, which is why these items need no
    // handlers. wxID_NONE means that the menu was dismissed.
    int chosen = GetPopupMenuSelectionFromUser(menu);
    if (chosen == wxID_NONE) return;
    for (size_t i = 0; i < preset_ids.size(); ++i) {
        if (chosen == preset_ids[i]) return send_status(choose_status_preset(settings_, STATUS_PRESETS[i]));
    }
    if (chosen == set_custom) {
        wxTextEntryDialog ask(this, utf8(custom_text_prompt(status_preset(settings_))), "Custom Status");
        if (ask.ShowModal() != wxID_OK) return;
        send_status(set_preset_custom_text(settings_, ask.GetValue().utf8_string()));
    } else if (chosen == set_global) {
        wxTextEntryDialog ask(this, "Global custom text (used when selected status has no custom text):",
                              "Global Custom Status");
        if (ask.ShowModal() != wxID_OK) return;
        send_status(set_global_custom_text(settings_, ask.GetValue().utf8_string()));
    } else if (chosen == clear_custom) {
        send_status(clear_preset_custom_text(settings_));
    } else if (chosen == clear_global) {
        send_status(clear_global_custom_text(settings_));
    }
}

void MainFrame::on_change_password(wxCommandEvent&) { _change_password(this); }

// The parent differs by caller, the frame for the menu and the settings dialog's window for its
// own button, so that the boxes belong to the window that asked.
void MainFrame::_change_password(wxWindow* parent) {
    ChangePasswordDialog dialog(parent);
    if (dialog.ShowModal() != wxID_OK) return;
    if (!send(msg::change_password(dialog.current_password(), dialog.new_password()))) {
        wxMessageBox("Failed to send request: the connection is lost.", "Error", wxOK | wxICON_ERROR, parent);
        return;
    }
    // Kept until the server answers: a confirmed change becomes the password
    // that reconnection (and, when remembered, the next start) uses.
    pending_password_changes_.push_back(dialog.new_password());
}

// Pairs the answer with the oldest waiting change. The entry is used up on a refusal too;
// otherwise the next confirmed change would hand on a password the server had turned down.
void MainFrame::on_change_password_result(const Json& message) {
    std::optional<std::string> new_password;
    if (!pending_password_changes_.empty()) {
        new_password = std::move(pending_password_changes_.front());
        pending_password_changes_.pop_front();
    }
    AccountBox box = change_password_outcome(message);
    // Only a confirmed change is passed on, and only if one was waiting: a result that arrives
    // after set_socket has cleared the queue shows its box but changes no password.
    if (!box.error && new_password && hooks_.password_changed) hooks_.password_changed(*new_password);
    account_notice("change_password_result", box.title, box.text,
                   box.error ? NoticeStyle::Error : NoticeStyle::Information);
}

// Gathers what an exchange on a worker needs: the hook for awaited replies, the present sender and
// the reply limit. It is made on the GUI thread and moved into the worker, so the worker does not
// read sock_ while set_socket may be replacing it.
SessionRequester MainFrame::session_requester() const {
    return {hooks_.awaited, sock_, session_reply_limit};
}

// Queues a box about the account with the Latest merge mode. The kind is what sets one sort of box
// apart from another in the queue, so unrelated results should not share one.
void MainFrame::account_notice(const std::string& kind, const std::string& title, const std::string& text,
                               NoticeStyle style) {
    ServerNotice notice;
    notice.kind = kind;
    notice.title = title;
    notice.text = text;
    notice.style = style;
    notice.merge = NoticeMerge::Latest;
    notices_.push(std::move(notice));
}

// Registers a passkey under a name the user chooses. passkey_busy_ is shared with the device
// commands, so only one of these exchanges runs at a time. Each path that ends the exchange must
// clear it, or both commands would do nothing from then on.
void MainFrame::on_register_passkey(wxCommandEvent&) {
    if (passkey_busy_) return;
    wxTextEntryDialog ask(this, "Enter a name for this device passkey.\nLeave blank to use the default.",
                          "Register Passkey", utf8(default_passkey_label(username_)));
    if (ask.ShowModal() != wxID_OK) return;
    std::string label = passkey_label(ask.GetValue().utf8_string(), username_);
    PasskeyStore store = hooks_.passkey_store ? hooks_.passkey_store() : PasskeyStore{};
    passkey_busy_ = true;
    // The wait runs on a worker; this window and the session go on meanwhile.
    std::thread([token = guard_.token(), this, requester = session_requester(), label, store] {
        PasskeyRegistrationOutcome outcome = register_passkey_flow(requester, label, store);
        // The worker is detached and can outlast the frame, so it does not touch `this` itself;
        // the frame's members are used only in the callback, which is posted with the frame's
        // token.
        post_to_gui(token, [this, outcome, label, key = store.map_key] {
            passkey_busy_ = false;
            using Kind = PasskeyRegistrationOutcome::Kind;
            if (outcome.kind == Kind::Failed || outcome.kind == Kind::Refused) {
                account_notice("passkey_error", "Passkey Error", outcome.text, NoticeStyle::Error);
                return;
            }
            if (outcome.kind == Kind::NotStored) {
                account_notice("passkey_warning", "Passkey Warning", outcome.text, NoticeStyle::Warning);
                return;
            }
            Json ids = settings_.data().value("passkey_ids", Json::object());
            // A stored value of another type is replaced by an empty object, because setting a
            // named member on it would throw.
            if (!ids.is_object()) ids = Json::object();
            // Filed under the store's map key, the same key under which _sign_out_device later
            // looks to tell whether a device is this one.
            ids[key] = outcome.passkey_id;
            settings_.set("passkey_ids", ids);
            // Reached only after the failed, refused and not stored outcomes have returned, so
            // automatic login does not switch to a passkey that is missing on this device.
            settings_.set("autologin_mode", "passkey");
            if (hooks_.save_settings) hooks_.save_settings();
            if (hooks_.notify) hooks_.notify("Passkey Ready", "Passkey registered for " + label + ".", 6);
            account_notice("passkey_ready", "Passkey Ready", "Passkey registered. You can now use Login with Passkey.",
                           NoticeStyle::Information);
        });
    }).detach();
}

// First step of a chain: list the devices on a worker, let the user choose, then sign out.
// passkey_busy_ stays set across the whole chain, so a branch that stops here clears it, while the
// last one hands it on still set.
void MainFrame::on_manage_devices(wxCommandEvent&) {
    if (passkey_busy_) return;
    passkey_busy_ = true;
    std::thread([token = guard_.token(), this, requester = session_requester()] {
        DeviceListOutcome listed = list_passkeys_flow(requester);
        post_to_gui(token, [this, listed] {
            if (!listed.ok) {
                passkey_busy_ = false;
                account_notice("manage_devices", "Manage Devices",
                               "Could not list signed-in devices: " + listed.error, NoticeStyle::Error);
                return;
            }
            if (listed.devices.empty()) {
                passkey_busy_ = false;
                account_notice("manage_devices", "Manage Devices", "No registered devices were found for this account.",
                               NoticeStyle::Information);
                return;
            }
            // Revoked devices are left out of the choice. An account with no devices and one whose
            // devices are all revoked get different texts, hence the two tests for an empty list.
            std::vector<DeviceRecord> active = active_devices(listed.devices);
            if (active.empty()) {
                passkey_busy_ = false;
                account_notice("manage_devices", "Manage Devices", "All devices are already revoked.",
                               NoticeStyle::Information);
                return;
            }
            _choose_device_to_sign_out(std::move(active));
        });
    }).detach();
}

void MainFrame::_choose_device_to_sign_out(std::vector<DeviceRecord> active) {
    // Shown in turn with the other boxes, never over one of them.
    ServerNotice notice;
    notice.kind = "manage_devices_choice";
    notice.title = "Manage Signed-In Devices";
    notice.merge = NoticeMerge::Latest;
    // Showing the box and handling the answer are separate callbacks, so a shared number carries
    // the chosen row between them. It stays at -1 when the list is cancelled. The rows are added
    // in the order of `active`, so the number is also an index into it.
    auto chosen = std::make_shared<int>(-1);
    notice.show = [this, active, chosen] {
        wxArrayString lines;
        for (const auto& d : active) lines.Add(utf8(device_line(d)));
        wxSingleChoiceDialog dialog(this, utf8(devices_prompt(active.size())), "Manage Signed-In Devices", lines);
        if (dialog.ShowModal() == wxID_OK) *chosen = dialog.GetSelection();
    };
    notice.on_answer = [this, active, chosen](bool) {
        if (*chosen >= 0 && *chosen < static_cast<int>(active.size())) {
            _sign_out_device(active[static_cast<size_t>(*chosen)]);
            return;
        }
        // Reached when no single device was chosen: cancelling the list leads to this question
        // about all devices, and only a refusal here ends the chain and frees passkey_busy_.
        int answer = wxMessageBox("Do you want to sign out all devices for this account?", "Sign Out All Devices",
                                  wxYES_NO | wxICON_QUESTION, this);
        if (answer != wxYES) {
            passkey_busy_ = false;
            return;
        }
        _sign_out_all_devices(active);
    };
    // When push answers false, the callbacks that would clear the flag are not going to run, so it
    // is released here.
    if (!notices_.push(std::move(notice))) passkey_busy_ = false;
}

void MainFrame::_sign_out_device(DeviceRecord device) {
    PasskeyStore store = hooks_.passkey_store ? hooks_.passkey_store() : PasskeyStore{};
    // Worked out before the worker starts, because it reads the settings, which the worker does
    // not touch. Only the result is passed along.
    bool this_device = is_this_device(device, settings_.data().value("passkey_ids", Json::object()), store.map_key);
    std::thread([token = guard_.token(), this, requester = session_requester(), device, this_device, store] {
        RevokeOutcome outcome = revoke_device_flow(requester, device, this_device, store);
        post_to_gui(token, [this, outcome, label = device.label] {
            passkey_busy_ = false;
            if (!outcome.ok) {
                account_notice("manage_devices", "Manage Devices", outcome.text, NoticeStyle::Error);
                return;
            }
            // The label is shortened before it goes into the notification, since the length of a
            // device's name is not under this window's control.
            if (hooks_.notify) hooks_.notify("Device Signed Out", shown_name(label, 120) + " was signed out.", 5);
            account_notice("manage_devices", "Manage Devices", "Selected device was signed out.",
                           NoticeStyle::Information);
        });
    }).detach();
}

void MainFrame::_sign_out_all_devices(std::vector<DeviceRecord> active) {
    PasskeyStore store = hooks_.passkey_store ? hooks_.passkey_store() : PasskeyStore{};
    std::thread([token = guard_.token(), this, requester = session_requester(), active, store] {
        revoke_all_devices_flow(requester, active, store);
        post_to_gui(token, [this] {
            passkey_busy_ = false;
            if (hooks_.notify) hooks_.notify("Devices Updated", "Signed out all devices.", 5);
            account_notice("manage_devices", "Manage Devices", "All devices were signed out.",
                           NoticeStyle::Information);
        });
    }).detach();
}

// --- Settings ----------------------------------------------------------------

void MainFrame::on_settings(wxCommandEvent&) {
    // The settings dialog reaches the frame through these callbacks. The three that open tools
    // call the menu's own functions and so pass the same feature_allowed check.
    SettingsServices services;
    if (hooks_.settings_sounds) hooks_.settings_sounds(services);
    services.change_password = [this](wxWindow* parent) { _change_password(parent); };
    services.open_admin_console = [this] { on_admin(); };
    services.open_bot_rules = [this] { on_manage_bot_rules(); };
    services.open_group_policy = [this] { on_manage_group_policy(); };
    SettingsDialog dialog(this, settings_, read_client_conf_admin_values(hooks_.client_conf), std::move(services));
    if (dialog.ShowModal() != wxID_OK) return;
    // The settings change only after OK; a cancelled dialog has returned by now. They are saved
    // before anything else acts on them.
    SettingsApplied applied = apply_settings_form(settings_, dialog.form(), hooks_.client_conf);
    if (hooks_.save_settings) hooks_.save_settings();
    // The form may have changed whether the action buttons are shown, so the layout is applied
    // again at once.
    apply_action_button_layout();
    // Nothing is said about the restart, sent or not.
    if (applied.restart_line) send(*applied.restart_line);
    long icon = applied.warning ? wxICON_WARNING : wxICON_INFORMATION;
    wxMessageBox(utf8(applied.box_text), utf8(applied.box_title), wxOK | icon, this);
}

// --- Administration tools and group calls ------------------------------------

ToolServices MainFrame::tool_services(std::function<void()> closed) {
    // The callbacks common to the tool windows. `closed` is where a caller clears its own pointer
    // to the window; the admin console gets an empty one, because the frame finds it by a search
    // and keeps no pointer.
    ToolServices services;
    services.speak = hooks_.speak;
    services.notice = [this](ServerNotice notice) { notices_.push(std::move(notice)); };
    services.closed = std::move(closed);
    services.open_bot_rules = [this] { on_manage_bot_rules(); };
    services.open_group_policy = [this] { on_manage_group_policy(); };
    return services;
}

// Searches the frame's children instead of keeping a pointer, so nothing has to be cleared when
// the console closes. A console that is being deleted remains a child for a while and must be
// passed over.
AdminDialog* MainFrame::get_admin_dialog() const {
    for (wxWindow* child : GetChildren()) {
        if (auto* console = dynamic_cast<AdminDialog*>(child); console && !console->IsBeingDeleted()) return console;
    }
    return nullptr;
}

void MainFrame::on_admin() {
    if (!feature_allowed("admin_console")) return;
    AdminDialog* console = get_admin_dialog();
    // An existing console is reused, so there is one at most, and it is brought to the front
    // either way.
    if (!console) console = new AdminDialog(this, sock_, settings_, tool_services({}));
    console->Show();
    console->Raise();
    console->input()->SetFocus();
}

void MainFrame::on_admin_response(const std::string& text) {
    if (AdminDialog* console = get_admin_dialog()) console->append_response(text);
}

std::vector<std::string> MainFrame::_known_bot_names() const {
    std::vector<std::string> contacts;
    // The keys of the model's blocked map are the contacts' user names; known_bot_names then picks
    // from them.
    for (const auto& [name, state] : contacts_.contact_states()) contacts.push_back(name);
    return known_bot_names(contacts);
}

void MainFrame::on_manage_bot_rules() {
    if (!feature_allowed("bot_rules")) return;
    if (bot_rules_dlg_ && bot_rules_dlg_->IsShown()) {
        bot_rules_dlg_->Raise();
        bot_rules_dlg_->SetFocus();
        return;
    }
    // The closed callback clears the pointer, which the reply handlers below test before they pass
    // a payload to the window.
    bot_rules_dlg_ = new BotRulesDialog(this, sock_, _known_bot_names(), tool_services([this] { bot_rules_dlg_ = nullptr; }));
    bot_rules_dlg_->Show();
}

void MainFrame::on_manage_group_policy() {
    if (!feature_allowed("group_policy")) return;
    if (group_policy_dlg_ && group_policy_dlg_->IsShown()) {
        group_policy_dlg_->Raise();
        group_policy_dlg_->SetFocus();
        return;
    }
    group_policy_dlg_ = new GroupPolicyDialog(this, sock_, tool_services([this] { group_policy_dlg_ = nullptr; }));
    group_policy_dlg_->Show();
}

// Opens the group call window, or shows the existing one again if it was hidden, and asks for the
// call list each time, so a window that was already open gets a new list too.
void MainFrame::on_group_calls() {
    if (!feature_allowed("group_call")) return;
    if (!(group_call_dlg_ && group_call_dlg_->IsShown())) {
        if (!group_call_dlg_) {
            group_call_dlg_ =
                new GroupCallDialog(this, sock_, username_, tool_services([this] { group_call_dlg_ = nullptr; }));
        }
        group_call_dlg_->Show();
    }
    group_call_dlg_->Raise();
    group_call_dlg_->SetFocus();
    // Sent once the window is up, because on_group_call_message drops replies while the window is
    // not shown.
    send(msg::group_call_list());
}

// Queues a warning for a refusal that has no tool window to appear in. The text is cut to its
// bound and copied now, since the box is shown later. Fetch and update refusals of one tool share
// a kind.
void MainFrame::refusal_box(const char* kind, const std::string& title, const std::string& text) {
    ServerNotice notice;
    notice.kind = kind;
    notice.title = title;
    notice.merge = NoticeMerge::Latest;
    notice.show = [this, title, text = bounded_notice_text(text)] {
        wxMessageBox(utf8(text), utf8(title), wxOK | wxICON_WARNING, this);
    };
    notices_.push(std::move(notice));
}

// A visible window receives the whole reply, refusals included. Without one, a successful reply is
// dropped, as there is nowhere to show the rules, and only a refusal gets a box. The three
// handlers that follow work the same way.
void MainFrame::on_bot_rules(const Json& message) {
    if (bot_rules_dlg_ && bot_rules_dlg_->IsShown()) return bot_rules_dlg_->handle_rules_payload(message);
    StatusReply reply = read_ok_reply(message, "Could not fetch bot rules.");
    if (!reply.ok) refusal_box("bot_rules_refused", "Bot Rules", reply.reason);
}

void MainFrame::on_bot_rules_update(const Json& message) {
    if (bot_rules_dlg_ && bot_rules_dlg_->IsShown()) return bot_rules_dlg_->handle_update_payload(message);
    StatusReply reply = read_ok_reply(message, "Bot rules update failed.");
    if (!reply.ok) refusal_box("bot_rules_refused", "Bot Rules", reply.reason);
}

void MainFrame::on_group_policy(const Json& message) {
    if (group_policy_dlg_ && group_policy_dlg_->IsShown()) return group_policy_dlg_->handle_policy_payload(message);
    StatusReply reply = read_ok_reply(message, "Could not fetch group policy.");
    if (!reply.ok) refusal_box("group_policy_refused", "Group Policy", reply.reason);
}

void MainFrame::on_group_policy_update(const Json& message) {
    if (group_policy_dlg_ && group_policy_dlg_->IsShown()) return group_policy_dlg_->handle_update_payload(message);
    StatusReply reply = read_ok_reply(message, "Group policy update failed.");
    if (!reply.ok) refusal_box("group_policy_refused", "Group Policy", reply.reason);
}

void MainFrame::on_group_call_message(const std::string& action, const Json& message) {
    GroupCallDialog* calls = group_call_dlg_;
    if (!calls || !calls->IsShown()) return;  // dropped: nothing opens for it
    // The names are compared in full, so an action that only shares the prefix passes through
    // without effect.
    if (action == "group_call_list_response")
        calls->set_calls(message);
    else if (action == "group_call_event")
        calls->handle_call_event(message);
    else if (action == "group_call_result")
        calls->handle_call_result(message);
    else if (action == "group_call_signal")
        calls->handle_call_signal(message);
    else if (action == "group_call_signal_result")
        calls->handle_signal_result(message);
}

}  // namespace pellix
