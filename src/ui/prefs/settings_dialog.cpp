/*
 * Builds the tabbed settings window from a SettingsForm and reads the controls back into a new
 * one. The constructor derives the form from the stored settings and passes it to one builder per
 * page; the builders leave their controls in member pointers that form() and the handlers use
 * later, so those need the pages to exist. The sound pack list may be filled twice: at once from
 * local names, then from a worker's answer posted to the GUI thread. Calls to the main window go
 * through the SettingsServices kept here, each tested for being empty first.
 */
#include "ui/prefs/settings_dialog.h"

#include "platform/accessibility.h"
#include "ui/help/help_window.h"
#include "ui/window_layout.h"
#include "ui/wx_text.h"

#include <wx/notebook.h>
#include <wx/slider.h>
#include <wx/wx.h>

#include <algorithm>
#include <thread>

namespace pellix {
namespace {

std::string text_of(const wxTextCtrl* field) { return field->GetValue().utf8_string(); }

// A label and the choice it names, on one row.
wxChoice* labelled_choice(wxWindow* parent, wxSizer* into, const wxString& label_text,
                          const std::vector<wxString>& entries, int selection) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* label = new wxStaticText(parent, wxID_ANY, label_text);
    auto* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                static_cast<int>(entries.size()), entries.data());
    // The selection is an index into entries, so a caller's entries must stand in the order of the
    // numbers it passes here and later reads back with GetSelection().
    choice->SetSelection(selection);
    set_labelled_by(choice, label);
    row->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
    row->Add(choice, 1);
    into->Add(row, 0, wxEXPAND | wxALL, 4);
    return choice;
}

// A label above a 0-100 slider that shows its value.
wxSlider* labelled_slider(wxWindow* parent, wxSizer* into, const wxString& label_text, int value) {
    auto* label = new wxStaticText(parent, wxID_ANY, label_text);
    // The form's volumes have been through slider_volume(), so value already lies in the 0 to 100
    // range given here.
    auto* slider = new wxSlider(parent, wxID_ANY, value, 0, 100, wxDefaultPosition, wxDefaultSize,
                                wxSL_HORIZONTAL | wxSL_VALUE_LABEL | wxSL_MIN_MAX_LABELS);
    set_accessible_name(slider, label_text);
    set_labelled_by(slider, label);
    into->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 4);
    into->Add(slider, 0, wxEXPAND | wxALL, 4);
    return slider;
}

// A row of `grid`: a label and a growing text entry named after it.
wxTextCtrl* labelled_entry(wxWindow* parent, wxFlexGridSizer* grid, const wxString& label_text,
                           const std::string& value) {
    auto* label = new wxStaticText(parent, wxID_ANY, label_text);
    auto* entry = new wxTextCtrl(parent, wxID_ANY, utf8(value));
    // The accessible name drops the colon of the visible label: "Server host:" becomes "Server
    // host".
    wxString name = label_text;
    name.Replace(":", "");
    set_accessible_name(entry, name);
    set_labelled_by(entry, label);
    grid->Add(label, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(entry, 1, wxEXPAND);
    return entry;
}

wxFlexGridSizer* entry_grid() {
    // Two columns, with gaps of 4 between rows and 6 between columns. The sizer fills its cells in
    // the order of Add(), so each row must add its label first and its entry second; only the
    // entry column takes up extra width.
    auto* grid = new wxFlexGridSizer(2, 4, 6);
    grid->AddGrowableCol(1, 1);
    return grid;
}

}  // namespace

SettingsDialog::SettingsDialog(wxWindow* parent, const UserSettings& settings, const ClientConfAdminValues& admin,
                               SettingsServices services)
    : wxDialog(parent, wxID_ANY, "Settings", wxDefaultPosition, wxSize(560, 650),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      services_(std::move(services)),
      preview_timer_(this) {
    const SettingsForm form = settings_form_from(settings, admin);
    auto* root = new wxBoxSizer(wxVERTICAL);
    notebook_ = new wxNotebook(this, wxID_ANY);
    set_accessible_name(notebook_, "Settings pages");
    notebook_->AddPage(build_general_page(notebook_, form), "General");
    notebook_->AddPage(build_audio_page(notebook_, form, settings), "Audio");
    notebook_->AddPage(build_admin_page(notebook_, form), "Administration");
    notebook_->AddPage(build_announcements_page(notebook_, form), "Announcements");
    root->Add(notebook_, 1, wxEXPAND | wxALL, 6);

    // "&Chat Behavior" holds the C, so Cancel has no mnemonic: Escape cancels.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    auto* apply = new wxButton(this, wxID_OK, "&Apply");
    apply->SetDefault();
    auto* cancel = new wxButton(this, wxID_ANY, "Cancel");
    // Cancel has a generated id, not wxID_CANCEL, so wxWidgets would not find it for the Escape
    // key by itself. With no cancel button known it falls back to the affirmative one, wxID_OK,
    // which here is Apply.
    SetEscapeId(cancel->GetId());
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // EndModal() may be called only while the dialog runs modally; otherwise just the return
        // code is recorded.
        if (IsModal())
            EndModal(wxID_CANCEL);
        else
            SetReturnCode(wxID_CANCEL);
    });
    buttons->Add(apply, 0, wxRIGHT, 6);
    buttons->Add(cancel, 0);
    root->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 8);
    SetSizer(root);
    fit_to_layout(this);

    // The char hook reaches the dialog before the focused control sees the key, which lets the
    // page keys work even from inside a text entry.
    Bind(wxEVT_CHAR_HOOK, &SettingsDialog::on_key, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { preview_volume(); }, preview_timer_.GetId());
    wxCommandEvent none;
    // Sets the first state of the default-pack box. It needs pack_ and set_default_, so it comes
    // after the pages are built; the handler ignores its event, so an empty one will do.
    on_sound_pack_changed(none);

    if (services_.fetch_packs) {
        packs_pending_ = true;
        // The worker runs its own copy of fetch and reads no member of the dialog, which may be
        // closed before the answer comes. It only carries `this` along for the posted function,
        // and the token, taken here on the GUI thread, lets that function be dropped once the
        // dialog is gone.
        std::thread([fetch = services_.fetch_packs, token = guard_.token(), this] {
            std::vector<std::string> packs = fetch();
            post_to_gui(token, [this, packs = std::move(packs)] { on_packs_listed(packs); });
        }).detach();
    }
    notebook_->SetFocus();
}

wxPanel* SettingsDialog::build_general_page(wxNotebook* book, const SettingsForm& form) {
    auto* page = new wxPanel(book);
    auto* root = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, page, "&Chat Behavior");
    // The controls are children of the static box rather than of the page, as wxWidgets advises
    // for a wxStaticBoxSizer.
    wxWindow* in = box->GetStaticBox();
    // Box i belongs to kChatBehaviorFlags[i]. form() reads the boxes back in this order and
    // apply_settings_form() stores them by the same index, so no flag may be skipped here.
    for (std::size_t i = 0; i < kChatBehaviorFlags.size(); ++i) {
        auto* check = new wxCheckBox(in, wxID_ANY, kChatBehaviorFlags[i].label);
        check->SetValue(form.chat_flags[i]);
        box->Add(check, 0, wxALL, 4);
        chat_flags_.push_back(check);
    }
    // Names the group after its first box; front() needs kChatBehaviorFlags to hold at least one
    // flag.
    link_box_label(box->GetStaticBox(), chat_flags_.front());
    // The position of an entry is its meaning: enter_key_choice() and enter_key_value() use 0 for
    // "send", 1 for "place_call" and 2 for "none". The Escape list below depends on
    // escape_choice() and escape_value() in the same way.
    std::vector<wxString> enter(std::begin(kEnterKeyChoices), std::end(kEnterKeyChoices));
    enter_ = labelled_choice(in, box, "Enter key action:", enter, form.enter_choice);
    std::vector<wxString> escape(std::begin(kEscapeChoices), std::end(kEscapeChoices));
    escape_ = labelled_choice(in, box, "Escape in main window:", escape, form.escape_choice);
    double_escape_ = new wxCheckBox(in, wxID_ANY, kDoubleEscapeFlag.label);
    double_escape_->SetValue(form.double_escape);
    box->Add(double_escape_, 0, wxALL, 4);
    root->Add(box, 0, wxEXPAND | wxALL, 6);

    auto* change = new wxButton(page, wxID_ANY, "C&hange Password...");
    change->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        // The password dialog opens once the click has returned, so that a
        // screen reader's action call is answered at once.
        CallAfter([this] {
            if (services_.change_password) services_.change_password(this);
        });
    });
    root->Add(change, 0, wxALL, 6);
    page->SetSizer(root);
    return page;
}

wxPanel* SettingsDialog::build_audio_page(wxNotebook* book, const SettingsForm& form, const UserSettings& settings) {
    auto* page = new wxPanel(book);
    auto* root = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, page, "&Sound Pack");
    wxWindow* in = box->GetStaticBox();
    pack_ = new wxChoice(in, wxID_ANY);
    link_box_label(box->GetStaticBox(), pack_);
    box->Add(pack_, 0, wxEXPAND | wxALL, 4);
    auto* current = new wxStaticText(in, wxID_ANY, "Current default pack: " +
                                                       utf8(settings.text("default_soundpack", "default")));
    box->Add(current, 0, wxALL, 4);
    // Starts unticked each time the dialog opens; the present default pack is only shown as text
    // above.
    set_default_ = new wxCheckBox(in, wxID_ANY, "Set selected pack as default sound pack");
    box->Add(set_default_, 0, wxALL, 4);
    volume_ = labelled_slider(in, box, "Sound pack volume", form.sound_volume);
    root->Add(box, 0, wxEXPAND | wxALL, 6);

    auto* calls = new wxStaticBoxSizer(wxVERTICAL, page, "Call Audio Levels");
    call_input_ = labelled_slider(calls->GetStaticBox(), calls, "Call input volume", form.call_input_volume);
    call_output_ = labelled_slider(calls->GetStaticBox(), calls, "Call output volume", form.call_output_volume);
    root->Add(calls, 0, wxEXPAND | wxALL, 6);
    page->SetSizer(root);

    // The stored pack, shown at once: a pack only the server offers stays
    // chosen until the server's list says whether it still exists.
    stored_pack_ = settings.has("soundpack") ? settings.text("soundpack") : "default";
    // A stored but empty name means no sounds and is shown as "none", while a missing key has
    // already become "default". initial_sound_pack() follows the same rule, so both arrive at the
    // same name.
    if (stored_pack_.empty()) stored_pack_ = "none";
    std::vector<std::string> packs = services_.local_packs;
    // With "retro" stored and only "none" and "default" local, the list becomes none, default,
    // retro with "retro" chosen. Without fetch_packs no later list could confirm it, so it is not
    // added and initial_sound_pack() gives "default".
    if (services_.fetch_packs && std::find(packs.begin(), packs.end(), stored_pack_) == packs.end()) {
        packs.push_back(stored_pack_);
    }
    // Filled before the handler below is bound, and setting a selection from code sends no
    // wxEVT_CHOICE anyway, so pack_touched_ stays false until the user picks something.
    fill_packs(packs, initial_sound_pack(settings, packs));

    pack_->Bind(wxEVT_CHOICE, [this](wxCommandEvent& e) {
        pack_touched_ = true;
        on_sound_pack_changed(e);
    });
    // StartOnce() restarts a timer that is already running, so a drag plays one sample, not many:
    // moves at 0, 100 and 200 ms lead to a single preview at about 450 ms.
    volume_->Bind(wxEVT_SLIDER, [this](wxCommandEvent&) { preview_timer_.StartOnce(kPreviewDelayMs); });
    return page;
}

wxPanel* SettingsDialog::build_admin_page(wxNotebook* book, const SettingsForm& form) {
    auto* page = new wxPanel(book);
    auto* root = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, page, "Server and Updater Configuration");
    wxWindow* in = box->GetStaticBox();
    auto* hint = new wxStaticText(in, wxID_ANY, "Admin settings apply to client/server connection and updater sources.");
    hint->Wrap(500);
    box->Add(hint, 0, wxALL, 4);

    auto* conf = entry_grid();
    host_ = labelled_entry(in, conf, "Server host:", form.admin.host);
    port_ = labelled_entry(in, conf, "Server port:", form.admin.port);
    cafile_ = labelled_entry(in, conf, "TLS CA file:", form.admin.cafile);
    feed_url_ = labelled_entry(in, conf, "Update feed URL:", form.admin.feed_url);
    preferred_repo_ = labelled_entry(in, conf, "Preferred repo:", form.admin.preferred_repo);
    fallback_repos_ = labelled_entry(in, conf, "Fallback repos:", form.admin.fallback_repos);
    box->Add(conf, 0, wxEXPAND | wxALL, 4);

    restart_ = new wxCheckBox(in, wxID_ANY, "Restart server after saving admin settings");
    restart_->SetValue(form.restart);
    box->Add(restart_, 0, wxALL, 4);
    auto* delay = entry_grid();
    restart_delay_ = labelled_entry(in, delay, "Restart delay (seconds):", form.restart_delay);
    edit_window_ = labelled_entry(in, delay, "Edit window (seconds):", form.edit_window);
    undo_window_ = labelled_entry(in, delay, "Undo delete window (seconds):", form.undo_window);
    box->Add(delay, 0, wxEXPAND | wxALL, 4);

    cross_server_ = new wxCheckBox(in, wxID_ANY, kCrossServerFlag.label);
    cross_server_->SetValue(form.cross_server_messages);
    box->Add(cross_server_, 0, wxALL, 4);

    // The table points at members of services_, not at copies. The table itself ends with this
    // function, but each button keeps the pointer, which stays valid as long as the dialog does.
    const std::pair<const char*, std::function<void()>*> tools[] = {
        {"Open Server Command &Console", &services_.open_admin_console},
        {"Open Bot &Rules Manager", &services_.open_bot_rules},
        {"Open Group &Policy Manager", &services_.open_group_policy},
    };
    for (const auto& [label, open] : tools) {
        auto* button = new wxButton(in, wxID_ANY, label);
        button->Bind(wxEVT_BUTTON, [this, open = open](wxCommandEvent&) {
            // The window opens once the click has returned.
            CallAfter([open] {
                if (*open) (*open)();
            });
        });
        box->Add(button, 0, wxEXPAND | wxALL, 4);
    }
    root->Add(box, 1, wxEXPAND | wxALL, 6);
    page->SetSizer(root);
    return page;
}

// Replaces the whole list and then selects again, because Set() drops the old selection. The match
// is case-sensitive; a name not in the list falls back to "default", and if that is absent too,
// nothing is selected.
void SettingsDialog::fill_packs(const std::vector<std::string>& packs, const std::string& select) {
    wxArrayString items;
    for (const auto& name : packs) items.Add(utf8(name));
    pack_->Set(items);
    int at = pack_->FindString(utf8(select), true);
    if (at == wxNOT_FOUND) at = pack_->FindString("default", true);
    pack_->SetSelection(at);
}

void SettingsDialog::on_packs_listed(const std::vector<std::string>& packs) {
    packs_pending_ = false;
    // Read before fill_packs() empties the control. The selection counts only if the user made it;
    // otherwise the stored name decides.
    std::string chosen = pack_touched_ ? pack_->GetStringSelection().utf8_string() : stored_pack_;
    bool offered = std::find(packs.begin(), packs.end(), chosen) != packs.end();
    // If the stored pack "retro" is no longer in the list, "default" is selected, and form() then
    // reports "default" as the sound pack.
    fill_packs(packs, offered ? chosen : "default");
    wxCommandEvent none;
    on_sound_pack_changed(none);
}

void SettingsDialog::on_sound_pack_changed(wxCommandEvent&) {
    // A disabled box keeps its tick and form() still reports it, so apply_settings_form() tests
    // the pack name again before it stores a default.
    set_default_->Enable(can_set_default_pack(pack_->GetStringSelection().utf8_string()));
}

void SettingsDialog::preview_volume() {
    // Pack and volume are read when the timer fires, not when the slider moved, so the sample
    // matches what the controls show at that moment.
    if (services_.preview_sound) services_.preview_sound(pack_->GetStringSelection().utf8_string(), volume_->GetValue());
}

MessagePolicy SettingsDialog::message_policy() const {
    // The qualifier is needed: the plain name would find this member, which hides the free
    // function and takes no arguments. The same goes for restart_requested() below.
    return pellix::message_policy(text_of(edit_window_), text_of(undo_window_));
}

RestartRequest SettingsDialog::restart_requested() const {
    return pellix::restart_requested(restart_->GetValue(), text_of(restart_delay_));
}

wxPanel* SettingsDialog::build_announcements_page(wxNotebook* book, const SettingsForm& form) {
    auto* page = new wxPanel(book);
    auto* root = new wxBoxSizer(wxVERTICAL);
    auto* box = new wxStaticBoxSizer(wxVERTICAL, page, "Announce by &event");
    wxWindow* in = box->GetStaticBox();
    // Four columns: the event name, which takes the spare width, and its three boxes.
    auto* grid = new wxFlexGridSizer(4, 2, 10);
    grid->AddGrowableCol(0, 1);
    // One row per event: its name, then its three boxes. Each box says its
    // event too, so a screen reader tabbing through the rows hears both.
    const auto& kinds = announce_kinds();
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const AnnounceSwitches on = i < form.announcements.size() ? form.announcements[i] : AnnounceSwitches{};
        const wxString event = utf8(kinds[i].label);
        grid->Add(new wxStaticText(in, wxID_ANY, event), 0, wxALIGN_CENTER_VERTICAL);
        // Creates a box and adds it to the next free grid cell, so the calls below must stay in
        // the order sound, notification, speech and run exactly three times per event, or the
        // later rows shift. The accessible name joins the event and `what`, as in "<event>: play
        // sound".
        auto make = [&](const wxString& label, const wxString& what, bool value) {
            auto* check = new wxCheckBox(in, wxID_ANY, label);
            check->SetValue(value);
            set_accessible_name(check, event + ": " + what);
            grid->Add(check, 0, wxALIGN_CENTER_VERTICAL);
            return check;
        };
        AnnounceRow row;
        row.sound = make("Sound", "play sound", on.sound);
        // Typing notices have no sound of their own.
        if (!*kinds[i].sound) row.sound->Disable();
        row.notify = make("Notification", "show notification", on.notify);
        row.speak = make("Speech", "speech, read aloud", on.speak);
        // Rows are kept in the order of announce_kinds(), and form() returns its switches in that
        // order.
        announce_rows_.push_back(row);
    }
    box->Add(grid, 1, wxEXPAND | wxALL, 4);
    // front() needs announce_kinds() to hold at least one event.
    link_box_label(box->GetStaticBox(), announce_rows_.front().sound);
    root->Add(box, 1, wxEXPAND | wxALL, 6);
    auto* note = new wxStaticText(page, wxID_ANY,
                                  "When many events of one kind arrive within a second, one summary is read aloud.");
    root->Add(note, 0, wxALL, 6);
    page->SetSizer(root);
    return page;
}

// Takes a snapshot of the controls and changes nothing. Text entries are passed on as typed; blank
// or unreadable numbers are dealt with in message_policy() and restart_requested().
SettingsForm SettingsDialog::form() const {
    SettingsForm form;
    for (const wxCheckBox* check : chat_flags_) form.chat_flags.push_back(check->GetValue());
    form.enter_choice = enter_->GetSelection();
    form.escape_choice = escape_->GetSelection();
    form.double_escape = double_escape_->GetValue();
    form.soundpack = pack_->GetStringSelection().utf8_string();
    form.set_default_pack = set_default_->GetValue();
    form.sound_volume = volume_->GetValue();
    form.call_input_volume = call_input_->GetValue();
    form.call_output_volume = call_output_->GetValue();
    // Filled by position, so this order must match the members of ClientConfAdminValues; as all
    // six are texts, the compiler would not notice a swap.
    form.admin = {text_of(host_),     text_of(port_),           text_of(cafile_),
                  text_of(feed_url_), text_of(preferred_repo_), text_of(fallback_repos_)};
    form.restart = restart_->GetValue();
    form.restart_delay = text_of(restart_delay_);
    form.edit_window = text_of(edit_window_);
    form.undo_window = text_of(undo_window_);
    form.cross_server_messages = cross_server_->GetValue();
    for (const AnnounceRow& row : announce_rows_)
        form.announcements.push_back({row.sound->GetValue(), row.notify->GetValue(), row.speak->GetValue()});
    return form;
}

void SettingsDialog::on_key(wxKeyEvent& event) {
    const int code = event.GetKeyCode();
    // Modifiers are compared as a whole, so Ctrl+Alt+Tab or Shift+F1 matches nothing here and goes
    // on to the focused control.
    const int mods = event.GetModifiers();
    if (code == WXK_F1 && mods == wxMOD_NONE) {
        open_help_docs_for_context("settings", this);
        return;
    }
    // Ctrl+Tab and Ctrl+PageDown go to the next page, with Shift or
    // PageUp to the previous one, wherever the focus is in the dialog.
    bool next = (code == WXK_TAB && mods == wxMOD_CONTROL) ||
                ((code == WXK_PAGEDOWN || code == WXK_NUMPAD_PAGEDOWN) && mods == wxMOD_CONTROL);
    bool previous = (code == WXK_TAB && mods == (wxMOD_CONTROL | wxMOD_SHIFT)) ||
                    ((code == WXK_PAGEUP || code == WXK_NUMPAD_PAGEUP) && mods == wxMOD_CONTROL);
    if (next || previous) {
        const auto count = static_cast<int>(notebook_->GetPageCount());
        // Adding count - 1 steps back one page without going negative. With four pages, back from
        // page 0 is (0 + 3) % 4 = 3, and next from page 3 is 4 % 4 = 0.
        int page = (notebook_->GetSelection() + (next ? 1 : count - 1)) % count;
        notebook_->ChangeSelection(static_cast<size_t>(page));
        // The control that had the focus may be on the page just hidden, so the focus moves to the
        // notebook.
        notebook_->SetFocus();
        return;
    }
    // Hands on the keys not used above; without it the hook would swallow ordinary typing in the
    // dialog.
    event.Skip();
}

}  // namespace pellix
