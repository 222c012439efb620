// The sign-in window. It validates what the user typed and records the
// choices; the login loop signs in after it closes. GUI thread only; the
// server previews are fetched on worker threads and posted back.
#pragma once

#include "app/gui_post.h"
#include "config/user_settings.h"
#include "protocol/one_shot.h"
#include "ui/account/invite.h"
#include "ui/account/login_model.h"

#include <wx/dialog.h>

#include <functional>
#include <optional>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

namespace pellix {

class ScrolledLabel;

struct LoginDialogServices {
    // Whether a passkey is stored for (user, server).
    std::function<bool(const std::string&, const ServerEntry&)> has_passkey;
    // The password remembered for (user, server) in the credential store,
    // given a copy of the settings; asked on a worker thread. Without it a
    // change of server just empties the password box.
    std::function<std::string(const std::string&, const ServerEntry&, const Json&)> remembered_password;
    OneShotOptions limits;
};

class LoginDialog : public wxDialog {
public:
    LoginDialog(wxWindow* parent, UserSettings& user_config, std::optional<InviteContext> invite_context,
                LoginDialogServices services);

    LoginDialogModel& model() { return model_; }
    const std::optional<Json>& invite_validation() const { return invite_validation_; }
    // Previews still being fetched (for tests and the busy cursor).
    int previews_pending() const { return previews_pending_; }
    // Credential-store lookups for the password box still running.
    int password_lookups_pending() const { return password_lookups_pending_; }
    wxString welcome_text() const;
    wxString invite_text() const;

    void populate_server_choice();
    void refresh_welcome_preview();
    void refresh_invite_preview();
    // Puts the selected server's remembered password (or nothing) into the
    // password box.
    void refresh_password();

    void on_server_choice(wxCommandEvent&);
    void on_manage_servers(wxCommandEvent&);
    void on_set_primary_server(wxCommandEvent&);
    void on_check_remember(wxCommandEvent&);
    void on_login(wxCommandEvent&);
    void on_login_passkey(wxCommandEvent&);
    // "&Create Account...": the create dialog, the request, the
    // verification code when the server asks for one.
    void on_create_account(wxCommandEvent&);
    // "&Forgot Password?": the reset dialog.
    void on_forgot(wxCommandEvent&);

    // Results for new accounts signed in at once (filled by account creation).
    std::string new_username, new_password;

private:
    // One-shot exchanges with the selected server, made the active one.
    std::function<ExchangeResult(const Json&)> account_exchange();
    void set_preview(ScrolledLabel* text, const wxString& value);

    UserSettings& user_config_;
    std::optional<InviteContext> invite_context_;
    std::optional<Json> invite_validation_;
    LoginDialogServices services_;
    LoginDialogModel model_;
    GuiGuard guard_;
    unsigned welcome_generation_ = 0;
    unsigned invite_generation_ = 0;
    unsigned password_generation_ = 0;
    int previews_pending_ = 0;
    int password_lookups_pending_ = 0;
    // Set by the user's own typing in the password box since it was last
    // filled; only that keeps a later keychain answer out.
    bool password_typed_ = false;

    wxChoice* server_choice_ = nullptr;
    ScrolledLabel* welcome_ = nullptr;
    ScrolledLabel* invite_ = nullptr;
    wxTextCtrl* username_ = nullptr;
    wxTextCtrl* password_ = nullptr;
    wxCheckBox* remember_ = nullptr;
    wxCheckBox* autologin_ = nullptr;
};

}  // namespace pellix
