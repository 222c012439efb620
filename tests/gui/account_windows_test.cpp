// Account creation, verification, password reset and change, and the
// passkey and device commands, as real windows.
#include "support/expect_modal.h"
#include "support/gui_helpers.h"
#include "support/keyboard_check.h"
#include "support/layout_check.h"
#include "support/test_server.h"
#include "app/gui_post.h"
#include "app/modal_dialogs.h"
#include "ui/account/account_dialogs.h"
#include "ui/account/login_dialog.h"
#include "ui/main/main_frame.h"

#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace pellix {
namespace {

using namespace std::chrono_literals;
using test::ExpectWith;

// A message box with this text (and title, when given), answered with `id`.
ExpectWith<wxMessageDialog> box(const wxString& text, const wxString& title = {}, int id = wxID_OK) {
    // The lambda copies its captures, because it runs when the box opens, after this function has
    // returned and its parameters are gone.
    return ExpectWith<wxMessageDialog>(
        [=](wxMessageDialog* d) {
            EXPECT_EQ(d->GetMessage(), text);
            // An empty title means the caller makes no claim about it, so just the text is
            // compared.
            if (!title.empty()) {
                EXPECT_EQ(d->GetTitle(), title);
            }
            return id;
        },
        text);
}

// Gathers the text controls below `root` by way of a search that matches nothing: the predicate
// records each candidate and answers false, so the search goes on. Callers index the result by
// position. In the create dialog 0 is the user, 2 the password and 3 its repeat; in the change
// dialog 0 is the current password, 1 the new one and 2 its repeat.
std::vector<wxTextCtrl*> text_fields(wxWindow* root) {
    std::vector<wxTextCtrl*> out;
    test::find_child<wxTextCtrl>(root, [&](wxTextCtrl* t) {
        out.push_back(t);
        return false;
    });
    return out;
}

// Hands a button event straight to the button's handler, so neither pointer nor focus matters. The
// label has to match exactly, with its ampersand where it has one. ProcessEvent is synchronous: a
// message box raised by the handler opens and closes inside this call, which is why callers can
// wrap it in wxTEST_DIALOG. A missing button fails the test but returns from this helper alone, so
// the caller's next lines still run.
void click(wxWindow* root, const wxString& label) {
    wxButton* b = test::find_child<wxButton>(root, [&](wxButton* b) { return b->GetLabel() == label; });
    ASSERT_NE(b, nullptr) << label;
    wxCommandEvent ev(wxEVT_BUTTON, b->GetId());
    ev.SetEventObject(b);
    b->GetEventHandler()->ProcessEvent(ev);
}

// Every line the scripted server received, on all connections.
std::vector<Json> received_lines(test::TestServer& server) {
    std::vector<Json> out;
    // Connections are numbered from 0, and the first number whose answer has no "lines" ends the
    // walk, so callers need not know how many connections a dialog opened. The result is grouped
    // by connection, with each connection's lines in the order the server gives them.
    for (int conn = 0;; ++conn) {
        Json r = server.command({{"cmd", "lines"}, {"conn", conn}});
        if (!r.contains("lines")) break;
        for (const auto& line : r["lines"]) {
            // A line that does not parse as JSON is left out, so counts taken from the result
            // cover parsed lines.
            if (auto v = parse_json(line.get<std::string>())) out.push_back(*v);
        }
    }
    return out;
}
// Keeps the order of `lines`, so index 0 is the first match. A line without an action counts as
// having an empty one.
std::vector<Json> with_action(const std::vector<Json>& lines, const std::string& action) {
    std::vector<Json> out;
    for (const auto& l : lines)
        if (l.value("action", "") == action) out.push_back(l);
    return out;
}

// Login dialogs against a scripted server. The settings hold one server entry that points at the
// test server's own port, so the dialog's previews and the account requests both end up there. A
// test scripts its answers by action before it builds the dialog; scripting the same action again
// replaces the earlier answer.
class AccountCreationTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.auto_reply("get_welcome", {{"action", "welcome_info"}, {"enabled", false}});
        server.auto_reply("server_info", {{"action", "server_info_response"}});
        Json entries = Json::array({server_entry_to_json({"Home", "localhost", server.port(), test::ca_file(), true})});
        settings = UserSettings(Json{{"username", "old"}, {"remember", true}, {"server_entries", entries}});
    }
    LoginDialogServices services() {
        LoginDialogServices s;
        // Answers for the passkey lookup, so the result does not depend on what the machine
        // running the test has stored.
        s.has_passkey = [](const std::string&, const ServerEntry&) { return false; };
        s.limits.reply_timeout = 5s;
        return s;
    }
    test::TestServer server;
    UserSettings settings;
};

// Fills the create dialog and confirms it (the dialog's own check is tested
// on its own below).
ExpectWith<CreateAccountDialog> fill_create(std::string user, std::string pass, bool sign_in,
                                            std::function<void(CreateAccountDialog*)> check = {}) {
    // Returning wxID_OK closes the dialog without pressing its button. Field 1, the e-mail, is
    // left alone, so an address taken over from an invite stays in it and goes out with the
    // request.
    return ExpectWith<CreateAccountDialog>(
        [=](CreateAccountDialog* d) {
            // Has to run before the fields are overwritten, since it looks at what the dialog
            // itself filled in.
            if (check) check(d);
            auto fields = text_fields(d);
            EXPECT_EQ(fields.size(), 4u);
            fields[0]->SetValue(wxString::FromUTF8(user));
            fields[2]->SetValue(wxString::FromUTF8(pass));
            fields[3]->SetValue(wxString::FromUTF8(pass));
            test::find_child<wxCheckBox>(d, [](wxCheckBox*) { return true; })->SetValue(sign_in);
            return wxID_OK;
        },
        "create dialog");
}

ExpectWith<VerificationDialog> enter_code(std::string code, std::function<void()> then = {}) {
    return ExpectWith<VerificationDialog>(
        [=](VerificationDialog* d) {
            d->code_field()->SetValue(wxString::FromUTF8(code));
            // Runs while the dialog is still open and its code not yet sent, so it can change the
            // server's answer for this very code.
            if (then) then();
            return wxID_OK;
        },
        "verification dialog");
}

// Follows one account through validation, creation and two codes. The server first refuses
// verification, so the dialog reports the reason and asks again; the second expectation switches
// the scripted answer to "ok" before its code goes out.
TEST_F(AccountCreationTest, FromAnInviteWithVerificationUntilTheCodeIsAccepted) {
    server.auto_reply("validate_invite",
                      {{"action", "invite_validation"}, {"status", "ok"}, {"invite_user", "nina"}});
    server.auto_reply("create_account", {{"action", "verify_pending"}});
    server.auto_reply("verify_account", {{"status", "error"}, {"reason", "The code is not valid."}});
    wxCommandEvent none;
    InviteContext invite{"T1", "linkuser", "nina@example.com", "--invite"};
    LoginDialog dialog(nullptr, settings, invite, services());
    // The invite line and the user in the create dialog come from the validate_invite reply, so
    // the previews must have finished before either is checked.
    ASSERT_TRUE(test::pump_until([&] { return dialog.previews_pending() == 0; }, 10s));
    wxString invite_line = dialog.invite_text();
    invite_line.Replace("\n", " ");  // wrapped to the dialog's width
    EXPECT_EQ(invite_line, "Invite ready for nina. Use Create Account to continue.");

    // The expectations are used up in the order given: a dialog of another kind, one too many or
    // one too few fails the test. The list therefore also fixes that the second code prompt
    // follows the error box.
    wxTEST_DIALOG(dialog.on_create_account(none),
                  fill_create("nina", "pw", true,
                              [](CreateAccountDialog* d) {
                                  // The validation's user replaces the link's; the link's e-mail stays.
                                  EXPECT_TRUE(d->shows_invite_line());
                                  EXPECT_EQ(d->username(), "nina");
                                  EXPECT_EQ(d->email(), "nina@example.com");
                              }),
                  box("A verification code has been sent to your email.", "Verification Required"),
                  enter_code(" 000 "),
                  box("Verification failed: The code is not valid.", "Error"),
                  enter_code("123456", [&] { server.auto_reply("verify_account", {{"status", "ok"}}); }),
                  box("Account verified!", "Success"));
    // With the sign-in box ticked, the login dialog ends with wxID_ABORT and leaves the new name
    // and password in its members for its caller. The next test shows the unticked case.
    EXPECT_EQ(dialog.GetReturnCode(), wxID_ABORT);
    EXPECT_EQ(dialog.new_username, "nina");
    EXPECT_EQ(dialog.new_password, "pw");

    auto lines = received_lines(server);
    auto created = with_action(lines, "create_account");
    ASSERT_EQ(created.size(), 1u);
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(dump_json(created[0]),
              R"({"action": "create_account", "user": "nina", "pass": "pw", "email": "nina@example.com", "invite_token": "T1"})");
    auto verified = with_action(lines, "verify_account");
    // Two codes but one create_account line: a refused code is asked for again without creating
    // the account a second time.
    ASSERT_EQ(verified.size(), 2u);
    EXPECT_EQ(verified[0]["code"], "000");  // trimmed
    EXPECT_EQ(verified[1]["user"], "nina");
}

TEST_F(AccountCreationTest, WithoutVerificationOrInviteFillsTheLoginFields) {
    server.auto_reply("create_account", {{"action", "create_account_success"}});
    wxCommandEvent none;
    LoginDialog dialog(nullptr, settings, std::nullopt, services());
    // The controls are told apart by the wxTE_PASSWORD style bit. The typed value is there so that
    // the later check can see it cleared.
    auto* password = test::find_child<wxTextCtrl>(&dialog, [](wxTextCtrl* t) { return t->GetWindowStyle() & wxTE_PASSWORD; });
    password->SetValue("typed");
    wxTEST_DIALOG(dialog.on_create_account(none),
                  fill_create(" bob ", "pw", false, [](CreateAccountDialog* d) {
                      EXPECT_FALSE(d->shows_invite_line());
                      EXPECT_EQ(d->username(), "");
                  }),
                  box("Account created successfully!", "Success"));
    EXPECT_NE(dialog.GetReturnCode(), wxID_ABORT);
    auto* user = test::find_child<wxTextCtrl>(&dialog, [](wxTextCtrl* t) { return !(t->GetWindowStyle() & wxTE_PASSWORD); });
    EXPECT_EQ(user->GetValue(), " bob ");
    EXPECT_EQ(password->GetValue(), "");
    auto created = with_action(received_lines(server), "create_account");
    ASSERT_EQ(created.size(), 1u);
    // Without an invite the key is left out altogether, not sent empty.
    EXPECT_FALSE(created[0].contains("invite_token"));
    EXPECT_EQ(created[0]["user"], " bob ");  // sent as typed

    // The reply carries no reason, so the box falls back to "Unknown error". Sign-in is ticked
    // this time, to show that a failed creation does not end the dialog with wxID_ABORT even then.
    server.auto_reply("create_account", {{"action", "create_account_failed"}});
    wxTEST_DIALOG(dialog.on_create_account(none), fill_create("bob", "pw", true),
                  box("Failed to create account: Unknown error", "Creation Failed"));
    EXPECT_NE(dialog.GetReturnCode(), wxID_ABORT);
    // Lets outstanding previews finish before `dialog`, a local object, is destroyed.
    test::pump_until([&] { return dialog.previews_pending() == 0; }, 10s);
}

// The dialogs are not run modally here: their buttons are clicked through the helper, and a
// refusal leaves the dialog and its fields in place. Each later case can therefore change one
// field and rely on the rest.
TEST(AccountDialogs, ChecksRefuseBeforeAnythingIsSentAndPassTheKeyboardCheck) {
    {
        CreateAccountDialog create(nullptr, std::nullopt);
        auto fields = text_fields(&create);
        ASSERT_EQ(fields.size(), 4u);
        fields[0]->SetValue("ann");
        fields[2]->SetValue("one");
        fields[3]->SetValue("two");
        wxTEST_DIALOG(click(&create, "&Create"), box("Passwords do not match.", "Validation Error"));
        // The passwords are still "one" and "two", yet the blank name is what gets reported: the
        // check for blanks comes before the comparison, and a name made of spaces counts as blank.
        fields[0]->SetValue("  ");
        wxTEST_DIALOG(click(&create, "&Create"), box("Username and password cannot be blank.", "Validation Error"));
        EXPECT_FALSE(create.IsModal());
        ASSERT_TRUE(test::show_and_point(&create));
        test::check_keyboard_access(&create);
        test::check_layout(&create);
        create.Hide();
    }
    {
        ChangePasswordDialog change(nullptr);
        auto fields = text_fields(&change);
        ASSERT_EQ(fields.size(), 3u);
        fields[0]->SetValue("old");
        fields[1]->SetValue("new");
        // Differs from the new password in case alone, so the comparison has to be case-sensitive.
        fields[2]->SetValue("New");
        wxTEST_DIALOG(click(&change, "&Change"), box("New passwords do not match.", "Error"));
        // The new passwords still differ, so this also fixes the order: the missing current
        // password is reported first.
        fields[0]->SetValue("");
        wxTEST_DIALOG(click(&change, "&Change"), box("Please enter your current password.", "Error"));
        ASSERT_TRUE(test::show_and_point(&change));
        test::check_keyboard_access(&change);
        test::check_layout(&change);
        change.Hide();
    }
    {
        VerificationDialog verify(nullptr, "ann");
        ASSERT_TRUE(test::show_and_point(&verify));
        test::check_keyboard_access(&verify);
        test::check_layout(&verify);
        verify.Hide();
    }
}

TEST(AccountDialogs, PasswordResetSendsTheTypedIdentifierWhenTheReplyNamesNoUser) {
    std::vector<Json> sent;
    Json next_reply = {{"status", "ok"}};
    // Takes the place of the network exchange. `next_reply` is captured by reference, so assigning
    // to it between clicks scripts the next answer.
    ForgotPasswordDialog reset(nullptr, [&](const Json& request) {
        sent.push_back(request);
        return ExchangeResult{true, next_reply, ""};
    });
    ASSERT_TRUE(test::show_and_point(&reset));
    test::check_keyboard_access(&reset);
    test::check_layout(&reset);
    // The dialog has two steps in one window: the identifier first, then the code and the new
    // password. A reply with status "ok" moves it on, which is why the keyboard and layout checks
    // are made once for each step.
    EXPECT_FALSE(reset.code_field()->IsShown());

    wxTEST_DIALOG(click(&reset, "Request Reset Code"), box("Please enter email or username.", "Error"));
    EXPECT_TRUE(sent.empty());
    reset.identifier_field()->SetValue(" ann@example.com ");
    wxTEST_DIALOG(click(&reset, "Request Reset Code"),
                  box("If that account exists, a code has been sent.", "Code Sent"));
    EXPECT_TRUE(reset.code_field()->IsShown());
    EXPECT_FALSE(reset.identifier_field()->IsShown());
    test::check_keyboard_access(&reset);
    test::check_layout(&reset);

    // Nothing typed: nothing sent, nothing shown.
    click(&reset, "Change Password");
    EXPECT_EQ(sent.size(), 1u);
    reset.code_field()->SetValue(" 42 ");
    reset.new_password_field()->SetValue("fresh");
    // With no reason in the reply the box text is just "Error". The dialog keeps its fields, so
    // the next click sends the same code and password again.
    next_reply = {{"status", "error"}};
    wxTEST_DIALOG(click(&reset, "Change Password"), box("Error", "Failed"));
    next_reply = {{"status", "ok"}};
    wxTEST_DIALOG(click(&reset, "Change Password"), box("Password changed successfully!", "Success"));
    // The code request, the refused change and the accepted one. The clicks that were stopped for
    // lack of input added nothing.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(dump_json(sent[0]), R"({"action": "request_reset", "identifier": "ann@example.com"})");
    // The reply to the code request named no user, so the identifier takes that place. Both it and
    // the code lose their outer spaces: " 42 " goes out as "42".
    EXPECT_EQ(dump_json(sent[2]),
              R"({"action": "reset_password", "user": "ann@example.com", "code": "42", "new_pass": "fresh"})");
    reset.Hide();
}

// The main window's passkey, device and password commands against a session
// stand-in: the lines written are recorded and answered (or not) from
// another thread, handed over the way the session reader does.
class SessionCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings_ = UserSettings(Json{{"username", "ann"}, {"remember", false}});
        MainFrameHooks hooks;
        // Records the line, then asks `respond_` for an answer on the caller's own thread; a null
        // answer, or no `respond_` at all, plays a silent server. It returns true either way,
        // because the write itself succeeded.
        hooks.send = [this](const Json& m) {
            {
                // The inner scope gives the mutex back before `respond_` runs and before it is
                // taken again below; std::mutex is not recursive, so one long lock would hang
                // here.
                std::lock_guard lock(mutex_);
                sent_.push_back(m);
            }
            if (respond_) {
                Json reply = respond_(m);
                if (!reply.is_null()) {
                    std::lock_guard lock(mutex_);
                    threads_.emplace_back([this, reply] {
                        // Gives `send` time to return before the answer comes in, as it would with
                        // a real connection.
                        std::this_thread::sleep_for(20ms);
                        awaited_->offer(reply);
                    });
                }
            }
            return true;
        };
        hooks.awaited = awaited_;
        hooks.notify = [this](const std::string& title, const std::string& text, int) {
            notified_.push_back(title + ": " + text);
        };
        hooks.save_settings = [this] { ++saves_; };
        // Each call builds a fresh store whose callbacks write to the fixture. `map_key` is the
        // key under which the passkey's id is kept in the "passkey_ids" setting.
        hooks.passkey_store = [this] {
            PasskeyStore store;
            store.map_key = "ann@localhost:2005";
            store.save = [this](const std::string& token) {
                std::lock_guard lock(mutex_);
                saved_tokens_.push_back(token);
                return true;
            };
            store.remove = [this] { ++removed_; };
            return store;
        };
        hooks.password_changed = [this](const std::string& p) { changed_to_.push_back(p); };
        frame_ = new MainFrame("ann", "Home", settings_, hooks);
        test::show_and_point(frame_);
    }
    // The order matters. Destroy puts off deleting a top-level window until events are handled, so
    // the loop is pumped afterwards. The reply threads use members of the fixture and must be
    // joined before it goes; destroying a std::thread that is still joinable ends the program.
    void TearDown() override {
        frame_->exiting = true;
        frame_->Destroy();
        test::pump_for(50ms);
        for (auto& t : threads_) t.join();
    }
    // Returns copies taken under the lock, so the result stays valid while other lines are being
    // recorded.
    std::vector<Json> sent(const std::string& action) {
        std::lock_guard lock(mutex_);
        std::vector<Json> out;
        for (const auto& m : sent_)
            if (m.value("action", "") == action) out.push_back(m);
        return out;
    }
    // Until the command's requests are answered and its boxes closed.
    bool settle(std::chrono::milliseconds limit = 8000ms) {
        // Three conditions, because a command passes through three states: waiting for a reply, a
        // box queued, and a box on screen. Testing one alone could return between two of them,
        // with a box still to come.
        return test::pump_until(
            [&] {
                return !frame_->passkey_request_pending() && !frame_->notices().showing() &&
                       frame_->notices().queue().waiting() == 0;
            },
            limit);
    }
    // `index` is the row in the offered list, which holds just the active devices; a negative one
    // cancels. The prompt is looked up as a label in the dialog, so its device count is checked
    // too.
    static ExpectWith<wxSingleChoiceDialog> choose(int index, const wxString& prompt) {
        return ExpectWith<wxSingleChoiceDialog>(
            [=](wxSingleChoiceDialog* d) {
                EXPECT_EQ(d->GetTitle(), "Manage Signed-In Devices");
                EXPECT_EQ(test::find_child<wxStaticText>(d, [&](wxStaticText* t) { return t->GetLabel() == prompt; }) !=
                              nullptr,
                          true)
                    << prompt;
                if (index < 0) return wxID_CANCEL;
                d->SetSelection(index);
                return wxID_OK;
            },
            "device list");
    }
    Json device_list(Json devices) { return {{"action", "passkey_list"}, {"passkeys", devices}}; }

    std::shared_ptr<AwaitedReplies> awaited_ = std::make_shared<AwaitedReplies>();
    std::function<Json(const Json&)> respond_;
    std::mutex mutex_;
    std::vector<Json> sent_;
    std::vector<std::thread> threads_;
    std::vector<std::string> notified_, saved_tokens_, changed_to_;
    std::atomic<int> removed_{0};
    int saves_ = 0;
    UserSettings settings_;
    MainFrame* frame_ = nullptr;
};

TEST_F(SessionCommandsTest, ABlankLabelRegistersTheDefaultAndSwitchesAutomaticSignInToThePasskey) {
    respond_ = [](const Json& m) -> Json {
        if (m["action"] == "register_passkey") return {{"action", "register_passkey_result"}, {"ok", true}, {"passkey_id", 42}};
        return nullptr;
    };
    wxCommandEvent none;
    // The command returns while its request is still open, so `settle` has to run inside the
    // macro: the expectations hold for that block, and the result box opens during the pumping.
    wxTEST_DIALOG(
        {
            frame_->on_register_passkey(none);
            ASSERT_TRUE(settle());
        },
        ExpectWith<wxTextEntryDialog>(
            [](wxTextEntryDialog* d) {
                // The suggested label, replaced by spaces here. A blank entry falls back to the
                // suggestion, as the request below shows.
                EXPECT_EQ(d->GetValue(), "Pellix Messenger - ann");
                d->SetValue("   ");
                return wxID_OK;
            },
            "label prompt"),
        box("Passkey registered. You can now use Login with Passkey.", "Passkey Ready"));
    auto registered = sent("register_passkey");
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0]["label"], "Pellix Messenger - ann");
    ASSERT_EQ(saved_tokens_.size(), 1u);
    // The token sent to the server and the one stored locally have to be the same, or the later
    // sign-in could not match.
    EXPECT_EQ(registered[0]["passkey_token"], saved_tokens_[0]);
    EXPECT_EQ(settings_.text("autologin_mode"), "passkey");  // though "Remember me" was off
    // The server sent the number 42; the setting keeps it as the text "42".
    EXPECT_EQ(settings_.data()["passkey_ids"], (Json{{"ann@localhost:2005", "42"}}));
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(notified_, std::vector<std::string>{"Passkey Ready: Passkey registered for Pellix Messenger - ann."});
}

TEST_F(SessionCommandsTest, RevokingAnotherDeviceKeepsTheLocalTokenAndThisOneDeletesIt) {
    // The stored id is text while the server lists the number 42, so recognising this device has
    // to work across the two types.
    settings_.set("passkey_ids", Json{{"ann@localhost:2005", "42"}});
    // Three devices, one of them revoked: the prompt counts 2, and rows 0 and 1 are the laptop and
    // the phone. The list stays the same throughout the test, so the prompt does too.
    Json devices = Json::array({{{"id", 42}, {"label", "This laptop"}, {"created_at", "2026-12-01"}},
                                {{"id", "p7"}, {"label", "Phone"}},
                                {{"id", 9}, {"label", "Old"}, {"revoked", true}}});
    respond_ = [&](const Json& m) -> Json {
        if (m["action"] == "list_passkeys") return device_list(devices);
        if (m["action"] == "revoke_passkey") return {{"action", "revoke_passkey_result"}, {"ok", true}};
        return nullptr;
    };
    const wxString prompt = "You are signed in on 2 device(s). Choose one to sign out, or cancel to keep all.";
    wxCommandEvent none;
    wxTEST_DIALOG(
        {
            frame_->on_manage_devices(none);
            ASSERT_TRUE(settle());
        },
        choose(1, prompt), box("Selected device was signed out.", "Manage Devices"));
    ASSERT_EQ(sent("revoke_passkey").size(), 1u);
    EXPECT_EQ(sent("revoke_passkey")[0]["passkey_id"], "p7");
    EXPECT_EQ(removed_, 0);
    EXPECT_EQ(notified_.back(), "Device Signed Out: Phone was signed out.");

    wxTEST_DIALOG(
        {
            frame_->on_manage_devices(none);
            ASSERT_TRUE(settle());
        },
        choose(0, prompt), box("Selected device was signed out.", "Manage Devices"));
    // The id goes back as the number the server sent, not as the text in the settings, and the
    // match with the stored id is what deletes the local token.
    EXPECT_EQ(sent("revoke_passkey").back()["passkey_id"], 42);
    EXPECT_EQ(removed_, 1);

    // Cancel, then No: nothing is sent.
    wxTEST_DIALOG(
        {
            frame_->on_manage_devices(none);
            ASSERT_TRUE(settle());
        },
        choose(-1, prompt), box("Do you want to sign out all devices for this account?", "Sign Out All Devices", wxID_NO));
    EXPECT_EQ(sent("revoke_passkey").size(), 2u);

    // Cancel, then Yes: every active device, and the local token.
    wxTEST_DIALOG(
        {
            frame_->on_manage_devices(none);
            ASSERT_TRUE(settle());
        },
        choose(-1, prompt), box("Do you want to sign out all devices for this account?", "Sign Out All Devices", wxID_YES),
        box("All devices were signed out.", "Manage Devices"));
    auto revoked = sent("revoke_passkey");
    // Two from the single sign-outs plus two now, in listed order. Id 9 is already revoked and is
    // not sent again.
    ASSERT_EQ(revoked.size(), 4u);
    EXPECT_EQ(revoked[2]["passkey_id"], 42);
    EXPECT_EQ(revoked[3]["passkey_id"], "p7");
    EXPECT_EQ(removed_, 2);
}

TEST_F(SessionCommandsTest, OnlyRevokedDevicesSendNothing) {
    respond_ = [&](const Json& m) -> Json {
        // The one device is revoked, which leaves nothing to offer: a message takes the place of
        // the choice.
        if (m["action"] == "list_passkeys") return device_list(Json::array({{{"id", 1}, {"revoked", true}}}));
        return nullptr;
    };
    wxCommandEvent none;
    wxTEST_DIALOG(
        {
            frame_->on_manage_devices(none);
            ASSERT_TRUE(settle());
        },
        box("All devices are already revoked.", "Manage Devices"));
    EXPECT_TRUE(sent("revoke_passkey").empty());
}

// A server that never answers: the window gives up at the limit and says
// so, and the session's lines go on arriving while it waits.
TEST_F(SessionCommandsTest, AnUnansweredListingEndsAtTheLimitWhileChatGoesOn) {
    // `respond_` is left unset, so the request stays open until this limit. The box names whole
    // seconds: 1500 ms reads as "1 second".
    frame_->session_reply_limit = 1500ms;
    wxCommandEvent none;
    bool delivered_while_waiting = false;
    auto started = std::chrono::steady_clock::now();
    wxTEST_DIALOG(
        {
            frame_->on_manage_devices(none);
            std::thread reader([&] {
                std::this_thread::sleep_for(200ms);
                post_to_gui([&] {
                    // Runs on the GUI thread 200 ms into the wait, well before the limit. The flag
                    // needs both halves: the request still open, and the conversation already
                    // there.
                    frame_->on_session_message({"msg", SessionTarget::MainWindow,
                                                {{"action", "msg"}, {"from", "bob"}, {"msg", "still there?"}, {"time", 0}}});
                    delivered_while_waiting = frame_->passkey_request_pending() && frame_->has_conversation("bob");
                });
            });
            ASSERT_TRUE(settle());
            reader.join();
        },
        box("Could not list signed-in devices: the server did not answer within 1 second.", "Manage Devices"));
    // Measured from before the request, so giving up too early would fail here.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_TRUE(delivered_while_waiting);
    EXPECT_EQ(frame_->open_chat("bob")->history().rows().back().text, "still there?");
    EXPECT_EQ(sent("list_passkeys").size(), 1u);
}

TEST_F(SessionCommandsTest, AConfirmedPasswordChangeBecomesTheSessionPassword) {
    auto change = [&](const char* current, const char* fresh) {
        return ExpectWith<ChangePasswordDialog>(
            [=](ChangePasswordDialog* d) {
                auto fields = text_fields(d);
                fields[0]->SetValue(current);
                fields[1]->SetValue(fresh);
                fields[2]->SetValue(fresh);
                return wxID_OK;
            },
            "change dialog");
    };
    wxCommandEvent none;
    // Both changes go out before either is answered, so two passwords are waiting at once.
    wxTEST_DIALOG(frame_->on_change_password(none), change("old", "first"));
    wxTEST_DIALOG(frame_->on_change_password(none), change("old", "second"));
    auto requests = sent("change_password");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(dump_json(requests[0]), R"({"action": "change_password", "current_pass": "old", "new_pass": "first"})");

    // A result carries no password, so it can be matched to a request by order alone: the first,
    // refused one belongs to "first", the second to "second".
    auto result = [&](Json m) {
        m["action"] = "change_password_result";
        frame_->on_session_message({"change_password_result", SessionTarget::MainWindow, m});
    };
    wxTEST_DIALOG(
        {
            result({{"ok", false}});
            ASSERT_TRUE(settle());
            result({{"ok", true}});
            ASSERT_TRUE(settle());
        },
        box("Could not change password: Unknown error.", "Error"), box("Password changed successfully.", "Success"));
    // The refused first change is forgotten; the second one is the password now.
    EXPECT_EQ(changed_to_, std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace pellix
