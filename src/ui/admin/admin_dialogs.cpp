/*
 * Builds three admin windows: a command console, a bot rules editor and a group policy editor.
 * Each sends its requests through a session sender and does not wait; replies come back later
 * through the append and handle methods. In both editors a successful update reply starts a fresh
 * load, and the reply to that load fills the fields and sets whether they can be edited. Errors
 * from a button open a box at once, while those raised by a server reply go through the notice
 * service. The console only hides when closed, whereas the editors report their closing, drop
 * their services and destroy themselves.
 */
#include "ui/admin/admin_dialogs.h"

#include "platform/accessibility.h"
#include "protocol/message_readers.h"
#include "protocol/messages.h"
#include "protocol/utf8.h"
#include "ui/chat/timestamps.h"
#include "ui/help/help_window.h"
#include "ui/shown_text.h"
#include "ui/window_layout.h"
#include "ui/wx_text.h"

#include <wx/combobox.h>
#include <wx/splitter.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include <cstdio>
#include <functional>

namespace pellix {
namespace {

constexpr const char* kWriteError = "the connection is lost.";

// For one-line display: the text passes through shown_text with the line limit before it becomes a
// wxString.
wxString shown(const std::string& s) { return utf8(shown_text(s, kShownLineLimit)); }

std::string now_text() { return format_timestamp(Json(msg::message_time_now())); }

// A warning box for a server reply, parented to `window` while it lives; it
// waits its turn with the main window's other boxes.
void warn_later(const ToolServices& services, wxWindow* window, const char* kind, const std::string& title,
                const std::string& text, long icon = wxICON_WARNING) {
    // Without a notice service the box is dropped. Callers that must leave a trace also write to
    // their info line, as the refuse methods do.
    if (!services.notice) return;
    ServerNotice notice;
    notice.kind = kind;
    notice.title = title;
    notice.text = text;
    notice.merge = NoticeMerge::Latest;
    // The box may open long after this call, so the lambda owns copies of its texts and holds the
    // window weakly. If the window has been destroyed by then, its parent is used instead. That
    // parent is a plain pointer and has to outlive the queued notice.
    notice.show = [owner = wxWeakRef<wxWindow>(window), parent = window->GetParent(), title,
                   text = bounded_notice_text(text), icon] {
        wxWindow* over = owner ? owner.get() : parent;
        wxMessageBox(utf8(text), utf8(title), wxOK | icon, over);
    };
    services.notice(std::move(notice));
}

// Opens a modal box at once and returns only when the user has dismissed it.
void error_box(wxWindow* parent, const std::string& title, const std::string& text) {
    wxMessageBox(utf8(text), utf8(title), wxOK | wxICON_ERROR, parent);
}

// A request that could not be written: asked for by the user, the box opens
// at once; asked for by a server reply, it waits its turn among the boxes
// server lines raise, so a run of replies never stacks them.
void write_failed_box(const ToolServices& services, wxWindow* window, const char* kind, const std::string& title,
                      const std::string& what, bool after_reply) {
    // Joins the failed action and the common reason, for example "Failed to save bot rules: the
    // connection is lost."
    std::string text = what + ": " + kWriteError;
    if (after_reply)
        warn_later(services, window, kind, title, text, wxICON_ERROR);
    else
        error_box(window, title, text);
}

// The managers' Close button, title-bar close and keys: F1 opens the help of `help_context`,
// Escape closes, and Alt with the label's `letter` focuses `target`.
void bind_manager_closing(wxDialog* dialog, wxButton* close, std::function<void()> close_window,
                          const std::string& help_context, int letter, wxWindow* target) {
    // The handlers capture by value because they run long after this function has returned and its
    // parameters are gone.
    close->Bind(wxEVT_BUTTON, [close_window](wxCommandEvent&) { close_window(); });
    dialog->Bind(wxEVT_CLOSE_WINDOW, [close_window](wxCloseEvent&) { close_window(); });
    // The hook sees keys before the focused control does, so these shortcuts also work while
    // typing in the editor. Letter key codes are upper case, so `letter` must be too, such as 'U'.
    // Any other key has to be skipped or it would never reach the control.
    dialog->Bind(wxEVT_CHAR_HOOK, [dialog, close_window, help_context, letter, target](wxKeyEvent& e) {
        if (e.GetKeyCode() == WXK_F1 && e.GetModifiers() == wxMOD_NONE) {
            open_help_docs_for_context(help_context, dialog);
        } else if (e.GetKeyCode() == WXK_ESCAPE) {
            close_window();
        } else if (e.GetModifiers() == wxMOD_ALT && e.GetKeyCode() == letter) {
            target->SetFocus();
        } else {
            e.Skip();
        }
    });
}

}  // namespace

// --- Server command console -------------------------------------------------

AdminDialog::AdminDialog(wxWindow* parent, SessionSender sock, UserSettings& settings, ToolServices services)
    : wxDialog(parent, wxID_ANY, "Server Side Commands", wxDefaultPosition, wxSize(450, 300),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      sock_(std::move(sock)),
      settings_(settings),
      services_(std::move(services)) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    hist_ = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    hist_->SetToolTip("Command responses history. Use arrow keys to review responses.");
    set_accessible_name(hist_, "Command responses history");
    set_accessible_description(hist_, "Command responses history. Use arrow keys to review responses.");
    root->Add(hist_, 1, wxEXPAND | wxALL, 5);

    auto* box = new wxStaticBoxSizer(wxVERTICAL, this, "&Enter command (e.g., /create user pass or /help)");
    input_ctrl_ = new wxTextCtrl(box->GetStaticBox(), wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                 wxTE_PROCESS_ENTER);
    input_ctrl_->SetToolTip("To get more help, type ? or help! You can also use /help or /?.");
    box->Add(input_ctrl_, 0, wxEXPAND | wxALL, 4);
    // Ties the box's label to the input inside it, as the field has no static text of its own.
    link_box_label(box->GetStaticBox(), input_ctrl_);
    root->Add(box, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

    auto* row = new wxGridSizer(1, 3, 0, 5);
    auto* send = new wxButton(this, wxID_ANY, "&Send Command");
    auto* bot_rules = new wxButton(this, wxID_ANY, "Manage &Bot Rules");
    auto* group_policy = new wxButton(this, wxID_ANY, "Manage Group &Policy");
    for (wxButton* b : {send, bot_rules, group_policy}) row->Add(b, 1, wxEXPAND);
    root->Add(row, 0, wxEXPAND | wxALL, 5);
    SetSizer(root);
    SetSize(wxSize(450, 300));
    fit_to_layout(this);

    input_ctrl_->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) { on_send(); });
    send->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_send(); });
    bot_rules->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (services_.open_bot_rules) services_.open_bot_rules();
    });
    group_policy->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (services_.open_group_policy) services_.open_group_policy();
    });
    Bind(wxEVT_CHAR_HOOK, &AdminDialog::on_key, this);
    // Closing only hides: the history stays with the main window.
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) {
        // A close that cannot be vetoed, as when the application is shutting down, is skipped so
        // that the default handling destroys the dialog. Any other close is vetoed and the window
        // just hidden, which keeps its list for the next time it is shown.
        if (!e.CanVeto()) {
            e.Skip();
            return;
        }
        e.Veto();
        Hide();
    });
}

// Sends the typed command. When admin_command gives no value, nothing is sent and the field is
// left alone. The field is cleared only after a successful send, so a command that could not be
// written is still there to send again.
void AdminDialog::on_send() {
    auto cmd = admin_command(input_ctrl_->GetValue().utf8_string());
    if (!cmd) return;
    if (!sock_ || !sock_(msg::admin_cmd(*cmd))) {
        std::fprintf(stderr, "Could not send the admin command: %s\n", kWriteError);
        return;
    }
    input_ctrl_->Clear();
    input_ctrl_->SetFocus();
}

// Adds one reply to both the log and the list box. push reports how many old lines it dropped, and
// the same number of rows is deleted from the top, which keeps the two in step: if it drops one
// line, row 0 goes before the new row is appended.
void AdminDialog::append_response(const std::string& text) {
    std::size_t dropped = log_.push(admin_response_line(now_text(), text));
    for (std::size_t i = 0; i < dropped && hist_->GetCount() > 0; ++i) hist_->Delete(0);
    hist_->Append(shown(log_.lines().back()));
    // Selects the newest row, which also scrolls it into view.
    hist_->SetSelection(static_cast<int>(hist_->GetCount()) - 1);
    // Speech is off unless the setting is on. It gets the reply text itself, not the log line
    // built with the time.
    if (settings_.flag("read_messages_aloud", false) && services_.speak) {
        services_.speak(shown_text(text, kShownLineLimit));
    }
}

void AdminDialog::on_key(wxKeyEvent& event) {
    int code = event.GetKeyCode();
    if (code == WXK_F1 && event.GetModifiers() == wxMOD_NONE) {
        open_help_docs_for_context("admin", this);
        return;
    }
    if (event.GetModifiers() == wxMOD_ALT && code == 'H') {
        hist_->SetFocus();
        return;
    }
    if (code == WXK_ESCAPE) {
        // Goes through the close handler above, so Escape hides the console and does not destroy
        // it.
        Close();
        return;
    }
    event.Skip();
}

// --- Bot rules manager --------------------------------------------------------

BotRulesDialog::BotRulesDialog(wxWindow* parent, SessionSender sock, const std::vector<std::string>& bot_names,
                               ToolServices services)
    : wxDialog(parent, wxID_ANY, "Bot Rules Manager", wxDefaultPosition, wxSize(700, 520),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      sock_(std::move(sock)),
      services_(std::move(services)) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* label = new wxStaticText(this, wxID_ANY, "Bot &username:");
    wxArrayString names;
    for (const auto& n : bot_names) names.Add(utf8(n));
    // Ensures at least one name, because names[0] is read for the initial value just below.
    if (names.empty()) names.Add(kDefaultBot);
    names_ = new wxComboBox(this, wxID_ANY, names[0], wxDefaultPosition, wxDefaultSize, names, wxCB_DROPDOWN);
    names_->SetSelection(0);
    set_labelled_by(names_, label);
    load_ = new wxButton(this, wxID_ANY, "&Load Rules");
    save_ = new wxButton(this, wxID_ANY, "&Save Rules");
    reset_ = new wxButton(this, wxID_ANY, "&Reset to Global");
    top->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    top->Add(names_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    for (wxButton* b : {load_, save_, reset_}) top->Add(b, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    root->Add(top, 0, wxEXPAND | wxALL, 5);

    // A long reason from the server scrolls inside its line.
    info_ = new ScrolledLabel(this, "", 640, 60);
    // set_info writes through info_, so the label must already have been created.
    set_info("Load a bot to view active rules. Admins can edit and save overrides.");
    root->Add(info_, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

    rules_ = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    set_accessible_name(rules_, "Rules");
    root->Add(rules_, 1, wxEXPAND | wxALL, 5);
    auto* close = new wxButton(this, wxID_ANY, "&Close");
    root->Add(close, 0, wxALIGN_RIGHT | wxALL, 5);
    SetSizer(root);
    SetSize(wxSize(700, 520));
    fit_to_layout(this);

    load_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_load(); });
    save_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_save(); });
    reset_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_reset(); });
    bind_manager_closing(this, close, [this] { close_window(); }, "bot_rules", 'U', names_);
    // Asks for the first bot's rules as the window opens. This has to come last, since loading
    // reads the name box and writes the info line.
    on_load();
}

wxStaticText* BotRulesDialog::info_line() const { return info_->text(); }

// Turns the name box's text into the bot to ask for. If selected_bot returns something other than
// what was typed, the box is updated to show the name really used. The name is also kept in
// current_bot_, which the reply handlers pass to the readers, so every request must get its bot
// here.
std::string BotRulesDialog::_selected_bot() {
    std::string bot = selected_bot(names_->GetValue().utf8_string());
    if (names_->GetValue().utf8_string() != bot) names_->SetValue(utf8(bot));
    current_bot_ = bot;
    return bot;
}

void BotRulesDialog::set_info(const std::string& text) {
    info_->set(shown(text));  // plain text: no mnemonics, no markup
    Layout();
}

// The reason goes both to the info line, where it stays readable, and to a queued box.
void BotRulesDialog::refuse(const std::string& reason) {
    set_info(reason);
    warn_later(services_, this, "bot_rules_refused", "Bot Rules", reason);
}

void BotRulesDialog::write_failed(const std::string& what, bool after_reply) {
    write_failed_box(services_, this, "bot_rules_write_failed", "Bot Rules", what, after_reply);
}

void BotRulesDialog::on_load() { load(false); }

// `after_reply` tells whether a server reply or the user caused this load, which decides if a
// failed write waits its turn or opens a box at once.
void BotRulesDialog::load(bool after_reply) {
    std::string bot = _selected_bot();
    // An empty sender counts as a failed write, as the first test stops the call.
    bool sent = sock_ && sock_(msg::get_bot_rules(bot));
    set_info("Loading rules for " + bot + "...");
    // The info line is set before this, because an immediate box would hold up everything after it
    // until dismissed.
    if (!sent) write_failed("Failed to request bot rules", after_reply);
}

void BotRulesDialog::on_save() {
    std::string bot = _selected_bot();
    // The rules go as typed: white space and line breaks are the author's.
    bool sent = sock_ && sock_(msg::set_bot_rules(bot, rules_->GetValue().utf8_string()));
    set_info("Saving rules for " + bot + "...");
    if (!sent) write_failed("Failed to save bot rules", false);
}

void BotRulesDialog::on_reset() {
    std::string bot = _selected_bot();
    bool sent = sock_ && sock_(msg::reset_bot_rules(bot));
    set_info("Resetting rules for " + bot + "...");
    if (!sent) write_failed("Failed to reset bot rules", false);
}

// Fills the window from a rules reply. A refused reply changes only the info line and queues a
// box, so text in the editor and the state of the buttons survive it.
void BotRulesDialog::handle_rules_payload(const Json& message) {
    BotRulesReply reply = read_bot_rules(message, current_bot_, "Could not load bot rules.");
    if (!reply.ok) {
        refuse(reply.reason);
        return;
    }
    // The name in the reply replaces the requested one, so the name box, current_bot_ and the
    // shown rules refer to the same bot.
    current_bot_ = reply.bot;
    names_->SetValue(utf8(reply.bot));
    rules_->ChangeValue(utf8(reply.rules));
    // Rules that may not be edited can still be read. Load stays enabled, so the user can go on to
    // another bot.
    rules_->SetEditable(reply.editable);
    save_->Enable(reply.editable);
    reset_->Enable(reply.editable);
    set_info(bot_rules_loaded_line(reply.scope, reply.bot, reply.editable));
}

void BotRulesDialog::handle_update_payload(const Json& message) {
    BotRulesUpdate update = read_bot_rules_update(message, current_bot_);
    if (!update.ok) {
        refuse(update.reason);
        return;
    }
    set_info("Rules updated for " + update.bot + ". Reloading...");
    // The rules are fetched again instead of trusting the local text. This runs because of a
    // reply, hence true: a failed write queues its box.
    load(true);
}

// Reports the closing while the dialog still exists, then empties the services and the sender.
// Destroy defers the deletion of a top-level window, so events may still arrive; with both emptied
// they can neither send nor report the closing a second time.
void BotRulesDialog::close_window() {
    if (services_.closed) services_.closed();
    services_ = {};
    sock_ = {};
    Destroy();
}

// --- Group policy manager -----------------------------------------------------

GroupPolicyDialog::GroupPolicyDialog(wxWindow* parent, SessionSender sock, ToolServices services)
    : wxDialog(parent, wxID_ANY, "Group Policy Manager", wxDefaultPosition, wxSize(780, 560),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      sock_(std::move(sock)),
      services_(std::move(services)) {
    auto* root = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* label = new wxStaticText(this, wxID_ANY, "&Group name (blank = global):");
    group_ = new wxTextCtrl(this, wxID_ANY);
    set_labelled_by(group_, label);
    load_ = new wxButton(this, wxID_ANY, "&Load");
    save_ = new wxButton(this, wxID_ANY, "&Save");
    reset_ = new wxButton(this, wxID_ANY, "&Reset");
    top->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    top->Add(group_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
    for (wxButton* b : {load_, save_, reset_}) top->Add(b, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    root->Add(top, 0, wxEXPAND | wxALL, 5);

    info_ = new ScrolledLabel(this, "", 740, 60);
    // As in the bot rules window, the label must exist before set_info is called.
    set_info("Edit advanced group chat/call controls as JSON policy.");
    root->Add(info_, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

    auto* split = new wxSplitterWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_LIVE_UPDATE | wxSP_3D);
    // Stops either pane from being dragged below 220 pixels, so neither the key list nor the
    // editor can be closed by the sash.
    split->SetMinimumPaneSize(220);
    schema_ = new wxListBox(split, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    schema_->SetToolTip("Policy keys and descriptions.");
    set_accessible_name(schema_, "Policy keys");
    set_accessible_description(schema_, "Policy keys and descriptions.");
    // Plain text only: the document is never interpreted, whatever it holds.
    policy_ = new wxTextCtrl(split, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_DONTWRAP);
    policy_->SetToolTip("Editable JSON policy payload. Save sends all keys shown.");
    set_accessible_name(policy_, "Policy JSON");
    // Both controls were created with the splitter as their parent, which it requires. The key
    // list starts 320 pixels wide.
    split->SplitVertically(schema_, policy_, 320);
    root->Add(split, 1, wxEXPAND | wxALL, 5);
    auto* close = new wxButton(this, wxID_ANY, "&Close");
    root->Add(close, 0, wxALIGN_RIGHT | wxALL, 5);
    SetSizer(root);
    SetSize(wxSize(780, 560));
    fit_to_layout(this);

    load_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_load(); });
    save_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_save(); });
    reset_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { on_reset(); });
    bind_manager_closing(this, close, [this] { close_window(); }, "settings", 'G', group_);
    // Comes last because it reads the group field and writes the info line. The field is still
    // blank, so the first request is for the global policy.
    on_load();
}

wxStaticText* GroupPolicyDialog::info_line() const { return info_->text(); }

void GroupPolicyDialog::set_info(const std::string& text) {
    info_->set(shown(text));  // plain text: no mnemonics, no markup
    Layout();
}

void GroupPolicyDialog::refuse(const std::string& reason) {
    set_info(reason);
    warn_later(services_, this, "group_policy_refused", "Group Policy", reason);
}

void GroupPolicyDialog::on_load() { load(false); }

// The entry is converted twice: policy_request_group gives the value for the request, and
// policy_group the name for the info line.
void GroupPolicyDialog::load(bool after_reply) {
    std::string entry = group_->GetValue().utf8_string();
    bool sent = sock_ && sock_(msg::get_group_policy(policy_request_group(entry)));
    set_info("Loading group policy for " + policy_group(entry) + "...");
    if (!sent)
        write_failed_box(services_, this, "group_policy_write_failed", "Group Policy",
                         "Failed to request group policy", after_reply);
}

void GroupPolicyDialog::on_save() {
    std::string entry = group_->GetValue().utf8_string();
    // The text is parsed before anything is sent. Invalid JSON opens a box with the parser's
    // error, and the editor keeps the text so it can be corrected.
    PolicyEdit edit = parse_policy_text(policy_->GetValue().utf8_string());
    if (!edit.updates) {
        error_box(this, "Group Policy", "Invalid policy JSON: " + edit.error);
        return;
    }
    bool sent = sock_ && sock_(msg::set_group_policy(*edit.updates, policy_request_group(entry)));
    set_info("Saving policy for " + policy_group(entry) + "...");
    // Saving starts only from the button, so the box can open at once without going through the
    // notice service.
    if (!sent) error_box(this, "Group Policy", std::string("Failed to save group policy: ") + kWriteError);
}

void GroupPolicyDialog::on_reset() {
    std::string entry = group_->GetValue().utf8_string();
    // Only the request goes out here. The editor keeps its present text until a later policy reply
    // replaces it.
    bool sent = sock_ && sock_(msg::reset_group_policy(policy_request_group(entry)));
    set_info("Resetting policy for " + policy_group(entry) + "...");
    if (!sent) error_box(this, "Group Policy", std::string("Failed to reset group policy: ") + kWriteError);
}

// Fills the window from a policy reply. A refusal returns first, leaving the document, the key
// list and the buttons as they were.
void GroupPolicyDialog::handle_policy_payload(const Json& message) {
    GroupPolicyReply reply = read_group_policy(message, "Failed to load group policy.");
    if (!reply.ok) {
        refuse(reply.reason);
        return;
    }
    // The global policy is shown as a blank field, matching the field's label, so loading or
    // saving again asks for the global policy and not for a group with that name.
    group_->ChangeValue(reply.group == kGlobalPolicyGroup ? wxString() : utf8(reply.group));
    // The document is shown as text, never run or rendered.
    policy_->ChangeValue(utf8(policy_document_text(reply.policy)));
    // A list of more keys than a log keeps would only freeze the window.
    std::vector<std::string> lines = policy_schema_lines(reply.schema);
    wxArrayString rows;
    // Stops at the limit, and the row added below tells how many were left out: with three keys
    // over the limit it reads "(3 more keys not shown)".
    for (std::size_t i = 0; i < lines.size() && i < kToolLogLineLimit; ++i) rows.Add(shown(lines[i]));
    if (lines.size() > kToolLogLineLimit) {
        rows.Add(wxString::Format("(%zu more keys not shown)", lines.size() - kToolLogLineLimit));
    }
    // Replaces all rows in one call, so keys from the group shown before do not remain.
    schema_->Set(rows);
    // A policy that may not be edited stays readable, and Load remains enabled for choosing
    // another group.
    policy_->SetEditable(reply.editable);
    save_->Enable(reply.editable);
    reset_->Enable(reply.editable);
    set_info(policy_loaded_line(reply.group, reply.editable));
}

// Only the status is read from an update reply. The document on screen is refreshed by the load
// that follows, through handle_policy_payload.
void GroupPolicyDialog::handle_update_payload(const Json& message) {
    StatusReply update = read_ok_reply(message, "Group policy update failed.");
    if (!update.ok) {
        refuse(update.reason);
        return;
    }
    set_info("Policy updated. Reloading...");
    load(true);
}

// The closing is reported first because the next line discards the callback. Emptying the sender
// makes a load that is still triggered before the deferred deletion count as a failed write.
void GroupPolicyDialog::close_window() {
    if (services_.closed) services_.closed();
    services_ = {};
    sock_ = {};
    Destroy();
}

}  // namespace pellix
