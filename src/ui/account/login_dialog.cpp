/*
 * Builds the sign-in window and passes what happens in its controls to a LoginDialogModel, which
 * holds the server list and decides whether a request is accepted. When the selected server may
 * have changed, the model is updated first, and then the password, welcome and invite refreshes
 * read it. Their slow work runs on detached threads, and answers return through post_to_gui, where
 * per-refresh generation counters weed out late ones. The window closes with wxID_OK once the
 * model has recorded a request, or with wxID_ABORT when a new account waits in new_username and
 * new_password.
 */
#include "ui/account/login_dialog.h"

#include "app/busy_wait.h"
#include "app/sign_in.h"
#include "protocol/messages.h"
#include "platform/accessibility.h"
#include "ui/account/account_dialogs.h"
#include "ui/account/server_manager_dialog.h"
#include "ui/help/help_window.h"
#include "ui/window_layout.h"
#include "ui/wx_text.h"

#include <wx/wx.h>

#include <thread>

namespace pellix {
namespace {

constexpr int kWrapWidth = 330;
// Longer previews scroll inside their box.
constexpr int kWelcomeHeight = 260;
constexpr int kInviteHeight = 90;


}  // namespace

// The dialog and its model both keep a reference to user_config, so it must outlive the dialog.
LoginDialog::LoginDialog(wxWindow* parent, UserSettings& user_config, std::optional<InviteContext> invite_context,
                         LoginDialogServices services)
    : wxDialog(parent, wxID_ANY, "Login", wxDefaultPosition, wxSize(390, 470)),
      user_config_(user_config),
      invite_context_(std::move(invite_context)),
      services_(std::move(services)),
      model_(user_config) {
    auto* root = new wxBoxSizer(wxVERTICAL);

    auto* server_box = new wxStaticBoxSizer(wxVERTICAL, this, "&Server");
    wxWindow* sb = server_box->GetStaticBox();
    auto* server_row = new wxBoxSizer(wxHORIZONTAL);
    server_choice_ = new wxChoice(sb, wxID_ANY);
    // The choice keeps announcing its selected server; the box title labels it.
    link_box_label(server_box->GetStaticBox(), server_choice_);
    auto* manage = new wxButton(sb, wxID_ANY, "&Manage Servers...");
    auto* primary = new wxButton(sb, wxID_ANY, "Se&t as Primary");
    server_row->Add(server_choice_, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
    server_row->Add(manage, 0, wxRIGHT, 4);
    server_row->Add(primary, 0);
    server_box->Add(server_row, 0, wxEXPAND | wxALL, 4);
    welcome_ = new ScrolledLabel(sb, "Welcome: (loading...)", kWrapWidth, kWelcomeHeight);
    invite_ = new ScrolledLabel(sb, "", kWrapWidth, kInviteHeight);
    server_box->Add(welcome_, 0, wxEXPAND | wxALL, 4);
    server_box->Add(invite_, 0, wxEXPAND | wxALL, 4);
    root->Add(server_box, 0, wxEXPAND | wxALL, 6);

    auto* user_box = new wxStaticBoxSizer(wxVERTICAL, this, "&Username");
    username_ = new wxTextCtrl(user_box->GetStaticBox(), wxID_ANY, utf8(model_.initial_username()));
    set_accessible_name(username_, "Username");
    link_box_label(user_box->GetStaticBox(), username_);
    user_box->Add(username_, 0, wxEXPAND | wxALL, 4);
    root->Add(user_box, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);

    auto* pass_box = new wxStaticBoxSizer(wxVERTICAL, this, "&Password");
    // Filled by refresh_password() once the server list is built.
    password_ = new wxTextCtrl(pass_box->GetStaticBox(), wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    set_accessible_name(password_, "Password");
    link_box_label(pass_box->GetStaticBox(), password_);
    pass_box->Add(password_, 0, wxEXPAND | wxALL, 4);
    root->Add(pass_box, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);

    remember_ = new wxCheckBox(this, wxID_ANY, "&Remember me");
    remember_->SetValue(model_.initial_remember());
    autologin_ = new wxCheckBox(this, wxID_ANY, "Log in &automatically");
    autologin_->SetValue(model_.initial_autologin());
    root->Add(remember_, 0, wxLEFT | wxRIGHT | wxTOP, 8);
    root->Add(autologin_, 0, wxLEFT | wxRIGHT | wxTOP, 8);

    auto* login_row = new wxGridSizer(1, 2, 0, 6);
    auto* login = new wxButton(this, wxID_ANY, "&Login");
    auto* passkey = new wxButton(this, wxID_ANY, "Login with Pass&key");
    login_row->Add(login, 1, wxEXPAND);
    login_row->Add(passkey, 1, wxEXPAND);
    root->Add(login_row, 0, wxEXPAND | wxALL, 6);
    auto* create = new wxButton(this, wxID_ANY, "&Create Account...");
    root->Add(create, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
    auto* forgot = new wxButton(this, wxID_ANY, "&Forgot Password?");
    root->Add(forgot, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 6);
    login->SetDefault();
    SetSizer(root);

    server_choice_->Bind(wxEVT_CHOICE, &LoginDialog::on_server_choice, this);
    manage->Bind(wxEVT_BUTTON, &LoginDialog::on_manage_servers, this);
    primary->Bind(wxEVT_BUTTON, &LoginDialog::on_set_primary_server, this);
    remember_->Bind(wxEVT_CHECKBOX, &LoginDialog::on_check_remember, this);
    login->Bind(wxEVT_BUTTON, &LoginDialog::on_login, this);
    // The event comes because the box has wxTE_PROCESS_ENTER. That style also keeps Enter from
    // reaching the default button, so this must lead to the same handler as the Login button.
    password_->Bind(wxEVT_TEXT_ENTER, &LoginDialog::on_login, this);
    // ChangeValue sends no event: this is the user's typing (or pasting).
    password_->Bind(wxEVT_TEXT, [this](wxCommandEvent& event) {
        password_typed_ = true;
        event.Skip();
    });
    passkey->Bind(wxEVT_BUTTON, &LoginDialog::on_login_passkey, this);
    // These open dialogs of their own: they run once the press has returned,
    // so a press from a screen reader's action does not wait for them.
    create->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        CallAfter([this] {
            wxCommandEvent none;
            on_create_account(none);
        });
    });
    forgot->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        CallAfter([this] {
            wxCommandEvent none;
            on_forgot(none);
        });
    });

    // The list comes first: it sets the model's selected server, which the three refreshes read.
    // They also write into controls, so those must exist by now.
    populate_server_choice();
    refresh_password();
    refresh_welcome_preview();
    refresh_invite_preview();
    // SetValue() sends no checkbox event, so the coupling of the two boxes is applied once by hand
    // with an empty event.
    wxCommandEvent none;
    on_check_remember(none);
    fit_to_layout(this);
    bind_help_key(this, "login");
    username_->SetFocus();
}

wxString LoginDialog::welcome_text() const { return welcome_->text()->GetLabelText(); }
wxString LoginDialog::invite_text() const { return invite_->text()->GetLabelText(); }

void LoginDialog::set_preview(ScrolledLabel* text, const wxString& value) {
    text->set(value);
    fit_to_layout(this);
}

// A line's position in the control is also its index in the model's server_entries(), which
// on_server_choice() relies on. The model keeps at least one entry, so there is a line to select.
// SetSelection() sends no event, so callers run the refreshes themselves.
void LoginDialog::populate_server_choice() {
    server_choice_->Clear();
    for (const auto& line : model_.server_choice_lines()) server_choice_->Append(utf8(line));
    server_choice_->SetSelection(static_cast<int>(model_.populate_selection()));
}

void LoginDialog::refresh_welcome_preview() {
    // Opening the dialog starts generation 1. If another server is picked before the answer
    // arrives, the counter becomes 2, and the late answer, still carrying 1, no longer matches and
    // leaves the text alone.
    unsigned generation = ++welcome_generation_;
    ++previews_pending_;
    set_preview(welcome_, "Welcome: (loading...)");
    // The worker gets its own copies, because the model belongs to the GUI thread and a detached
    // thread may outlast the dialog. It does not use `this` itself, but hands it on to the posted
    // callback together with the token from guard_.
    ServerEntry server = model_.selected_server();
    OneShotOptions limits = services_.limits;
    std::weak_ptr<void> token = guard_.token();
    // Two one-shot queries, one after the other, off the GUI thread; a result
    // for a server that is no longer selected is dropped.
    std::thread([this, token, generation, server, limits] {
        WelcomeInfo welcome = fetch_server_welcome(&server, limits);
        ServerSnapshot snapshot = fetch_server_snapshot(&server, limits);
        std::string text = welcome_preview_text(welcome, snapshot);
        post_to_gui(token, [this, generation, text] {
            // Counted down before the generation test: a dropped answer has finished too, and
            // previews_pending() must come back to zero.
            --previews_pending_;
            if (generation == welcome_generation_) set_preview(welcome_, utf8(text));
        });
    }).detach();
}

// Goes by the saved user name, not the text in the username box. What was typed for the previous
// server is replaced at once by what the settings record offers.
void LoginDialog::refresh_password() {
    // Raised before the early return, so a lookup still running for the previous server is dropped
    // even when this one starts none.
    unsigned generation = ++password_generation_;
    LoginDialogModel::PasswordFill fill = model_.password_fill();
    password_->ChangeValue(utf8(fill.text));
    password_typed_ = false;
    if (!fill.lookup_user || !services_.remembered_password) return;
    ++password_lookups_pending_;
    auto lookup = services_.remembered_password;
    std::string user = *fill.lookup_user;
    ServerEntry server = model_.selected_server();
    Json settings = user_config_.data();
    std::weak_ptr<void> token = guard_.token();
    // The keychain may be slow or locked: never wait for it here. Its answer
    // replaces what the box was filled with (a password left in the settings
    // file may be stale); one for a server no longer selected, or one that
    // comes after the user has started typing, is dropped.
    std::thread([this, token, generation, lookup, user, server, settings] {
        std::string found = lookup(user, server, settings);
        post_to_gui(token, [this, generation, found] {
            --password_lookups_pending_;
            // An empty answer keeps the first fill: with "old" in the box, an answer "new"
            // replaces it, while "" leaves "old".
            if (generation == password_generation_ && !password_typed_ && !found.empty())
                password_->ChangeValue(utf8(found));
        });
    }).detach();
}

void LoginDialog::refresh_invite_preview() {
    unsigned generation = ++invite_generation_;
    // What the previous server said of the invite is not this server's.
    invite_validation_.reset();
    if (!invite_context_) {
        set_preview(invite_, "");
        return;
    }
    ++previews_pending_;
    ServerEntry server = model_.selected_server();
    std::string invite_token = invite_context_->invite_token;
    OneShotOptions limits = services_.limits;
    std::weak_ptr<void> token = guard_.token();
    std::thread([this, token, generation, server, invite_token, limits] {
        Json reply = fetch_invite_validation(&server, invite_token, limits);
        post_to_gui(token, [this, generation, reply] {
            --previews_pending_;
            if (generation != invite_generation_) return;
            // Just an "ok" reply is kept, for on_create_account() to use; a refusal or error is
            // shown as text but not stored. is_object() comes first so that the status is read
            // from an object alone.
            if (reply.is_object() && reply.value("status", Json()) == "ok")
                invite_validation_ = reply;
            else
                invite_validation_.reset();
            set_preview(invite_, utf8(invite_preview_text(reply)));
        });
    }).detach();
}

// The model must take the new index before the refreshes, which read selected_server(). An index
// outside the list is ignored, leaving model and previews on the old server.
void LoginDialog::on_server_choice(wxCommandEvent&) {
    int index = server_choice_->GetSelection();
    if (index == wxNOT_FOUND || index >= static_cast<int>(model_.server_entries().size())) return;
    model_.select(static_cast<size_t>(index));
    refresh_password();
    refresh_welcome_preview();
    refresh_invite_preview();
}

// A refusal leaves the list as it was, since the model checks before it changes anything. After a
// success the refreshes run even if the selected name is unchanged, because its host or port may
// have been edited.
void LoginDialog::on_manage_servers(wxCommandEvent&) {
    ServerManagerDialog manager(this, model_.server_entries(), model_.primary_server_name());
    if (manager.ShowModal() != wxID_OK) return;
    auto error = model_.apply_server_manager(manager.get_entries(), manager.get_primary_server_name());
    if (error) {
        wxMessageBox(utf8(*error), "Server Manager", wxOK | wxICON_INFORMATION, this);
        return;
    }
    populate_server_choice();
    refresh_password();
    refresh_welcome_preview();
    refresh_invite_preview();
}

void LoginDialog::on_set_primary_server(wxCommandEvent&) {
    if (server_choice_->GetSelection() == wxNOT_FOUND) return;
    std::string text = model_.set_selected_as_primary();
    // The lines are rebuilt to move the [Primary] mark, and the selection is put back by hand.
    // populate_server_choice() would go by last_server_name: with "A" saved there and "B" picked,
    // it would jump back to "A".
    size_t keep = model_.selected_index();
    server_choice_->Clear();
    for (const auto& line : model_.server_choice_lines()) server_choice_->Append(utf8(line));
    server_choice_->SetSelection(static_cast<int>(keep));
    wxMessageBox(utf8(text), "Primary Server Updated", wxOK | wxICON_INFORMATION, this);
}

// Automatic login needs remembered credentials, so unticking "Remember me" also clears and
// disables it. Ticking it again enables the box but leaves it unticked.
void LoginDialog::on_check_remember(wxCommandEvent&) {
    if (remember_->GetValue()) {
        autologin_->Enable();
    } else {
        autologin_->SetValue(false);
        autologin_->Disable();
    }
}

void LoginDialog::on_login(wxCommandEvent&) {
    auto error = model_.request_password_login(username_->GetValue().utf8_string(),
                                               password_->GetValue().utf8_string(), remember_->GetValue(),
                                               autologin_->GetValue());
    if (error) {
        wxMessageBox(utf8(*error), "Login Error", wxOK | wxICON_ERROR, this);
        return;
    }
    EndModal(wxID_OK);
}

// The model asks has_passkey about the selected server before it accepts, so a missing passkey is
// reported while the user can still pick another server.
void LoginDialog::on_login_passkey(wxCommandEvent&) {
    auto refusal = model_.request_passkey_login(username_->GetValue().utf8_string(), remember_->GetValue(),
                                                autologin_->GetValue(), services_.has_passkey);
    if (refusal) {
        wxMessageBox(utf8(refusal->message), utf8(refusal->title), wxOK | wxICON_ERROR, this);
        return;
    }
    EndModal(wxID_OK);
}

AccountExchange LoginDialog::account_exchange() {
    // The chosen server becomes the one that connections without an entry
    // go to, and the exchanges go there.
    ServerEntry server = model_.selected_server();
    set_active_server_config(server);
    OneShotOptions limits = services_.limits;
    // Server and limits are captured by copy: the function stays bound to the server selected now
    // and can be kept by another dialog for several requests.
    return [server, limits](const Json& request) {
        return run_off_gui_thread<ExchangeResult>("Contacting the server...", [&] {
            return one_shot_exchange(&server, request, limits);
        });
    };
}

void LoginDialog::on_create_account(wxCommandEvent&) {
    AccountExchange exchange = account_exchange();
    std::optional<AccountInvite> invite = account_invite(invite_context_, invite_validation_);
    CreateAccountDialog create(this, invite);
    if (create.ShowModal() != wxID_OK) return;
    std::string user = create.username();
    std::string pass = create.password();
    bool sign_in_now = create.log_in_automatically();
    AccountStep step = create_account_step(exchange(create_account_request(user, pass, create.email(), invite)));
    show_account_box(this, step.box);
    auto signed_up = [&] {
        new_username = user;
        new_password = pass;
        // EndModal() is valid only while the dialog runs modally; otherwise the return code is set
        // directly. wxID_ABORT lets the caller tell this way out from a login recorded in the
        // model, which gives wxID_OK.
        if (IsModal())
            EndModal(wxID_ABORT);
        else
            SetReturnCode(wxID_ABORT);
    };
    if (step.kind == AccountStepKind::Created) {
        if (sign_in_now) {
            signed_up();
        } else {
            username_->ChangeValue(wxString::FromUTF8(user));
            password_->ChangeValue("");
        }
        return;
    }
    if (step.kind != AccountStepKind::VerifyPending) return;
    // Asks for the code until the account is created, the user cancels or the connection fails;
    // another answer brings up a fresh dialog for a new try.
    for (;;) {
        VerificationDialog verify(this, user);
        if (verify.ShowModal() != wxID_OK) return;
        AccountStep verified = verify_account_step(exchange(msg::verify_account(user, verify.code())));
        show_account_box(this, verified.box);
        if (verified.kind == AccountStepKind::Created) {
            if (sign_in_now) signed_up();
            return;
        }
        if (verified.kind == AccountStepKind::ConnectionError) return;
    }
}

// The reset dialog is given the means to talk to the selected server; its result code changes
// nothing in this window.
void LoginDialog::on_forgot(wxCommandEvent&) {
    ForgotPasswordDialog reset(this, account_exchange());
    reset.ShowModal();
}

}  // namespace pellix
