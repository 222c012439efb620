/*
 * Shows the directory model in a dialog and turns clicks, keys and menu commands into calls on the
 * model and on the main window's services. Input changes the model first; _populate_all_tabs then
 * gives each list its new row count, puts the model's selections back and refreshes the buttons.
 * The lists hold no rows of their own and ask the model for text by tab and row. While the dialog
 * moves a selection itself, syncing_ keeps the resulting events from being written back to the
 * model. Actions work on the model's selected record, so a list selection has to reach the model
 * before an action starts.
 */
#include "ui/directory/directory_dialog.h"

#include "config/values.h"
#include "platform/accessibility.h"
#include "ui/help/help_window.h"
#include "ui/window_layout.h"
#include "ui/wx_text.h"

#include <wx/choicdlg.h>
#include <wx/dataview.h>
#include <wx/notebook.h>
#include <wx/wx.h>

namespace pellix {

// The rows of one tab, drawn from the model when the list shows them.
class DirectoryRows : public wxDataViewVirtualListModel {
public:
    // The row count is fixed here and changes only through Reset, which the dialog calls after
    // each refill of the model.
    DirectoryRows(const DirectoryModel& model, DirectoryTab tab)
        : wxDataViewVirtualListModel(static_cast<unsigned>(model.tab_display_map(tab).size())),
          model_(model),
          tab_(tab) {}
    unsigned GetColumnCount() const override { return 1; }
    wxString GetColumnType(unsigned) const override { return "string"; }
    // The column is ignored because there is only one. The row is a position in the tab as now
    // sorted and filtered, not an index into the users.
    void GetValueByRow(wxVariant& value, unsigned row, unsigned) const override {
        value = wxString::FromUTF8(model_.row_text(tab_, row));
    }
    // Returning false refuses edits; rows change only through the model.
    bool SetValueByRow(const wxVariant&, unsigned, unsigned) override { return false; }

private:
    // Refers to the dialog's own model, so the list must let go of this object before that model
    // is destroyed.
    const DirectoryModel& model_;
    DirectoryTab tab_;
};

namespace {

// Starts above wxWidgets' standard ids and counts on from there: chat is wxID_HIGHEST + 400,
// refresh wxID_HIGHEST + 404.
enum { ID_MENU_CHAT = wxID_HIGHEST + 400, ID_MENU_ADD, ID_MENU_BLOCK, ID_MENU_FILE, ID_MENU_REFRESH };

// No value leaves the present tip in place, and an equal text is not set again.
void set_tip(wxButton* button, const std::optional<std::string>& tip) {
    if (tip && button->GetToolTipText() != utf8(*tip)) button->SetToolTip(utf8(*tip));
}

}  // namespace

DirectoryDialog::DirectoryDialog(wxWindow* parent, const std::string& my_username,
                                 const std::string& active_server_name, std::vector<DirectoryUser> users,
                                 const DirectoryModel::ContactStates* contact_states, UserSettings& settings,
                                 DirectoryServices services)
    : wxDialog(parent, wxID_ANY, "User Directory", wxDefaultPosition, wxSize(550, 500),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      model_(my_username, active_server_name, std::move(users), contact_states),
      settings_(settings),
      services_(std::move(services)) {
    // Set before the first fill, so the first button states already follow the setting.
    model_.set_allow_cross_server(settings_.flag("allow_cross_server_directory_message", true));
    auto* root = new wxBoxSizer(wxVERTICAL);

    auto* search_row = new wxBoxSizer(wxHORIZONTAL);
    // The letter after the ampersand is the one on_char_hook handles with Alt, so the two have to
    // change together. The same holds for the sort label.
    auto* search_label = new wxStaticText(this, wxID_ANY, "Searc&h:");
    search_ = new wxTextCtrl(this, wxID_ANY);
    search_->SetToolTip("Search all users in the current directory tab.");
    set_labelled_by(search_, search_label);
    search_row->Add(search_label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    search_row->Add(search_, 1, wxEXPAND);
    root->Add(search_row, 0, wxEXPAND | wxALL, 5);

    auto* sort_row = new wxBoxSizer(wxHORIZONTAL);
    auto* sort_label = new wxStaticText(this, wxID_ANY, "S&ort:");
    // The position of each text is cast to DirectorySort, so the order here must match that enum.
    const wxString sorts[] = {"Name (A-Z)", "Name (Z-A)", "Status (Online first)"};
    sort_ = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, sorts);
    sort_->SetSelection(0);
    sort_->SetToolTip("Sort users by name or online status.");
    set_labelled_by(sort_, sort_label);
    auto* filter_label = new wxStaticText(this, wxID_ANY, "Filter:");
    // The position is cast to DirectoryFilter, so this order must match that enum too.
    const wxString filters[] = {"All users", "In my contacts", "Not in my contacts"};
    filter_ = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, filters);
    filter_->SetSelection(0);
    filter_->SetToolTip("Filter directory users by contact state.");
    set_labelled_by(filter_, filter_label);
    sort_row->Add(sort_label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    sort_row->Add(sort_, 1, wxRIGHT, 10);
    sort_row->Add(filter_label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    sort_row->Add(filter_, 1);
    root->Add(sort_row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    notebook_ = new wxNotebook(this, wxID_ANY);
    notebook_->SetToolTip("Directory tabs for Everyone, Online, Offline, and Admins.");
    set_accessible_name(notebook_, "Directory tabs");
    // The same number serves as tab value, notebook page, and index into lists_ and rows_.
    // on_tab_changed depends on this when it turns a page number into a tab.
    for (std::size_t t = 0; t < kDirectoryTabCount; ++t) {
        auto tab = static_cast<DirectoryTab>(t);
        auto* list = new wxDataViewCtrl(notebook_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxDV_SINGLE | wxDV_NO_HEADER);
        // Starts with one reference held here; AssociateModel adds the list's own, and DecRef
        // gives up the first. rows_ then holds plain pointers that stay valid only while the lists
        // keep their models.
        rows_[t] = new DirectoryRows(model_, tab);
        list->AssociateModel(rows_[t]);
        rows_[t]->DecRef();  // the list owns it now
        list->AppendTextColumn(DIRECTORY_TAB_NAMES[t], 0, wxDATAVIEW_CELL_INERT, -1, wxALIGN_LEFT);
        set_accessible_name(list, DIRECTORY_TAB_NAMES[t]);
        list->SetToolTip("Directory tabs for Everyone, Online, Offline, and Admins.");
        notebook_->AddPage(list, DIRECTORY_TAB_NAMES[t]);
        lists_[t] = list;
        // The tab is captured by value, so each handler keeps the tab of its own list after the
        // loop has moved on.
        list->Bind(wxEVT_DATAVIEW_SELECTION_CHANGED, [this, tab](wxDataViewEvent&) { on_list_selection(tab); });
        list->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this, tab](wxDataViewEvent&) {
            // Copies the activated row into the model first, since on_start_chat reads the
            // selection from there.
            on_list_selection(tab);
            on_start_chat();
        });
        list->Bind(wxEVT_DATAVIEW_ITEM_CONTEXT_MENU, [this, tab](wxDataViewEvent& e) {
            // A click on a row makes that row the target of the menu. A request without a row
            // keeps the selection the model has.
            if (e.GetItem().IsOk()) {
                model_.select(tab, static_cast<int>(rows_[static_cast<std::size_t>(tab)]->GetRow(e.GetItem())));
            }
            show_context_menu(wxGetMousePosition());
        });
    }
    root->Add(notebook_, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);

    auto* buttons = new wxGridSizer(1, 5, 0, 5);
    start_chat_ = new wxButton(this, wxID_ANY, "&Start Chat");
    send_file_ = new wxButton(this, wxID_ANY, "Send &File");
    block_ = new wxButton(this, wxID_ANY, "&Block");
    add_ = new wxButton(this, wxID_ANY, "&Add to Contacts");
    close_ = new wxButton(this, wxID_ANY, "&Close");
    start_chat_->SetToolTip("Start chat with selected user.");
    send_file_->SetToolTip("Send a file to selected user.");
    block_->SetToolTip("Block or unblock selected contact.");
    add_->SetToolTip("Send a contact request to selected user.");
    close_->SetToolTip("Close directory window.");
    for (wxButton* b : {start_chat_, send_file_, block_, add_, close_}) buttons->Add(b, 1, wxEXPAND);
    root->Add(buttons, 0, wxEXPAND | wxALL, 5);
    SetSizer(root);
    // 550 x 500, or larger where the layout needs more room.
    SetSize(wxSize(550, 500));
    fit_to_layout(this);

    search_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
        // The model refills its own tabs in this call; the dialog's refill after it brings the new
        // row counts to the lists.
        model_.set_search_text(search_->GetValue().utf8_string());
        _populate_all_tabs();
    });
    sort_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        // With nothing chosen wxWidgets returns -1, which becomes 0, the first entry.
        model_.set_sort(static_cast<DirectorySort>(std::max(0, sort_->GetSelection())));
        _populate_all_tabs();
    });
    filter_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
        model_.set_filter(static_cast<DirectoryFilter>(std::max(0, filter_->GetSelection())));
        _populate_all_tabs();
    });
    notebook_->Bind(wxEVT_NOTEBOOK_PAGE_CHANGED, [this](wxBookCtrlEvent& e) {
        // Book events travel up from child windows, so one from another book control is passed on
        // without being acted on.
        if (e.GetEventObject() == notebook_) on_tab_changed();
        e.Skip();
    });
    start_chat_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_start_chat(); });
    send_file_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_send_file(); });
    block_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_block_toggle(); });
    add_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_add_to_contacts(); });
    close_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { close_window(); });
    // A char hook on the dialog sees a key before the focused control does, which lets it take
    // over Enter, Tab and Escape.
    Bind(wxEVT_CHAR_HOOK, &DirectoryDialog::on_char_hook, this);
    // Sends the title bar's close through the same path as the button, so the main window is told
    // and the dialog is destroyed and not just hidden.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { close_window(); });
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { on_start_chat(); }, ID_MENU_CHAT);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { on_add_to_contacts(); }, ID_MENU_ADD);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { on_block_toggle(); }, ID_MENU_BLOCK);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) { on_send_file(); }, ID_MENU_FILE);
    Bind(wxEVT_MENU, [this](wxCommandEvent&) {
        if (services_.refresh) services_.refresh();
    }, ID_MENU_REFRESH);

    // The model filled itself when it was built; this call brings the lists and buttons into line
    // with it.
    _populate_all_tabs();
    list(DirectoryTab::Everyone)->SetFocus();
}

// Members are destroyed before the base class deletes the child windows, so the lists are detached
// while the model still exists. Detaching also drops the last reference to each row model, after
// which the pointers in rows_ must not be used.
DirectoryDialog::~DirectoryDialog() {
    // The row models read `model_`, which goes before the lists do.
    for (auto* list : lists_) {
        if (list) list->AssociateModel(nullptr);
    }
}

void DirectoryDialog::close_window() {
    // Told first, while the callback still exists. Emptying the services afterwards means a second
    // call does not report the closing again and a late event cannot reach the main window.
    // Destroy deletes a top-level window later, so the handler that led here can still return.
    if (services_.closed) services_.closed();
    services_ = {};
    Destroy();
}

// Focus may sit in an inner window of a list, so the search climbs from the given window through
// its parents. A window outside the lists, or null, gives the model's current tab.
DirectoryTab DirectoryDialog::tab_of(const wxWindow* window) const {
    for (std::size_t t = 0; t < kDirectoryTabCount; ++t) {
        for (const wxWindow* w = window; w; w = w->GetParent()) {
            if (w == lists_[t]) return static_cast<DirectoryTab>(t);
        }
    }
    return model_.current_tab();
}

void DirectoryDialog::_populate_all_tabs() {
    model_._populate_all_tabs();
    // Resetting a list can change its selection and raise events. Without this flag they could
    // overwrite the selection that the model has just restored.
    syncing_ = true;
    for (std::size_t t = 0; t < kDirectoryTabCount; ++t) {
        rows_[t]->Reset(static_cast<unsigned>(model_.tab_display_map(static_cast<DirectoryTab>(t)).size()));
        show_selection(static_cast<DirectoryTab>(t));
    }
    syncing_ = false;
    update_button_states();
}

void DirectoryDialog::show_selection(DirectoryTab tab) {
    auto t = static_cast<std::size_t>(tab);
    int row = model_.selection(tab);
    // The old value is restored at the end and not simply cleared, because _populate_all_tabs
    // calls this with the flag already set and needs it to stay set for the remaining tabs.
    bool was = syncing_;
    syncing_ = true;
    if (row < 0) {
        lists_[t]->UnselectAll();
    } else {
        wxDataViewItem item = rows_[t]->GetItem(static_cast<unsigned>(row));
        lists_[t]->Select(item);
        lists_[t]->EnsureVisible(item);
    }
    syncing_ = was;
}

void DirectoryDialog::on_list_selection(DirectoryTab tab) {
    if (syncing_) return;
    auto t = static_cast<std::size_t>(tab);
    wxDataViewItem item = lists_[t]->GetSelection();
    // An empty selection is stored as -1, the model's mark for no row.
    model_.select(tab, item.IsOk() ? static_cast<int>(rows_[t]->GetRow(item)) : -1);
    update_button_states();
}

void DirectoryDialog::on_tab_changed() {
    int page = notebook_->GetSelection();
    // A notebook without a selected page returns -1, which must not be cast to a tab.
    if (page < 0) return;
    auto tab = static_cast<DirectoryTab>(page);
    // The model's current tab has to change first: the button states are worked out from the
    // selection in that tab.
    model_.on_tab_changed(tab);
    show_selection(tab);
    update_button_states();
}

void DirectoryDialog::update_button_states() {
    // Read again on each update, so a setting changed while the dialog is open takes effect with
    // the next selection or refill.
    model_.set_allow_cross_server(settings_.flag("allow_cross_server_directory_message", true));
    DirectoryButtonStates s = model_.update_button_states();
    start_chat_->Enable(s.start_chat);
    send_file_->Enable(s.send_file);
    block_->Enable(s.block);
    add_->Enable(s.add);
    if (block_->GetLabel() != utf8(s.block_label)) block_->SetLabel(utf8(s.block_label));
    // Replaces the "Adding..." text that on_add_to_contacts leaves behind. GetLabel keeps the
    // ampersand, so the comparison includes it.
    if (s.reset_add_label && add_->GetLabel() != "&Add to Contacts") add_->SetLabel("&Add to Contacts");
    set_tip(start_chat_, s.start_chat_tip);
    set_tip(send_file_, s.send_file_tip);
    set_tip(block_, s.block_tip);
    set_tip(add_, s.add_tip);
}

void DirectoryDialog::merge_external_users(const std::vector<DirectoryUser>& users) {
    model_.merge_external_users(users);
    _populate_all_tabs();
}

void DirectoryDialog::on_contact_added(const std::string& user, bool blocked) {
    model_.on_contact_added(user, blocked);
    _populate_all_tabs();
}

void DirectoryDialog::refuse(const std::string& text, const char* title) {
    wxMessageBox(utf8(text), title, wxOK | wxICON_INFORMATION, this);
}

void DirectoryDialog::on_start_chat() {
    // May settle on a record other than the selected one when several servers have a user of that
    // name, so everything below uses the target and not the selection.
    DmTargetChoice choice = resolve_dm_target(model_.users(), model_.selected_record(), settings_);
    std::optional<DirectoryUser> target = choice.record;
    if (choice.kind == DmTargetChoice::Kind::Ask) {
        wxArrayString texts;
        for (const auto& text : choice.choices) texts.Add(utf8(text));
        wxSingleChoiceDialog ask(this, utf8(choice.question), CHOOSE_USER_TITLE, texts);
        // Cancelling returns before anything is stored or saved.
        if (ask.ShowModal() != wxID_OK || ask.GetSelection() < 0) return;
        // The list was filled in the order of choice.choices, so the chosen position is also the
        // position among the candidates.
        target = choose_dm_target(choice, static_cast<std::size_t>(ask.GetSelection()), settings_);
        choice.save_settings = true;
    }
    // Comes before the checks below, so a remembered server is saved even when no chat opens.
    if (choice.save_settings && services_.save_settings) services_.save_settings();
    if (!target) return;
    std::string name = trim_text(target->user);
    // Blank names and the user's own name end here. Double-click and Enter in a list arrive
    // without passing the Start Chat button, so its disabled state does not cover them.
    if (name.empty() || target->user == model_.my_username()) return;
    if (!model_.is_external(*target)) {
        if (services_.open_chat) services_.open_chat(target->user);
        return;
    }
    // Checked on the target itself, for the same reason and because a choice made in the question
    // can lead to another server.
    if (!settings_.flag("allow_cross_server_directory_message", true)) {
        wxMessageBox(DIRECTORY_CROSS_SERVER_DISABLED, "Feature Disabled", wxOK | wxICON_INFORMATION, this);
        return;
    }
    // A missing service is reported in the same way as a server that is not configured.
    if (!services_.open_remote_chat || !services_.open_remote_chat(*target)) {
        wxMessageBox("Could not resolve server '" + utf8(target->server.value_or("")) + "' from configured servers.",
                     "Server Not Found", wxOK | wxICON_ERROR, this);
    }
}

void DirectoryDialog::on_send_file() {
    DirectoryAction action = model_.send_file_request();
    // With nothing selected the action matches neither kind, and the method ends without a
    // message.
    if (action.kind == DirectoryAction::Kind::NotSupported) return refuse(action.refusal, "Feature Not Supported");
    if (action.kind == DirectoryAction::Kind::Send && services_.send_file_to) services_.send_file_to(action.user, this);
}

void DirectoryDialog::on_block_toggle() {
    DirectoryAction action = model_.block_toggle_request();
    if (action.kind == DirectoryAction::Kind::NotSupported) return refuse(action.refusal, "Feature Not Supported");
    if (action.kind != DirectoryAction::Kind::Send) return;
    // A failed send stops here, so no flag changes for a request that was not written.
    if (!services_.send || !services_.send(action.message)) return;
    // Must run before sync_blocked, which reads the blocked state from the contact map that this
    // callback is expected to have updated.
    if (services_.block_toggled) services_.block_toggled(action.user);
    model_.sync_blocked(action.user);
    _populate_all_tabs();
}

void DirectoryDialog::on_add_to_contacts() {
    DirectoryAction action = model_.add_contact_request();
    if (action.kind == DirectoryAction::Kind::NotSupported) return refuse(action.refusal, "Feature Not Supported");
    if (action.kind != DirectoryAction::Kind::Send) return;
    if (services_.send && services_.send(action.message) && services_.add_contact_sent) {
        services_.add_contact_sent(action.user);
    }
    add_->Disable();
    // Stays until update_button_states next runs for a selected user other than oneself, for
    // example after on_contact_added.
    add_->SetLabel("Adding...");
}

void DirectoryDialog::show_context_menu(const wxPoint&) {
    DirectoryTab tab = model_.current_tab();
    // A menu opened with no selection in a filled tab takes the first row, so its commands have a
    // target. In an empty tab the selection stays at -1.
    if (model_.selection(tab) < 0 && !model_.tab_display_map(tab).empty()) model_.select(tab, 0);
    show_selection(tab);
    update_button_states();
    DirectoryMenuState state = model_.context_menu_state();
    wxMenu menu;
    menu.Append(ID_MENU_CHAT, "Start Chat")->Enable(state.start_chat);
    menu.Append(ID_MENU_ADD, "Add to Contacts")->Enable(state.add);
    menu.Append(ID_MENU_BLOCK, "Block/Unblock")->Enable(state.block);
    menu.Append(ID_MENU_FILE, "Send File")->Enable(state.send_file);
    menu.AppendSeparator();
    menu.Append(ID_MENU_REFRESH, "Refresh Directory");
    // Returns once the menu has closed, so the menu can live on the stack. Its commands arrive at
    // the wxEVT_MENU handlers bound in the constructor.
    PopupMenu(&menu);
}

void DirectoryDialog::on_char_hook(wxKeyEvent& event) {
    int code = event.GetKeyCode();
    wxWindow* focus = wxWindow::FindFocus();
    bool in_list = false;
    for (auto* list : lists_) {
        // Climbs through the parents because the focused window may be a child of the list.
        // Without any focus the loop does not run and in_list stays false.
        for (const wxWindow* w = focus; w; w = w->GetParent()) in_list = in_list || w == list;
    }
    if (code == WXK_F1) {
        open_help_docs_for_context("directory", this);
        return;
    }
    if (code == WXK_ESCAPE) {
        close_window();
        return;
    }
    // The labels' letters reach the fields they label.
    if (event.GetModifiers() == wxMOD_ALT && (code == 'H' || code == 'O')) {
        (code == 'H' ? static_cast<wxWindow*>(search_) : sort_)->SetFocus();
        return;
    }
    if (in_list) {
        if (code == WXK_RETURN || code == WXK_NUMPAD_ENTER) {
            // Brings the model up to date with the list that has the focus before the chat starts.
            on_list_selection(tab_of(focus));
            on_start_chat();
            return;
        }
        if (code == WXK_TAB && event.GetModifiers() == wxMOD_NONE) {
            // A disabled button cannot take the focus, so Tab goes to Close when no chat can be
            // started.
            start_chat_->IsEnabled() ? start_chat_->SetFocus() : close_->SetFocus();
            return;
        }
        if (code == WXK_TAB && event.GetModifiers() == wxMOD_SHIFT) {
            notebook_->SetFocus();
            return;
        }
        if (code == WXK_MENU || (code == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT)) {
            show_context_menu(wxDefaultPosition);
            return;
        }
    }
    // Makes Enter press the focused button by sending it a click event. The cast gives null for
    // another kind of window and for no focus.
    if ((code == WXK_RETURN || code == WXK_NUMPAD_ENTER) && dynamic_cast<wxButton*>(focus)) {
        auto* button = static_cast<wxButton*>(focus);
        wxCommandEvent click(wxEVT_BUTTON, button->GetId());
        click.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(click);
        return;
    }
    // Keys not handled above go on to the focused control; the branches that return without this
    // call use the key up.
    event.Skip();
}

}  // namespace pellix
